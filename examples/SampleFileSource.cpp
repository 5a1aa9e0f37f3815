// The example host's recorded-file source.
#include "SampleFileSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "infra/infra3/Time.h"
#include "infra/infra3/Version.h"
#include "stream/MediaFrame.h"

using General::Infra::CTime;
using General::Stream::CMediaFrame;
using General::Stream::FrameProc;

namespace Example {

namespace {

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One frame of the recording: its kind and where its payload lies in the file.
struct Entry {
    char type;  // 'I' or 'P' video, 'A' audio
    size_t offset, size;
};

class SampleFileSource : public General::Stream::IStreamSource {
public:
    SampleFileSource(std::vector<uint8_t> bytes, std::vector<Entry> entries, int lossAt)
        : m_bytes(std::move(bytes)), m_entries(std::move(entries)), m_lossAt(lossAt), m_thread(&SampleFileSource::run, this) {}
    ~SampleFileSource() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("SampleFileSource", 1, 0, 0, "", __DATE__);
    }

    bool attach(const FrameProc& proc) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_proc = proc;
        m_attached = true;
        m_changed.notify_all();
        return true;
    }
    // Waits for a delivery in progress, unless called from inside it.
    void detach(const FrameProc&) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_attached = false;
        if (std::this_thread::get_id() != m_thread.get_id())
            m_changed.wait(lock, [this] { return !m_delivering; });
    }
    bool pause() override { return setPlaying(false); }
    bool play() override { return setPlaying(true); }
    bool setSpeed(float speed) override {
        if (!(speed > 0.0f)) return false;  // this sample plays forwards only
        std::lock_guard<std::mutex> lock(m_mutex);
        m_speed = speed;
        return true;
    }
    bool setParams(uint32_t, uint32_t) override { return false; }
    bool seek(const CTime&) override { return false; }
    bool step(uint32_t, bool) override { return false; }
    bool getCurrentTime(CTime& time) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        time = CTime(static_cast<time_t>(1700000000 + m_next / 25));
        return true;
    }
    bool passParam(uint64_t) override { return false; }
    void getErrorCode(uint32_t& code) override { code = 0; }
    bool setOptions(const Json::Value&) override { return true; }

private:
    bool setPlaying(bool playing) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_playing = playing;
        m_changed.notify_all();
        return true;
    }
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_changed.wait_for(lock, std::chrono::milliseconds(static_cast<int>(40 / m_speed)));
            if (m_stop || !m_attached || !m_playing || m_next >= m_entries.size()) continue;
            CMediaFrame frame;
            if (static_cast<int>(m_next) == m_lossAt) {
                m_lossAt = -1;  // an empty frame: the stream was lost for a moment
            } else {
                const Entry& e = m_entries[m_next];
                frame = CMediaFrame(e.size);
                std::memcpy(frame.getBuffer(), &m_bytes[e.offset], e.size);
                frame.setType(e.type);
                frame.setSequence(static_cast<int32_t>(m_next));
                frame.setUtc(1700000000.0 + m_next / 25.0);
                ++m_next;
            }
            FrameProc proc = m_proc;
            m_delivering = true;
            lock.unlock();
            proc(frame);
            lock.lock();
            m_delivering = false;
            m_changed.notify_all();
        }
    }

    const std::vector<uint8_t> m_bytes;
    const std::vector<Entry> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    FrameProc m_proc;        // guarded by m_mutex, as are the fields below
    bool m_attached = false;
    bool m_playing = true;
    bool m_delivering = false;
    bool m_stop = false;
    float m_speed = 1.0f;
    size_t m_next = 0;
    int m_lossAt;
    std::thread m_thread;  // last: starts once the fields above are set up
};

// Splits a recording into its frames; empty on a format error.
std::vector<Entry> splitRecording(const std::vector<uint8_t>& bytes) {
    std::vector<Entry> entries;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const uint8_t* p = &bytes[at];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) return {};
        size_t header = 0, size = 0;
        char type = 0;
        if (p[3] == 0xFD && at + 16 <= bytes.size()) {
            header = 16;
            size = le32(p + 12);
            type = p[4] ? 'I' : 'P';
        } else if (p[3] == 0xFA) {
            header = 8;
            size = le32(p + 4);
            type = 'A';
        } else {
            return {};
        }
        if (size > bytes.size() - at - header) return {};
        entries.push_back(Entry{type, at + header, size});
        at += header + size;
    }
    return at == bytes.size() ? entries : std::vector<Entry>();
}

}  // namespace

bool writeRecording(const std::string& path, int frames) {
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        const uint32_t size = i % 25 == 0 ? 4000 : 800;  // a key frame every second
        const size_t at = out.size();
        out.resize(at + 16 + size, static_cast<uint8_t>(i));
        out[at] = 0, out[at + 1] = 0, out[at + 2] = 1, out[at + 3] = 0xFD;
        out[at + 4] = i % 25 == 0;
        putLe32(out, at + 12, size);
        if (i % 5 == 4) {
            const size_t audio = out.size();
            out.resize(audio + 8 + 160, 0x55);
            out[audio] = 0, out[audio + 1] = 0, out[audio + 2] = 1, out[audio + 3] = 0xFA;
            putLe32(out, audio + 4, 160);
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

SampleFileSourceFactory::SampleFileSourceFactory(int lossAt) : m_lossAt(lossAt) {
    General::Component::Detail::CComponentHelper::registerFactory(this, General::Stream::IStreamSource::iid());
}

SampleFileSourceFactory::~SampleFileSourceFactory() {
    General::Component::Detail::CComponentHelper::unregisterFactory(this, General::Stream::IStreamSource::iid());
}

General::Component::IUnknown* SampleFileSourceFactory::create(const std::string& name, const std::string&) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    std::vector<Entry> entries = splitRecording(bytes);
    if (entries.empty()) return nullptr;
    return new SampleFileSource(std::move(bytes), std::move(entries), m_lossAt);
}

}  // namespace Example
