// POSIX backend of processes: the command line is split into arguments and started
// with posix_spawnp, never through a shell, so its text cannot run other commands.
#include <errno.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Platform.h"

extern char** environ;

namespace General {
namespace Platform {

namespace {
// Blanks and tabs separate arguments; text in double quotes stays one argument.
std::vector<std::string> splitCommandLine(const char* line) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char* p = line; *p != '\0'; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            inArgument = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(current);
    return args;
}
}  // namespace

uint32_t currentProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool runProcessAndWait(const char* commandLine) {
    std::vector<std::string> args = splitCommandLine(commandLine);
    if (args.empty()) return false;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace Platform
}  // namespace General
