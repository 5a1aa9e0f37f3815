// Directory search, the static path operations, nested directories and tree removal,
// on temporary directories, and through hooked file systems.
#include "infra/infra3/FileFind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#include <errno.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#endif

#include "Platform/Platform.h"
#include "infra/infra3/File.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"

using namespace General::Infra;
using TestSupport::LogCapture;
using TestSupport::RecordingFileSystem;
using TestSupport::ScopedHook;
using TestSupport::TempDirectory;
using TestSupport::writeText;
namespace fs = std::filesystem;

namespace {

// Each test gets its own directory tree and log capture, because the framework builds a new
// fixture object per test. Tests can therefore rename, delete or hook paths here without affecting
// one another.
class FileFindTest : public ::testing::Test {
protected:
    TempDirectory dir;
    LogCapture log;

    void SetUp() override {
        // The contents differ in length, so the size in a walk result also tells which file it was
        // read from.
        writeText(dir / "a.log", "1");
        writeText(dir / "b.log", "22");
        writeText(dir / "c.txt", "333");
        fs::create_directory(dir / "logs.d");
        writeText(dir / "logs.d/inner.log", "4444");
    }

    // Every (path, directory flag, size) the search finds, sorted by path.
    std::vector<std::string> walk(CFileFind& find, const std::string& pattern) {
        std::vector<std::string> found;
        // A search that fails gives the same empty list as one that matches nothing. After a
        // success the object already stands on the first entry, so the loop reads before it
        // advances.
        if (!find.findFile(pattern.c_str())) return found;
        do {
            // The size counts as 0 for directories, since what a system reports for them varies:
            // "logs.d" becomes "logs.d/:0" and "a.log" becomes "a.log:1".
            found.push_back(std::string(find.getFilePath().c_str()) + (find.isDirectory() ? "/" : "") + ":" +
                            std::to_string(find.getLength() * !find.isDirectory()));
        } while (find.findNextFile());
        // The system returns entries in no promised order, so both sides of a comparison have to
        // be sorted.
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(FileFindTest, WildcardSearchesGiveNamesPathsAndKinds) {
    // One object serves every search in this test, with no close between them, so a new findFile
    // must also work while an earlier search is still open.
    CFileFind find;
    std::string base = dir.path() + "/";
    EXPECT_EQ(walk(find, base + "*.log"), (std::vector<std::string>{base + "a.log:1", base + "b.log:2"}));
    std::vector<std::string> all = {base + "./:0",    base + "../:0",   base + "a.log:1",
                                    base + "b.log:2", base + "c.txt:3", base + "logs.d/:0"};
    // The list above is not in string order: '.' (0x2E) sorts before '/' (0x2F), so "../:0" comes
    // ahead of "./:0".
    std::sort(all.begin(), all.end());
    EXPECT_EQ(walk(find, base + "*"), all);
    EXPECT_EQ(walk(find, base + "?.txt"), (std::vector<std::string>{base + "c.txt:3"}));
    EXPECT_EQ(walk(find, base + "logs.d/*.log"), (std::vector<std::string>{base + "logs.d/inner.log:4"}));
    EXPECT_TRUE(walk(find, base + "*.none").empty());
    EXPECT_FALSE(find.findFile(nullptr));

    // Only b.log matches "b*", so the first step forward already reaches the end, and repeating it
    // must fail in the same way.
    ASSERT_TRUE(find.findFile((base + "b*").c_str()));
    EXPECT_EQ(std::string(find.getFileName().c_str()), "b.log");
    EXPECT_EQ(std::string(find.getFilePath().c_str()), base + "b.log");
    EXPECT_GT(find.getFileInfo().writeTime, 1500000000);
    EXPECT_FALSE(find.findNextFile());
    EXPECT_FALSE(find.findNextFile());  // stays open until closed
    find.close();
}

// The current directory belongs to the whole process, so it is switched only around the search.
TEST_F(FileFindTest, APatternWithoutSeparatorSearchesTheCurrentDirectory) {
    fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    CFileFind find;
    bool found = find.findFile("c.*");
    std::string name = find.getFileName().c_str();
    std::string path = find.getFilePath().c_str();
    find.close();
    // The old directory is restored before the first assertion. A failed ASSERT returns from the
    // test at once and would leave later tests running in the temporary directory.
    fs::current_path(previous);
    ASSERT_TRUE(found);
    EXPECT_EQ(name, "c.txt");
    EXPECT_EQ(path, name);
}

// Answers every search with one entry named "entry" under handle 7.
class OneEntryFileSystem : public RecordingFileSystem {
public:
    int findfirst(const char* pattern, FileInfo* info) override {
        // The base call only records the search; its result is dropped and the entry is
        // overwritten, so every field except the name is zero.
        RecordingFileSystem::findfirst(pattern, info);
        *info = FileInfo{};
        std::strcpy(info->name, "entry");
        return 7;
    }
    int findclose(int handle) override { return handle == 7 ? 0 : -1; }
};

TEST_F(FileFindTest, BackslashEndsTheDirectoryPartToo) {
    OneEntryFileSystem oneEntry;
    oneEntry.forward = false;
    // The hook is declared after the file system and before the search object. Destruction runs in
    // reverse, so the search closes while the hook and its target still exist.
    ScopedHook hook("virtual:", &oneEntry);
    CFileFind find;
    ASSERT_TRUE(find.findFile("virtual:\\dir\\*.log"));
    EXPECT_EQ(std::string(find.getFilePath().c_str()), "virtual:\\dir\\entry");
    // With mixed separators the directory part runs to the last one: "virtual:/mixed\dir/" is kept
    // as written and "entry" takes the place of "*.log".
    ASSERT_TRUE(find.findFile("virtual:/mixed\\dir/*.log"));
    EXPECT_EQ(std::string(find.getFilePath().c_str()), "virtual:/mixed\\dir/entry");
}

// A found path names the file the search found, read as the system reads the pattern:
// on Windows "x\" is a directory, on POSIX "x\y.log" is one file name.
TEST_F(FileFindTest, AFoundPathWithABackslashNamesTheFileFound) {
#if defined(_WIN32)
    // The backslash separates directories here, so "x" must exist before a file can be written
    // below it.
    fs::create_directory(dir / "x");
#endif
    const std::string file = dir / "x\\y.log";
    writeText(file, "55555");
    CFileFind find;
    ASSERT_TRUE(find.findFile((dir / "x\\*.log").c_str()));
    // The path must match the name the file was written under, whether the system took the
    // backslash as a separator or as part of the name.
    EXPECT_EQ(std::string(find.getFilePath().c_str()), file);
    EXPECT_EQ(find.getLength(), 5u);
    EXPECT_FALSE(find.findNextFile());
    find.close();
    EXPECT_TRUE(CFile::remove(file.c_str())) << "the found path is the file itself";
}

// Normal is expected only for 0x00. The last row combines bits: 0x13 is 0x10 + 0x02 + 0x01, so the
// entry is a directory, hidden and read-only at once.
TEST_F(FileFindTest, AttributeTestsReadTheEntrysBits) {
    RecordingFileSystem recording;
    std::string base = dir.path() + "/";
    ScopedHook hook(base, &recording);
    struct Case {
        uint16_t attributes;
        bool readOnly, hidden, directory, normal;
    } cases[] = {
        {0x00, false, false, false, true},  {0x01, true, false, false, false},
        {0x02, false, true, false, false},  {0x10, false, false, true, false},
        {0x20, false, false, false, false},  // archive only: not normal
        {0x13, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The forced value replaces what the system reports, so a.log itself keeps its real
        // attributes.
        recording.forcedAttributes = c.attributes;
        // Declared inside the loop so that its destructor ends each search; nothing here calls
        // close. The six rows therefore give six findfirst and six findclose calls, and a new row
        // changes both counts.
        CFileFind find;
        ASSERT_TRUE(find.findFile((base + "a.log").c_str()));
        EXPECT_EQ(find.isReadOnly(), c.readOnly);
        EXPECT_EQ(find.isHidden(), c.hidden);
        EXPECT_EQ(find.isDirectory(), c.directory);
        EXPECT_EQ(find.isNormal(), c.normal);
    }
    EXPECT_EQ(recording.count("findfirst"), 6);
    EXPECT_EQ(recording.count("findclose"), 6);  // each object closes its search
}

TEST_F(FileFindTest, NextWithoutASearchFailsWithTheDefaultFileSystemsLine) {
    CFileFind find;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(find.findNextFile());
    std::string out = ::testing::internal::GetCapturedStdout();
    // The message is printed to standard output, which is why the test captures that stream
    // instead of asking the fixture's log.
    EXPECT_NE(out.find("Infra FileDefaultOpt::findnext fail!"), std::string::npos) << out;
}

// The calls alternate between CFile and CLfsFile on the same paths, so what one class creates or
// renames the other must be able to see and remove.
TEST_F(FileFindTest, PathOperationsReportSuccessAndRefuseNullPaths) {
    std::string sub = dir / "sub";
    EXPECT_TRUE(CFile::makeDirectory(sub.c_str()));
    EXPECT_FALSE(CLfsFile::makeDirectory(sub.c_str()));  // exists already
    EXPECT_TRUE(CLfsFile::removeDirectory(sub.c_str()));
    EXPECT_FALSE(CFile::removeDirectory(sub.c_str()));
    EXPECT_TRUE(CLfsFile::rename((dir / "a.log").c_str(), (dir / "z.log").c_str()));
    // z.log is the former a.log and b.log comes from the fixture. The refused rename must leave
    // z.log in place, because the next line removes it.
    EXPECT_FALSE(CFile::rename((dir / "z.log").c_str(), (dir / "b.log").c_str()));  // never replaces
    EXPECT_TRUE(CFile::remove((dir / "z.log").c_str()));
    EXPECT_FALSE(CLfsFile::remove((dir / "z.log").c_str()));

    FileInfo info{};
    uint64_t a = 0;
    // Each call has one null argument, and rename is tried with null on either side. The last call
    // turns it round: a valid path with nowhere to put the result.
    EXPECT_FALSE(CFile::rename(nullptr, "x"));
    EXPECT_FALSE(CFile::rename("x", nullptr));
    EXPECT_FALSE(CFile::remove(nullptr));
    EXPECT_FALSE(CFile::makeDirectory(nullptr));
    EXPECT_FALSE(CFile::removeDirectory(nullptr));
    EXPECT_FALSE(CFile::statFS(nullptr, &a, &a, &a));
    EXPECT_FALSE(CFile::access(nullptr, 0));
    EXPECT_FALSE(CFile::stat(nullptr, &info));
    EXPECT_FALSE(CLfsFile::stat(dir.path().c_str(), nullptr));
}

TEST_F(FileFindTest, MakeDirectoriesCreatesEveryLevelOnce) {
    // The trailing separator must not count as a further, empty level.
    std::string nested = dir / "one/two/three/";
    EXPECT_TRUE(CFile::makeDirectories(nested.c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "one/two/three"));
    EXPECT_FALSE(CFile::makeDirectories(nested.c_str()));  // the last one exists
    std::string deeper = dir / "one/two/three/four";
    // Existing parents are no failure: three levels are already there and only "four" is made. The
    // result is false only when the last level exists, as in the call before.
    EXPECT_TRUE(CFile::makeDirectories(deeper.c_str()));
    EXPECT_TRUE(fs::is_directory(deeper));

    EXPECT_FALSE(CFile::makeDirectories(nullptr));
    EXPECT_FALSE(CFile::makeDirectories(""));
    // One line each for null and for the empty path. The count also shows that the refusal of an
    // existing directory did not log this message.
    EXPECT_EQ(log.count("the path is unvalid"), 2);
}

TEST_F(FileFindTest, RemoveTreeEmptiesOrRemovesTheDirectory) {
    std::string tree = dir / "tree";
    CFile::makeDirectories((tree + "/sub/deeper").c_str());
    writeText(tree + "/top.txt", "t");
    writeText(tree + "/sub/mid.txt", "m");
    writeText(tree + "/sub/deeper/low.txt", "l");

    // With false the directory itself stays and only its contents go; with true, as below, it goes
    // too.
    EXPECT_TRUE(CFile::removeTree(tree.c_str(), false));
    EXPECT_TRUE(fs::is_directory(tree));
    EXPECT_TRUE(fs::is_empty(tree));

    writeText(tree + "/again.txt", "a");
    EXPECT_TRUE(CFile::removeTree((tree + "/").c_str(), true));  // a trailing separator
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(dir / "a.log"));

    fs::create_directory(tree);
    writeText(tree + "/x", "x");
    EXPECT_TRUE(CFile::removeTree((tree + "/*").c_str(), true));  // the pattern form
    EXPECT_FALSE(fs::exists(tree));

    // The tree is already gone, so this is a well-formed path with nothing behind it. It gets its
    // own message and adds nothing to the count of two below.
    EXPECT_FALSE(CFile::removeTree(tree.c_str(), true));
    EXPECT_TRUE(log.contains("the path does not exist"));
    EXPECT_FALSE(CFile::removeTree(nullptr, true));
    EXPECT_FALSE(CFile::removeTree("", false));
    EXPECT_EQ(log.count("the path is unvalid"), 2);
}

TEST_F(FileFindTest, RemoveTreeRefusesRootsAndPathsItWouldHaveToCut) {
    // Everything absolute goes to a file system that refuses all: even a fault here
    // could not reach the real root.
    RecordingFileSystem guard;
    guard.forward = false;
    ScopedHook hookRoot("/", &guard);
    ScopedHook hookBackslash("\\", &guard);
    ScopedHook hookDrive("C:", &guard);
    // The list spells a root as repeated separators, as a pattern, through "." and "..", and as a
    // drive with and without a separator. For example, "/tmp/.." leads back to "/".
    for (const char* root :
         {"/", "//", "///", "/*", "\\", "/./", "/tmp/..", "/tmp/../*", "C:", "C:/", "C:\\"}) {
        SCOPED_TRACE(root);
        // Cleared for each root, so that the two expected lines are the ones from the two calls
        // below.
        log.clear();
        EXPECT_FALSE(CFile::removeTree(root, true));
        EXPECT_FALSE(CFile::removeTree(root, false));
        EXPECT_EQ(log.count("the path is unvalid"), 2) << log.joined();
    }
    // No call reached the hooked file system, so the refusals rest on the path text alone.
    EXPECT_TRUE(guard.calls().empty());

    // A name of 1100 characters is refused as a path. The "does not exist" message would mean that
    // it had been looked up, perhaps in a shortened form that names something else.
    std::string tooLong = dir.path() + "/" + std::string(1100, 'x');
    log.clear();
    EXPECT_FALSE(CFile::removeTree(tooLong.c_str(), true));
    EXPECT_TRUE(log.contains("the path is unvalid")) << log.joined();
    EXPECT_FALSE(log.contains("the path does not exist"));
}

// Symbolic links to directories, where the system lets the test make them.
bool makeDirectoryLink(const std::string& target, const std::string& link) {
    std::error_code error;
    fs::create_directory_symlink(target, link, error);
    return !error;
}

TEST_F(FileFindTest, RemoveTreeRemovesLinksAndNeverWhatTheyPointTo) {
    std::string outside = dir / "outside";
    fs::create_directory(outside);
    writeText(outside + "/keep.txt", "precious");
    std::string tree = dir / "tree";
    fs::create_directories(tree + "/sub");
    writeText(tree + "/sub/file.txt", "f");
    if (!makeDirectoryLink(outside, tree + "/link")) GTEST_SKIP() << "no symbolic links here";
    std::error_code error;
    fs::create_symlink(outside + "/keep.txt", tree + "/sub/filelink", error);
    ASSERT_FALSE(error);

    EXPECT_TRUE(CFile::removeTree(tree.c_str(), true));
    // symlink_status does not follow links, so a link left behind at this path would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(TestSupport::readText(outside + "/keep.txt"), "precious");

    // A path that is itself a link is refused, and nothing is removed on either side.
    std::string topLink = dir / "toplink";
    ASSERT_TRUE(makeDirectoryLink(outside, topLink));
    EXPECT_FALSE(CFile::removeTree(topLink.c_str(), false));
    // With a trailing separator a system may resolve the link and look at its target, so this
    // spelling must be refused as well.
    EXPECT_FALSE(CFile::removeTree((topLink + "/").c_str(), true));
    EXPECT_TRUE(fs::is_symlink(topLink));
    EXPECT_EQ(TestSupport::readText(outside + "/keep.txt"), "precious");
}

TEST_F(FileFindTest, AnEntryReportedAsADirectoryLinkIsRemovedAsOneAndNeverEntered) {
    // As a Win32 directory link is reported: directory and reparse point (0x410).
    RecordingFileSystem recording;
    recording.forcedName = "junction";
    recording.forcedAttributes = 0x410;
    std::string tree = dir / "tree";
    ScopedHook hook(tree, &recording);
    fs::create_directories(tree + "/junction");
    writeText(tree + "/junction/keep.txt", "precious");
    writeText(tree + "/plain.txt", "p");
    // The directory still holds keep.txt, so removing it as a link fails. The tree is then not
    // empty, its own removal fails too, and the result is false.
    EXPECT_FALSE(CFile::removeTree(tree.c_str(), true));  // the "link" is a full directory here
    // The one search is that of the tree itself; entering "junction" would have needed a second.
    EXPECT_EQ(recording.count("findfirst"), 1);           // never searched inside
    EXPECT_EQ(recording.count("rmdir"), 2);               // the link, then the root
    EXPECT_EQ(TestSupport::readText(tree + "/junction/keep.txt"), "precious");
    EXPECT_FALSE(fs::exists(tree + "/plain.txt"));
}

TEST_F(FileFindTest, AHookedFileSystemReceivesExactlyTheCallsForItsPrefix) {
    RecordingFileSystem recording;
    std::string hooked = dir / "hooked/";
    std::string plain = dir / "plain/";
    ScopedHook hook(hooked, &recording);
    // The same steps run once under the hooked prefix and once beside it. The base must end in a
    // separator, because names are appended to it directly.
    auto run = [](const std::string& base) {
        EXPECT_TRUE(CFile::makeDirectory(base.c_str()));
        std::string file = base + "file";
        {
            CLfsFile out;
            EXPECT_TRUE(out.open(file.c_str(), 0x1 | 0x1000));
            EXPECT_EQ(out.write("abc", 3), 3);
        }
        FileInfo info{};
        EXPECT_TRUE(CFile::stat(file.c_str(), &info));
        EXPECT_TRUE(CLfsFile::access(file.c_str(), 4));
        uint64_t a = 0, b = 0, c = 0;
        EXPECT_TRUE(CLfsFile::statFS(base.c_str(), &a, &b, &c));
        EXPECT_TRUE(CFile::rename(file.c_str(), (base + "moved").c_str()));
        EXPECT_TRUE(CLfsFile::remove((base + "moved").c_str()));
        // writeText does not go through the hook, so creating this file adds no entry to the
        // recorded calls.
        writeText(base + "left", "l");
        EXPECT_TRUE(CFile::removeTree(base.c_str(), true));
    };
    run(hooked);
    std::vector<std::string> expected = {"mkdir", "fopen:wb", "ftell64", "fwrite", "ftell64", "fclose",
                                         "stat",  "access",   "statfs",  "rename", "remove"};
    std::vector<std::string> calls = recording.calls();
    // The iterator arithmetic below needs at least this many calls; with fewer, it would run past
    // the end of the vector.
    ASSERT_GT(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);
    // removeTree finds ".", ".." and "left" in the system's order and removes "left".
    std::vector<std::string> removal(calls.begin() + expected.size(), calls.end());
    EXPECT_EQ(removal.front(), "findfirst");
    EXPECT_EQ(removal.back(), "rmdir");
    // The first and last calls are checked before sorting. The place of "remove" in between
    // depends on when the system lists "left", so only the set of calls is compared.
    std::sort(removal.begin(), removal.end());
    // Three entries need three findnext calls: findfirst returns one, two calls return the others
    // and the third finds the end.
    EXPECT_EQ(removal, (std::vector<std::string>{"findclose", "findfirst", "findnext", "findnext", "findnext",
                                                 "remove", "rmdir"}));
    // Emptied so that a single call leaking from the second run, outside the prefix, would show.
    recording.clear();
    run(plain);
    EXPECT_TRUE(recording.calls().empty());
    EXPECT_FALSE(fs::exists(hooked));
    EXPECT_FALSE(fs::exists(plain));
}

// ---- Both search classes ------------------------------------------------------------

template <class Search>
class SearchClassTest : public FileFindTest {};
typedef ::testing::Types<CFileFind, CFileSearch> SearchClasses;
TYPED_TEST_SUITE(SearchClassTest, SearchClasses);

TYPED_TEST(SearchClassTest, FindsNamesPathsSizesAndAttributes) {
    std::string base = this->dir.path() + "/";
    TypeParam find;
    std::vector<std::string> found;
    ASSERT_TRUE(find.findFile((base + "*.log").c_str()));
    do {
        found.push_back(std::string(find.getFilePath().c_str()) + ":" + std::to_string(find.getLength()) + ":" +
                        find.getFileName().c_str());
    } while (find.findNextFile());
    EXPECT_FALSE(find.findNextFile());
    find.close();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{base + "a.log:1:a.log", base + "b.log:2:b.log"}));
    ASSERT_TRUE(find.findFile((base + "logs.d").c_str()));
    EXPECT_TRUE(find.isDirectory());
    EXPECT_FALSE(find.isNormal());
    EXPECT_FALSE(find.findFile((base + "*.none").c_str()));
    EXPECT_FALSE(find.findFile(nullptr));

    RecordingFileSystem recording;
    ScopedHook hook(base, &recording);
    recording.forcedAttributes = 0x03;
    ASSERT_TRUE(find.findFile((base + "c.txt").c_str()));
    EXPECT_TRUE(find.isReadOnly());
    EXPECT_TRUE(find.isHidden());
    EXPECT_FALSE(find.isDirectory());
    EXPECT_EQ(find.getFileInfo().size, 3u);
    find.close();
    find.close();  // closing twice closes once
    EXPECT_EQ(recording.count("findclose"), 1);

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(find.findNextFile());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Infra FileDefaultOpt::findnext fail!"), std::string::npos) << out;
}

// ---- Tree removal: names, links and depth ------------------------------------------------

// Names that read as patterns are names to the walk: a directory "*" is entered and
// removed like any other, and its inner search is its own, never its parent's.
TEST_F(FileFindTest, RemoveTreeTakesEntryNamesAsNames) {
    std::string tree = dir / "tree";
    std::vector<std::string> directories = {"/*", "/*/*", "/?", "/a*b", "/*/[x]"};
#if defined(_WIN32)
    directories = {"/[x]", "/[x]/a.b"};  // Win32 names cannot hold '*' or '?'
#endif
    fs::create_directory(tree);
    for (const std::string& d : directories) {
        fs::create_directory(tree + d);
        writeText(tree + d + "/file", "f");
    }
    writeText(dir / "sibling.txt", "s");
    EXPECT_TRUE(CFile::removeTree(tree.c_str(), false));
    EXPECT_TRUE(fs::is_empty(tree));
    fs::create_directories(tree + directories[0]);
    EXPECT_TRUE(CFile::removeTree((tree + "/").c_str(), true));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(dir / "sibling.txt"));
    EXPECT_TRUE(fs::exists(dir / "logs.d/inner.log"));
}

// A top reached through a link is refused however the path is spelt around the link,
// and nothing on either side of it goes.
TEST_F(FileFindTest, RemoveTreeRefusesATopReachedThroughALinkHoweverSpelt) {
    std::string outside = dir / "outside";
    fs::create_directories(outside + "/sub");
    writeText(outside + "/keep.txt", "precious");
    writeText(outside + "/sub/keep.txt", "precious");
    std::string link = dir / "L";
    if (!makeDirectoryLink(outside, link)) GTEST_SKIP() << "no symbolic links here";
    for (const std::string& spelling : {link + "/.", link + "/./", link + "/./*", link + "/sub/..",
                                        link + "/../L/.", link + "/sub", link + "//sub/"}) {
        SCOPED_TRACE(spelling);
        log.clear();
        EXPECT_FALSE(CFile::removeTree(spelling.c_str(), false));
        EXPECT_FALSE(CFile::removeTree(spelling.c_str(), true));
        EXPECT_EQ(log.count("the path is a symbolic link, not removed"), 2) << log.joined();
        EXPECT_EQ(static_cast<int>(General::Platform::examineTreeTop(spelling.c_str())),
                  static_cast<int>(General::Platform::TreeTop::link));
    }
    EXPECT_EQ(TestSupport::readText(outside + "/keep.txt"), "precious");
    EXPECT_EQ(TestSupport::readText(outside + "/sub/keep.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(link));

    // ".." is taken from the directory reached, not cut from the text: "sub/.." of a
    // plain directory is that directory.
    EXPECT_TRUE(CFile::removeTree((outside + "/sub/..").c_str(), false));
    EXPECT_TRUE(fs::is_empty(outside));
}

// A relative path whose ".." climb above where it starts cannot be resolved by a hooked
// file system, which has no working directory here: refused before any call reaches it.
TEST_F(FileFindTest, RemoveTreeRefusesClimbingPathsOfAHookedFileSystem) {
    RecordingFileSystem guard;
    guard.forward = false;
    ScopedHook hookUp("..", &guard);
    ScopedHook hookHere("./", &guard);
    ScopedHook hookName("a/", &guard);
    for (const char* path : {"..", "../..", "../../", "../*", "./..", "a/../..", "a/b/../../../c"}) {
        SCOPED_TRACE(path);
        log.clear();
        EXPECT_FALSE(CFile::removeTree(path, false));
        EXPECT_FALSE(CFile::removeTree(path, true));
        EXPECT_EQ(log.count("the path is unvalid"), 2) << log.joined();
    }
    EXPECT_TRUE(guard.calls().empty());
    // A path that stays inside its start goes to the file system as usual.
    EXPECT_FALSE(CFile::removeTree("a/b/..", false));
    EXPECT_EQ(guard.count("findfirst"), 1);
}

// What a path leads to, asked without removing anything: the refusals of removeTree on
// the default file system are decided on this, on both platforms.
TEST_F(FileFindTest, ThePlatformTellsWhatAPathLeadsToHoweverItIsSpelt) {
    using General::Platform::TreeTop;
    using General::Platform::examineTreeTop;
    // Enough ".." to climb from a directory past the root.
    auto climbFrom = [](const fs::path& from) {
        std::string up;
        for (const auto& part : from.relative_path()) {
            (void)part;
            up += "../";
        }
        return up + "../..";
    };
    std::string up = climbFrom(fs::current_path());
    struct Case {
        std::string path;
        TreeTop top;
    } cases[] = {
        {"/", TreeTop::root},
        {"/.", TreeTop::root},
        {"/..", TreeTop::root},
        {up, TreeTop::root},
        {up + "/", TreeTop::root},
        {dir.path() + "/" + climbFrom(dir.path()), TreeTop::root},
#if defined(_WIN32)
        {"C:/", TreeTop::root},
        {"C:\\", TreeTop::root},
        {"C:/windows/..", TreeTop::root},
        {"\\", TreeTop::root},
#else
        {"//", TreeTop::root},
        {"/tmp/..", TreeTop::root},
#endif
        {dir.path(), TreeTop::directory},
        {dir / "logs.d/.", TreeTop::directory},
        {dir / "logs.d/..", TreeTop::directory},
        {dir / "missing", TreeTop::missing},
        {dir / "a.log/x", TreeTop::missing},
        {dir / "a.log", TreeTop::notDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(static_cast<int>(examineTreeTop(c.path.c_str())), static_cast<int>(c.top));
    }
}

#if defined(__linux__)
// Entries of /proc/self/fd: the descriptors this process has open.
size_t openDescriptors() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}
#endif

// A tree deeper than any path can name (PATH_MAX) is removed in full, with no
// descriptor left open and no call per level.
TEST_F(FileFindTest, RemoveTreeRemovesATreeDeeperThanAnyPath) {
#if defined(_WIN32)
    GTEST_SKIP() << "Win32 walks by paths, which the system bounds";
#else
    std::string tree = dir / "deep";
    fs::create_directory(tree);
    fs::path previous = fs::current_path();
    fs::current_path(tree);
    const int depth = 2200;  // "d/" 2200 times: 4400 characters, past PATH_MAX (4096)
    for (int i = 0; i < depth; ++i) {
        fs::create_directory("d");
        writeText("d/f", "f");
        fs::current_path("d");
    }
    fs::current_path(previous);
#if defined(__linux__)
    size_t descriptors = openDescriptors();
#endif
    EXPECT_TRUE(CFile::removeTree(tree.c_str(), true)) << log.joined();
    EXPECT_FALSE(fs::exists(tree));
#if defined(__linux__)
    EXPECT_EQ(openDescriptors(), descriptors);
#endif
    EXPECT_TRUE(fs::exists(dir / "a.log"));
#endif
}

// ---- Tree removal inside a scratch root ------------------------------------------------
//
// A root is refused however it is spelt. The case can only be shown where a fault
// could do no harm: the test runs itself again in a child process that makes a scratch
// directory of the test's own its root (chroot) and checks that it is before it asks
// for any removal. Linux only: Win32 has no chroot, and its refusals of roots are
// shown through hooked file systems above.

#if defined(__linux__)
constexpr const char* kScratchRootVariable = "SC_REMOVE_TREE_SCRATCH_ROOT";
constexpr const char* kScratchTokenVariable = "SC_REMOVE_TREE_SCRATCH_TOKEN";
constexpr int kNoChroot = 77;

bool isFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The child's side: exits with 0 when every refusal held, kNoChroot when no scratch
// root can be made here, and another code naming the first thing that went wrong.
// Nothing is removed unless the process's root is the scratch directory.
int refusalsInsideScratchRoot(const char* root, const char* token) {
    struct stat scratch;
    if (root == nullptr || token == nullptr || root[0] != '/' || ::stat(root, &scratch) != 0) return 2;
    if (chroot(root) != 0) {
        // Without the right to chroot, a user namespace of our own may give it.
        if (errno != EPERM || unshare(CLONE_NEWUSER) != 0 || chroot(root) != 0) return kNoChroot;
    }
    if (chdir("/") != 0) return 3;
    struct stat now;
    if (::stat("/", &now) != 0 || now.st_dev != scratch.st_dev || now.st_ino != scratch.st_ino) return 4;
    if (TestSupport::readText("/scratch-root-token") != token) return 5;
    // Inside the scratch root from here on: "/" is the scratch directory.
    if (chdir("/a/b") != 0) return 6;
    struct Case {
        const char* path;
        bool removeRoot;
    } refused[] = {
        {"../..", false}, {"../../", true},   {"../../.", false}, {"..//../*", false}, {"c/../../..", false},
        {"/", false},     {"/.", true},       {"/a/..", false},   {"/r", false},       {"/r/.", false},
        {"/r/a/..", false}, {"../L/.", false}, {"/a/L/", true},
    };
    int index = 0;
    for (const Case& c : refused) {
        if (CFile::removeTree(c.path, c.removeRoot)) return 20 + index;
        ++index;
    }
    if (!isFile("/scratch-root-token") || !isFile("/top.txt") || !isFile("/a/b/c/file")) return 50;
    // The same spellings reach a plain directory as they should: "c/." is c.
    if (!CFile::removeTree("c/.", false) || isFile("/a/b/c/file") || !isFile("/top.txt")) return 51;
    return 0;
}

#endif

TEST(FileRemoveTreeScratchRoot, ARootIsRefusedHoweverItIsSpelt) {
#if !defined(__linux__)
    GTEST_SKIP() << "no chroot here: root spellings are shown through hooked file systems and the platform's "
                    "own answer";
#else
    if (const char* root = std::getenv(kScratchRootVariable))
        _exit(refusalsInsideScratchRoot(root, std::getenv(kScratchTokenVariable)));

    TempDirectory dir;
    const std::string root = dir.path();
    ASSERT_TRUE(fs::path(root).is_absolute());
    ASSERT_NE(fs::canonical(root), fs::path("/"));
    std::string token = std::to_string(getpid()) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    writeText(dir / "scratch-root-token", token);
    writeText(dir / "top.txt", "t");
    fs::create_directories(root + "/a/b/c");
    writeText(dir / "a/b/c/file", "f");
    fs::create_directory_symlink("/", root + "/r");  // inside the chroot: its own root
    fs::create_directory_symlink("/", root + "/a/L");

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FileRemoveTreeScratchRoot.ARootIsRefusedHoweverItIsSpelt";
    std::string rootVariable = std::string(kScratchRootVariable) + "=" + root;
    std::string tokenVariable = std::string(kScratchTokenVariable) + "=" + token;
    std::vector<char*> argv = {&self[0], &filter[0], nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(&rootVariable[0]);
    envp.push_back(&tokenVariable[0]);
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kNoChroot) GTEST_SKIP() << "no chroot for this user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20 and above: the case at that index was not refused";
    EXPECT_TRUE(fs::exists(dir / "scratch-root-token"));
    EXPECT_TRUE(fs::exists(dir / "top.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_FALSE(fs::exists(dir / "a/b/c/file"));
#endif
}

}  // namespace
