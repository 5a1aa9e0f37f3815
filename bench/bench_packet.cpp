// Packets under the system policy (the process default) beside glibc malloc/free, the
// std::pmr pools and std::shared_ptr.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <memory_resource>
#include <vector>

#include "PacketBenchCases.h"
#include "memory/Packet.h"

namespace {

// Each pair case takes a block and gives it back within one iteration, while the malloc ring case
// holds many blocks at once and replaces the oldest. The malloc and pmr cases add kHeader to the
// benchmark argument, so an argument of 1024 requests 1152 bytes. The copy cases allocate nothing
// in their own loops and share namespace-scope objects between threads.
const size_t kHeader = 128;

void BM_PacketPair_System(benchmark::State& state) {
    PacketBench::packetPair(state);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PacketPair_System));

void BM_PacketRing_System(benchmark::State& state) {
    PacketBench::packetRing(state);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PacketRing_System));

void BM_MallocPair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) + kHeader;
    for (auto _ : state) {
        void* p = std::malloc(size);
        // Makes the pointer observable; otherwise the compiler may remove the unused malloc/free
        // pair and leave an empty loop.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
PACKET_BENCH_SIZES(BENCHMARK(BM_MallocPair));

void BM_MallocRing(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) + kHeader;
    std::vector<void*> ring(PacketBench::kRing, nullptr);
    int i = 0;
    for (auto _ : state) {
        // On the first lap the slots are still null, and free does nothing with null; later laps
        // release the block stored one lap earlier.
        std::free(ring[i]);
        ring[i] = std::malloc(size);
        benchmark::DoNotOptimize(ring[i]);
        i = (i + 1) % PacketBench::kRing;
    }
    // Releases what the ring still holds, including null slots if the run ended before one full
    // lap.
    for (void* p : ring) std::free(p);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_MallocRing));

void pmrPair(benchmark::State& state, std::pmr::memory_resource& resource) {
    const size_t size = static_cast<size_t>(state.range(0)) + kHeader;
    for (auto _ : state) {
        void* p = resource.allocate(size);
        benchmark::DoNotOptimize(p);
        // A memory_resource needs the same size here as in allocate, because it keeps no promise
        // to remember it.
        resource.deallocate(p, size);
    }
}

void BM_PmrUnsynchronizedPair(benchmark::State& state) {
    std::pmr::unsynchronized_pool_resource resource;  // one per thread
    pmrPair(state, resource);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PmrUnsynchronizedPair));

// Shared by all threads of a run, and it keeps its pooled memory from one run to the next.
std::pmr::synchronized_pool_resource g_synchronized;

void BM_PmrSynchronizedPair(benchmark::State& state) {
    pmrPair(state, g_synchronized);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PmrSynchronizedPair));

// Handle copies: one shared body, copied and released by every thread.
General::Memory::CPacket g_shared(1024, 128);
std::shared_ptr<std::vector<char>> g_sharedPtr = std::make_shared<std::vector<char>>(1024 + kHeader);

void BM_PacketCopy(benchmark::State& state) {
    for (auto _ : state) {
        General::Memory::CPacket copy(g_shared);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PacketCopy)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedPtrCopy(benchmark::State& state) {
    for (auto _ : state) {
        // The copy dies at the end of each iteration, so the time covers one count increment and
        // one decrement.
        std::shared_ptr<std::vector<char>> copy(g_sharedPtr);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SharedPtrCopy)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
