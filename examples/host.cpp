// Example host: what a host application sees of the library's base services.
//
// Function objects bind plain functions and member functions; a signal calls every
// attached procedure in slot order. Three threads fire one signal at once; each
// procedure prints what it received and on which thread.
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "infra/infra3/Function.h"
#include "infra/infra3/Signal.h"

using General::Infra::TFunction1;
using General::Infra::TSignal1;

namespace {

std::mutex g_printMutex;

void plainProcedure(int value) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::printf("  plain procedure received %d on thread %zx\n", value,
                std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xffff);
}

class Viewer {
public:
    explicit Viewer(const char* name) : m_name(name) {}
    void onFrame(int value) {
        std::lock_guard<std::mutex> lock(g_printMutex);
        ++m_frames;
        std::printf("  viewer %s received %d (%d so far)\n", m_name, value, m_frames);
    }
    TFunction1<void, int> procedure() { return TFunction1<void, int>(&Viewer::onFrame, this); }

private:
    const char* m_name;
    int m_frames = 0;
};

}  // namespace

int main() {
    TSignal1<int> frames(16);
    Viewer left("left"), right("right");

    std::printf("attach plain procedure: %d\n", frames.attach(TFunction1<void, int>(plainProcedure), 0));
    std::printf("attach viewer left:     %d\n", frames.attach(left.procedure(), 0));
    std::printf("attach viewer right:    %d\n", frames.attach(right.procedure(), 0));
    std::printf("attach left again:      %d (already attached)\n", frames.attach(left.procedure(), 0));

    std::printf("firing from three threads:\n");
    std::vector<std::thread> threads;
    for (int t = 1; t <= 3; ++t) threads.emplace_back([&frames, t] { frames(t * 100); });
    for (auto& t : threads) t.join();

    std::printf("detach viewer left (waiting for its calls): %d\n", frames.detach(left.procedure(), true));
    std::printf("firing once more:\n");
    frames(400);
    std::printf("detach left again:      %d (not attached)\n", frames.detach(left.procedure(), false));
    return 0;
}
