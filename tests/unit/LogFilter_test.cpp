// The "logfilter" command: its usage text, every option applied, and every malformed
// command ignored.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "infra/infra3/CPrintLog.h"
#include "infra/infra3/PrintLog.h"
#include "support/LogFileTestSupport.h"

using namespace General::Infra;
using TestSupport::logFilter;

namespace {

// The output is compared with this character by character, so spelling and spacing must follow the
// printed text exactly.
const char kUsage[] =
    "logfilter command usage:\n"
    "logfilter -loglevel [levelnum](0-no printlevel, 1-fatal, 2-error, 3-warn, 4-info, 5-trace, 6-debug): set log "
    "level\n"
    "logfilter -logmodule [modulename] [on/off] #turn module's log on/off\n"
    "logfilter -logmodule [on/off] #turn ALL module's log on/off\n"
    "logfilter -logpath [logpath/] #logger module's log to logpath or cancel logger(by set path to )\n"
    "logfilter -logmodulestatistics  [on/off] #turn ALL module's logstatistics func on/off\n"
    "logfiter -logsize [logsize] #log file max size limited to logsize Kbytes\n"
    "logfiter -logsavesetting bysize [logsize] [maxnumber]#(logsize-log will save as a new file if log's size "
    "reaches to logsize),(maxnumber-total log file)\n"
    "logfiter -logsavesetting byday [on/off] [maxnumber] #(on-log will save as a new file if date "
    "changes),(maxnumber-total log file)\n"
    "logfiter -logsavesetting none #log file save in the old way\n";

std::string stdoutOf(std::vector<const char*> words) {
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    logFilter(words);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Every setting the command can change, as one comparable record.
struct Settings {
    int level, moduleSwitch;
    bool statistics;
    // The 32 bytes take a raw copy of PrintOptions, which must not grow beyond them; the 13 bytes
    // take the header flags.
    uint8_t options[32], header[13];
    Detail::LogFileSettings file;

    static Settings now() {
        // Zeroing also fills the bytes of options behind the copied record, so that memcmp finds
        // them equal.
        Settings s{};
        s.level = getPrintLevel();
        s.moduleSwitch = getModuleSwitch();
        s.statistics = getModuleStatisticsEnabled();
        PrintOptions o;
        getPrintOptions(&o);
        std::memcpy(s.options, &o, sizeof o);
        const LogOption* h = Infra_getPrintOption();
        // The flags follow the order of the bytes in PrintOptions, so that an index such as 4 for
        // the thread id means the same flag in options and in header.
        const std::atomic<uint8_t>* flags[13] = {&h->hideTime,     &h->hideColor,   &h->hideModule, &h->hideLevel,
                                                 &h->hideThreadId, &h->hideVersion, &h->showFunction,
                                                 &h->hideFile,     &h->hideLine,    &h->showDate,
                                                 &h->showMilliseconds, &h->taggedFormat, &h->noLogFile};
        for (int i = 0; i < 13; ++i) s.header[i] = flags[i]->load();
        s.file = Detail::getLogFileSettings();
        return s;
    }
    bool operator==(const Settings& o) const {
        // A setting added to the record has to be compared here too, or
        // MalformedCommandsChangeNothing would miss a change to it.
        return level == o.level && moduleSwitch == o.moduleSwitch && statistics == o.statistics &&
               std::memcmp(options, o.options, sizeof options) == 0 && std::memcmp(header, o.header, sizeof header) == 0 &&
               file.path == o.file.path && file.pattern == o.file.pattern && file.size == o.file.size &&
               file.byDay == o.file.byDay && file.maxFiles == o.file.maxFiles && file.saveOldWay == o.file.saveOldWay;
    }
};

class LogFilter : public TestSupport::LogFileTest {};

TEST_F(LogFilter, UsageWithNoWordsOrTheWordH) {
    Settings before = Settings::now();
    EXPECT_EQ(stdoutOf({}), kUsage);
    EXPECT_EQ(stdoutOf({"-h"}), kUsage);
    // "-h" asks for the usage just as the sole word; with a second word nothing is printed.
    EXPECT_EQ(stdoutOf({"-h", "more"}), "");
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    setLogFilter(0, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kUsage);
    EXPECT_TRUE(Settings::now() == before);
}

TEST_F(LogFilter, MalformedCommandsChangeNothing) {
    // A path and a size are set first, so that a command that wrongly clears them is noticed too.
    logFilter({"-logpath", "/logs/app"});
    logFilter({"-logsize", "8"});
    // Option names are case-sensitive, though values such as "OFF" are not. A refused command must
    // not be applied in part: "bysize", "1" and a null word must leave the 8 KB limit set above,
    // not change it to 1 KB before the null is seen.
    const std::vector<std::vector<const char*> > commands = {
        {"-LOGLEVEL", "6"},
        {"-loglevel"},
        {"-loglevel", nullptr},
        {"-logmodule"},
        {"-logmodule", nullptr},
        {"-logmodule", "M", nullptr},
        {"-logmodule", nullptr, "off"},
        {"-logtime"},
        {"-logtime", nullptr, "x"},
        {"-logfunction"},
        {"-logpath"},
        {"-logpath", nullptr},
        {"-logsize"},
        {"-logsize", nullptr},
        {"-logmodulestatistics"},
        {"-logmodulestatistics", "on", "extra"},
        {"-logsavesetting"},
        {"-logsavesetting", "none", "x"},
        {"-logsavesetting", "old"},
        {"-logsavesetting", "byday", "on"},
        {"-logsavesetting", "byday", "on", "3", "x"},
        {"-logsavesetting", "weekly", "on", "3"},
        {"-logsavesetting", "bysize", "1", nullptr},
        {"-logsavesetting", nullptr, "1", "3"},
        {"logfilter", "-loglevel", "6"},
        {"-log", "6"},
        {"-loglevel6"},
        {nullptr},
        {nullptr, "6"},
        {""},
    };
    Settings before = Settings::now();
    for (const auto& words : commands) {
        logFilter(words);
        EXPECT_TRUE(Settings::now() == before) << (words[0] ? words[0] : "(null)") << " with " << words.size();
    }
    char* none[] = {nullptr};
    setLogFilter(-1, none);
    // A count of 2 without an array must be refused before a word is read.
    setLogFilter(2, nullptr);
    EXPECT_TRUE(Settings::now() == before);
}

// The word is read as a decimal number up to the first character that does not fit: "5x" gives 5
// and "x5" gives 0. A leading space and a sign are accepted, and values beyond int stop at INT_MAX
// or INT_MIN. The level is not held to the usage text's 0 to 6, so -1 is kept.
TEST_F(LogFilter, LevelsAndNumbers) {
    struct Case {
        const char* word;
        int level;
    } cases[] = {{"6", 6}, {"0", 0}, {" 3", 3}, {"5x", 5}, {"x5", 0}, {"-1", -1}, {"+2", 2},
                 {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const Case& c : cases) {
        logFilter({"-loglevel", c.word, "ignored"});
        EXPECT_EQ(getPrintLevel(), c.level) << c.word;
    }
}

// The switch is 0 with all modules off, 2 with all on, and 1 when each module follows its own
// entry; a module without an entry is then shown.
TEST_F(LogFilter, ModulesSwitchOnAndOff) {
    // The capture is cleared first, so the answer depends on the one line printed here.
    auto shown = [this](const char* module) {
        m_capture.clear();
        printLog(4, module, "F", "f", 1, "", "text\n");
        return m_capture.lines().size() == 1;
    };
    logFilter({"-logmodule", "Net", "off"});
    EXPECT_EQ(getModuleSwitch(), 1);
    EXPECT_FALSE(shown("Net"));
    EXPECT_TRUE(shown("net")) << "module names are case-sensitive";
    EXPECT_TRUE(shown("Disk"));
    logFilter({"-logmodule", "OFF"});
    EXPECT_EQ(getModuleSwitch(), 0);
    EXPECT_FALSE(shown("Disk"));
    logFilter({"-logmodule", "Other", "on"});
    EXPECT_EQ(getModuleSwitch(), 1) << "a module name brings module mode back";
    EXPECT_TRUE(shown("Disk"));
    EXPECT_FALSE(shown("Net")) << "the entries stay";
    logFilter({"-logmodule", "Net", "On", "extra"});
    EXPECT_TRUE(shown("Net"));
    logFilter({"-logmodule", "Net", "off"});
    // A single word other than "off" switches all modules on, and 2 outranks the entry that has
    // just turned Net off.
    logFilter({"-logmodule", "anything"});
    EXPECT_EQ(getModuleSwitch(), 2);
    EXPECT_TRUE(shown("Net"));
}

TEST_F(LogFilter, HeaderFlagsGoIntoBothRecords) {
    struct Case {
        const char* option;
        int index;
        bool setByOn;  // the flag is set by "on" (show) rather than by "off" (hide)
    } cases[] = {{"-logtime", 0, false}, {"-logthread", 4, false}, {"-logversion", 5, false}, {"-logfunction", 6, true}};
    for (const Case& c : cases) {
        for (const char* value : {"OFF", "on", "whatever", "On"}) {
            logFilter({c.option, value});
            // Any word but "on", in whatever case, counts as off, so "whatever" hides the time.
            bool on = std::strcmp(value, "on") == 0 || std::strcmp(value, "On") == 0;
            // For -logtime, "OFF" compares false with false and gives 1, hidden; for -logfunction,
            // "on" compares true with true and gives 1, shown.
            uint8_t expected = (on == c.setByOn) ? 1 : 0;
            Settings s = Settings::now();
            EXPECT_EQ(s.options[c.index], expected) << c.option << " " << value;
            EXPECT_EQ(s.header[c.index], expected) << c.option << " " << value;
            for (int i = 0; i < 13; ++i)
                if (i != c.index) {
                    EXPECT_EQ(s.header[i], 0) << c.option << " touched flag " << i;
                }
        }
        // Puts the flag back to 0, because the check of the other flags expects 0 when the next
        // option is tried.
        logFilter({c.option, c.setByOn ? "off" : "on"});
    }
    // The header follows: with the time hidden and the function shown.
    logFilter({"-logtime", "off"});
    logFilter({"-logfunction", "on"});
    logFilter({"-logthread", "off"});
    m_capture.clear();
    printLog(4, "M", "F", "the::function", 7, "", "text\n");
    EXPECT_EQ(m_capture.lines(), std::vector<std::string>{"[ info M F:7 the::function]text\n"});
}

TEST_F(LogFilter, StatisticsSwitch) {
    logFilter({"-logmodulestatistics", "ON"});
    EXPECT_TRUE(getModuleStatisticsEnabled());
    // An unknown word is not ignored: it switches the statistics off.
    logFilter({"-logmodulestatistics", "yes"});
    EXPECT_FALSE(getModuleStatisticsEnabled());
}

// The rows build on each other and must stay in this order. "bysize 1024 5" sets 1024 * 1024 =
// 1048576 bytes, which the byday and NONE rows keep; NONE changes just the way of saving, and
// "BySize -1 -4" turns both negatives into 0 while byDay stays true.
TEST_F(LogFilter, FileSizesAndSavingWays) {
    struct Case {
        std::vector<const char*> words;
        // Needs 64 bits: 2097152 KB are 2147483648 bytes, one more than INT_MAX. A number too
        // large for int is first cut to INT_MAX and then multiplied by 1024.
        int64_t size;
        bool byDay;
        int32_t maxFiles;
        bool oldWay;
    } cases[] = {
        {{"-logsize", "1"}, 1024, false, 0, true},
        {{"-logsize", "0"}, 0, false, 0, true},
        {{"-logsize", "-5"}, 0, false, 0, true},
        {{"-logsize", "2097152"}, 2147483648LL, false, 0, true},
        {{"-logsize", "3000000"}, 3072000000LL, false, 0, true},
        {{"-logsize", "99999999999"}, int64_t(INT_MAX) * 1024, false, 0, true},
        {{"-logsavesetting", "bysize", "1024", "5"}, 1048576, false, 5, false},
        {{"-logsavesetting", "byday", "on", "3"}, 1048576, true, 3, false},
        {{"-logsavesetting", "NONE"}, 1048576, true, 3, true},
        {{"-logsavesetting", "BySize", "-1", "-4"}, 0, true, 0, false},
        {{"-logsavesetting", "BYDAY", "off", "x"}, 0, false, 0, false},
        {{"-logsavesetting", "byday", "ON", "99999999999"}, 0, true, INT_MAX, false},
    };
    for (const Case& c : cases) {
        logFilter(c.words);
        Detail::LogFileSettings s = Detail::getLogFileSettings();
        std::string what = std::string(c.words[0]) + " " + c.words[1];
        EXPECT_EQ(s.size, c.size) << what;
        EXPECT_EQ(s.byDay, c.byDay) << what;
        EXPECT_EQ(s.maxFiles, c.maxFiles) << what;
        EXPECT_EQ(s.saveOldWay, c.oldWay) << what;
    }
}

TEST_F(LogFilter, PathSetAndStopped) {
    logFilter({"-logpath", path("app.log").c_str(), "ignored"});
    EXPECT_EQ(Detail::getLogFileSettings().path, path("app.log"));
    log("written\n");
    // The empty path stops file logging but leaves the file and its text in place.
    logFilter({"-logpath", ""});
    EXPECT_EQ(Detail::getLogFileSettings().path, "");
    log("dropped\n");
    EXPECT_EQ(TestSupport::readText(path("app.log")), printed("written"));
}

}  // namespace
