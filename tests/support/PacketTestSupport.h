// Helpers for the packet-memory tests: a recording release procedure and the failure
// callback recorder (log lines are captured with LogCapture).
//
// ReleaseRecorder counts the calls of a packet release procedure and keeps the
// last arguments; it may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "infra/infra3/PrintLog.h"
#include "support/LogCapture.h"
#include "memory/Packet.h"

namespace TestSupport {

class ReleaseRecorder {
public:
    General::Memory::CPacket::FreeProc proc() {
        return General::Memory::CPacket::FreeProc(&ReleaseRecorder::call, this);
    }

    int calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void* lastPointer() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pointer;
    }
    uint64_t lastSize() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_size;
    }

private:
    void call(void* pointer, uint64_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_pointer = pointer;
        m_size = size;
    }

    mutable std::mutex m_mutex;
    int m_calls = 0;
    void* m_pointer = nullptr;
    uint64_t m_size = 0;
};

}  // namespace TestSupport

#include <atomic>
#include <cstring>
#include <thread>

namespace TestSupport {

// Counts failure-callback calls and keeps the last code.
struct FailCallbackRecorder {
    static std::atomic<int>& calls() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& lastCode() {
        static std::atomic<int> c{0};
        return c;
    }
    static void call(int code) {
        calls()++;
        lastCode() = code;
    }
};

// Threads make sized packets, windows and caller-buffer packets, publish copies through a
// shared table and release what they take, so bodies die on threads other than their
// maker's. Returns the number of caller-buffer packets made; every one must have been
// released through recorder by the time it returns.
inline int runPacketStress(int threads, int iterations, ReleaseRecorder& recorder) {
    using General::Memory::CPacket;
    const int kSlots = 16;
    std::vector<CPacket> slots(kSlots);
    std::mutex slotMutex;
    std::atomic<int> callerPackets{0};
    std::atomic<int> corrupt{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            static thread_local char callerBuffer[64];
            for (int i = 0; i < iterations; ++i) {
                CPacket sized(16 + (i * 37 + t * 11) % 3000, 128);
                if (!sized.valid()) continue;  // a small pool may run out for a moment
                std::memset(sized.getBuffer(), t, sized.getSize());
                std::memset(sized.getExtraData(), t, 128);
                CPacket window(sized, 1, sized.getSize() - 1, 16);
                CPacket caller(callerBuffer, sizeof callerBuffer, 8, recorder.proc());
                if (caller.valid()) callerPackets++;
                CPacket taken;
                {
                    std::lock_guard<std::mutex> lock(slotMutex);
                    slots[(i + t) % kSlots] = (i % 3 == 0) ? sized : (i % 3 == 1) ? window : caller;
                    taken = slots[(i * 7 + t * 3) % kSlots];
                }
                // Bytes are written before a packet is published and never after.
                const unsigned char* data = static_cast<const unsigned char*>(taken.getBuffer());
                if (taken.getExtraSize() == 128 && data != nullptr && data[0] != data[taken.getSize() - 1])
                    corrupt++;
                CPacket copy(taken);
                copy = window;
                copy = copy;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (CPacket& slot : slots) slot.clear();
    return corrupt.load() == 0 ? callerPackets.load() : -1;
}

}  // namespace TestSupport
