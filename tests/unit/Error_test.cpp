// Per-thread last error, the error-text table and fatal assertion reports.
#include "infra/infra3/Error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "infra/infra3/PrintLog.h"

using namespace General::Infra;

namespace {

// Checks that the last error is private to each thread, while the error texts sit in one table
// that all threads write and read. Callers keep raw pointers into that table, so replaced texts
// must stay readable. The fatal paths end the process, so they run inside death tests, which match
// what the child process wrote to standard error.
TEST(LastError, IsKeptPerThread) {
    int32_t fresh = -1, afterSet = -1;
    std::thread other([&] {
        fresh = getLastError();
        setLastError(0x1000000E);
        afterSet = getLastError();
    });
    setLastError(0x10030010);
    other.join();
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(afterSet, 0x1000000E);
    EXPECT_EQ(getLastError(), 0x10030010);
    setLastError(-2);
    EXPECT_EQ(getLastError(), -2) << "negative codes keep their sign";
}

TEST(ErrorTexts, SetReplacedAndClearedWhileOldPointersStayValid) {
    // The table outlives this test, so the first checks hold only while nothing else sets this
    // code. Clearing it at the end lets the test be repeated in one process.
    const int32_t code = 0x10039001;
    EXPECT_STREQ(getErrorMessage(code), "");
    EXPECT_TRUE(getErrorMessageString(code).empty());
    setErrorMessage(code, "Component error: first");
    const char* first = getErrorMessage(code);
    EXPECT_STREQ(first, "Component error: first");
    setErrorMessage(code,
                    General::Infra::flex_string("Component error: second, a text longer than thirty-one"));
    EXPECT_STREQ(getErrorMessage(code), "Component error: second, a text longer than thirty-one");
    EXPECT_STREQ(getErrorMessageString(code).c_str(),
                 "Component error: second, a text longer than thirty-one");
    EXPECT_STREQ(first, "Component error: first") << "a replaced text stays readable";
    // A null text clears the entry, and the lookup then gives an empty string, not null.
    setErrorMessage(code, static_cast<const char*>(nullptr));
    EXPECT_STREQ(getErrorMessage(code), "");
    EXPECT_EQ(&ErrorMessageTable::instance(), &ErrorMessageTable::instance());
    ErrorMessageTable::instance().setMessage(code + 1, "table form");
    EXPECT_STREQ(ErrorMessageTable::instance().getMessage(code + 1), "table form");
}

TEST(ErrorTexts, ConcurrentWritersAndReaders) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                setErrorMessage(0x10038000 + i % 8, t % 2 ? "odd" : "even");
                // Reads the neighbour of the code just written: i = 7 writes 0x10038007 and reads
                // 0x10038000. Other threads may replace that text before its first character is
                // checked, or may not have set it yet, hence the empty case.
                const char* text = getErrorMessage(0x10038000 + (i + 1) % 8);
                EXPECT_TRUE(text[0] == '\0' || text[0] == 'o' || text[0] == 'e');
            }
        });
    }
    for (std::thread& t : threads) t.join();
}

// The abort's own log line is sent to standard error, where the death test looks.
void printToStderr(const char* text) {
    fputs(text, stderr);
}

TEST(AssertionDeathTest, PrintsTheExactLineAndAborts) {
    EXPECT_DEATH(assertionFailed("m_internal->m_handle", "int A::f()", "Src/Infra3/Semaphore.cpp", 42),
                 "^\\*\\*\\*\\*\\* Internal Program Error - assertion \\(m_internal->m_handle\\) failed in "
                 "int A::f\\(\\): Src/Infra3/Semaphore\\.cpp\\(42\\)\n");
    // With five arguments the second is a message, printed after the location.
    EXPECT_DEATH(assertionFailed("refs == 0", "still referenced", "destroy", "Packet.cpp", 7),
                 "^\\*\\*\\*\\*\\* Internal Program Error - assertion \\(refs == 0\\) failed in destroy: "
                 "Packet\\.cpp\\(7\\): still referenced\n");
}

TEST(AssertionDeathTest, LogsCustomAbortAndSkipsWhatFollows) {
    auto failingCheck = [] {
        // Runs in the death test's child, so the parent's print procedure stays unchanged.
        setPrintProc(TFunction1<void, const char*>(&printToStderr));
        INFRA_ASSERT(1 + 1 == 3);
        fputs("after the check\n", stderr);
    };
    // The pattern stops before the function name, whose spelling for a lambda depends on the
    // compiler.
    EXPECT_DEATH(failingCheck(),
                 "^\\*\\*\\*\\*\\* Internal Program Error - assertion \\(1 \\+ 1 == 3\\) failed in ");
    // The end anchor proves that nothing, such as "after the check", follows the abort line.
    EXPECT_DEATH(failingCheck(), "\\]custom_abort$");
    EXPECT_DEATH(
        {
            setPrintProc(TFunction1<void, const char*>(&printToStderr));
            custom_abort();
        },
        "^\\[.*\\]custom_abort$");
}

}  // namespace
