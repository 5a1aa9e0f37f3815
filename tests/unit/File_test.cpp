// CFile and CLfsFile on real files in a temporary directory, and through a recording
// file system hooked for a prefix to see exactly which calls they make.
#include "infra/infra3/File.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Platform.h"
#include "infra/infra3/FileFind.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"

using namespace General::Infra;
using TestSupport::LogCapture;
using TestSupport::readText;
using TestSupport::RecordingFileSystem;
using TestSupport::ScopedHook;
using TestSupport::TempDirectory;
using TestSupport::writeText;

namespace {

// Only declared here, so using it with a class that has no specialization fails at link time
// instead of yielding a wrong name.
template <class F>
std::string className();
template <>
std::string className<CFile>() {
    return "CFile";
}
template <>
std::string className<CLfsFile>() {
    return "CLfsFile";
}

// gtest builds a new fixture for each test, so no test sees another's files or log lines. Members
// are destroyed in reverse order, which removes the hook before the directory its prefix points
// into.
template <class F>
class FileTest : public ::testing::Test {
protected:
    TempDirectory dir;
    LogCapture log;
    // Stays null, and the default file system in use, until a test calls hookedFile.
    std::unique_ptr<ScopedHook> hook;

    // A file holding text, in a directory of its own that fs serves.
    std::string hookedFile(IFileSystem& fs, const std::string& text) {
        // The trailing slash lets one string serve as hook prefix, directory name and start of the
        // file's path.
        std::string prefix = dir / "hooked/";
        hook.reset(new ScopedHook(prefix, &fs));
        std::filesystem::create_directory(prefix);
        writeText(prefix + "data", text);
        return prefix + "data";
    }
};

typedef ::testing::Types<CFile, CLfsFile> FileClasses;
// Compiles and runs every TYPED_TEST below once per class. The fixture's base depends on
// TypeParam, so test bodies must reach its members through this->.
TYPED_TEST_SUITE(FileTest, FileClasses);

// Each row starts from a known file, opens it, writes three bytes and reads the result back from
// disk. With 0x2 alone "old" becomes "NEW" by overwriting in place, as the length of 3 after
// opening shows; with 0x1 the length is already 0, so the old text went at open.
TYPED_TEST(FileTest, OpenFlagsChooseAccessCreationAndContents) {
    struct Case {
        unsigned int flags;
        const char* before;  // null: no file
        bool opens;
        uint64_t length;    // after open
        const char* after;  // after writing "NEW" and closing
    } cases[] = {
        {0x0, nullptr, false, 0, nullptr},
        {0x0, "old", true, 3, "old"},  // read only: the write fails
        {0x1, "old", true, 0, "NEW"},
        {0x1, nullptr, true, 0, "NEW"},
        {0x1 | 0x2000, "old", true, 3, "oldNEW"},
        {0x2, nullptr, false, 0, nullptr},
        {0x2, "old", true, 3, "NEW"},
        {0x2 | 0x1000, nullptr, true, 0, "NEW"},
        {0x2 | 0x1000, "old", true, 0, "NEW"},
        {0x2 | 0x1000 | 0x2000, "old", true, 3, "oldNEW"},
        {0x2 | 0x80, "old", true, 3, "NEW"},
    };
    std::string path = this->dir / "flags";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Clears what the previous row left, so that a row with a null before really starts
        // without a file.
        std::filesystem::remove(path);
        if (c.before != nullptr) writeText(path, c.before);
        TypeParam file;
        ASSERT_EQ(file.open(path.c_str(), c.flags), c.opens);
        // Rows that must not open carry a null after, which the contents check below could not
        // compare with a string.
        if (!c.opens) continue;
        EXPECT_TRUE(file.isOpen());
        EXPECT_EQ(file.getLength(), c.length);
        // The result is left unchecked because the read-only row expects this write to fail; the
        // contents read back decide.
        file.write("NEW", 3);
        // Must come before readText, since the three bytes may still sit in the stream's buffer.
        file.close();
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(readText(path), c.after);
    }
}

TYPED_TEST(FileTest, InvalidFlagsAreLoggedAndRefused) {
    std::string path = this->dir / "x";
    writeText(path, "x");
    // All three values have both low bits set, while the accepted values in the tests above and
    // below have 0, 1 or 2 there. The extra bits show that other flags do not rescue the
    // combination.
    for (unsigned int flags : {3u, 3u | 0x80u, 0xFu}) {
        TypeParam file;
        EXPECT_FALSE(file.open(path.c_str(), flags));
        char expected[96];
        // Built after the object exists because the message holds its address. The flags appear in
        // decimal, so 3 | 0x80 is expected as 131.
        std::snprintf(expected, sizeof expected, "this:%p %s::open() dwFlags:%d is invalid\n",
                      static_cast<void*>(&file), className<TypeParam>().c_str(), static_cast<int>(flags));
        EXPECT_TRUE(this->log.hasMessage(expected)) << this->log.joined();
    }
    TypeParam file;
    // Flags 0 are valid, so the refusal here comes from the null path.
    EXPECT_FALSE(file.open(nullptr, 0));
}

// Pins the answer of each call on a closed object: -1 for transfers, 0 for positions and lengths,
// null for gets, but 0 rather than a negative value for puts.
TYPED_TEST(FileTest, AClosedObjectAnswersWithoutLogging) {
    TypeParam file;
    char buffer[8] = {};
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.read(buffer, 4), -1);
    EXPECT_EQ(file.write(buffer, 4), -1);
    EXPECT_EQ(file.seek(3, 0), 0u);
    EXPECT_EQ(file.getPosition(), 0u);
    EXPECT_EQ(file.getLength(), 0u);
    EXPECT_EQ(file.gets(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(file.puts("abc"), 0);
    EXPECT_EQ(file.writeFd(buffer, 4), -1);
    file.flush();
    file.close();
    file.unload();
    // Has to stand before the setvbuf call, the one operation here that does log.
    EXPECT_TRUE(this->log.lines().empty()) << this->log.joined();
    EXPECT_FALSE(file.setvbuf(nullptr, _IOFBF, 4096));
    // The text names CFile for both classes, so className is not used to build it.
    EXPECT_TRUE(this->log.hasMessage("CFile::setvbuf failed, file has not been opened!\n"));
}

TYPED_TEST(FileTest, ReadsAndWritesAcrossTheBufferKeepPositionAndLength) {
    std::string path = this->dir / "big";
    std::vector<unsigned char> data(100000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 modulo 256. Data shifted by a whole block would therefore not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));
    for (size_t at = 0; at < data.size(); at += 7000) {
        // 7000 does not divide 100000, so fourteen full pieces reach 98000 and the last one is
        // 2000 bytes.
        size_t piece = std::min<size_t>(7000, data.size() - at);
        ASSERT_EQ(file.write(&data[at], static_cast<uint32_t>(piece)), static_cast<int64_t>(piece));
        EXPECT_EQ(file.getPosition(), at + piece);
    }
    EXPECT_EQ(file.getLength(), data.size());
    // A C stream opened for update needs a positioning call or flush between writing and reading,
    // so the reads below depend on this seek.
    EXPECT_EQ(file.seek(0, 0), 0u);
    std::vector<unsigned char> back(data.size());
    for (size_t at = 0; at < back.size(); at += 20000) ASSERT_EQ(file.read(&back[at], 20000), 20000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(file.getPosition(), data.size());
    // 100 before the end is 99900, and 50 on from there is 99950, which leaves exactly the 50
    // bytes read into tail.
    EXPECT_EQ(file.seek(-100, 2), data.size() - 100);
    EXPECT_EQ(file.seek(50, 1), data.size() - 50);
    unsigned char tail[50];
    EXPECT_EQ(file.read(tail, 50), 50);
    EXPECT_EQ(std::memcmp(tail, &data[data.size() - 50], 50), 0);
    file.flush();
    EXPECT_EQ(file.getPosition(), data.size());
    // 0 is also what a successful seek to the start returns, so only the position checked next
    // tells the two apart.
    EXPECT_EQ(file.seek(-1, 0), 0u);  // a failed seek leaves the position
    EXPECT_EQ(file.getPosition(), data.size());
}

TYPED_TEST(FileTest, ReadingPastTheEndStopsShort) {
    std::string path = this->dir / "short";
    writeText(path, "0123456789");
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0));
    char buffer[32];
    // Running out of data gives the count that was read, not -1; the log check below then expects
    // a message from CLfsFile and none from CFile.
    EXPECT_EQ(file.read(buffer, 32), 10);
    EXPECT_EQ(file.getPosition(), 10u);
    // CLfsFile logs the piece that brought nothing.
    EXPECT_EQ(this->log.contains("fread get error, total:32 has read:10"),
              className<TypeParam>() == "CLfsFile");
}

TYPED_TEST(FileTest, LinesMovePositionAsTheFileDoes) {
    std::string path = this->dir / "lines";
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));
    int first = file.puts("abc\n");
    int second = file.puts("second line\n");
    EXPECT_GE(first, 0);  // CLfsFile returns the runtime's result
    EXPECT_GE(second, 0);
    // CFile returns the number of bytes written, which is checked exactly; for CLfsFile only a
    // result that is not negative can be relied on.
    if (className<TypeParam>() == "CFile") {
        EXPECT_EQ(first, 4);
        EXPECT_EQ(second, 12);
    }
    EXPECT_EQ(file.getPosition(), 16u);
    EXPECT_EQ(file.getLength(), 16u);
    EXPECT_EQ(file.seek(0, 0), 0u);
    char line[64];
    ASSERT_NE(file.gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "abc\n");
    EXPECT_EQ(file.getPosition(), 4u);
    // Size 7 leaves room for six characters and the terminator, so the read stops inside the line
    // and the position moves from 4 to 10.
    ASSERT_NE(file.gets(line, 7), nullptr);  // at most size - 1 characters
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(file.getPosition(), 10u);
    // Asked in the middle of a line, the length is still that of the whole file.
    EXPECT_EQ(file.getLength(), 16u);
}

TYPED_TEST(FileTest, AfterAppendingThePositionIsTheFilesSoALaterSeekIsMade) {
    std::string path = this->dir / "append";
    writeText(path, "hello\n");
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000 | 0x2000));
    ASSERT_GE(file.puts("abc"), 0);
    // Six bytes of "hello\n" plus three appended make 9. Counting from the opening position of 0
    // would give 3.
    EXPECT_EQ(file.getPosition(), 9u);  // the text went to the end
    // A seek to the current position is skipped, so a position wrongly kept as 3 would turn this
    // into no move, and gets would start at the end of the file.
    EXPECT_EQ(file.seek(3, 0), 3u);
    char line[16];
    ASSERT_NE(file.gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "lo\n");
}

// Every file gets a full 16 KiB buffer of its own: 16,000 bytes written in small pieces
// are all still in it, none on disk, until the flush.
TYPED_TEST(FileTest, SixteenThousandBytesStayInTheBufferUntilFlushed) {
    std::string path = this->dir / "buffered";
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x1 | 0x1000));
    std::string piece(1000, 'b');
    for (int i = 0; i < 16; ++i) ASSERT_EQ(file.write(piece.data(), 1000), 1000);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    file.flush();
    EXPECT_EQ(std::filesystem::file_size(path), 16000u);
    file.close();
    EXPECT_EQ(readText(path), std::string(16000, 'b'));
}

// Appending writes report the position at the end of the file after each write; the
// buffer is flushed for it only where the runtime needs that (Win32).
TYPED_TEST(FileTest, AppendingWritesTellTheEndAndFlushOnlyWhereTheRuntimeNeedsIt) {
    RecordingFileSystem recording;
    std::string path = this->hookedFile(recording, "0123456789");
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x1 | 0x2000));
    recording.clear();
    for (unsigned i = 1; i <= 50; ++i) {
        ASSERT_EQ(file.write("ab", 2), 2);
        ASSERT_EQ(file.getPosition(), 10 + 2 * i);
        ASSERT_EQ(file.getLength(), 10 + 2 * i);
    }
    EXPECT_EQ(recording.count("fflush"), General::Platform::appendTellNeedsFlush() ? 50 : 0);
    file.close();
    std::string expected = "0123456789";
    for (int i = 0; i < 50; ++i) expected += "ab";
    EXPECT_EQ(readText(path), expected);
}

TYPED_TEST(FileTest, GetsRefusesSizesAnIntCannotHold) {
    std::string path = this->dir / "text";
    writeText(path, "line\n");
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0));
    char line[16];
    // 2^31 is one above the largest int. The refusal comes before any reading, so the 16-byte
    // buffer is not at risk.
    EXPECT_EQ(file.gets(line, 0x80000000u), nullptr);
    EXPECT_TRUE(this->log.contains("Bytes need to be seeked has been over the _MAX_INT_VALUE.\n"));
    // A size of 2^31 - 1 is passed on; the line is short, so the buffer suffices.
    EXPECT_NE(file.gets(line, 0x7FFFFFFFu), nullptr);
    EXPECT_STREQ(line, "line\n");
}

TYPED_TEST(FileTest, LoadReadsTheWholeFileAndKeepsIt) {
    std::string path = this->dir / "settings";
    writeText(path, "key=value\n");
    TypeParam file;
    unsigned char* loaded = file.load(path.c_str());
    ASSERT_NE(loaded, nullptr);
    // The length is passed explicitly, so the check does not rely on a terminator after the loaded
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded), 10), "key=value\n");
    EXPECT_TRUE(file.isOpen());
    // While contents are held, load returns the same buffer and ignores the name, even one that
    // does not exist.
    EXPECT_EQ(file.load("another name"), loaded);
    // Also closes the file, which lets the next load take a different one. The loaded pointer must
    // not be used from here on.
    file.unload();
    EXPECT_FALSE(file.isOpen());

    std::string missing = this->dir / "missing";
    EXPECT_EQ(file.load(missing.c_str()), nullptr);
    EXPECT_FALSE(file.isOpen());

    std::string empty = this->dir / "empty";
    writeText(empty, "");
    // An empty file gives null just as a missing one does; only isOpen distinguishes them.
    EXPECT_EQ(file.load(empty.c_str()), nullptr);
    EXPECT_TRUE(file.isOpen());  // an empty file stays open
}

// Serves the first 32 bytes of a file and then nothing, so a load reads short.
class ShortReadFileSystem : public RecordingFileSystem {
public:
    // The limit covers all calls together: a request for 64 items of one byte gets 32, and the
    // next gets 0. The comparison keeps the unsigned subtraction from wrapping.
    size_t fread(void* buffer, size_t size, size_t count, std::FILE* file) override {
        size_t room = m_served < 32 ? 32 - m_served : 0;
        size_t got = RecordingFileSystem::fread(buffer, size, std::min(count, room), file);
        m_served += got;
        return got;
    }

private:
    // Counted per file system object, not per file, so one instance is good for one load.
    size_t m_served = 0;
};

TYPED_TEST(FileTest, ALoadThatReadsShortIsLoggedAndClosed) {
    // Declared before the file so that it is destroyed after it.
    ShortReadFileSystem fs;
    std::string path = this->hookedFile(fs, std::string(64, 'x'));
    TypeParam file;
    EXPECT_EQ(file.load(path.c_str()), nullptr);
    EXPECT_FALSE(file.isOpen());
    char expected[96];
    std::snprintf(expected, sizeof expected, "this:%p %s::load() length:64, ret:32\n",
                  static_cast<void*>(&file), className<TypeParam>().c_str());
    EXPECT_TRUE(this->log.hasMessage(expected)) << this->log.joined();
    // A second message carries a descriptor whose value the test cannot know, so only its
    // beginning is matched.
    EXPECT_TRUE(this->log.contains("::load() fd:")) << this->log.joined();
}

TYPED_TEST(FileTest, SeekToThePositionMakesNoFileSystemCall) {
    RecordingFileSystem fs;
    std::string path = this->hookedFile(fs, "0123456789");
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0));
    // The two classes seek through different file system calls, and counting the wrong name would
    // give 0.
    std::string seekCall = className<TypeParam>() == "CFile" ? "fseek" : "fseek64";
    EXPECT_EQ(file.seek(5, 0), 5u);
    EXPECT_EQ(fs.count(seekCall), 1);
    EXPECT_EQ(file.seek(5, 0), 5u);
    // A relative seek is first turned into its target, 5 + 0, and so is recognised as no move.
    EXPECT_EQ(file.seek(0, 1), 5u);
    EXPECT_EQ(fs.count(seekCall), 1);
    EXPECT_EQ(file.seek(0, 2), 10u);  // the end is always sought
    EXPECT_EQ(fs.count(seekCall), 2);
}

// The low flags choose the base mode, 0x80 appends "e" and 0x10000 appends "d" for CFile only. The
// "wb" rows empty the shared file, which is harmless because later rows need only its existence.
TYPED_TEST(FileTest, ModesAskedOfTheFileSystem) {
    RecordingFileSystem fs;
    std::string path = this->hookedFile(fs, "x");
    bool isCFile = className<TypeParam>() == "CFile";
    struct Case {
        unsigned int flags;
        const char* cfile;
        const char* lfs;
    } cases[] = {
        {0x0, "rb", "rb"},
        {0x1, "wb", "wb"},
        {0x1 | 0x2000, "ab", "ab"},
        {0x2, "rb+", "rb+"},
        {0x2 | 0x1000, "wb+", "wb+"},
        {0x2 | 0x1000 | 0x2000, "ab+", "ab+"},
        {0x0 | 0x80, "rbe", "rbe"},
        {0x0 | 0x10000, "rbd", "rb"},
        {0x0 | 0x80 | 0x10000, "rbed", "rbe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Drops the calls of the previous row, so that entry 0 is the fopen of this one.
        fs.clear();
        TypeParam file;
        ASSERT_TRUE(file.open(path.c_str(), c.flags));
        // Stops the test before entry 0 of an empty list is read.
        ASSERT_FALSE(fs.calls().empty());
        EXPECT_EQ(fs.calls()[0], std::string("fopen:") + (isCFile ? c.cfile : c.lfs));
    }
    // Closing binds the object to the default file system again.
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0));
    file.close();
    // Comes after close, so that the closing call on the hooked file is not counted against the
    // second open.
    fs.clear();
    std::string other = this->dir / "other";
    writeText(other, "y");
    ASSERT_TRUE(file.open(other.c_str(), 0));
    file.close();
    EXPECT_TRUE(fs.calls().empty());
}

TYPED_TEST(FileTest, PlatformOperationsNotOffered) {
    std::string path = this->dir / "x";
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));
    // Refused although the file is open, and the position and length checked next must not have
    // moved.
    EXPECT_EQ(file.writeFd("abc", 3), -1);
    EXPECT_EQ(file.getPosition(), 0u);
    EXPECT_EQ(file.getLength(), 0u);
    EXPECT_FALSE(file.fallocate(0, 100));
    EXPECT_FALSE(file.fstat(nullptr));
    EXPECT_TRUE(
        this->log.hasMessage("this platform " + className<TypeParam>() + "::fallocate not support.\n"));
    EXPECT_TRUE(this->log.hasMessage("this platform " + className<TypeParam>() + "::fstat not support.\n"));
    EXPECT_FALSE(file.slot18());
    EXPECT_FALSE(file.slot19());
}

TYPED_TEST(FileTest, SetvbufBeforeTheFirstTransfer) {
    std::string path = this->dir / "x";
    TypeParam file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));
    // Static because the stream uses the buffer until it is closed, so it must outlive the file
    // object.
    static char buffer[4096];
    EXPECT_TRUE(file.setvbuf(buffer, _IOFBF, sizeof buffer));
    EXPECT_EQ(file.write("data", 4), 4);
    // Four bytes do not fill the 4096-byte buffer; closing is what brings them to disk.
    file.close();
    EXPECT_EQ(readText(path), "data");
}

// A derived class that replaces seek changes getLength too.
class CountingFile : public CFile {
public:
    int seeks = 0;
    // Counts calls made by the base class as well as by the test, then leaves the work to CFile.
    uint32_t seek(int32_t offset, unsigned int origin) override {
        ++seeks;
        return CFile::seek(offset, origin);
    }
};

TEST(File, OperationsCallEachOtherThroughTheVirtualTable) {
    TempDirectory dir;
    std::string path = dir / "x";
    writeText(path, "abc");
    CountingFile file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));  // truncated: length not known
    EXPECT_EQ(file.getLength(), 0u);
    // The total starts at 0, so this also shows that open itself made no seek through the virtual
    // function.
    EXPECT_EQ(file.seeks, 2);  // to the end and back
    std::string other = dir / "y";
    writeText(other, "hello");
    ASSERT_NE(file.load(other.c_str()), nullptr);
    // Just one more than before: load learned the length of y without the trip to the end and
    // back.
    EXPECT_EQ(file.seeks, 3);  // load goes to the start
}

TEST(File, LargeFilesKeepTheirFullSizeIn64BitsAndAreRefusedIn32) {
    TempDirectory dir;
    LogCapture log;
    std::string path = dir / "sparse";
    // Its low 32 bits are 2^30 + 3, so a truncated length would look like an ordinary file of
    // about 1 GiB instead of failing visibly.
    const uint64_t far = (uint64_t(5) << 30) + 3;  // past 4 GiB
    {
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), 0x2 | 0x1000));
        // Moving past the end is allowed, and the four bytes written next set the length to far +
        // 4.
        EXPECT_EQ(file.seek(static_cast<int64_t>(far), 0), far);
        EXPECT_EQ(file.write("tail", 4), 4);
        EXPECT_EQ(file.getPosition(), far + 4);
        EXPECT_EQ(file.getLength(), far + 4);
    }
    {
        // A new object has to take the length from the file itself, not from a position it kept
        // while writing.
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), 0));
        EXPECT_EQ(file.getLength(), far + 4);
        EXPECT_EQ(file.seek(-4, 2), far);
        // The fifth byte stays zero and ends the string after four bytes are read.
        char tail[5] = {};
        EXPECT_EQ(file.read(tail, 4), 4);
        EXPECT_STREQ(tail, "tail");
    }
    FileInfo info{};
    ASSERT_TRUE(CFile::stat(path.c_str(), &info));
    EXPECT_EQ(info.size, far + 4);
    CFileFind find;
    ASSERT_TRUE(find.findFile(path.c_str()));
    EXPECT_EQ(find.getLength(), far + 4);

    CFile narrow;
    EXPECT_FALSE(narrow.open(path.c_str(), 0));
    EXPECT_TRUE(log.contains("more than the 32-bit length holds")) << log.joined();
    // load has to refuse the file too, and leave the object closed.
    EXPECT_EQ(narrow.load(path.c_str()), nullptr);
    EXPECT_FALSE(narrow.isOpen());
}

TEST(File, ThirtyTwoBitFormRefusesTargetsAndCountsItCannotReport) {
    TempDirectory dir;
    LogCapture log;
    std::string path = dir / "x";
    writeText(path, "0123456789");
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2));
    EXPECT_EQ(file.seek(4, 0), 4u);
    EXPECT_EQ(file.seek(INT32_MAX, 1), 0u);  // 2^31 + 3: beyond the signed 32-bit tell
    EXPECT_TRUE(log.contains("CFile::seek() offset:2147483647 origin:1 is out of the 32-bit range"))
        << log.joined();
    // The refused seek left the position at 4, and the read of '4' shows that the stream itself
    // did not move either.
    EXPECT_EQ(file.getPosition(), 4u);
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, '4');
    // Only one byte lies behind the pointer, so the count must be refused before anything is
    // transferred.
    EXPECT_EQ(file.read(&byte, 0x80000000u), -1);
    EXPECT_EQ(file.write(&byte, 0x80000000u), -1);
    EXPECT_EQ(log.count("is more than an int result holds"), 2);
}

// A target past the 64-bit range is refused as a failed seek: 0, the position kept, and
// nothing asked of the file system.
TEST(File, LargeSeekTargetsBeyondSixtyFourBitsAreRefused) {
    TempDirectory dir;
    LogCapture log;
    RecordingFileSystem recording;
    std::string prefix = dir / "hooked/";
    ScopedHook hook(prefix, &recording);
    std::filesystem::create_directory(prefix);
    std::string path = prefix + "x";
    writeText(path, "0123456789");
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), 0x2));
    ASSERT_EQ(file.seek(10, 0), 10u);
    ASSERT_EQ(file.getLength(), 10u);
    struct Case {
        int64_t offset;
        unsigned int origin;
    };
    for (const Case& c : {Case{INT64_MAX, 1}, Case{INT64_MAX - 5, 1}, Case{INT64_MAX, 2}, Case{INT64_MAX - 9, 2}}) {
        SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.origin));
        recording.clear();
        log.clear();
        EXPECT_EQ(file.seek(c.offset, c.origin), 0u);
        EXPECT_EQ(file.getPosition(), 10u);
        EXPECT_EQ(recording.count("fseek64"), 0);
        EXPECT_TRUE(log.contains("CLfsFile::seek() offset:" + std::to_string(c.offset) + " origin:" +
                                 std::to_string(c.origin) + " is out of range"))
            << log.joined();
    }
    // The largest target that exists is asked of the file system as it stands.
    recording.clear();
    file.seek(INT64_MAX - 10, 1);
    EXPECT_EQ(recording.count("fseek64"), 1);
    EXPECT_EQ(file.seek(3, 0), 3u);
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, '3');
}

}  // namespace
