// The log line header byte for byte, console colours, the default output and the
// plain entry Infra_printLog.
#include "infra/infra3/CPrintLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Infra3/LogInternal.h"
#include "Platform/Platform.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Infra;
using TestSupport::LogCapture;

namespace {

const char* const kTimerFunction = "General::Infra::CTimerManager::CTimerManager";

// Fixes what varies in a header, the local time and the thread id, so that lines can be compared
// as whole strings. m_scoped is declared after m_clock: it installs a finished clock, and on
// destruction it puts the recording clock back before m_clock is gone.
class HeaderTest : public ::testing::Test {
protected:
    HeaderTest() : m_scoped(m_clock) {
        // The fields are year, month, day, weekday, hour, minute, second and millisecond; 6
        // November 2021 was a Saturday, weekday 6.
        m_clock.setLocal({2021, 11, 6, 6, 12, 34, 56, 789});
        Detail::setHeaderThreadId(4660);
    }

    // The line printed for the reference call site with the given options.
    std::string lineFor(const PrintOptions& options, const char* version, int level = 4) {
        setPrintOptions(&options);
        m_capture.clear();
        printLog(level, "Unknown", "Src\\Infra3\\Timer", kTimerFunction, 311, version, "text\n");
        std::vector<std::string> lines = m_capture.lines();
        // Anything but exactly one captured line returns its count instead, such as "<2 lines>",
        // so the caller's comparison fails with a readable reason.
        return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
    }

    LogCapture m_capture;
    TestSupport::ManualClock m_clock;
    TestSupport::ScopedClock m_scoped;
};

// Starts from all options off, hides the colour and sets to 1 each field named by a member
// pointer. options({}) is therefore the plain format without colour codes.
PrintOptions options(std::initializer_list<uint8_t PrintOptions::*> flags) {
    PrintOptions o{};
    o.hideColor = 1;
    for (auto flag : flags) o.*flag = 1;
    return o;
}

// Pins how the separators behave as parts are hidden. Hiding the file drops its colon as well
// ("311"), while hiding the line keeps it ("Timer:"). Hiding the module alone leaves two spaces,
// and hiding the version too leaves one. In the plain format a version that is null, empty or
// "Unknown" prints nothing, but the tagged format prints "[ver:]" for an empty one and
// "[ver:Unknown]" for the word.
TEST_F(HeaderTest, ReferenceHeadersMatchByteForByte) {
    struct Case {
        PrintOptions options;
        const char* version;
        const char* expected;
    } cases[] = {
        {options({}), "Unknown", "[12:34:56 info Unknown 4660 Timer:311]text\n"},
        {options({}), "", "[12:34:56 info Unknown 4660 Timer:311]text\n"},
        {options({}), nullptr, "[12:34:56 info Unknown 4660 Timer:311]text\n"},
        {options({}), "2.1", "[12:34:56 info Unknown:2.1 4660 Timer:311]text\n"},
        {options({&PrintOptions::showDate, &PrintOptions::showMilliseconds, &PrintOptions::showFunction}),
         "Unknown",
         "[2021-11-06T12:34:56.789 info Unknown 4660 Timer:311 General::Infra::CTimerManager::CTimerManager]"
         "text\n"},
        {options({&PrintOptions::taggedFormat}), "Unknown",
         "[|T: 12:34:56 L:info |[Unknown] [ver:Unknown] tid:4660 F:Timer|l:311|m:]text\n"},
        {options({&PrintOptions::taggedFormat}), "",
         "[|T: 12:34:56 L:info |[Unknown] [ver:] tid:4660 F:Timer|l:311|m:]text\n"},
        {options({&PrintOptions::taggedFormat, &PrintOptions::showFunction, &PrintOptions::showDate}), "2.1",
         "[|T: 2021-11-06T12:34:56 L:info |[Unknown] [ver:2.1] tid:4660 F:Timer|l:311|"
         "f:General::Infra::CTimerManager::CTimerManager|m:]text\n"},
        {options({&PrintOptions::hideTime}), "Unknown", "[ info Unknown 4660 Timer:311]text\n"},
        {options({&PrintOptions::hideLevel}), "Unknown", "[12:34:56 Unknown 4660 Timer:311]text\n"},
        {options({&PrintOptions::hideVersion}), "2.1", "[12:34:56 info Unknown 4660 Timer:311]text\n"},
        {options({&PrintOptions::hideModule}), "Unknown", "[12:34:56 info  4660 Timer:311]text\n"},
        {options({&PrintOptions::hideModule, &PrintOptions::hideVersion}), "2.1",
         "[12:34:56 info 4660 Timer:311]text\n"},
        {options({&PrintOptions::hideThreadId}), "Unknown", "[12:34:56 info Unknown Timer:311]text\n"},
        {options({&PrintOptions::hideFile}), "Unknown", "[12:34:56 info Unknown 4660 311]text\n"},
        {options({&PrintOptions::hideLine}), "Unknown", "[12:34:56 info Unknown 4660 Timer:]text\n"},
        {options({&PrintOptions::hideTime, &PrintOptions::hideLevel, &PrintOptions::hideModule,
                  &PrintOptions::hideVersion, &PrintOptions::hideThreadId, &PrintOptions::hideFile,
                  &PrintOptions::hideLine, &PrintOptions::taggedFormat}),
         "Unknown", "[|T:  m:]text\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineFor(c.options, c.version), c.expected)
            << "version " << (c.version ? c.version : "null");
    }
}

TEST_F(HeaderTest, LevelNamesAndDebugAsItsOwnLevel) {
    // The print level is raised to 6 so that the last two levels are printed at all.
    setPrintLevel(6);
    // Levels start at 1, so entry 0 is only a placeholder.
    const char* names[] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug "};
    for (int level = 1; level <= 6; ++level) {
        std::string expected = std::string("[12:34:56 ") + names[level] + "Unknown 4660 Timer:311]text\n";
        EXPECT_EQ(lineFor(options({}), "Unknown", level), expected);
    }
}

TEST_F(HeaderTest, UnfinishedLineIsContinuedWithoutHeader) {
    PrintOptions o = options({});
    setPrintOptions(&o);
    // With no newline at its end this text leaves the line open, so the next call adds its text
    // without a header. Each call still reaches the print procedure separately, which makes three
    // captured entries for two lines.
    printLog(4, "Unknown", "Src\\Timer", "f", 1, "Unknown", "first ");
    printLog(4, "Unknown", "Src\\Timer", "f", 2, "Unknown", "second\n");
    printLog(4, "Unknown", "Src\\Timer", "f", 3, "Unknown", "third\n");
    std::vector<std::string> lines = m_capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[12:34:56 info Unknown 4660 Timer:1]first ");
    EXPECT_EQ(lines[1], "second\n");
    EXPECT_EQ(lines[2], "[12:34:56 info Unknown 4660 Timer:3]third\n");
}

TEST_F(HeaderTest, LongTextIsCutToTheLineAndEndsIt) {
    std::string text(10000, 'x');
    int length = printLog(4, "Unknown", "Timer", "f", 1, "Unknown", "%s", text.c_str());
    // The limit of 8191 characters covers header and text together, and the return value is the
    // length after the cut.
    EXPECT_EQ(length, 8191);
    printLog(4, "Unknown", "Timer", "f", 2, "Unknown", "next\n");
    std::vector<std::string> lines = m_capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 8191u);
    EXPECT_EQ(lines[0].back(), 'x');
    EXPECT_EQ(lines[1].compare(0, 1, "["), 0) << "a cut line counts as finished";
}

TEST_F(HeaderTest, HugeNamesAreCutWithoutOverflow) {
    // Longer than a whole line, so the header alone fills it and nothing of the message text is
    // left.
    std::string huge(20000, 'm');
    // The function name is printed only with this option on; without it the third case would not
    // reach the cut.
    PrintOptions o = options({&PrintOptions::showFunction});
    setPrintOptions(&o);
    struct Case {
        const char* module;
        const char* file;
        const char* function;
    } cases[] = {
        {huge.c_str(), "Timer", "f"}, {"Unknown", huge.c_str(), "f"}, {"Unknown", "Timer", huge.c_str()}};
    for (const Case& c : cases) {
        // Cleared for each case, because the check below expects exactly one captured line.
        m_capture.clear();
        EXPECT_EQ(printLog(4, c.module, c.file, c.function, 1, "Unknown", "text\n"), 8191);
        std::vector<std::string> lines = m_capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), 8191u);
        EXPECT_EQ(lines[0].find("text"), std::string::npos);
    }
    // Straight into a small buffer: the header is cut to its room and terminated.
    char small[16];
    memset(small, '#', sizeof small);
    // A header is written only at the start of a line, so that state is set here and not inherited
    // from the loop.
    Detail::resetLineStart();
    // A size of 10 leaves room for the nine characters "[12:34:56" and the terminator at index 9.
    // The '#' still at index 10 shows that nothing was written past the given size.
    EXPECT_EQ(Infra_logOptionControl(small, 10, 4, huge.c_str(), "Timer", "f", 1, "", nullptr), 9);
    EXPECT_EQ(std::string(small), "[12:34:56");
    EXPECT_EQ(small[10], '#');
}

TEST_F(HeaderTest, HeaderFillsLogTimeAndWritesNothingMidLine) {
    char buffer[64];
    LogTime time{};
    // Zero marks a line as unfinished. No header is due then, but the caller's LogTime must be
    // filled all the same.
    Detail::g_lineStart.store(0);
    buffer[0] = '\0';
    EXPECT_EQ(Infra_logOptionControl(buffer, sizeof buffer, 4, "M", "F", "f", 1, "", &time), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(time.year, 2021);
    EXPECT_EQ(time.month, 11);
    EXPECT_EQ(time.day, 6);
    EXPECT_EQ(time.weekday, 6);
    EXPECT_EQ(time.millisecond, 789);
    EXPECT_EQ(time.reserved[3], 0);
}

// A whole line through the logging entry's line builder.
std::string builtLine(const char* format, ...) {
    char buffer[Detail::kLogLineSize];
    bool coloured = false;
    va_list args;
    va_start(args, format);
    int length = Detail::formatLogLine(buffer, 4, "M", "F", "f", 1, "", nullptr, &coloured, format, args);
    va_end(args);
    // Built from the returned length, so a wrong length fails the comparison even if the buffer's
    // text is right.
    return std::string(buffer, static_cast<size_t>(length));
}

// The line's text is what vsnprintf makes of it, whichever conversions it holds, cut
// at the line's end.
template <class... Args>
void expectPrintfText(const std::string& header, const char* format, Args... args) {
    // Large enough for the longest text used here, a little over 9000 characters, so snprintf cuts
    // nothing and the only cut in the expected line is the resize to 8191.
    std::vector<char> expected(20000);
    snprintf(expected.data(), expected.size(), format, args...);
    std::string line = header + expected.data();
    if (line.size() > 8191) line.resize(8191);
    EXPECT_EQ(builtLine(format, args...), line) << format;
}

TEST_F(HeaderTest, LineTextsMatchPrintfForEveryConversion) {
    PrintOptions o = options({});
    setPrintOptions(&o);
    Detail::resetLineStart();
    const std::string header = "[12:34:56 info M 4660 F:1]";
    // Checks the header by itself first. The comparisons below all begin with it, so a wrong
    // header stops the test here and does not fail each of them.
    ASSERT_EQ(builtLine("\n"), header + "\n");
    expectPrintfText(header, "%d|%i|%u|%x|%X|%d\n", INT_MIN, -1, UINT_MAX, 0xdeadbeefu, 0xabcdefu, 0);
    expectPrintfText(header, "%ld %lld %lu %llu %lx %llX\n", LONG_MIN, LLONG_MIN, ULONG_MAX, ULLONG_MAX,
                     0x1234abcdul, 0xfedcba9876543210ull);
    expectPrintfText(header, "frame %d of channel %s, %c%c %%\n", 7, "main", 'o', 'k');
    expectPrintfText(header, "%s|\n", "");
    expectPrintfText(header, "%5d|%-4s|%.2f|%hd|%zu|%+d|%#x|%03u\n", 42, "ab", 2.5, 7, size_t(9), 3, 255u, 8u);
    // The text printed for a pointer differs between C libraries, so it is compared with
    // snprintf's result and not with a literal.
    expectPrintfText(header, "%p|%p\n", static_cast<void*>(nullptr), static_cast<void*>(&o));
    const std::string longText(9000, 'y');
    // The next three calls try the line's end: a string argument that runs over it, literal text
    // that passes it before %d is reached, and a line that just fits.
    expectPrintfText(header, "%d %s\n", 12, longText.c_str());
    expectPrintfText(header, (std::string(8200, 'z') + "%d\n").c_str(), 5);
    // The header has 26 characters, so the text gets 8191 - 26 - 1 = 8164, and the newline is the
    // last character that fits.
    const std::string exact(8191 - header.size() - 1, 'w');
    expectPrintfText(header, "%s\n", exact.c_str());
}

TEST(FileNameIndex, FindsTheNameAfterTheLastBackslash) {
    // The last backslash is at index 10, so the name starts at 11. The result is -1 without a
    // backslash, with forward slashes only, or when nothing follows the last backslash, so a
    // caller must handle -1 before using it as an offset.
    EXPECT_EQ(Infra_fileNameIndex("Src\\Infra3\\Timer"), 11);
    EXPECT_EQ(Infra_fileNameIndex("Timer"), -1);
    EXPECT_EQ(Infra_fileNameIndex("Src/Infra3/Timer"), -1);
    EXPECT_EQ(Infra_fileNameIndex("Src\\Infra3\\"), -1);
}

TEST_F(HeaderTest, PlainEntryPrintsDebugAsTraceAndIgnoresModuleSwitches) {
    std::string out;
    // A lambda without captures cannot reach the local string, so it goes through this static
    // pointer.
    static std::string* sink;
    sink = &out;
    General::Platform::setDebugOutputSink([](const char* text) { *sink += text; });
    setPrintLevel(5);
    setModuleSwitch(1);
    setModuleEnabled("Off", false);
    PrintOptions o = options({});
    setPrintOptions(&o);
    // Level 6 is let through at print level 5 because this entry treats it as 5, hence "trace" in
    // the output. The module is disabled above and still printed. Level 7 is refused, and so is
    // level 5 once the print level is 4.
    EXPECT_GT(Infra_printLog(6, "Off", "Src\\Infra3\\Timer", "f", 311, "Unknown", "hello\n"), 0);
    EXPECT_EQ(Infra_printLog(7, "Off", "Timer", "f", 1, "Unknown", "never\n"), 0);
    setPrintLevel(4);
    EXPECT_EQ(Infra_printLog(5, "Off", "Timer", "f", 1, "Unknown", "never\n"), 0);
    // Removed before the string leaves scope, since the sink would otherwise write through a
    // dangling pointer.
    General::Platform::setDebugOutputSink(nullptr);
    EXPECT_EQ(out, "[12:34:56 trace Off 4660 Timer:311]hello\n");
    EXPECT_TRUE(m_capture.lines().empty()) << "the plain entry bypasses the print procedure";
}

TEST_F(HeaderTest, DefaultOutputReachesTheDebuggerSink) {
    std::string out;
    static std::string* sink;
    sink = &out;
    General::Platform::setDebugOutputSink([](const char* text) { *sink += text; });
    // An empty procedure selects the default output, which passes the line to the debug sink.
    setPrintProc(TFunction1<void, const char*>());
    PrintOptions o = options({});
    setPrintOptions(&o);
    printLog(4, "Unknown", "Timer", "f", 7, "Unknown", "to the debugger\n");
    General::Platform::setDebugOutputSink(nullptr);
    EXPECT_EQ(out, "[12:34:56 info Unknown 4660 Timer:7]to the debugger\n");
}

#if !defined(_WIN32)
// POSIX: colours are ANSI codes in standard output, only on a terminal.
class ConsoleColourTest : public HeaderTest {
protected:
    // The console mode outlives a test, so detection is restored for the tests that follow.
    ~ConsoleColourTest() override {
        General::Platform::setConsoleMode(General::Platform::ConsoleMode::Detect);
    }

    std::string stdoutOf(General::Platform::ConsoleMode mode, const PrintOptions& o, void (*body)()) {
        General::Platform::setConsoleMode(mode);
        setPrintOptions(&o);
        setPrintProc(TFunction1<void, const char*>());
        // Flushed before the capture so that text already buffered does not count as output of the
        // body, and again after it so that the body's own text reaches the capture.
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        body();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

// Writes one finished warn line, then an info line that a level 2 call completes, to show which
// level decides the colour of a line built in parts.
void logColouredLines() {
    printLog(3, "M", "F", "f", 1, "", "warn\n");
    printLog(4, "M", "F", "f", 2, "", "start ");
    printLog(2, "M", "F", "f", 3, "", "end\n");
}

TEST_F(ConsoleColourTest, ColourPerLevelAndResetAfterEachFinishedLine) {
    std::string out =
        stdoutOf(General::Platform::ConsoleMode::ForceTerminal, PrintOptions{}, logColouredLines);
    // The colour is chosen when the line starts: 33 (yellow) for warn, 32 (green) for info. The
    // level 2 continuation adds no code, and the reset follows the newline that ends each line.
    EXPECT_EQ(out,
              "\x1b[33m[12:34:56 warn M 4660 F:1]warn\n\x1b[0m"
              "\x1b[32m[12:34:56 info M 4660 F:2]start end\n\x1b[0m");
}

TEST_F(ConsoleColourTest, NoColourCodesOffATerminalOrWhenHidden) {
    const char* plain = "[12:34:56 warn M 4660 F:1]warn\n[12:34:56 info M 4660 F:2]start end\n";
    // Two separate reasons for plain output: no terminal although colour is allowed, and a
    // terminal with colour hidden.
    EXPECT_EQ(stdoutOf(General::Platform::ConsoleMode::ForceNone, PrintOptions{}, logColouredLines), plain);
    EXPECT_EQ(stdoutOf(General::Platform::ConsoleMode::ForceTerminal, options({}), logColouredLines), plain);
}

TEST_F(ConsoleColourTest, ColouredLineIsRestoredEvenWhenColourIsHiddenMeanwhile) {
    std::string out = stdoutOf(General::Platform::ConsoleMode::ForceTerminal, PrintOptions{}, [] {
        printLog(1, "M", "F", "f", 1, "", "open ");
        PrintOptions hidden{};
        hidden.hideColor = 1;
        // Colour is hidden while the line is still open. The reset must follow all the same,
        // because the line began with a colour code and the terminal would stay coloured without
        // it.
        setPrintOptions(&hidden);
        printLog(1, "M", "F", "f", 2, "", "close\n");
    });
    EXPECT_EQ(out, "\x1b[35m[12:34:56 fatal M 4660 F:1]open close\n\x1b[0m");
}
#endif

}  // namespace
