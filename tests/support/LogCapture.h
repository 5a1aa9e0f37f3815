// Captures the log lines printed while it lives, and puts the logging settings back
// to their start-up values afterwards (level 4, every module, all options clear,
// default output, real thread id in the header, next message on a new line).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Infra3/LogInternal.h"
#include "infra/infra3/PrintLog.h"

namespace TestSupport {

class LogCapture {
public:
    LogCapture() {
        resetLogging();
        General::Infra::setPrintProc(proc());
    }
    ~LogCapture() { resetLogging(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The print procedure that captures.
    General::Infra::TFunction1<void, const char*> proc() {
        return General::Infra::TFunction1<void, const char*>(&LogCapture::onLine, this);
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string joined() {
        std::string all;
        for (const std::string& line : lines()) all += line;
        return all;
    }
    // The number of captured lines that contain text.
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    static void resetLogging() {
        using namespace General::Infra;
        setPrintProc(TFunction1<void, const char*>());
        PrintOptions none{};
        setPrintOptions(&none);
        setPrintLevel(4);
        setModuleSwitch(2);
        clearModuleSwitches();
        setModuleStatisticsEnabled(false);
        Detail::setHeaderThreadId(0);
        Detail::resetLineStart();
    }

private:
    void onLine(const char* text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;  // guarded by m_mutex
};

}  // namespace TestSupport
