// The log file: paths, the old way of saving, turn-over by size and by day, the
// bounded set of rotated files, renames that never replace, reopening and nested lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "Infra3/LogInternal.h"
#include "infra/infra3/File.h"
#include "infra/infra3/PrintLog.h"
#include "support/LogFileTestSupport.h"

#if !defined(_WIN32)
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace General::Infra;
using TestSupport::logFilter;
using TestSupport::readText;
using TestSupport::writeText;

namespace {

class LogFile : public TestSupport::LogFileTest {};

// The first flush sends text buffered earlier to the real stdout, so that it does not land in the
// capture. Captures cannot nest, so the body must not start another.
std::string capturedStdout(const std::function<void()>& body) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// "[<source file>:<line>]<text>", as the log file's own messages are printed.
bool printedWithPlace(const std::string& out, const std::string& text) {
    // With out = "[LogFile:120]logDir is invalid\n", at is 1, digits is 9 and end is 12, where "]"
    // and the text must follow. Any number will do, but one digit is the least. After a mismatch
    // the search goes on, so another message of this kind does not hide a later match.
    for (size_t at = out.find("LogFile:"); at != std::string::npos; at = out.find("LogFile:", at + 1)) {
        size_t open = out.rfind('[', at);
        size_t digits = at + 8, end = digits;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
        if (open != std::string::npos && end > digits && out.compare(end, 1 + text.size(), "]" + text) == 0)
            return true;
    }
    return false;
}

TEST_F(LogFile, NoPathWritesNothing) {
    LogTime date{2021, 11, 6, 6, 12, 0, 0, 0, {0, 0, 0, 0}};
    EXPECT_EQ(Detail::writeLogFile("line\n", 5, date), -1);
    log("line\n");
    EXPECT_TRUE(names().empty());
}

// The last separator of either kind ends the directory, and the pattern is that directory plus
// "*". In "logs/sub\app" the backslash comes last, which gives "logs/sub\*"; a bare name gets "./"
// in front.
TEST_F(LogFile, PathsAreCheckedWithBothSeparators) {
    struct Case {
        const char* given;
        const char* path;
        const char* pattern;
    } cases[] = {
        {"app.log", "./app.log", "./*"},
        {"/var/log/app.log", "/var/log/app.log", "/var/log/*"},
        {"C:\\log\\app.log", "C:\\log\\app.log", "C:\\log\\*"},
        {"logs/sub\\app", "logs/sub\\app", "logs/sub\\*"},
        {"logs\\sub/app", "logs\\sub/app", "logs\\sub/*"},
    };
    for (const Case& c : cases) {
        logFilter({"-logpath", c.given});
        Detail::LogFileSettings s = Detail::getLogFileSettings();
        EXPECT_EQ(s.path, c.path) << c.given;
        EXPECT_EQ(s.pattern, c.pattern) << c.given;
    }
    for (const char* invalid : {"logs/", "C:\\log\\"}) {
        // A valid path is set first, so the empty path read back shows that an invalid one clears
        // the old setting instead of leaving it.
        logFilter({"-logpath", "/somewhere/app"});
        std::string out = capturedStdout([&] { logFilter({"-logpath", invalid}); });
        EXPECT_TRUE(printedWithPlace(out, "logDir is invalid\n")) << out;
        EXPECT_EQ(Detail::getLogFileSettings().path, "") << invalid;
    }
    logFilter({"-logpath", (m_dir.path() + "/").c_str()});
    log("nowhere\n");
    EXPECT_TRUE(names().empty());
}

TEST_F(LogFile, AbsolutePathReceivesEveryLineFlushed) {
    logFilter({"-logpath", path("app.log").c_str()});
    log("one\n");
    // The file is read while the log still has it open, so a line left in a buffer would be
    // missing.
    EXPECT_EQ(readText(path("app.log")), printed("one")) << "complete after each line";
    log("two ");
    log("continued\n");
    EXPECT_EQ(readText(path("app.log")), printed("one") + printed("two") + printed("continued"));
    EXPECT_EQ(names(), std::vector<std::string>{"app.log"});
#if !defined(_WIN32)
    struct stat st;
    // Stops the test if stat fails, because st would then be read unfilled. The mask 077 below
    // covers the permission bits of group and others.
    ASSERT_EQ(::stat(path("app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "a new log file is readable by its owner only";
#endif
}

TEST_F(LogFile, NoLogFileOptionKeepsLinesOut) {
    logFilter({"-logpath", path("app.log").c_str()});
    PrintOptions o{};
    o.noLogFile = 1;
    setPrintOptions(&o);
    log("kept out\n");
    o.noLogFile = 0;
    setPrintOptions(&o);
    log("written\n");
    EXPECT_EQ(readText(path("app.log")), printed("written"));
}

// The limit of 1 KB is checked before a line is written. Two big lines stay below 1,024 bytes and
// the third crosses it, so L1 to L3 stay together, and L4 finds the file full and empties it
// first.
TEST_F(LogFile, OldWayEmptiesTheFileAfterItReachedTheLimit) {
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsize", "1"});
    bigLine("L1");
    bigLine("L2");
    bigLine("L3");
    std::string full = readText(path("app"));
    EXPECT_GT(full.size(), 1024u) << "the line that crosses the limit is kept";
    EXPECT_EQ(full, printed("L1") + printed("L2") + printed("L3"));
    bigLine("L4");
    EXPECT_EQ(readText(path("app")), printed("L4"));
    EXPECT_EQ(names(), std::vector<std::string>{"app"});

    logFilter({"-logsize", "0"});
    for (int i = 0; i < 5; ++i) bigLine("N" + std::to_string(i));
    EXPECT_GT(readText(path("app")).size(), 5u * 400) << "no limit keeps every line";
}

TEST_F(LogFile, OldWayContinuesAnEarlierFileAndCountsItsSize) {
    // 1,100 bytes are over the limit already, so the size on disk must count; a count starting at
    // 0 would append to the old text.
    writeText(path("app"), std::string(1100, 'o'));
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsize", "1"});
    log("first\n");
    EXPECT_EQ(readText(path("app")), printed("first")) << "a file already at the limit is emptied first";

    Detail::resetLogFile();  // a new process
    writeText(path("app"), "earlier\n");
    logFilter({"-logpath", path("app").c_str()});
    log("later\n");
    EXPECT_EQ(readText(path("app")), "earlier\n" + printed("later"));
}

// The limit is 1 KB, and at most 2 rotated files stay. B1, C1 and D1 each find a full file, which
// is renamed to index 0, 1 and 2 before they are written; index 2 would be a third file, so index
// 0 is removed.
TEST_F(LogFile, BySizeKeepsABoundedSetAndTouchesNoOtherFile) {
    // Neighbours whose names begin like the log's or its rotated names, but are not.
    const std::vector<std::string> others = {"app.conf",          "application.db",     "app_old",
                                             "app_2021-11-06_0.gz", "app_2021-11-06_01", "app_21-11-06_3",
                                             "app_2021-11-06_"};
    for (const std::string& name : others) writeText(path(name), "keep " + name);
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "2"});

    for (int i = 1; i <= 3; ++i) bigLine("A" + std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(path("app_2021-11-06_0")));
    bigLine("B1");  // the file reached 1,024 bytes: it turns over first
    EXPECT_EQ(readText(path("app_2021-11-06_0")), printed("A1") + printed("A2") + printed("A3"));
    EXPECT_EQ(readText(path("app")), printed("B1"));
    for (int i = 2; i <= 3; ++i) bigLine("B" + std::to_string(i));
    bigLine("C1");
    for (int i = 2; i <= 3; ++i) bigLine("C" + std::to_string(i));
    EXPECT_TRUE(std::filesystem::exists(path("app_2021-11-06_0")));
    EXPECT_TRUE(std::filesystem::exists(path("app_2021-11-06_1")));
    bigLine("D1");  // the third rotated file: the oldest goes
    EXPECT_FALSE(std::filesystem::exists(path("app_2021-11-06_0")));
    EXPECT_EQ(readText(path("app_2021-11-06_1")), printed("B1") + printed("B2") + printed("B3"));
    EXPECT_EQ(readText(path("app_2021-11-06_2")), printed("C1") + printed("C2") + printed("C3"));
    EXPECT_EQ(readText(path("app")), printed("D1"));

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"app", "app_2021-11-06_1", "app_2021-11-06_2"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    // The names alone would not show that a neighbour was overwritten, so the text is compared
    // too.
    for (const std::string& name : others) EXPECT_EQ(readText(path(name)), "keep " + name);
}

// Rotation finds the files it made for a path written with a backslash: on Windows one
// in a directory "sub", on POSIX one whose name holds the backslash.
TEST_F(LogFile, ABackslashPathFindsItsRotatedFiles) {
#if defined(_WIN32)
    std::filesystem::create_directory(path("sub"));
#endif
    const std::string live = path("sub\\app");
    logFilter({"-logpath", live.c_str()});
    // With a maximum of 1, B1 makes index 0, C1 makes 1 and removes 0, and D1 makes 2 and removes
    // 1. A freed index is not taken again.
    logFilter({"-logsavesetting", "bysize", "1", "1"});
    for (const char* round : {"A", "B", "C"})
        for (int i = 1; i <= 3; ++i) bigLine(round + std::to_string(i));
    bigLine("D1");  // the third turn-over: indexes 0, 1 and 2, the oldest removed each time
    EXPECT_FALSE(std::filesystem::exists(live + "_2021-11-06_0"));
    EXPECT_FALSE(std::filesystem::exists(live + "_2021-11-06_1"));
    EXPECT_EQ(readText(live + "_2021-11-06_2"), printed("C1") + printed("C2") + printed("C3"));
    EXPECT_EQ(readText(live), printed("D1"));
}

// A name accepted too freely could make rotation take a neighbour for one of its own files. Near
// misses are therefore refused, such as the index 01 with its leading zero.
TEST_F(LogFile, RotatedNamesParseOnlyAsTheyAreMade) {
    Detail::RotatedName n{};
    EXPECT_TRUE(Detail::parseRotatedLogName("d/app", "d/app_2021-11-06_12", &n));
    EXPECT_EQ(n.year * 10000 + n.month * 100 + n.day, 20211106);
    EXPECT_EQ(n.index, 12);
    // The largest 32-bit int is still a valid index; 2147483648 in the list below is one more and
    // must be refused, not wrapped.
    EXPECT_TRUE(Detail::parseRotatedLogName("d/app", "d/app_2021-11-06_2147483647", &n));
    for (const char* name : {"d/app", "d/app.conf", "d/app_2021-11-06_", "d/app_2021-11-06_01", "d/app_2021-1-06_1",
                             "d/app_2021-11-06_1x", "d/app_2021-11-06_2147483648", "d/app_2021-11-06-1",
                             "e/app_2021-11-06_1", "d/app_2021-11-06_-1"})
        EXPECT_FALSE(Detail::parseRotatedLogName("d/app", name, &n)) << name;
}

// The rotated name takes the day on which the file's lines were written, not the day of the
// turn-over: the first line on the 7th moves the file to 2021-11-06. Each date here starts at
// index 0, and the maximum of 0 removes nothing.
TEST_F(LogFile, ByDayRenamesWithTheDateOfTheFirstLine) {
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "byday", "on", "0"});
    log("sixth one\n");
    log("sixth two\n");
    setDay(2021, 11, 7);
    log("seventh\n");
    EXPECT_EQ(readText(path("app_2021-11-06_0")), printed("sixth"));
    EXPECT_EQ(readText(path("app")), printed("seventh"));
    setDay(2021, 12, 7);  // only the day of the month is the same
    log("december\n");
    EXPECT_EQ(readText(path("app_2021-11-07_0")), printed("seventh"));
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "app_2021-11-06_0", "app_2021-11-07_0"}));
}

// The old way continues a file it finds; the new way renames it before the first line, even on the
// same day. Index 0 is taken, so the file gets 1.
TEST_F(LogFile, NewWayMovesTheFileOfAnEarlierProcessAside) {
    writeText(path("app_2021-11-06_0"), "older\n");
    writeText(path("app"), "earlier process\n");
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "byday", "on", "0"});
    log("this process\n");
    EXPECT_EQ(readText(path("app_2021-11-06_1")), "earlier process\n");
    EXPECT_EQ(readText(path("app_2021-11-06_0")), "older\n");
    EXPECT_EQ(readText(path("app")), printed("this process"));
}

TEST_F(LogFile, ARotatedNameTakenAlreadyIsNeverReplaced) {
    // The largest index is taken, so the next name collides: the rename must fail.
    writeText(path("app_2021-11-06_2147483647"), "precious\n");
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "0"});
    for (int i = 1; i <= 3; ++i) bigLine("A" + std::to_string(i));
    std::string out = capturedStdout([&] { bigLine("A4"); });
    // 17 is EEXIST, the error for a target that exists already. The text has to match the printed
    // message letter by letter.
    EXPECT_TRUE(printedWithPlace(out, "rename faild,errno:17, errmesg:")) << out;
    EXPECT_EQ(readText(path("app_2021-11-06_2147483647")), "precious\n");
    EXPECT_EQ(readText(path("app")), printed("A1") + printed("A2") + printed("A3") + printed("A4"))
        << "the same file goes on and no line is lost";
}

TEST_F(LogFile, ChangingThePathClosesTheFile) {
    logFilter({"-logpath", path("a.log").c_str()});
    log("to a\n");
    logFilter({"-logpath", path("b.log").c_str()});
    log("to b\n");
    logFilter({"-logpath", ""});
    log("nowhere\n");
    EXPECT_EQ(readText(path("a.log")), printed("to a"));
    EXPECT_EQ(readText(path("b.log")), printed("to b"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a.log", "b.log"}));
}

// closeLogFile() does not make the next line start a new file: A3 is appended to A1 and A2. If the
// count began at 0 again, A3 alone would be below 1,024 bytes and B1 would join it.
TEST_F(LogFile, AReopenedFileTurnsOverOnTime) {
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "0"});
    bigLine("A1");
    bigLine("A2");
    closeLogFile();
    bigLine("A3");  // opened again: its size is read back from the file
    bigLine("B1");
    EXPECT_EQ(readText(path("app_2021-11-06_0")), printed("A1") + printed("A2") + printed("A3"));
    EXPECT_EQ(readText(path("app")), printed("B1"));
}

TEST_F(LogFile, AFileThatCannotBeOpenedFailsTheLineOnly) {
    std::string dir = m_dir / "later";
    logFilter({"-logpath", (dir + "/app").c_str()});
    LogTime date{2021, 11, 6, 6, 12, 0, 0, 0, {0, 0, 0, 0}};
    std::string out = capturedStdout([&] { EXPECT_EQ(Detail::writeLogFile("lost\n", 5, date), -1); });
    EXPECT_TRUE(printedWithPlace(out, "fopen faild,errno:2, errmesg:")) << out;
    std::filesystem::create_directory(dir);
    // The path is not set again, so a failed open must leave the setting in place. The lost line
    // is not written later either: the file holds "next\n" alone.
    EXPECT_EQ(Detail::writeLogFile("next\n", 5, date), 0) << "the next line tries again";
    EXPECT_EQ(readText(dir + "/app"), "next\n");
}

// Fails every removal with a warning, as a failing file system would.
class FailingRemove : public TestSupport::RecordingFileSystem {
public:
    // The warning is itself a log line, printed on the same thread while the turn-over is still at
    // work, so logging is entered a second time.
    int remove(const char*) override {
        INFRA_WARN("remove refused\n");
        return -1;
    }
};

TEST_F(LogFile, AWarningDuringATurnOverStaysOutOfTheFile) {
    FailingRemove fs;
    TestSupport::ScopedHook hook(m_dir.path(), &fs);
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "1"});
    // With a maximum of 1, the turn-over at R1-1 has nothing to remove, while those at R2-1 and at
    // "last" each try once. Both removals fail, so indexes 0, 1 and 2 stay.
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 3; ++i) bigLine("R" + std::to_string(round) + "-" + std::to_string(i));
    }
    bigLine("last");
    EXPECT_EQ(m_capture.count("remove refused"), 2) << "one removal per turn-over beyond the maximum";
    EXPECT_EQ(readText(path("app")), printed("last"));
    for (int round = 0; round < 3; ++round) {
        std::string file = readText(path("app_2021-11-06_" + std::to_string(round)));
        EXPECT_EQ(file.find("remove refused"), std::string::npos);
        EXPECT_EQ(file, printed("R" + std::to_string(round) + "-"));
    }
}

// The observer is a plain function that receives just the text, so the new path reaches it through
// this pointer. It points at a local string of the test and must be cleared before that string
// goes away.
std::string* g_switchTo = nullptr;

// Runs the command from inside the line the turn-over's warning makes.
void switchPathOnWarning(const char* text) {
    if (g_switchTo != nullptr && std::strstr(text, "remove refused") != nullptr)
        logFilter({"-logpath", g_switchTo->c_str()});
}

// R1-1 moves round 0 to index 0. "turning" moves round 1 to index 1, and the failed removal of
// index 0 warns, so the observer sets the new path inside that call. "turning" must still go to
// the old file, and "moved" is the first line in the new one.
TEST_F(LogFile, ACommandFromInsideATurnOverTakesEffectAfterTheLine) {
    FailingRemove fs;
    TestSupport::ScopedHook hook(m_dir.path(), &fs);
    std::string next = path("next");
    g_switchTo = &next;
    TFunction1<void, const char*> observer(&switchPathOnWarning);
    ASSERT_TRUE(attachPrint(observer));
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "1"});
    for (int round = 0; round < 2; ++round) {
        for (int i = 1; i <= 3; ++i) bigLine("R" + std::to_string(round) + "-" + std::to_string(i));
    }
    bigLine("turning");  // the removal fails, and the observer moves the path
    bigLine("moved");
    detachPrint(observer);
    g_switchTo = nullptr;
    EXPECT_EQ(readText(path("app")), printed("turning"));
    EXPECT_EQ(readText(next), printed("moved"));
    EXPECT_EQ(readText(path("app_2021-11-06_1")), printed("R1-"));
}

// 600 lines of more than 100 characters make over 60,000 bytes, so a limit of 4,096 gives well
// over ten files; the last check proves that turn-overs really took place. The maximum of 0 keeps
// the rotated files, so each line can be found.
TEST_F(LogFile, ThreadsRotatingTogetherLoseNoLine) {
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "4", "0"});
    const int kThreads = 4, kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                log("T" + std::to_string(t) + "#" + std::to_string(i) + "$" + std::string(100, 'y') + "\n");
        });
    for (std::thread& t : threads) t.join();
    closeLogFile();
    std::string all;
    for (const std::string& name : names()) all += readText(path(name));
    int lines = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            // The closing "$" keeps T1#1 from being found in T1#15.
            std::string tag = "T" + std::to_string(t) + "#" + std::to_string(i) + "$";
            size_t at = all.find(tag);
            // Adds 1 just when the tag occurs exactly once: a lost line and a doubled one both
            // lower the sum.
            lines += at != std::string::npos && all.find(tag, at + 1) == std::string::npos;
        }
    EXPECT_EQ(lines, kThreads * kLines) << "every line once";
    EXPECT_GT(names().size(), 10u);
}

// Holds a turn-over inside its directory search until `waiting` other lines queue up
// behind the log file's lock.
class QueueingSearch : public TestSupport::RecordingFileSystem {
public:
    // A plain int is enough: the test sets it before it starts the thread that turns the file
    // over, and from then on that thread alone uses it. The two flags are shared with the test's
    // own thread and so are atomic.
    int waiting = 0;
    std::atomic<bool> holding{false};
    std::atomic<bool> sawAll{false};
    int findfirst(const char* pattern, FileInfo* info) override {
        if (waiting > 0) {
            holding = true;
            // At most 5,000 sleeps of 1 ms bound the wait, so lines that do not queue up leave
            // sawAll false instead of hanging the test.
            for (int i = 0; i < 5000 && Detail::queuedLogLines() < waiting; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawAll = Detail::queuedLogLines() == waiting;
            waiting = 0;
        }
        return RecordingFileSystem::findfirst(pattern, info);
    }
};

// Lines that queue up while another thread holds the file go out together, and each is
// in the file by the time its own call returns.
TEST_F(LogFile, LinesQueuedBehindAWriterAreInTheFileWhenTheirCallsReturn) {
    QueueingSearch fs;
    TestSupport::ScopedHook hook(m_dir.path(), &fs);
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "0"});
    bigLine("A1");
    bigLine("A2");
    bigLine("A3");  // reaches 1 KB: the next line turns the file over
    const int kQueued = 3;
    // Set after A1 to A3, so that no search made for them is held, and before the thread that
    // reads it starts.
    fs.waiting = kQueued;
    std::thread turning([this] { bigLine("turning"); });
    while (!fs.holding) std::this_thread::yield();
    std::vector<std::thread> queued;
    // The threads write their own elements at the same time; vector<bool> packs its elements into
    // shared bytes, which would make that a data race.
    std::vector<int> inFile(kQueued, 0);
    for (int t = 0; t < kQueued; ++t)
        queued.emplace_back([this, t, &inFile] {
            std::string tag = "Q" + std::to_string(t) + "$";
            log(tag + "\n");
            // Read as soon as the thread's own call returns: a line left for another thread to
            // write later would be missing.
            inFile[t] = readText(path("app")).find(tag) != std::string::npos;
        });
    turning.join();
    for (std::thread& t : queued) t.join();
    EXPECT_TRUE(fs.sawAll);
    EXPECT_EQ(inFile, std::vector<int>(kQueued, 1));
    const std::string app = readText(path("app"));
    EXPECT_EQ(app.find(printed("turning")), 0u);
    // The queued lines may stand in any order, so their total size is compared and not their text.
    EXPECT_EQ(app.size(), printed("turning").size() + printed("Q").size());
    EXPECT_EQ(readText(path("app_2021-11-06_0")), printed("A1") + printed("A2") + printed("A3"));
}

#if !defined(_WIN32)
// A file that takes no data fails every line, written alone or together with others.
TEST_F(LogFile, AFailingWriteFailsEveryLineOfEveryThread) {
    // The device opens normally but refuses data as if the disk were full, so the failure comes at
    // the write and not at the open.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    logFilter({"-logpath", "/dev/full"});
    LogTime date{2021, 11, 6, 6, 12, 0, 0, 0, {0, 0, 0, 0}};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Adds 1 for a call that returns 0, so a single line reported as written among the 800
            // fails the test.
            for (int i = 0; i < 200; ++i) written += Detail::writeLogFile("lost\n", 5, date) == 0;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(written.load(), 0);
}
#endif

// An empty file is never moved into the history, and empty rotated files (left by an
// earlier process) neither count against the maximum nor are removed in place of a
// file that holds lines.
TEST_F(LogFile, EmptyFilesNeverEnterOrCrowdTheHistory) {
    writeText(path("app"), "");  // left empty by an earlier process
    writeText(path("app_2021-11-01_0"), "");
    writeText(path("app_2021-11-02_0"), "second\n");
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "1"});
    bigLine("A1");
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "app_2021-11-01_0", "app_2021-11-02_0"}))
        << "the empty file goes on as the log";
    bigLine("A2");
    bigLine("A3");
    bigLine("B1");  // turns over: two files with lines against a maximum of one
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "app_2021-11-01_0", "app_2021-11-06_0"}));
    EXPECT_EQ(readText(path("app_2021-11-06_0")), printed("A1") + printed("A2") + printed("A3"));

    // By day: the open file, emptied meanwhile, is not moved aside when the date changes.
    logFilter({"-logsavesetting", "byday", "on", "0"});
    log("sixth\n");
    writeText(path("app"), "");
    setDay(2021, 11, 7);
    log("seventh\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "app_2021-11-01_0", "app_2021-11-06_0"}));
    EXPECT_EQ(readText(path("app")), printed("seventh"));
    setDay(2021, 11, 8);
    log("eighth\n");
    EXPECT_EQ(readText(path("app_2021-11-07_0")), printed("seventh")) << "the day of its first line";
}

#if !defined(_WIN32)
// A path that is no regular file is never moved aside: a link to a device that takes
// nothing (the link lies in the test's directory, so nothing outside it can be renamed)
// and a directory put where the open file was. The first failure to write says so once.
// POSIX only: Windows neither has such a device nor lets the open file be moved away.
TEST_F(LogFile, APathThatIsNoRegularFileIsNeverTurnedOver) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::filesystem::create_symlink("/dev/full", path("app"));
    logFilter({"-logpath", path("app").c_str()});
    logFilter({"-logsavesetting", "bysize", "1", "2"});
    LogTime date{2021, 11, 6, 6, 12, 0, 0, 0, {0, 0, 0, 0}};
    const std::string line = std::string(400, 'x') + "\n";
    int written = 0;
    std::string out = capturedStdout([&] {
        for (int i = 0; i < 10; ++i) written += Detail::writeLogFile(line.c_str(), 401, date) == 0;
    });
    EXPECT_EQ(written, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"app"});
    EXPECT_TRUE(std::filesystem::is_symlink(path("app")));
    EXPECT_TRUE(printedWithPlace(out, "fwrite faild,errno:28, errmesg:")) << out;
    EXPECT_EQ(out.find("fwrite faild", out.find("fwrite faild") + 1), std::string::npos) << "once: " << out;

    logFilter({"-logpath", path("dir").c_str()});
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(Detail::writeLogFile(line.c_str(), 401, date), 0);
    std::filesystem::rename(path("dir"), path("moved"));
    std::filesystem::create_directory(path("dir"));
    std::filesystem::path inside = std::filesystem::path(path("dir")) / "kept";
    writeText(inside.string(), "kept\n");
    out = capturedStdout([&] { EXPECT_EQ(Detail::writeLogFile(line.c_str(), 401, date), -1); });
    EXPECT_TRUE(printedWithPlace(out, "fopen faild,errno:21, errmesg:")) << out;
    EXPECT_EQ(names(), (std::vector<std::string>{"app", "dir", "moved"}));
    EXPECT_EQ(readText(inside.string()), "kept\n");
    EXPECT_EQ(readText(path("moved")), line + line + line);
}

// The log on a full disk, in a child process of the test, over a directory of the test's
// own. fill() makes every further write fail, makeRoom() gives room again. Returns what
// went wrong, "" when all is well.
std::string fullDiskScenario(const std::string& disk, const std::function<void()>& fill,
                             const std::function<void()>& makeRoom) {
    std::string wrong;
    auto expect = [&wrong](bool ok, const std::string& what) {
        if (!ok) wrong += what + "\n";
    };
    const std::string app = disk + "/app";
    Detail::setLogSaveOldWay(false);
    Detail::setLogSize(8192);
    Detail::setLogMaxFiles(3);
    Detail::setLogPath(app.c_str());
    LogTime date{2021, 11, 6, 6, 12, 0, 0, 0, {0, 0, 0, 0}};
    auto lineFor = [](int n) {
        std::string text = "L" + std::to_string(n) + "$";
        return text + std::string(511 - text.size(), 'x') + "\n";  // 512 bytes
    };
    // Five files of 16 lines (two pages each), the oldest two removed, and eight lines
    // (exactly one page) in the file below its limit.
    for (int n = 1; n <= 88; ++n) {
        std::string line = lineFor(n);
        if (Detail::writeLogFile(line.c_str(), 512, date) != 0)
            return "line " + std::to_string(n) + " failed";
    }
    auto snapshot = [&disk] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(disk))
            if (entry.path().filename() != "filler")
                files[entry.path().filename().string()] = TestSupport::readText(entry.path().string());
        return files;
    };
    const auto before = snapshot();
    expect(before.size() == 4 && before.count("app_2021-11-06_2") && before.count("app_2021-11-06_4"),
           "three rotated files and the log");
    fill();
    int written = 0;
    for (int n = 89; n <= 128; ++n) {
        std::string line = lineFor(n);
        written += Detail::writeLogFile(line.c_str(), 512, date) == 0;
    }
    expect(written == 0, "every line on the full disk fails: " + std::to_string(written) + " written");
    const auto after = snapshot();
    expect(after == before, "the history and the log are as they were");
    for (const auto& file : after) expect(!file.second.empty(), file.first + " is empty");

    makeRoom();
    std::string line = lineFor(129);
    expect(Detail::writeLogFile(line.c_str(), 512, date) == 0, "a line after the disk has room again");
    expect(TestSupport::readText(app) == before.at("app") + line, "only that line follows the earlier ones");
    Detail::resetLogFile();
    return wrong;
}

TEST_F(LogFile, AFullDiskNeitherTurnsOverNorPushesTheHistoryOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string disk = path("disk");
    std::filesystem::create_directory(disk);
    int code = -1;
    EXPECT_EXIT(
        {
            // A 64 KiB file system of its own, mounted in a mount namespace that only this
            // child enters, filled up by a file beside the log. Where no such namespace can
            // be made (no root, or a chroot, whose root is no mount point to make private),
            // the child's file-size limit stands in for the full disk: a write that would
            // take a file past it fails as a write to a full disk does.
            const bool ownDisk = unshare(CLONE_NEWNS) == 0 &&
                                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                 mount("sc_full_disk", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
            const std::string filler = disk + "/filler";
            auto fillDisk = [&filler] {
                std::FILE* file = std::fopen(filler.c_str(), "wb");
                const std::string page(4096, 'f');
                while (file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size() &&
                       std::fflush(file) == 0) {
                }
                if (file != nullptr) std::fclose(file);
            };
            auto freeDisk = [&filler] { std::filesystem::remove(filler); };
            auto limitFiles = [&disk] {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = std::filesystem::file_size(disk + "/app");
                setrlimit(RLIMIT_FSIZE, &limit);
            };
            auto liftLimit = [] {
                struct rlimit limit {};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = limit.rlim_max;
                setrlimit(RLIMIT_FSIZE, &limit);
            };
            std::string wrong = ownDisk ? fullDiskScenario(disk, fillDisk, freeDisk)
                                        : fullDiskScenario(disk, limitFiles, liftLimit);
            std::fprintf(stderr, "%s", wrong.c_str());
            std::fflush(stdout);
            if (ownDisk) umount2(disk.c_str(), MNT_DETACH);
            std::filesystem::remove_all(m_dir.path());  // the child's own scratch directory
            _exit(wrong.empty() ? 0 : 1);
        },
        [&code](int status) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return code == 0;
        },
        "");
    EXPECT_EQ(code, 0);
}
#endif

}  // namespace
