/*
 * Keeps log lines in one buffer shared by all instances and guarded by one mutex. The constructor
 * empties it before installing keepLine, and the destructor installs an empty procedure. Captures
 * must not overlap: a second one clears the first one's lines, and whichever ends first stops
 * both.
 */
#include "support/CapturedLog.h"

#include <mutex>

#include "infra/infra3/PrintLog.h"

namespace TestSupport {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;

// Copies the text into a string, so the caller's buffer need not outlive the call.
void keepLine(const char* line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(line);
}
}  // namespace

CapturedLog::CapturedLog() {
    clear();
    General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&keepLine));
}

CapturedLog::~CapturedLog() {
    General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>());
}

std::vector<std::string> CapturedLog::lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

size_t CapturedLog::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    // Adds 1 per matching line, however often the text occurs in it.
    for (const std::string& line : g_lines) n += line.find(text) != std::string::npos;
    return n;
}

void CapturedLog::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace TestSupport
