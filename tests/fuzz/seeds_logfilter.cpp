// Writes the seed corpus of fuzz_logfilter into the folder given: one file per command,
// its words separated by zero bytes.
#include <fstream>
#include <string>
#include <vector>

// Takes exactly one argument, a folder that must already exist, and numbers the files seed_0
// upward in table order, so a command put in the middle renames the seeds after it.
int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const std::vector<std::vector<std::string> > commands = {
        {},
        {"-h"},
        {"-loglevel", "6"},
        {"-logmodule", "Net", "off"},
        {"-logmodule", "on"},
        {"-logtime", "off"},
        {"-logthread", "on"},
        {"-logversion", "OFF"},
        {"-logfunction", "on"},
        {"-logpath", "/var/log/app.log"},
        {"-logpath", "C:\\log\\app.log"},
        {"-logpath", "logs/"},
        {"-logpath", "\x01"},
        {"-logsize", "1"},
        {"-logsize", "3000000"},
        {"-logmodulestatistics", "on"},
        {"-logsavesetting", "none"},
        {"-logsavesetting", "bysize", "1", "2"},
        {"-logsavesetting", "byday", "on", "3"},
        {"-logsavesetting", "BySize", "-1", "99999999999"},
    };
    int n = 0;
    for (const auto& words : commands) {
        std::ofstream out(std::string(argv[1]) + "/seed_" + std::to_string(n++), std::ios::binary);
        for (size_t i = 0; i < words.size(); ++i) {
            // The separator goes before each word but the first: {"-loglevel", "6"} becomes
            // -loglevel, a zero byte and 6, with nothing behind it. The command without words
            // gives an empty file.
            if (i > 0) out.put('\0');
            out << words[i];
        }
    }
    return 0;
}
