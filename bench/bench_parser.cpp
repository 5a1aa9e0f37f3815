// The private frame-stream parser and its start-code scanner on a 256 MiB generated
// stream (video-like FB/FD frames of 1 to 200 KiB, audio-like FA/FC frames of 100 to 1,000
// bytes), beside a memchr scan (each 01 byte, then the two bytes before it) and a memmem
// scan for 00 00 01 over the same buffer (GB/s: 10^9 bytes a second). The parser runs in
// chunks of 4 KiB, 64 KiB and 1 MiB, as a host reads a socket or a file; the scans find
// every start code. Bodies are skipped by their lengths: only a chunk that lies wholly
// inside one body is scanned (for a start code that must not be there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchRatio.h"
#include "../tests/support/PrivateStream.h"
#include "stream/MediaStream.h"

using General::Stream::CPrivateFrameParser;

namespace {

const size_t kStreamSize = size_t(256) << 20;

const std::vector<uint8_t>& stream() {
    static const std::vector<uint8_t> bytes = [] {
        TestSupport::PrivateStreamBuilder b(42);
        b.frame(0xFB, 4096);
        while (b.bytes().size() < kStreamSize) {
            if (b.uniform(0, 3) == 0)
                b.frame(b.uniform(0, 1) ? 0xFB : 0xFD, b.uniform(1024, 200 * 1024));
            else
                b.frame(b.uniform(0, 1) ? 0xFA : 0xFC, b.uniform(100, 1000));
        }
        return b.bytes();
    }();
    return bytes;
}

void BM_ParserChunks(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    const size_t chunk = size_t(state.range(0));
    CPrivateFrameParser parser;
    for (auto _ : state) {
        int errors = 0;
        for (size_t at = 0; at < s.size(); at += chunk) {
            uint32_t count = uint32_t(std::min(chunk, s.size() - at));
            errors += parser.parse(s.data() + at, &count, at == 0) != 0;
            benchmark::DoNotOptimize(count);
        }
        if (errors != 0) state.SkipWithError("the generated stream did not parse");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_FindFrameMarker(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    for (auto _ : state) {
        uint32_t marker = 0xFFFFFFFF;
        size_t codes = 0;
        for (size_t at = 0; at < s.size();) {
            int32_t len = int32_t(s.size() - at);
            int32_t r = General::Stream::FindFrameMarker(s.data() + at, len, &marker);
            if (r == len - 4) break;
            ++codes;
            at += size_t(r + 4);
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_MemchrScan(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    for (auto _ : state) {
        const uint8_t* p = s.data() + 2;
        const uint8_t* end = s.data() + s.size() - 1;
        size_t codes = 0;
        while (p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)));
            if (p == nullptr) break;
            if (p[-1] == 0 && p[-2] == 0) ++codes;
            ++p;
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

void BM_MemmemScan(benchmark::State& state) {
    const std::vector<uint8_t>& s = stream();
    static const char code[3] = {0, 0, 1};
    for (auto _ : state) {
        const uint8_t* p = s.data();
        const uint8_t* end = s.data() + s.size();
        size_t codes = 0;
        while (p < end) {
            p = static_cast<const uint8_t*>(memmem(p, size_t(end - p), code, sizeof code));
            if (p == nullptr) break;
            ++codes;
            ++p;
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}

}  // namespace

BENCHMARK(BM_ParserChunks)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindFrameMarker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmemScan)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    stream();  // generated before timing
    benchmark::Initialize(&argc, argv);
    BenchRatio::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Throughput in GB/s and against the memchr scan (above 1: faster than memchr).
    auto gbps = [&](const std::string& name) {
        auto it = reporter.times().find(name);
        // Times are in milliseconds per pass over the stream.
        return it == reporter.times().end() || it->second <= 0 ? 0.0
                                                               : double(kStreamSize) / (it->second * 1e6);
    };
    double memchrRate = gbps("BM_MemchrScan");
    std::printf("\n%-32s %10s %14s\n", "", "GB/s", "vs memchr");
    for (const char* name : {"BM_ParserChunks/4096", "BM_ParserChunks/65536", "BM_ParserChunks/1048576",
                             "BM_FindFrameMarker", "BM_MemchrScan", "BM_MemmemScan"}) {
        double rate = gbps(name);
        if (rate > 0)
            std::printf("%-32s %10.2f %14.2f\n", name, rate, memchrRate > 0 ? rate / memchrRate : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
