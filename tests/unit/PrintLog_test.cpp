// The logging entry: level and module filtering, print procedure and observers,
// statistics, options, the hex dump, module tags and the call-site macros.
#include "infra/infra3/PrintLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "support/LogCapture.h"

using namespace General::Infra;
using TestSupport::LogCapture;

namespace {

// Lines without their header: everything up to the first ']' of a line that has one.
std::vector<std::string> texts(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // "[ info Unknown Unknown:0]x" becomes "x". A line that does not open with '[', or never
        // closes it, is kept whole. In the tagged form only the first tag would be cut, so tests
        // of that form read the raw lines.
        size_t close = line.size() > 0 && line[0] == '[' ? line.find(']') : std::string::npos;
        out.push_back(close == std::string::npos ? line : line.substr(close + 1));
    }
    return out;
}

TEST(PrintLevel, FiltersFromTheInitialLevelFour) {
    LogCapture capture;
    EXPECT_EQ(getPrintLevel(), 4);
    // The print calls return a positive count when the line goes out and 0 when it is filtered,
    // which lets the test check each call by its result and all of them by the captured list
    // below.
    EXPECT_GT(infof("info\n"), 0);
    EXPECT_EQ(tracef("trace\n"), 0);
    EXPECT_EQ(printLog(6, "Unknown", "F", "f", 1, "", "debug\n"), 0);
    EXPECT_EQ(debugf("debugf\n"), 0);
    setPrintLevel(5);
    EXPECT_GT(debugf("debugf\n"), 0) << "the debug short forms print at level 5";
    EXPECT_GT(printDebug("printDebug\n"), 0);
    EXPECT_EQ(printLog(6, "Unknown", "F", "f", 1, "", "debug\n"), 0);
    setPrintLevel(6);
    EXPECT_GT(printLog(6, "Unknown", "F", "f", 1, "", "debug\n"), 0);
    // Level 0 silences even fatal lines, since a line prints only if its level is not above the
    // set one.
    setPrintLevel(0);
    EXPECT_EQ(fatalf("fatal\n"), 0);
    setPrintLevel(6);
    // With the limit at 6, level 0 would pass a plain "not above" comparison, yet it is refused,
    // so a line's own level has to lie in 1..6.
    EXPECT_EQ(printLevel(7, "M", "seven\n"), 0);
    EXPECT_EQ(logPrintf(0, "M", "zero\n"), 0);
    EXPECT_EQ(printLog(4, "M", "F", "f", 1, "", nullptr), 0);
    EXPECT_EQ(texts(capture.lines()),
              (std::vector<std::string>{"info\n", "debugf\n", "printDebug\n", "debug\n"}));
}

TEST(PrintLevel, ShortFormsUseTheirLevelsAndPlace) {
    LogCapture capture;
    PrintOptions o{};
    // Without time, colour and thread id the header is the same on every run, so whole lines can
    // be compared.
    o.hideTime = o.hideColor = o.hideThreadId = 1;
    setPrintOptions(&o);
    setPrintLevel(6);
    // The forms must be real functions with one signature to fit this table. Its order fixes the
    // line numbers checked below: index 3 is printInfo, 9 is tracef, and the logPrintf line
    // follows at 10. Functions get no call place, hence Unknown:0 in the header.
    int (*const forms[])(const char*, ...) = {printFatal, printError, printWarn, printInfo, printTrace,
                                              fatalf,     errorf,     warnf,     infof,     tracef};
    for (auto form : forms) form("x\n");
    logPrintf(3, "Net", "y\n");
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "[ fatal Unknown Unknown:0]x\n");
    EXPECT_EQ(lines[3], "[ info Unknown Unknown:0]x\n");
    EXPECT_EQ(lines[9], "[ trace Unknown Unknown:0]x\n");
    EXPECT_EQ(lines[10], "[ warn Net Unknown:0]y\n");
}

TEST(ModuleSwitch, ModeOneHidesOnlyModulesSwitchedOff) {
    LogCapture capture;
    setModuleSwitch(1);
    setModuleEnabled("Net", false);
    setModuleEnabled("Disk", true);
    EXPECT_EQ(logPrintf(4, "Net", "net\n"), 0);
    EXPECT_GT(logPrintf(4, "net", "lower\n"), 0) << "names compare case-sensitively";
    EXPECT_GT(logPrintf(4, "Disk", "disk\n"), 0);
    EXPECT_GT(logPrintf(4, "Other", "other\n"), 0);
    // A missing module name counts as a module that nobody switched off.
    EXPECT_GT(printLog(4, nullptr, "F", "f", 1, nullptr, "null\n"), 0);
    setModuleSwitch(2);
    EXPECT_GT(logPrintf(4, "Net", "all\n"), 0) << "switches count only in mode 1";
    // Mode 0 hides everything, even a level 1 line from Disk, which is switched on.
    setModuleSwitch(0);
    EXPECT_EQ(logPrintf(1, "Disk", "none\n"), 0);
    EXPECT_EQ(texts(capture.lines()),
              (std::vector<std::string>{"lower\n", "disk\n", "other\n", "null\n", "all\n"}));
}

// Attached by its address, so it must stay alive and in place until it is detached.
struct Observer {
    void onLine(const char* text) {
        lines.emplace_back(text);
        // Builds a fresh delegate, which works because delegates compare by method and object. The
        // call comes from inside a print, so detachPrint must not wait for that print to finish.
        // The line is stored first, so it is kept.
        if (detachSelf) detachPrint(TFunction1<void, const char*>(&Observer::onLine, this));
    }
    bool detachSelf = false;
    std::vector<std::string> lines;
};

TEST(PrintObservers, AttachOnceAndReceiveEveryLineInOrder) {
    LogCapture capture;
    Observer first, second;
    TFunction1<void, const char*> a(&Observer::onLine, &first), b(&Observer::onLine, &second);
    // Attaching the same delegate twice is refused; otherwise one detach would leave a second copy
    // receiving lines.
    EXPECT_TRUE(attachPrint(a));
    EXPECT_FALSE(attachPrint(a));
    EXPECT_TRUE(attachPrint(b));
    infof("one\n");
    EXPECT_TRUE(detachPrint(a));
    EXPECT_FALSE(detachPrint(a));
    infof("two\n");
    EXPECT_TRUE(detachPrint(b));
    EXPECT_EQ(texts(first.lines), std::vector<std::string>{"one\n"});
    EXPECT_EQ(texts(second.lines), (std::vector<std::string>{"one\n", "two\n"}));
    EXPECT_EQ(capture.lines().size(), 2u) << "the print procedure still gets every line";
}

TEST(PrintObservers, ObserverMayDetachItselfDuringItsCall) {
    LogCapture capture;
    Observer self;
    self.detachSelf = true;
    ASSERT_TRUE(attachPrint(TFunction1<void, const char*>(&Observer::onLine, &self)));
    // The observer leaves while this line is being handed out, so it gets this one and not the
    // next. No detach is needed at the end.
    infof("first\n");
    infof("second\n");
    EXPECT_EQ(texts(self.lines), std::vector<std::string>{"first\n"});
}

TEST(PrintObservers, ManyObserversAreAllCalled) {
    LogCapture capture;
    // Sized once and never grown: moving the elements would leave the attached delegates pointing
    // at old addresses.
    std::vector<Observer> observers(20);
    for (Observer& o : observers)
        ASSERT_TRUE(attachPrint(TFunction1<void, const char*>(&Observer::onLine, &o)));
    infof("x\n");
    for (Observer& o : observers) {
        EXPECT_EQ(o.lines.size(), 1u);
        // Detaches before the vector goes out of scope, so no later line reaches a dead observer.
        detachPrint(TFunction1<void, const char*>(&Observer::onLine, &o));
    }
}

TEST(ModuleStatistics, CountsLinesAndSaturates) {
    LogCapture capture;
    setModuleStatisticsEnabled(true);
    int a = logPrintf(4, "StatsCounted", "%s\n", "abc");
    // The text is longer than one line may be. The result is capped at 8191, and the statistics
    // count that figure, not the 10001 characters asked for.
    int b = logPrintf(4, "StatsCounted", "%s\n", std::string(10000, 'z').c_str());
    EXPECT_EQ(b, 8191);
    setModuleStatisticsEnabled(false);
    logPrintf(4, "StatsCounted", "not counted\n");
    EXPECT_EQ(getModuleStatistics()["StatsCounted"].bytes, static_cast<uint64_t>(a + b));

    // Two additions give 4294967294, and the third would pass the 32-bit maximum, so the total
    // stops at 4294967295 instead of wrapping. Adding directly works although counting of printed
    // lines was switched off above.
    for (int i = 0; i < 3; ++i) addModuleStatistics("StatsSaturated", INT_MAX);
    EXPECT_EQ(getModuleStatistics()["StatsSaturated"].bytes, 4294967295ull);
    addModuleStatistics("StatsSaturated", 5);
    EXPECT_EQ(getModuleStatistics()["StatsSaturated"].bytes, 4294967295ull);
    // An empty or null name is dropped and makes no entry.
    addModuleStatistics("", 5);
    addModuleStatistics(nullptr, 5);
    EXPECT_EQ(getModuleStatistics().count(""), 0);
}

TEST(PrintOptionsRecord, StoredWholeAndHandedBack) {
    LogCapture capture;
    PrintOptions in{};
    in.showDate = 1;
    in.noLogFile = 7;
    // Gives each reserved byte its own value, 1 to 19, so a lost or swapped byte fails the
    // comparison.
    for (int i = 0; i < 19; ++i) in.reserved[i] = static_cast<uint8_t>(i + 1);
    setPrintOptions(&in);
    PrintOptions out;
    // Filled with a pattern first, so a byte that getPrintOptions leaves unwritten shows up in
    // memcmp.
    memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(getPrintOptions(&out), 0);
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
    EXPECT_EQ(getPrintOptions(nullptr), -1);
    // A null record changes nothing: the options set before are still handed back.
    setPrintOptions(nullptr);
    EXPECT_EQ(getPrintOptions(&out), 0);
    EXPECT_EQ(out.showDate, 1);
}

TEST(PrintOptionsRecord, HideVersionDropsTheCallersVersion) {
    LogCapture capture;
    PrintOptions o{};
    // The tagged form writes the version as a piece of its own, which makes its presence easy to
    // find in the line.
    o.hideColor = o.hideTime = o.hideThreadId = o.taggedFormat = 1;
    setPrintOptions(&o);
    printLog(4, "M", "F", "f", 1, "2.1", "a\n");
    o.hideVersion = 1;
    setPrintOptions(&o);
    // The tagged form still shows the piece, now empty, because the option came from
    // this layer: hide the version in the header itself too.
    Infra_getPrintOption()->hideVersion = 0;
    printLog(4, "M", "F", "f", 1, "2.1", "b\n");
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[ver:2.1] "), std::string::npos);
    EXPECT_NE(lines[1].find("[ver:] "), std::string::npos);
}

TEST(PrintProcedure, EmptyProcedureRestoresDefaultOutput) {
    LogCapture capture;
    infof("captured\n");
    // An empty delegate removes the capturing procedure, so the next line goes to the default
    // output and must not appear in the capture.
    setPrintProc(TFunction1<void, const char*>());
    infof("default output\n");
    EXPECT_EQ(texts(capture.lines()), std::vector<std::string>{"captured\n"});
}

TEST(HexDump, TwentyBytesGiveOneFullLineAndAPaddedTail) {
    LogCapture capture;
    setPrintLevel(5);
    unsigned char data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>('A' + i);
    // These four bytes probe the text column: 0x00 and '{' show as dots, while 'z' and the space
    // are shown as they are.
    data[0] = 0x00;
    data[1] = '{';
    data[2] = 'z';
    data[3] = ' ';
    printHexDump(data, 20);
    std::string all = capture.joined();
    std::vector<std::string> lines;
    // One dump line arrives as several messages, so they are joined and split at the newlines.
    // Text after the last newline would not be counted.
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    ASSERT_EQ(lines.size(), 2u);
    // The address differs from run to run, so the comparison starts after the colon that follows
    // it.
    auto afterAddress = [](const std::string& line) { return line.substr(line.find(": ") + 2); };
    EXPECT_EQ(afterAddress(lines[0]), "00 7b 7a 20 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ..z EFGHIJKLMNOP");
    // Twelve bytes are absent from the tail at three characters each, hence 36 spaces, which keep
    // the text column in line.
    EXPECT_EQ(afterAddress(lines[1]), "51 52 53 54 " + std::string(36, ' ') + "  QRST");
    EXPECT_EQ(lines[0][0], '[') << "each dump line starts with a header";
}

TEST(HexDump, EveryFiveHundredTwelveBytesAnExtraLine) {
    LogCapture capture;
    setPrintLevel(5);
    std::vector<unsigned char> data(1024, 'a');
    dumpHex(data.data(), 1024);
    std::vector<std::string> lines = texts(capture.lines());
    std::vector<size_t> bare;  // messages that are a newline of their own
    size_t dumpLines = 0;
    // A dump line ends in a newline message of its own, so a second one straight after it is the
    // extra line. The first of the two raises dumpLines, the second records it: 512 / 16 gives 32,
    // and 1024 / 16 gives 64.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "\n") continue;
        if (i > 0 && lines[i - 1] == "\n")
            bare.push_back(dumpLines);
        else
            ++dumpLines;
    }
    EXPECT_EQ(dumpLines, 64u);
    EXPECT_EQ(bare, (std::vector<size_t>{32, 64}));
    capture.clear();
    // A zero length or a null pointer prints nothing, not even a header.
    printHexDump(data.data(), 0);
    printHexDump(nullptr, 16);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ModuleTag, BracketsTheCutNameWithoutTerminator) {
    char out[16];
    // The '#' filling shows where writing stops: out[6] is still '#', so callers must use the
    // returned length and not treat the result as a C string.
    memset(out, '#', sizeof out);
    EXPECT_EQ(formatModuleTag("Net", out, 10), 6);
    EXPECT_EQ(std::string(out, 7), "[Net] #");
    // The limit counts characters of the name only. With 3, "Network" is cut to "Net", and
    // brackets and space bring the result to 6, so the buffer needs room for the limit plus 3.
    EXPECT_EQ(formatModuleTag("Network", out, 3), 6);
    EXPECT_EQ(std::string(out, 6), "[Net] ");
    EXPECT_EQ(formatModuleTag("", out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "[] ");
}

TEST(CallSiteMacros, PassTheSourceNameAndQualifiedFunction) {
    LogCapture capture;
    PrintOptions o{};
    o.hideColor = o.hideTime = o.hideThreadId = o.hideLine = o.showFunction = 1;
    setPrintOptions(&o);
    // A function inside a local class has "TestBody()" in the middle of its qualified name, so
    // cutting at the first parenthesis would lose "Local::log".
    struct Local {
        static void log() { INFRA_INFO("%s\n", "macro"); }
    };
    Local::log();
    // Trace lies above the initial level 4, so the macro must leave no line.
    INFRA_TRACE("filtered\n");
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[ info Unknown PrintLog_test: {anonymous}::CallSiteMacros_"
              "PassTheSourceNameAndQualifiedFunction_Test::TestBody()::Local::log]macro\n")
        << "got " << lines[0];
}

TEST(CompileTimeNames, CutPathsAndSignatures) {
    // From the "Src" directory on, the path is kept with backslashes and without its extension; a
    // path without that directory, as in the next case, shrinks to the bare file name. Being
    // constexpr, both must be computable at compile time.
    static constexpr Detail::SourceName<sizeof("/work/x/Src/Infra3/Timer.cpp")> source(
        "/work/x/Src/Infra3/Timer.cpp");
    EXPECT_STREQ(source.text, "Src\\Infra3\\Timer");
    static constexpr Detail::SourceName<sizeof("C:\\build\\host\\main.cc")> host("C:\\build\\host\\main.cc");
    EXPECT_STREQ(host.text, "main");
    // The hard cases are the parentheses and angle brackets that do not end the name: those in
    // operator() and operator<, spaces and commas inside template arguments, and the nested
    // parentheses of a std::function parameter.
    struct Case {
        const char* signature;
        const char* expected;
    } cases[] = {
        {"General::Infra::CTimerManager::CTimerManager()", "General::Infra::CTimerManager::CTimerManager"},
        {"void General::Infra::CTimer::start(int)", "General::Infra::CTimer::start"},
        {"static const char* A::B::name(const char*) const", "A::B::name"},
        {"std::map<int, int> A::table(std::pair<int, int>)", "A::table"},
        {"void A::f(T) [with T = int]", "A::f"},
        {"bool A::operator()(int) const", "A::operator()"},
        {"bool A::operator<(const A&) const", "A::operator<"},
        {"int main()", "main"},
        {"void {anonymous}::T::TestBody()::Local::log(int)", "{anonymous}::T::TestBody()::Local::log"},
        {"void A::g(std::function<void(int)>) const &", "A::g"},
    };
    for (const Case& c : cases) {
        char copy[128] = {};
        // Copies one byte less than the array holds, so the zeroed last byte always ends the text.
        strncpy(copy, c.signature, sizeof copy - 1);
        // The size is that of the buffer, not of the text, so the cutter has to stop at the
        // terminator.
        Detail::FunctionName<sizeof copy> name(copy);
        EXPECT_STREQ(name.text, c.expected) << c.signature;
    }
}

TEST(Concurrency, SettingsChangeWhileThreadsLog) {
    LogCapture capture;
    std::atomic<int> printed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (logPrintf(4, "Worker", "line %d\n", i) > 0) printed.fetch_add(1);
        });
    }
    // The count is atomic because the four threads may call the observer at the same time.
    struct Counter {
        void onLine(const char*) { lines.fetch_add(1); }
        std::atomic<int> lines{0};
    } counter;
    TFunction1<void, const char*> observe(&Counter::onLine, &counter);
    for (int i = 0; i < 200; ++i) {
        PrintOptions o{};
        o.hideTime = static_cast<uint8_t>(i & 1);
        o.hideColor = 1;
        setPrintOptions(&o);
        // Modes 1 and 2 alternate and 0 is left out, as it would hide the workers' lines. Only
        // "Other" is ever switched off, so "Worker" passes in both modes.
        setModuleSwitch(i % 3 == 0 ? 1 : 2);
        setModuleEnabled("Other", i % 2 == 0);
        setModuleStatisticsEnabled(i % 2 == 0);
        // Sets the same capturing procedure again each round, so the exchange is exercised without
        // lines going elsewhere.
        setPrintProc(capture.proc());
        if (i % 2 == 0)
            attachPrint(observe);
        else
            detachPrint(observe);
        getModuleStatistics();
    }
    // Joins before the detach and the comparison: after it no thread can print, so both counts are
    // final, and the locals that the threads hold by reference are still alive.
    for (std::thread& t : threads) t.join();
    detachPrint(observe);
    // Each call that reported a printed line must have reached the capture exactly once, whatever
    // settings changed meanwhile. The check below rules out a match of zero with zero.
    EXPECT_EQ(static_cast<size_t>(printed.load()), capture.lines().size());
    EXPECT_GT(printed.load(), 0);
}

}  // namespace
