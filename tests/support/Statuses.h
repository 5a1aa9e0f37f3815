// Records the status codes a status procedure is called with, from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "infra/infra3/Function.h"

namespace TestSupport {

class Statuses {
public:
    void onStatus(uint32_t code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(code);
    }
    General::Infra::TFunction1<void, uint32_t> proc() {
        return General::Infra::TFunction1<void, uint32_t>(&Statuses::onStatus, this);
    }
    std::vector<uint32_t> copy() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    // The codes seen so far, forgotten here.
    std::vector<uint32_t> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint32_t> out;
        out.swap(m_seen);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<uint32_t> m_seen;
};

}  // namespace TestSupport
