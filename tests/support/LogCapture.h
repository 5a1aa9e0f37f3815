// Captures the log lines printed while it lives (matched by substring or by whole
// message, so the header in front of each line does not matter), and puts the logging
// settings back to their start-up values afterwards (level 4, every module, all options clear,
// default output, real thread id in the header, next message on a new line).
//
// The lines go to a sink that outlives the capture: a thread still printing through the
// capture's procedure when it ends (a timer worker, say) finds the sink closed, not freed.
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
    explicit LogCapture(int level = 4) : m_sink(Sink::make()) {
        resetLogging();
        General::Infra::setPrintLevel(level);
        General::Infra::setPrintProc(proc());
    }
    ~LogCapture() {
        resetLogging();
        m_sink->close();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The print procedure that captures.
    General::Infra::TFunction1<void, const char*> proc() {
        return General::Infra::TFunction1<void, const char*>(&Sink::onLine, m_sink);
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        return m_sink->lines;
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
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        m_sink->lines.clear();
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
    // Kept, reachable from the pool, to the end of the process.
    struct Sink {
        std::mutex mutex;
        std::vector<std::string> lines;  // guarded by mutex
        bool accepting = false;          // guarded by mutex

        void onLine(const char* text) {
            std::lock_guard<std::mutex> lock(mutex);
            if (accepting) lines.emplace_back(text);
        }
        void close() {
            std::lock_guard<std::mutex> lock(mutex);
            accepting = false;
            lines.clear();
        }
        // A sink of its own for each capture, so a late line from a capture that ended
        // cannot land in another capture's lines.
        static Sink* make();
    };

    Sink* m_sink;
};

inline LogCapture::Sink* LogCapture::Sink::make() {
    static std::mutex* poolMutex = new std::mutex;
    static auto* pool = new std::vector<Sink*>;
    std::lock_guard<std::mutex> lock(*poolMutex);
    pool->push_back(new Sink);
    Sink* sink = pool->back();
    std::lock_guard<std::mutex> sinkLock(sink->mutex);
    sink->accepting = true;
    return sink;
}

}  // namespace TestSupport
