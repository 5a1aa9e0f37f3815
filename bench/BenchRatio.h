// Benchmark main with a ratio table: runs every registered benchmark with the console
// reporter, then prints each "ours" benchmark's time against its peer's.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchRatio {

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return m_times; }

private:
    std::map<std::string, double> m_times;
};

// pairs: {ours, peer}; prints ours/peer (below 1 means ours is faster).
inline int runWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string> >& pairs) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-52s %-40s %8s\n", "ours", "peer", "ratio");
    for (const auto& p : pairs) {
        auto a = reporter.times().find(p.first);
        auto b = reporter.times().find(p.second);
        if (a == reporter.times().end() || b == reporter.times().end() || b->second <= 0) continue;
        std::printf("%-52s %-40s %8.2f\n", p.first.c_str(), p.second.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace BenchRatio
