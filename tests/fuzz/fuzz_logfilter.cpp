// Fuzzes the "logfilter" command with any argument vector.
//
// The input is split at zero bytes into words; a word of the single byte 0x01 stands
// for a null pointer. After the command the settings must hold their invariants (a
// checked log path, its search pattern, sizes and counts never negative). The log path
// the command set is then replaced by one inside a private temporary directory, and a
// few lines with dates taken from the input are written with whatever saving way, size
// and count the command chose, so rotation runs too. Nothing outside that directory is
// ever written; it is emptied after every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "Infra3/LogFileInternal.h"
#include "Infra3/LogInternal.h"
#include "infra/infra3/CPrintLog.h"
#include "infra/infra3/LogFile.h"
#include "infra/infra3/PrintLog.h"

using namespace General::Infra;

namespace {

std::filesystem::path g_directory;

void discardLine(const char*) {}

void check(bool ok) {
    if (!ok) std::abort();
}

void checkSettings() {
    Detail::LogFileSettings s = Detail::getLogFileSettings();
    check(s.size >= 0 && s.maxFiles >= 0);
    if (s.path.empty()) return;
    char last = s.path[s.path.size() - 1];
    check(last != '/' && last != '\\');
    size_t separator = s.path.find_last_of("/\\");
    check(separator != std::string::npos);
    check(s.pattern == s.path.substr(0, separator + 1) + "*");
}

void resetLogging() {
    setPrintLevel(4);
    setModuleSwitch(2);
    clearModuleSwitches();
    PrintOptions none{};
    setPrintOptions(&none);
    setModuleStatisticsEnabled(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setPrintProc(TFunction1<void, const char*>(&discardLine));
    // The usage text and the log file's messages go to standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    g_directory = std::filesystem::temp_directory_path() / ("sc_fuzz_logfilter_" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_directory);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_directory, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    if (size == 0) words.clear();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w == "\x01" ? nullptr : &w[0]);

    setLogFilter(static_cast<int>(argv.size()), argv.data());
    checkSettings();

    // Lines into the private directory, under the settings the command left.
    std::string path = (g_directory / "fuzz.log").generic_string();
    Detail::setLogPath(path.c_str());
    checkSettings();
    check(Detail::getLogFileSettings().path == path);
    uint8_t seed = size > 0 ? data[size - 1] : 0;
    std::string line(200 + seed, 'x');
    line += '\n';
    for (int i = 0; i < 6; ++i) {
        int day = 1 + ((seed >> (i % 4)) & 3);
        LogTime date{2021, 11, day, 0, 12, 0, 0, 0, {0, 0, 0, 0}};
        check(Detail::writeLogFile(line.c_str(), static_cast<int>(line.size()), date) == 0);
    }

    Detail::resetLogFile();
    resetLogging();
    for (const auto& entry : std::filesystem::directory_iterator(g_directory)) std::filesystem::remove(entry.path());
    return 0;
}
