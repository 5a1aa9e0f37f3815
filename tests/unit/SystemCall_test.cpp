// Running command lines: results, the length limit, missing programs, no shell.
#include "infra/infra3/SystemCall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/LogCapture.h"

using namespace General::Infra;

namespace {

#if defined(_WIN32)
// Runs real programs through systemCall and judges it by its return value, by the log lines it
// leaves and by files or output the program produces. The program named here does nothing and
// succeeds, so a result other than 0 comes from the call itself. Tests that look for a file remove
// it beforehand, so that a leftover from an earlier run cannot decide the result.
const char* const kTrivialProgram = "cmd.exe /c rem";
#else
const char* const kTrivialProgram = "true";
#endif

std::string padded(const char* command, size_t length) {
    std::string line(command);
    // Trailing blanks give the line an exact length without changing which program it runs.
    line.resize(length, ' ');
    return line;
}

bool fileExists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f != nullptr) fclose(f);
    return f != nullptr;
}

std::string tempPath(const char* name) {
    std::string dir = ::testing::TempDir();
    return dir + name;
}

TEST(SystemCall, ResultsAndTheirLogLines) {
    TestSupport::LogCapture capture;
    EXPECT_EQ(systemCall(nullptr), 1);
    // 259 characters is the longest line accepted; 260 is refused with -1.
    EXPECT_EQ(systemCall(padded(kTrivialProgram, 259).c_str()), 0);
    std::string tooLong = padded(kTrivialProgram, 260);
    EXPECT_EQ(systemCall(tooLong.c_str()), -1);
    EXPECT_EQ(systemCall("no-such-program-sc-test"), -1);
    EXPECT_EQ(systemCall(""), -1);
    std::vector<std::string> lines = capture.lines();
    // Five calls leave three lines. The null call and the successful one log nothing, so the first
    // line belongs to the third call.
    ASSERT_EQ(lines.size(), 3u);
    std::string tooLongLine = "systemCall's input parameter is too long, command:" + tooLong + "\n";
    EXPECT_NE(lines[0].find("]" + tooLongLine), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" error "), std::string::npos);
    EXPECT_NE(lines[1].find("]systemCall CreateProcessA cmd:no-such-program-sc-test failed\n"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find(" warn "), std::string::npos);
}

TEST(SystemCall, WaitsForTheProgramToEnd) {
    std::string path = tempPath("sc_systemcall_wait");
    remove(path.c_str());
#if defined(_WIN32)
    std::string command = "cmd.exe /c type nul > \"" + path + "\"";
#else
    std::string command = "touch \"" + path + "\"";
#endif
    ASSERT_EQ(systemCall(command.c_str()), 0);
    // Checked at once, without polling, so the program must have ended when systemCall returns.
    EXPECT_TRUE(fileExists(path));
    remove(path.c_str());
}

#if !defined(_WIN32)
TEST(SystemCall, HandsNothingToAShell) {
    std::string path = tempPath("sc_systemcall_shell");
    remove(path.c_str());
    // Through a shell this would create the file; as plain arguments echo prints them.
    std::string command = "echo > " + path + " ; touch " + path;
    TestSupport::LogCapture capture;
    // Text still buffered would otherwise be written into the captured output.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(systemCall(command.c_str()), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(out, "> " + path + " ; touch " + path + "\n");
    // Double quotes keep blanks inside one argument.
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    // printf repeats its format for each remaining argument, so two arguments give two groups that
    // end in a bar; splitting the quoted words would give three.
    EXPECT_EQ(systemCall("printf \"%s|\" \"two words\" one"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "two words|one|");
}
#endif

TEST(ProcessId, IsStableAndNotZero) {
    uint32_t id = Infra_getProcessId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(Infra_getProcessId(), id);
}

}  // namespace
