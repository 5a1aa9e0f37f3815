// Packet benchmarks shared by the system-heap and the pool-configured executables.
//
// Allocate+release pairs, and a ring of 64 live blocks replaced one per iteration, at
// 1 KiB and 16 KiB of payload with the 128-byte frame header, on 1 and 8 threads.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "memory/Packet.h"

namespace PacketBench {

const int kRing = 64;

inline void packetPair(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        General::Memory::CPacket p(size, 128);
        benchmark::DoNotOptimize(p.getBuffer());
    }
}

inline void packetRing(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0));
    std::vector<General::Memory::CPacket> ring(kRing);
    int i = 0;
    for (auto _ : state) {
        ring[i] = General::Memory::CPacket(size, 128);
        benchmark::DoNotOptimize(ring[i].getBuffer());
        i = (i + 1) % kRing;
    }
}

}  // namespace PacketBench

#define PACKET_BENCH_SIZES(b) b->Arg(1024)->Arg(16 * 1024)->Threads(1)->Threads(8)->UseRealTime()
