// Captures the library's log messages for a test's lifetime (print level raised as
// asked) and matches them by substring, so that a header in front of each line does not
// matter.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class CapturedLog {
public:
    explicit CapturedLog(int level = 6);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines();
    // Lines containing the text.
    int count(const std::string& text);
    bool contains(const std::string& text) { return count(text) > 0; }
    // True when a line ends with exactly the text (a whole message after any header).
    bool hasMessage(const std::string& text);
    void clear();

private:
    int m_previousLevel;
};

}  // namespace TestSupport
