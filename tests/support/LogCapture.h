// Captures the log lines printed while it lives (matched by substring or by whole
// message, so the header in front of each line does not matter), and puts the logging
// settings back to their start-up values afterwards (level 4, every module, all options clear,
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
    // Captures at the given print level (the start-up level by default).
    explicit LogCapture(int level = 4) {
        resetLogging();
        General::Infra::setPrintLevel(level);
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
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) { return count(text) > 0; }
    // True when a line ends with exactly text: a whole message after any header.
    bool hasMessage(const std::string& text) {
        for (const std::string& line : lines())
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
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
