// File logging with rotation on: lines per second from 1 and 4 threads into a log file
// that turns over at 1 MiB and keeps 5 old files, every line flushed, beside spdlog's
// rotating file sink writing the same text with a header of the same fields and a
// flush after every line.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchRatio.h"
#include "infra/infra3/LogFile.h"
#include "infra/infra3/PrintLog.h"

namespace {

std::string benchDirectory(const char* name) {
    const char* tmp = getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.generic_string();
}

void quiet(const char*) {}

void command(std::initializer_list<std::string> words) {
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(&w[0]);
    General::Infra::setLogFilter(static_cast<int>(argv.size()), argv.data());
}

const char* const kSpdlogPattern = "[%H:%M:%S %l Unknown %t bench_logfile:42]%v";

std::shared_ptr<spdlog::logger> spdlogRotating() {
    static auto logger = [] {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            benchDirectory("bench_logfile_spdlog") + "/app.log", 1024 * 1024, 5);
        auto l = std::make_shared<spdlog::logger>("rotating", sink);
        l->set_pattern(kSpdlogPattern);
        l->set_level(spdlog::level::info);
        l->flush_on(spdlog::level::info);
        return l;
    }();
    return logger;
}

void BM_RotatingFile_Infra(benchmark::State& state) {
    if (state.thread_index() == 0) {
        static bool once = [] {
            // Lines go only to the file: the print procedure takes them and does nothing.
            General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&quiet));
            command({"-logpath", benchDirectory("bench_logfile_infra") + "/app.log"});
            command({"-logsavesetting", "bysize", "1024", "5"});
            return true;
        }();
        (void)once;
    }
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(INFRA_INFO("frame %d of channel %s\n", ++i, "main"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotatingFile_Infra)->Threads(1)->Threads(4)->UseRealTime();

void BM_RotatingFile_Spdlog(benchmark::State& state) {
    auto logger = spdlogRotating();
    int i = 0;
    for (auto _ : state) logger->info("frame {} of channel {}", ++i, "main");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotatingFile_Spdlog)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return BenchRatio::runWithRatios(
        argc, argv,
        {{"BM_RotatingFile_Infra/real_time/threads:1", "BM_RotatingFile_Spdlog/real_time/threads:1"},
         {"BM_RotatingFile_Infra/real_time/threads:4", "BM_RotatingFile_Spdlog/real_time/threads:4"}});
}
