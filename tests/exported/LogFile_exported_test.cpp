// The log file as a host controls it: the "logfilter" command through the shared
// library's exports, rotating by size in a directory of the host's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "infra/infra3/LogFile.h"
#include "infra/infra3/PrintLog.h"

using namespace General::Infra;

namespace {

// Sends command words to the logger: a path, then rotation by size, then an empty path once ten
// long lines are written. What the directory then holds is read back and searched. The print
// procedure is a no-op meanwhile and is reset to an empty function afterwards.
void command(std::vector<std::string> words) {
    std::vector<char*> argv;
    // For an empty word this points at its terminator, so "" arrives as an empty string, not as
    // null.
    for (std::string& w : words) argv.push_back(&w[0]);
    setLogFilter(static_cast<int>(argv.size()), argv.data());
}

void quiet(const char*) {}

TEST(LogFileExported, CommandSetsAPathAndTheFileTurnsOver) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("sc_logfile_exported_" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    std::string log = (dir / "host.log").generic_string();
    setPrintProc(TFunction1<void, const char*>(&quiet));
    command({"-logpath", log});
    command({"-logsavesetting", "bysize", "1", "0"});
    // Each message is 7 + 300 + 1 = 308 bytes, 3080 in all.
    for (int i = 0; i < 10; ++i) infof("line %d %s\n", i, std::string(300, 'z').c_str());
    command({"-logpath", ""});  // stops and closes the file
    setPrintProc(TFunction1<void, const char*>());

    int files = 0;
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_GE(files, 3);
    // Directory order is unspecified, so each line is sought in the joined text; a turn-over may
    // lose none.
    for (int i = 0; i < 10; ++i) EXPECT_NE(all.find("line " + std::to_string(i) + " "), std::string::npos) << i;
    std::filesystem::remove_all(dir);
}

}  // namespace
