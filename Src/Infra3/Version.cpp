#include "infra/infra3/Version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

namespace {

// The process-wide build date; first the earliest time the clock may be set to.
CTime& buildDate() {
    static CTime date(2000, 1, 1, 0, 0, 0);
    return date;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A decimal number as "%d" reads it (blanks, sign, digits), kept within int32.
bool readNumber(const char*& text, int32_t& out) {
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text) return false;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    out = static_cast<int32_t>(value);
    text = end;
    return true;
}

bool keywordChar(char c) {
    return c == '$' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A number, or a run of '$', letters and colons followed by a number; else 0.
int32_t parseRevision(const char* text) {
    int32_t revision = 0;
    if (text[0] >= '0' && text[0] <= '9') {
        readNumber(text, revision);
        return revision;
    }
    if (!keywordChar(text[0])) return 0;
    while (keywordChar(*text)) ++text;
    if (!readNumber(text, revision)) return 0;
    return revision;
}

// Month from the first three characters (13 when unknown), then day and year.
void parseDate(const char* text, int32_t& year, int32_t& month, int32_t& day) {
    month = 13;
    for (int i = 0; i < 12; ++i) {
        if (strncmp(text, kMonths[i], 3) == 0) {
            month = i + 1;
            break;
        }
    }
    if (strlen(text) < 3) return;
    const char* rest = text + 3;
    if (readNumber(rest, day)) readNumber(rest, year);
}

}  // namespace

CVersion::CVersion(const char* name_, int32_t major_, int32_t minor_, int32_t build_, const char* revision_,
                   const char* date)
    : name{}, major(major_), minor(minor_), build(build_), revision(0), buildDate{} {
    if (name_ == nullptr) name_ = "";
    strncpy(name, name_, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    revision = parseRevision(revision_ != nullptr ? revision_ : "");
    parseDate(date != nullptr ? date : "", buildDate.year, buildDate.month, buildDate.day);
}

void CVersion::print() const {
    infof("[*] %s %d.%d.%d.%d Built in %d/%2d/%2d [*]\n", name, major, minor, build, revision, buildDate.year,
          buildDate.month, buildDate.day);
}

void setBuildDate(const char* date) {
    CTime& build = buildDate();
    parseDate(date != nullptr ? date : "", build.year, build.month, build.day);
}

CTime getBuildDate() {
    return buildDate();
}

}  // namespace Infra
}  // namespace General
