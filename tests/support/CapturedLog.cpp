#include "support/CapturedLog.h"

#include "infra/infra3/PrintLog.h"

namespace TestSupport {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
void capture(const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(text);
}
}  // namespace

CapturedLog::CapturedLog(int level) : m_previousLevel(General::Infra::getPrintLevel()) {
    clear();
    General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&capture));
    General::Infra::setPrintLevel(level);
}

CapturedLog::~CapturedLog() {
    General::Infra::setPrintLevel(m_previousLevel);
    General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>());
}

std::vector<std::string> CapturedLog::lines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

int CapturedLog::count(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int n = 0;
    for (const std::string& line : g_lines)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

bool CapturedLog::hasMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const std::string& line : g_lines)
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
            return true;
    return false;
}

void CapturedLog::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace TestSupport
