// Captures the library's log lines for the life of a scope.
//
// Installs a print procedure that keeps every line and restores the console output
// when the scope ends. Lines may arrive from any thread. Check them by substring: the
// full logging facility puts a header in front of each message.
#pragma once

#include <string>
#include <vector>

namespace TestSupport {

class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const;
    // Lines that contain the text.
    size_t count(const std::string& text) const;
    void clear();
};

}  // namespace TestSupport
