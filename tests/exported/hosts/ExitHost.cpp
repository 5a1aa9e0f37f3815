// A host linked to the shared library that leaves a timer call running when it ends.
// It writes the steady-clock reading at the end of main to the file named by its
// argument, so that the caller can measure how long the exit itself takes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "infra/infra3/Timer.h"

namespace {

struct Blocking {
    std::atomic<bool> inside{false};
    void call(unsigned long) {
        inside = true;
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

}  // namespace

// Deliberately never destroyed: its call is still running when the host ends. Kept in
// a global, so a leak checker sees it reachable.
General::Infra::CTimer* g_exitHostTimer = nullptr;

// The host ends with the timer service left in place for its busy worker, so the
// service's ended manager thread is never joined: under ThreadSanitizer that is the
// point of this host, not a leak to report.
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    static Blocking blocking;
    g_exitHostTimer = new General::Infra::CTimer("ExitHost");
    g_exitHostTimer->start(General::Infra::TFunction1<void, unsigned long>(&Blocking::call, &blocking), 0, 0, 0);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!blocking.inside) {
        if (std::chrono::steady_clock::now() > giveUp) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 4;
    std::fprintf(out, "%lld\n", static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::fclose(out);
    return 0;
}
