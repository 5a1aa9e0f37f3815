// Helpers of the log-file tests: the "logfilter" command from a list of words (null
// words allowed), and a fixture with a temporary directory, a manual clock fixing the
// date of every line, captured log output and the log file back at its start-up state
// before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Infra3/LogFileInternal.h"
#include "infra/infra3/LogFile.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

namespace TestSupport {

inline void logFilter(std::vector<const char*> words) {
    std::vector<char*> argv;
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    General::Infra::setLogFilter(static_cast<int>(argv.size()), argv.data());
}

class LogFileTest : public ::testing::Test {
protected:
    LogFileTest() : m_scope(m_clock) {
        General::Infra::Detail::resetLogFile();
        setDay(2021, 11, 6);
    }
    ~LogFileTest() override { General::Infra::Detail::resetLogFile(); }

    void setDay(int year, int month, int day) { m_clock.setLocal({year, month, day, 0, 12, 34, 56, 0}); }
    // Logs text at level 4; the whole line (header and text) is what the file receives.
    void log(const std::string& text) { General::Infra::printLog(4, "M", "F", "f", 1, "", "%s", text.c_str()); }
    // A line of about 430 bytes whose text begins with tag.
    void bigLine(const std::string& tag) { log(tag + std::string(400, 'x') + "\n"); }
    // Every captured line that contains text, joined: what a file should hold.
    std::string printed(const std::string& text) {
        std::string all;
        for (const std::string& line : m_capture.lines())
            if (line.find(text) != std::string::npos) all += line;
        return all;
    }
    std::string path(const std::string& name) const { return m_dir / name; }
    // The entries of the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDirectory m_dir;
    ManualClock m_clock;
    ScopedClock m_scope;
    LogCapture m_capture;
};

}  // namespace TestSupport
