// A host linked to the shared library ends within a bound while a timer call runs.
// On Windows the library's exit hooks run after every other thread was ended, so a
// worker that was ended in its call must count as gone: the exit does not wait for
// the library's bound at all. Elsewhere the running worker is waited for at most the
// bound of 2 s.
//
// A host whose threads are stuck inside the thread registry's lock and the log file's
// lock when it ends exits too: each of those locks is given up after the library's
// exit bound of 2 s (the registry's hook, then the line that hook logs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs the host with the end-of-main file as its first argument (one per host, as the
// tests may run at once); the seconds from the end of its main to its exit, or a
// negative value after a failure reported here.
double exitSeconds(const std::string& host, const std::string& arguments) {
    const std::string endName = host + "_end.txt";
    const char* endFile = endName.c_str();
    std::remove(endFile);
#ifdef _WIN32
    const std::string command = host + ".exe " + endName + arguments;
#else
    const std::string command = "./" + host + " " + endName + arguments;
#endif
    const int rc = std::system(command.c_str());
    const auto exited = std::chrono::steady_clock::now();
    EXPECT_EQ(rc, 0) << command;
    std::FILE* in = std::fopen(endFile, "r");
    EXPECT_NE(in, nullptr) << command;
    if (rc != 0 || in == nullptr) return -1.0;
    long long endOfMain = 0;
    const int read = std::fscanf(in, "%lld", &endOfMain);
    std::fclose(in);
    std::remove(endFile);
    EXPECT_EQ(read, 1);
    const double seconds =
        std::chrono::duration<double>(exited.time_since_epoch() -
                                      std::chrono::steady_clock::duration(endOfMain))
            .count();
    std::printf("%s: exit took %.3f s\n", host.c_str(), seconds);
    return seconds;
}

}  // namespace

TEST(ExportedExit, HostExitIsBoundedWhileATimerCallRuns) {
#ifdef _WIN32
    const double bound = 1.5;
#else
    const double bound = 2.0 + 4.0;  // the library's bound and room for a loaded machine
#endif
    const double seconds = exitSeconds("ExitHost", "");
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, bound);
}

TEST(ExportedExit, HostExitIsBoundedWhileThreadsHoldTheRegistryAndLogFileLocks) {
    const std::string directory = "exit_locks_logs";
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
    const double seconds = exitSeconds("ExitLocksHost", " " + directory);
    std::filesystem::remove_all(directory);
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 2.0 + 2.0 + 6.0) << "two bounds and room for a loaded machine";
}
