// Interlocked counters.
//
// CAtomicInt64 backs reference counts and id counters: increment and decrement are
// full-barrier and return the new value; the conversion is a plain read.
// atomicExchange32 and atomicLoad32 act on a plain 32-bit word (once-only flags,
// owner fields). Any thread may call any of them.
#pragma once

#include <cstdint>

namespace General {
namespace Infra {

class CAtomicInt64 {
public:
    explicit CAtomicInt64(int64_t value = 0) : m_value(value) {}
    CAtomicInt64(const CAtomicInt64&) = delete;
    CAtomicInt64& operator=(const CAtomicInt64&) = delete;

    int64_t operator++() { return __atomic_add_fetch(&m_value, 1, __ATOMIC_SEQ_CST); }
    int64_t operator--() { return __atomic_sub_fetch(&m_value, 1, __ATOMIC_SEQ_CST); }
    operator int64_t() const { return __atomic_load_n(&m_value, __ATOMIC_RELAXED); }
    // A read that sees everything written before the stores and decrements it follows.
    int64_t loadAcquire() const { return __atomic_load_n(&m_value, __ATOMIC_ACQUIRE); }
    // Stores desired when the value equals expected (full barrier); otherwise loads the
    // value into expected. true when stored.
    bool compareExchange(int64_t& expected, int64_t desired) {
        return __atomic_compare_exchange_n(&m_value, &expected, desired, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }

private:
    int64_t m_value;
};

// Stores value and returns the value held before (full barrier).
inline uint32_t atomicExchange32(uint32_t* target, uint32_t value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

inline uint32_t atomicLoad32(const uint32_t* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }

}  // namespace Infra
}  // namespace General
