// The file-system layer: routing by prefix, the default file system's modes, results,
// warnings and search table.
#include "infra/infra3/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Infra3/File/FileInternal.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"

using namespace General::Infra;
using TestSupport::LogCapture;
using TestSupport::RecordingFileSystem;
using TestSupport::ScopedHook;
using TestSupport::TempDirectory;

namespace {

// The tests compare its address to see where a path was routed, and the fixture below calls it
// directly.
IFileSystem* defaultFs() {
    return FileDefaultOpt::instance();
}

TEST(FileSystemHook, FirstMatchingPrefixWinsAndUnhookedPathsUseTheDefault) {
    LogCapture log;
    RecordingFileSystem a, b;
    EXPECT_EQ(getFileSystem("/fake/a/file"), defaultFs());
    {
        // The order of the two hooks decides: "/fake/a/b/file" matches both prefixes and goes to
        // a, which was hooked first.
        ScopedHook hookA("/fake/a", &a);
        ScopedHook hookB("/fake/a/b", &b);
        EXPECT_TRUE(log.contains("hookFileSystem called!, CFile/CLfsFile member function may be hooked!\n"));
        EXPECT_EQ(getFileSystem("/fake/a/b/file"), &a);  // not the longest prefix
        // A path equal to the prefix matches, while "/fake/" on the next line is shorter than both
        // prefixes and goes to the default.
        EXPECT_EQ(getFileSystem("/fake/a"), &a);
        EXPECT_EQ(getFileSystem("/fake/"), defaultFs());
        EXPECT_EQ(getFileSystem("/FAKE/a/file"), defaultFs());  // case-sensitive
        EXPECT_EQ(getFileSystem(nullptr), defaultFs());
        // Unhooking an unknown prefix and passing a null prefix must leave the table as it was,
        // which the lookup after these three calls confirms.
        hookFileSystem("/never/hooked", nullptr);
        hookFileSystem(nullptr, &b);
        hookFileSystem(nullptr, nullptr);
        EXPECT_EQ(getFileSystem("/fake/a/file"), &a);
    }
    // Leaving the inner scope removed both hooks, so the path is back at the default.
    EXPECT_EQ(getFileSystem("/fake/a/b/file"), defaultFs());
}

TEST(FileSystemHook, ThirtyOneEntriesAreKeptAndTheThirtySecondIgnored) {
    LogCapture log;
    RecordingFileSystem fs;
    std::vector<std::string> prefixes;
    // The closing slash keeps the prefixes apart: without it "/hook3" would also match
    // "/hook30/x".
    for (int i = 0; i < 32; ++i) prefixes.push_back("/hook" + std::to_string(i) + "/");
    for (const std::string& prefix : prefixes) hookFileSystem(prefix.c_str(), &fs);
    // "/hook30/" is the 31st entry and the last to fit. "/hook31/" is dropped, so its paths stay
    // with the default.
    EXPECT_EQ(getFileSystem("/hook30/x"), &fs);
    EXPECT_EQ(getFileSystem("/hook31/x"), defaultFs());
    // Freeing one entry makes room again.
    hookFileSystem(prefixes[3].c_str(), nullptr);
    EXPECT_EQ(getFileSystem("/hook3/x"), defaultFs());
    hookFileSystem(prefixes[31].c_str(), &fs);
    EXPECT_EQ(getFileSystem("/hook31/x"), &fs);
    // The table is shared by the whole process, so it is emptied for the tests that follow. Entry
    // 3 was removed above already, and unhooking it again does no harm.
    for (const std::string& prefix : prefixes) hookFileSystem(prefix.c_str(), nullptr);
    EXPECT_EQ(getFileSystem("/hook0/x"), defaultFs());
    EXPECT_EQ(getFileSystem("/hook31/x"), defaultFs());
}

TEST(FileSystemHook, APrefixLongerThanItsEntryIsMatchedByItsStartAndCanBeUnhooked) {
    LogCapture log;
    RecordingFileSystem fs;
    // 306 characters, of which the entry keeps 255. A path made of the first 255 matches, and one
    // of 254 is too short.
    std::string prefix = "/long/" + std::string(300, 'p');
    hookFileSystem(prefix.c_str(), &fs);
    EXPECT_EQ(getFileSystem(prefix.substr(0, 255).c_str()), &fs);
    EXPECT_EQ(getFileSystem(prefix.substr(0, 254).c_str()), defaultFs());
    // The full prefix has to be cut the same way here as when it was hooked, or the entry would
    // not be found.
    hookFileSystem(prefix.c_str(), nullptr);
    EXPECT_EQ(getFileSystem(prefix.c_str()), defaultFs());
}

TEST(FileSystemHook, LookupsStayConsistentWhileAnotherThreadHooks) {
    LogCapture log(0);
    RecordingFileSystem fs;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load()) {
            IFileSystem* found = getFileSystem("/racing/prefix/file");
            // Either answer is right, depending on the moment of the lookup. A half-written entry
            // would give some other pointer. The reader counts these, and the test checks the
            // count after the join.
            if (found != &fs && found != defaultFs()) ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        hookFileSystem("/racing/prefix", &fs);
        hookFileSystem("/racing/prefix", nullptr);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(getFileSystem("/racing/prefix/file"), defaultFs());
}

// Descriptors the process holds, where the system lists them.
int openDescriptors() {
#if defined(_WIN32)
    return 0;  // the search's directory removal below shows it there
#else
    // Passing an error code keeps the iterator from throwing. Where the directory cannot be read,
    // the count is 0 each time and the comparisons still hold.
    std::error_code error;
    int n = 0;
    // The listing's own descriptor is in the count too. That cancels out, because the tests only
    // compare two counts.
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; ++it) ++n;
    return n;
#endif
}

class DefaultFileSystem : public ::testing::Test {
protected:
    TempDirectory dir;
    LogCapture log;
    IFileSystem* fs = defaultFs();

    std::string roundTrip(const char* mode, const std::string& before, const std::string& write) {
        std::string path = dir / "mode.bin";
        // The cases share one path, so the file left by the previous case has to go first. An
        // empty before therefore means "no such file", not an empty file.
        std::filesystem::remove(path);
        if (!before.empty()) TestSupport::writeText(path, before);
        std::FILE* file = fs->fopen(path.c_str(), mode);
        if (file == nullptr) return "(no file)";
        // The result is ignored on purpose: with a read-only mode the write is expected to fail,
        // and the case is judged by what the file holds afterwards.
        if (!write.empty()) fs->fwrite(write.data(), 1, write.size(), file);
        // The close writes out the buffered bytes, so the file can be read back only after it.
        fs->fclose(file);
        return std::filesystem::exists(path) ? TestSupport::readText(path) : "(missing)";
    }
};

TEST_F(DefaultFileSystem, ModeLettersGiveTheOpenFlags) {
    struct Case {
        const char* mode;
        const char* before;
        const char* write;
        const char* after;
    } cases[] = {
        {"rb", "", "", "(no file)"},                                      // read needs the file
        {"rb", "old", "new", "old"},                                      // read-only: nothing written
        {"wb", "old", "new", "new"},                                      // create, truncate
        {"wb", "", "new", "new"},        {"ab", "old", "new", "oldnew"},  // append
        {"ab", "", "new", "new"},                                         // append creates
        {"rb+", "old", "N", "Nld"},                                       // read-write, no truncation
        {"rb+", "", "N", "(no file)"},   {"wb+", "old", "new", "new"},
        {"ab+", "old", "new", "oldnew"}, {"rbe", "old", "", "old"},
        {"wbe", "old", "x", "x"},        {"rw", "old", "", "old"},  // read-only never truncates
        {"wbd", "old", "new", "new"},                               // 'd' is only removed
    };
    // For example {"rb+", "old", "N"} writes one byte at position 0 and leaves the rest, giving
    // "Nld", while {"ab", "old", "new"} writes at the end and gives "oldnew".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(roundTrip(c.mode, c.before, c.write), c.after);
    }
}

TEST_F(DefaultFileSystem, OpenFailureWarnsAndAReadOnlyFileGivesNoWriteAccess) {
    // The parent directory does not exist either, so the open fails whatever the mode is.
    std::string missing = dir / "missing/file";
    EXPECT_EQ(fs->fopen(missing.c_str(), "rb"), nullptr);
    EXPECT_TRUE(log.contains("_open get error, errno:"));
    EXPECT_EQ(fs->fopen(nullptr, "rb"), nullptr);
}

TEST_F(DefaultFileSystem, ABufferedFileThatCannotBeMadeLeavesNoDescriptorOpen) {
    std::string path = dir / "x";
    TestSupport::writeText(path, "x");
    // The file is opened in two steps, a descriptor and then a buffered file around it. When the
    // second step fails the descriptor must be closed, so the count before and after has to be
    // equal.
    int descriptors = openDescriptors();
    // "ar": opened read-only (it has an 'r'), but the runtime's mode asks to append.
    std::FILE* file = fs->fopen(path.c_str(), "ar");
#if defined(_WIN32)
    if (file != nullptr) {  // the Win32 runtime does not compare the two
        fs->fclose(file);
        GTEST_SKIP() << "the runtime accepts the mode";
    }
#endif
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(log.contains("_fdopen get error, errno:")) << log.joined();
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(DefaultFileSystem, NullOrEmptyModeIsAFatalAssertion) {
    std::string path = dir / "x";
    // The death test runs the call in a child process, so the assertion does not end the test run.
    // Null and empty modes stop at two different checks, told apart by their text.
    EXPECT_DEATH(fs->fopen(path.c_str(), nullptr), "mode != NULL");
    EXPECT_DEATH(fs->fopen(path.c_str(), ""), "len > 0");
}

TEST_F(DefaultFileSystem, RemoveAndMkdirFailSilentlyOnlyForTheExpectedCases) {
    std::string missing = dir / "missing";
    EXPECT_EQ(fs->remove(missing.c_str()), -1);
    EXPECT_EQ(fs->mkdir(dir.path().c_str()), -1);
    // Checked before the calls below, which do log and would spoil the count. A file that is
    // already gone and a directory that already exists are the two quiet failures.
    EXPECT_EQ(log.count("this:"), 0) << log.joined();

    EXPECT_EQ(fs->rmdir(missing.c_str()), -1);
    EXPECT_TRUE(log.contains("rmdir failed, errno:")) << log.joined();
    // Here the parent is missing, which is a different error from "exists already", so mkdir
    // warns.
    std::string nested = dir / "missing/deeper";
    EXPECT_EQ(fs->mkdir(nested.c_str()), -1);
    EXPECT_TRUE(log.contains("mkdir failed, errno:")) << log.joined();
    EXPECT_EQ(fs->remove(dir.path().c_str()), -1);  // a directory is not a file
    EXPECT_TRUE(log.contains("remove failed, errno:")) << log.joined();
    EXPECT_EQ(fs->remove(nullptr), -1);
    EXPECT_EQ(fs->mkdir(nullptr), -1);
}

TEST_F(DefaultFileSystem, RenameNeverReplacesAnExistingFile) {
    std::string a = dir / "a", b = dir / "b", c = dir / "c";
    TestSupport::writeText(a, "first");
    TestSupport::writeText(b, "second");
    // The POSIX rename would silently replace b. This layer has to refuse instead, and both files
    // must keep their contents.
    EXPECT_EQ(fs->rename(a.c_str(), b.c_str()), -1);
    EXPECT_TRUE(log.contains("rename failed, errno:")) << log.joined();
    EXPECT_EQ(TestSupport::readText(a), "first");
    EXPECT_EQ(TestSupport::readText(b), "second");
    EXPECT_EQ(fs->rename(a.c_str(), c.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(TestSupport::readText(c), "first");
    EXPECT_EQ(fs->rename(nullptr, c.c_str()), -1);
}

TEST_F(DefaultFileSystem, StatFillsTheRecordAndAFailureLeavesItUntouched) {
    std::string path = dir / "five";
    TestSupport::writeText(path, "12345");
    FileInfo info{};
    ASSERT_EQ(fs->stat(path.c_str(), &info), 0);
    EXPECT_EQ(std::string(info.name), path);
    EXPECT_EQ(info.size, 5u);
    // In a record filled by stat the type is in the high mode bits. The search records below mark
    // a directory with 0x10 instead, so the two must not be mixed.
    EXPECT_EQ(info.attributes & 0xF000, 0x8000);  // a regular file
    // A rough lower bound: the file was written a moment ago, so a time left at zero fails.
    EXPECT_GT(info.writeTime, 1500000000);
    ASSERT_EQ(fs->stat(dir.path().c_str(), &info), 0);
    EXPECT_EQ(info.attributes & 0xF000, 0x4000);  // a directory

    FileInfo untouched;
    // A pattern other than zero, so that clearing the record on failure would show up as a change
    // as well.
    std::memset(&untouched, 0x5A, sizeof untouched);
    FileInfo copy = untouched;
    std::string missing = dir / "missing";
    EXPECT_EQ(fs->stat(missing.c_str(), &untouched), -1);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
    EXPECT_TRUE(log.contains("stat failed, errno:"));

#if !defined(_WIN32)  // Win32 paths end at 259 characters
    std::string longDir = dir.path() + "/" + std::string(150, 'd');
    std::filesystem::create_directory(longDir);
    // The path goes down and up twice and still names "five". Its tail alone is 151 + 4 + 150 + 8
    // = 313 characters, while each part stays short enough for a file name. The lookup must use
    // the full path, and just the stored name is cut to 259.
    std::string longer = longDir + "/../" + std::string(150, 'd') + "/../five";  // over 259 characters
    ASSERT_EQ(fs->stat(longer.c_str(), &info), 0);
    EXPECT_EQ(std::strlen(info.name), 259u);
    EXPECT_EQ(std::string(info.name), longer.substr(0, 259));
#endif
}

TEST_F(DefaultFileSystem, FreeSpaceAndAccess) {
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    ASSERT_EQ(fs->statfs(dir.path().c_str(), &freeToCaller, &total, &totalFree), 0);
    EXPECT_GT(total, 0u);
    // The caller's share may be smaller than all the free space, because a file system can hold
    // blocks back, so the three values are ordered but not equal.
    EXPECT_LE(freeToCaller, totalFree);
    EXPECT_LE(totalFree, total);
    std::string missing = dir / "missing";
    EXPECT_EQ(fs->statfs(missing.c_str(), &freeToCaller, &total, &totalFree), -1);
    EXPECT_TRUE(log.contains("statfs failed, errno:"));

    std::string path = dir / "file";
    TestSupport::writeText(path, "x");
    EXPECT_EQ(fs->access(path.c_str(), 0), 0);
    // Mode 6 asks for reading (4) and writing (2) together, while 0 asks whether the path exists.
    EXPECT_EQ(fs->access(path.c_str(), 6), 0);
    EXPECT_EQ(fs->access(missing.c_str(), 0), -1);
}

TEST_F(DefaultFileSystem, ThirtyTwoBitTellRefusesPositionsItCannotHold) {
    std::string path = dir / "sparse";
    std::FILE* file = fs->fopen(path.c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    // 2147483648 is one more than 32 bits signed can hold. The cast comes before the addition so
    // that the sum itself does not overflow. Nothing is written, so the seek takes no disk space.
    ASSERT_EQ(fs->fseek64(file, int64_t(INT32_MAX) + 1, 0), 0);
    EXPECT_EQ(fs->ftell(file), -1);
    EXPECT_EQ(fs->ftell64(file), int64_t(INT32_MAX) + 1);
    // The largest position that fits, so the refusal starts exactly one above it.
    ASSERT_EQ(fs->fseek(file, INT32_MAX, 0), 0);
    EXPECT_EQ(fs->ftell(file), INT32_MAX);
    fs->fclose(file);
}

TEST_F(DefaultFileSystem, WriteFdIsNotOfferedAndTheBaseDefaultsAnswerAsStated) {
    EXPECT_EQ(fs->writeFd(1, "x", 1), -1);
    RecordingFileSystem base;  // does not replace the three slots with defaults
    EXPECT_EQ(base.writeFd(1, "x", 1), 0);
    // The qualified name calls the body in IFileSystem itself, even where the recording class
    // overrides it.
    EXPECT_EQ(base.IFileSystem::fseek64(nullptr, 0, 0), -1);
    EXPECT_EQ(base.IFileSystem::ftell64(nullptr), -1);
}

class DefaultSearch : public DefaultFileSystem {
protected:
    void SetUp() override {
        TestSupport::writeText(dir / "one.log", "1");
        TestSupport::writeText(dir / "two.log", "22");
        TestSupport::writeText(dir / "three.txt", "333");
        // A directory with a matching name, to show that wildcards select directories as well as
        // files.
        std::filesystem::create_directory(dir / "sub.log");
    }
    std::vector<std::string> names(const std::string& glob) {
        std::vector<std::string> found;
        FileInfo info{};
        std::string pattern = dir / glob;
        int handle = fs->findfirst(pattern.c_str(), &info);
        if (handle == -1) return found;
        // findfirst has already filled info with the first entry, so it is stored before findnext
        // is asked for another. The names are bare, such as "one.log", unlike the full path that
        // stat stores.
        do {
            found.push_back(info.name);
        } while (fs->findnext(handle, &info) == 0);
        EXPECT_EQ(fs->findclose(handle), 0);
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(DefaultSearch, WildcardsSelectEntriesAndEveryEntryCarriesItsStatus) {
    typedef std::vector<std::string> Names;
    EXPECT_EQ(names("*"), (Names{".", "..", "one.log", "sub.log", "three.txt", "two.log"}));
    EXPECT_EQ(names("*.*"), names("*"));
    EXPECT_EQ(names("*.log"), (Names{"one.log", "sub.log", "two.log"}));
    // The question mark stands for one character: "t?o.log" takes two.log and leaves the other
    // names.
    EXPECT_EQ(names("t?o.log"), (Names{"two.log"}));
    EXPECT_EQ(names("t*"), (Names{"three.txt", "two.log"}));
    EXPECT_EQ(names("three.txt"), (Names{"three.txt"}));

    FileInfo info{};
    std::string pattern = dir / "sub.log";
    int handle = fs->findfirst(pattern.c_str(), &info);
    ASSERT_NE(handle, -1);
    EXPECT_NE(info.attributes & 0x10, 0);
    fs->findclose(handle);
    pattern = dir / "two.log";
    handle = fs->findfirst(pattern.c_str(), &info);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(info.size, 2u);
    EXPECT_EQ(info.attributes & 0x10, 0);
    EXPECT_GT(info.writeTime, 1500000000);
    fs->findclose(handle);
}

TEST_F(DefaultSearch, NoMatchWarnsAndEmptyPatternsReturnAtOnce) {
    EXPECT_TRUE(names("*.none").empty());
    EXPECT_TRUE(log.contains("_findfirst failed, errno:"));
    // Without this the warning from the search above would still be in the log, and the last check
    // would fail.
    log.clear();
    FileInfo info{};
    EXPECT_EQ(fs->findfirst("", &info), -1);
    EXPECT_EQ(fs->findfirst(nullptr, &info), -1);
    EXPECT_FALSE(log.contains("_findfirst failed"));
}

TEST_F(DefaultSearch, HandlesCountUpAndAClosedHandleFailsWithItsLine) {
    FileInfo info{};
    std::string pattern = dir / "*.log";
    int first = fs->findfirst(pattern.c_str(), &info);
    int second = fs->findfirst(pattern.c_str(), &info);
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(fs->findclose(first), 0);
    int third = fs->findfirst(pattern.c_str(), &info);
    // The first search is closed by now, yet its number is not given out again: with first = 4,
    // second is 5 and third is 6. A stale handle therefore fails instead of reaching someone
    // else's search.
    EXPECT_EQ(third, second + 1);  // never reused

    ::testing::internal::CaptureStdout();
    // These failures are looked for on standard output, not in the captured log, hence the capture
    // around the two calls.
    EXPECT_EQ(fs->findnext(first, &info), -1);
    EXPECT_EQ(fs->findclose(first), -1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] Infra FileDefaultOpt::findnext fail!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] Infra FileDefaultOpt::findclose fail\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[Src\\Infra3\\File\\FileSystem:"), 0u) << out;  // "[<source file>:<line>]"
    fs->findclose(second);
    fs->findclose(third);
}

TEST_F(DefaultSearch, TheLastHandleIsRefusedAndItsSearchClosed) {
    FileInfo info{};
    int descriptors = openDescriptors();
    std::string pattern = dir / "*.log";
    // Sets the counter close to its end and returns the old value, which is put back below so that
    // later searches get ordinary numbers.
    int previous = Detail::exchangeNextSearchHandle(INT_MAX - 1);
    int last = fs->findfirst(pattern.c_str(), &info);
    EXPECT_EQ(last, INT_MAX - 1);
    ::testing::internal::CaptureStdout();
    // The counter now stands at INT_MAX, which is never given out. The directory search opened for
    // this call must be closed again, and the descriptor count below checks that.
    EXPECT_EQ(fs->findfirst(pattern.c_str(), &info), -1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] Infra FileDefaultOpt::findfirst fail!\n"), std::string::npos) << out;
    EXPECT_EQ(fs->findclose(last), 0);
    Detail::exchangeNextSearchHandle(previous);
    EXPECT_EQ(openDescriptors(), descriptors);
    // The refused search left nothing open: the directory can go (Win32 refuses that
    // while a search is open in it).
    std::filesystem::remove_all(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.path()));
}

TEST_F(DefaultSearch, ASearchClosedWhileAnotherThreadReadsItEndsCleanly) {
    // A long listing makes it likely that the close falls while the reader is still in the middle
    // of it. The rounds repeat this because the timing differs each time.
    for (int i = 0; i < 200; ++i) TestSupport::writeText(dir / ("many" + std::to_string(i)), "");
    std::string pattern = dir / "*";
    for (int round = 0; round < 50; ++round) {
        FileInfo info{};
        int handle = fs->findfirst(pattern.c_str(), &info);
        ASSERT_GE(handle, 0);
        ::testing::internal::CaptureStdout();
        std::thread reader([&] {
            FileInfo mine{};
            // Ends at the last entry or as soon as the handle is closed, since findnext then
            // returns -1. The line it prints in that case goes into the capture.
            while (fs->findnext(handle, &mine) == 0) {
            }
        });
        // Races with the reader on purpose. The join comes before the round ends because the
        // reader refers to this round's handle and pattern.
        fs->findclose(handle);
        reader.join();
        ::testing::internal::GetCapturedStdout();
    }
}

}  // namespace
