// A host linked to the shared library ends within a bound while a timer call runs.
// On Windows the library's exit hooks run after every other thread was ended, so a
// worker that was ended in its call must count as gone: the exit does not wait for
// the library's bound at all. Elsewhere the running worker is waited for at most the
// bound of 2 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

TEST(ExportedExit, HostExitIsBoundedWhileATimerCallRuns) {
#ifdef _WIN32
    const char* command = "ExitHost.exe exit_host_end.txt";
    const double bound = 1.5;
#else
    const char* command = "./ExitHost exit_host_end.txt";
    const double bound = 2.0 + 4.0;  // the library's bound and room for a loaded machine
#endif
    std::remove("exit_host_end.txt");
    const int rc = std::system(command);
    const auto exited = std::chrono::steady_clock::now();
    ASSERT_EQ(rc, 0);
    std::FILE* in = std::fopen("exit_host_end.txt", "r");
    ASSERT_NE(in, nullptr);
    long long endOfMain = 0;
    ASSERT_EQ(std::fscanf(in, "%lld", &endOfMain), 1);
    std::fclose(in);
    std::remove("exit_host_end.txt");
    const double seconds =
        std::chrono::duration<double>(exited.time_since_epoch() -
                                      std::chrono::steady_clock::duration(endOfMain))
            .count();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, bound);
    std::printf("exit took %.3f s\n", seconds);
}
