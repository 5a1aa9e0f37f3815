// The "logfilter" command: the words after the command name change the settings of
// the logging entry, the line header and the log file. It logs nothing.
//
// Options match exactly, in the order below, and the first whose word count fits is
// carried out; the values "on", "off", "none", "byday" and "bysize" match in any
// letter case. Numbers read as atoi reads them, but clamped to the int range.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Infra3/LogFileInternal.h"
#include "Infra3/LogInternal.h"
#include "infra/infra3/CPrintLog.h"
#include "infra/infra3/LogFile.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

namespace {

const char* const kUsage[] = {
    "logfilter command usage:\n",
    "logfilter -loglevel [levelnum](0-no printlevel, 1-fatal, 2-error, 3-warn, 4-info, 5-trace, 6-debug): set "
    "log level\n",
    "logfilter -logmodule [modulename] [on/off] #turn module's log on/off\n",
    "logfilter -logmodule [on/off] #turn ALL module's log on/off\n",
    "logfilter -logpath [logpath/] #logger module's log to logpath or cancel logger(by set path to )\n",
    "logfilter -logmodulestatistics  [on/off] #turn ALL module's logstatistics func on/off\n",
    "logfiter -logsize [logsize] #log file max size limited to logsize Kbytes\n",
    "logfiter -logsavesetting bysize [logsize] [maxnumber]#(logsize-log will save as a new file if log's size "
    "reaches to logsize),(maxnumber-total log file)\n",
    "logfiter -logsavesetting byday [on/off] [maxnumber] #(on-log will save as a new file if date "
    "changes),(maxnumber-total log file)\n",
    "logfiter -logsavesetting none #log file save in the old way\n",
};

bool sameWord(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// Leading blanks, a sign and digits, as atoi; 0 without digits; clamped to int.
int readNumber(const char* text) {
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int64_t kilobytes(const char* text) {
    int kb = readNumber(text);
    return kb > 0 ? static_cast<int64_t>(kb) * 1024 : 0;
}

// A header flag goes into the host's option record and the header's flags alike.
void setHeaderFlag(int index, std::atomic<uint8_t> LogOption::*flag, bool set) {
    Detail::setPrintOptionFlag(index, set);
    (Infra_getPrintOption()->*flag).store(set ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace

void setLogFilter(int argc, char** argv) {
    if (argc < 0 || (argc > 0 && argv == nullptr)) return;
    if (argc == 0 || (argc == 1 && argv[0] != nullptr && std::strcmp(argv[0], "-h") == 0)) {
        for (const char* line : kUsage) std::fputs(line, stdout);
        std::fflush(stdout);
        return;
    }
    const char* option = argv[0];
    if (option == nullptr) return;
    // A word that is missing or null is absent; the option then changes nothing.
    const char* v1 = argc > 1 ? argv[1] : nullptr;
    const char* v2 = argc > 2 ? argv[2] : nullptr;
    const char* v3 = argc > 3 ? argv[3] : nullptr;
    auto is = [option](const char* name) { return std::strcmp(option, name) == 0; };
    auto on = [](const char* value) { return sameWord(value, "on"); };

    if (is("-loglevel") && argc >= 2) {
        if (v1 != nullptr) setPrintLevel(readNumber(v1));
    } else if (is("-logmodule") && argc >= 3) {
        if (v1 != nullptr && v2 != nullptr) {
            setModuleEnabled(v1, on(v2));
            setModuleSwitch(1);
        }
    } else if (is("-logmodule") && argc == 2) {
        if (v1 != nullptr) setModuleSwitch(sameWord(v1, "off") ? 0 : 2);
    } else if (is("-logtime") && argc >= 2) {
        if (v1 != nullptr) setHeaderFlag(0, &LogOption::hideTime, !on(v1));
    } else if (is("-logthread") && argc >= 2) {
        if (v1 != nullptr) setHeaderFlag(4, &LogOption::hideThreadId, !on(v1));
    } else if (is("-logversion") && argc >= 2) {
        if (v1 != nullptr) setHeaderFlag(5, &LogOption::hideVersion, !on(v1));
    } else if (is("-logfunction") && argc >= 2) {
        if (v1 != nullptr) setHeaderFlag(6, &LogOption::showFunction, on(v1));
    } else if (is("-logpath") && argc >= 2) {
        if (v1 != nullptr) Detail::setLogPath(v1);
    } else if (is("-logsize") && argc >= 2) {
        if (v1 != nullptr) Detail::setLogSize(kilobytes(v1));
    } else if (is("-logmodulestatistics") && argc == 2) {
        if (v1 != nullptr) setModuleStatisticsEnabled(on(v1));
    } else if (is("-logsavesetting") && argc == 2) {
        if (v1 != nullptr && sameWord(v1, "none")) Detail::setLogSaveOldWay(true);
    } else if (is("-logsavesetting") && argc == 4) {
        if (v1 == nullptr || v2 == nullptr || v3 == nullptr) return;
        int maxFiles = readNumber(v3);
        if (sameWord(v1, "byday")) {
            Detail::setLogByDay(on(v2));
        } else if (sameWord(v1, "bysize")) {
            Detail::setLogSize(kilobytes(v2));
        } else {
            return;
        }
        Detail::setLogMaxFiles(maxFiles > 0 ? maxFiles : 0);
        Detail::setLogSaveOldWay(false);
    }
}

}  // namespace Infra
}  // namespace General
