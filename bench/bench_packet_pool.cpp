// Packets under the pool policy (a 64 MiB buddy pool of 1024-byte chunks), configured
// before anything allocates; compare with bench_packet's system and malloc figures.
#include <benchmark/benchmark.h>

#include "PacketBenchCases.h"
#include "memory/Packet.h"
#include "memory/PacketManager.h"

namespace {

void BM_PacketPair_Pool(benchmark::State& state) {
    PacketBench::packetPair(state);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PacketPair_Pool));

void BM_PacketRing_Pool(benchmark::State& state) {
    PacketBench::packetRing(state);
}
PACKET_BENCH_SIZES(BENCHMARK(BM_PacketRing_Pool));

}  // namespace

int main(int argc, char** argv) {
    using General::Memory::CPacketManager;
    CPacketManager::PoolParameter param{64u << 20, 1024, 4};
    CPacketManager::config(CPacketManager::policyPool, nullptr, &param);
    // Builds the pool before the first measurement, as a running host has it.
    General::Memory::CPacket(1, 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
