// Logging cost: a message filtered out by level, printed lines through a procedure
// that does nothing and, through a host print procedure, into a file, from 1 and 4
// threads, beside spdlog writing the same text with a header of the same fields (8
// threads too for the do-nothing procedure). Both sides format the whole line: ours
// builds its header and text before it calls the do-nothing procedure, and spdlog's
// counterpart is a sink that formats the line with the logger's pattern and drops it
// (spdlog's own null sink would skip the formatting).
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "infra/infra3/PrintLog.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

std::string benchPath(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

void nullProc(const char*) {}

FILE* g_file = nullptr;
void fileProc(const char* text) {
    fputs(text, g_file);
}

// spdlog's header with the fields our header shows: time, level, module, thread id,
// file and line.
const char* const kSpdlogPattern = "[%H:%M:%S %l Unknown %t bench_log:42]%v";

// Formats every line it is given, header and text, into a buffer, and drops it.
class FormatAndDropSink : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        benchmark::DoNotOptimize(line.data());
    }
    void flush_() override {}
};

std::shared_ptr<spdlog::logger> spdlogNull() {
    static auto logger = [] {
        auto l = std::make_shared<spdlog::logger>("null", std::make_shared<FormatAndDropSink>());
        l->set_pattern(kSpdlogPattern);
        l->set_level(spdlog::level::info);
        return l;
    }();
    return logger;
}

std::shared_ptr<spdlog::logger> spdlogFile() {
    static auto logger = [] {
        auto l = std::make_shared<spdlog::logger>("file", std::make_shared<spdlog::sinks::basic_file_sink_mt>(
                                                              benchPath("bench_log_spdlog.txt"), true));
        l->set_pattern(kSpdlogPattern);
        l->set_level(spdlog::level::info);
        return l;
    }();
    return logger;
}

void BM_Filtered_Infra(benchmark::State& state) {
    General::Infra::setPrintLevel(4);
    uint64_t before = g_allocations.load();
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(INFRA_TRACE("frame %d of channel %s\n", ++i, "main"));
    state.counters["allocs"] = static_cast<double>(g_allocations.load() - before);
}
BENCHMARK(BM_Filtered_Infra);

void BM_Filtered_Spdlog(benchmark::State& state) {
    auto logger = spdlogNull();
    int i = 0;
    for (auto _ : state) logger->trace("frame {} of channel {}", ++i, "main");
}
BENCHMARK(BM_Filtered_Spdlog);

void BM_NullProc_Infra(benchmark::State& state) {
    if (state.thread_index() == 0)
        General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&nullProc));
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(INFRA_INFO("frame %d of channel %s\n", ++i, "main"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NullProc_Infra)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_FormatDrop_Spdlog(benchmark::State& state) {
    auto logger = spdlogNull();
    int i = 0;
    for (auto _ : state) logger->info("frame {} of channel {}", ++i, "main");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDrop_Spdlog)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_File_Infra(benchmark::State& state) {
    if (state.thread_index() == 0) {
        if (g_file == nullptr) g_file = fopen(benchPath("bench_log_infra.txt").c_str(), "w");
        General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&fileProc));
    }
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(INFRA_INFO("frame %d of channel %s\n", ++i, "main"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_File_Infra)->Threads(1)->Threads(4)->UseRealTime();

void BM_File_Spdlog(benchmark::State& state) {
    auto logger = spdlogFile();
    int i = 0;
    for (auto _ : state) logger->info("frame {} of channel {}", ++i, "main");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_File_Spdlog)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

// Counts every allocation, so a filtered-out message can show it makes none. (g++
// cannot tell that this operator new is malloc underneath.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, size_t) noexcept {
    free(p);
}

BENCHMARK_MAIN();
