// A host linked to the shared library that ends while two of its threads are stuck
// inside library locks, as threads ended by Windows before a DLL's exit hooks would be:
// one in the thread list's dump (the thread registry's lock), one in a log file's
// turn-over (the log file's lock, held while its search runs). The registry's exit hook
// then gives up on its lock and logs that it did, and that line gives up on the log
// file's lock. It writes the steady-clock reading at the end of main to the file named
// by its first argument; the second names an empty directory for the log file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "infra/infra3/FileSystem.h"
#include "infra/infra3/LogFile.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Thread.h"

namespace {

void stayForever() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The log file's rotation search, stuck once reached; every other call is served by
// the default file system.
class StuckSearch : public General::Infra::IFileSystem {
public:
    std::atomic<bool> stuck{false};
    int findfirst(const char*, General::Infra::FileInfo*) override {
        stuck = true;
        stayForever();
        return -1;
    }

    std::FILE* fopen(const char* name, const char* mode) override { return real()->fopen(name, mode); }
    int fclose(std::FILE* file) override { return real()->fclose(file); }
    size_t fread(void* buffer, size_t size, size_t count, std::FILE* file) override {
        return real()->fread(buffer, size, count, file);
    }
    size_t fwrite(const void* buffer, size_t size, size_t count, std::FILE* file) override {
        return real()->fwrite(buffer, size, count, file);
    }
    int fflush(std::FILE* file) override { return real()->fflush(file); }
    int fseek(std::FILE* file, int32_t offset, int origin) override { return real()->fseek(file, offset, origin); }
    int32_t ftell(std::FILE* file) override { return real()->ftell(file); }
    char* fgets(char* buffer, int size, std::FILE* file) override { return real()->fgets(buffer, size, file); }
    int fputs(const char* text, std::FILE* file) override { return real()->fputs(text, file); }
    int rename(const char* oldPath, const char* newPath) override { return real()->rename(oldPath, newPath); }
    int remove(const char* path) override { return real()->remove(path); }
    int findnext(int handle, General::Infra::FileInfo* info) override { return real()->findnext(handle, info); }
    int findclose(int handle) override { return real()->findclose(handle); }
    int mkdir(const char* path) override { return real()->mkdir(path); }
    int rmdir(const char* path) override { return real()->rmdir(path); }
    int statfs(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) override {
        return real()->statfs(path, freeToCaller, total, totalFree);
    }
    int access(const char* path, int mode) override { return real()->access(path, mode); }
    int stat(const char* path, General::Infra::FileInfo* info) override { return real()->stat(path, info); }

private:
    static General::Infra::IFileSystem* real() { return General::Infra::FileDefaultOpt::instance(); }
};

// Sticks the thread list's dump at its first line under the registry's lock.
struct StuckDump {
    std::atomic<bool> stuck{false};
    std::atomic<std::thread::id> dumper{};
    void print(const char* text) {
        if (std::this_thread::get_id() != dumper.load() || std::strstr(text, "Main") == nullptr) return;
        stuck = true;
        stayForever();
    }
};

bool waitFor(const std::atomic<bool>& flag) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// Deliberately never destroyed: threads are inside them when the host ends. Kept in
// globals, so a leak checker sees them reachable.
StuckSearch* g_stuckSearch = nullptr;
StuckDump* g_stuckDump = nullptr;

// The stuck threads are never joined: under ThreadSanitizer that is the point of this
// host, not a leak to report.
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string directory = argv[2];
    g_stuckSearch = new StuckSearch;
    g_stuckDump = new StuckDump;
    General::Infra::hookFileSystem((directory + "/").c_str(), g_stuckSearch);
    const std::string logPath = directory + "/app";
    const char* words[] = {"-logpath", logPath.c_str(), "-logsavesetting", "bysize", "1", "1"};
    General::Infra::setLogFilter(2, const_cast<char**>(words));
    General::Infra::setLogFilter(4, const_cast<char**>(words + 2));
    General::Infra::attachPrint(General::Infra::TFunction1<void, const char*>(&StuckDump::print, g_stuckDump));

    std::thread([] {
        g_stuckDump->dumper = std::this_thread::get_id();
        General::Infra::CThreadManager::instance()->dumpThreads();
    }).detach();
    if (!waitFor(g_stuckDump->stuck)) return 3;
    std::thread([] {
        const std::string line(400, 'x');
        for (;;) General::Infra::infof("%s\n", line.c_str());  // the fourth line turns the file over
    }).detach();
    if (!waitFor(g_stuckSearch->stuck)) return 4;

    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 5;
    std::fprintf(out, "%lld\n", static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::fclose(out);
    // Where the exit still hangs, the watchdog ends it as a failure (natively: on
    // Windows this thread is ended before the library's exit hooks run).
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(9);
    }).detach();
    return 0;
}
