// The example host's recorded-file source.
#include "SampleFileSource.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "SourcePump.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Version.h"
#include "stream/MediaFrame.h"

using General::Infra::CTime;
using General::Stream::CMediaFrame;
using General::Stream::FrameProc;

namespace Example {

namespace {

// Stores the low byte first and drops everything above 16 bits: 960 (0x03C0) becomes C0 03. The
// vector must already reach past at + 1.
void putLe16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// The top byte is widened to unsigned before the shift, because shifting a value of 0x80 or more
// by 24 as an int would run into the sign bit. The caller ensures four readable bytes.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One frame of the recording: its kind, its time and where its payload lies in the file.
struct Entry {
    char type;         // 'I' or 'P' video, 'A' audio
    int64_t timeMs;    // milliseconds since 1970
    // Positions in the file's bytes rather than pointers, so they stay right when the byte vector
    // is moved into the source.
    size_t offset, size;
};

// The pump calls next for each frame, while the control methods change the play state under the
// pump's lock. They report to the journal only after releasing that lock, so the two locks are not
// held together.
class SampleFileSource : public General::Stream::IStreamSource {
public:
    // Needs at least one entry, since getCurrentTime falls back to the last one. A lossAt of -1
    // means no empty frame, as no index matches it.
    SampleFileSource(std::shared_ptr<FileSourceJournal> journal, std::string name, std::vector<uint8_t> bytes,
                     std::vector<Entry> entries, int lossAt)
        : m_journal(std::move(journal)),
          m_name(std::move(name)),
          m_bytes(std::move(bytes)),
          m_entries(std::move(entries)),
          m_lossAt(lossAt),
          m_pump([this](CMediaFrame& frame, int& waitMs) { return next(frame, waitMs); }) {
        m_journal->monitor.change([this] {
            ++m_journal->alive;
            ++m_journal->calls[m_name].opened;
        });
    }
    ~SampleFileSource() override {
        // The pump is the last member: it stops before the fields it reads go.
        m_journal->monitor.change([this] { --m_journal->alive; });
    }
    // The object must come from new, as in the factory's create, and must not be touched after
    // this call.
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("SampleFileSource", 1, 0, 0, "", __DATE__);
    }

    bool attach(const FrameProc& proc) override { return m_pump.attach(proc); }
    void detach(const FrameProc& proc) override { m_pump.detach(proc); }
    bool pause() override { return setPlaying(false); }
    bool play() override { return setPlaying(true); }
    bool setSpeed(float speed) override {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // speeds; next divides by the speed.
        if (!(speed > 0.0f)) return false;  // this sample plays forwards only
        {
            std::unique_lock<std::mutex> lock = m_pump.lock();
            // The pump is not woken here: the new speed counts from the next wait that next works
            // out.
            m_speed = speed;
        }
        m_journal->monitor.change([&] {
            FileSourceCalls& calls = m_journal->calls[m_name];
            calls.speed = speed;
            ++calls.speedChanges;
        });
        return true;
    }
    bool setParams(uint32_t, uint32_t) override { return false; }
    // To the first frame at or after time; past the last frame, to the end.
    bool seek(const CTime& time) override {
        const int64_t seconds = time.makeTime();
        {
            std::unique_lock<std::mutex> lock = m_pump.lock();
            // Searching from the start lets a seek go backwards as well. In a recording made by
            // writeRecording, seeking two seconds past the start stops at entry 60: 50 video and
            // 10 audio frames lie before it.
            m_next = 0;
            while (m_next < m_entries.size() && m_entries[m_next].timeMs < seconds * 1000) ++m_next;
        }
        // At the end or while paused, next has answered with a wait of -1, so the pump has to be
        // told that there may be something to play again.
        m_pump.wake();
        m_journal->monitor.change([&] {
            FileSourceCalls& calls = m_journal->calls[m_name];
            calls.lastSeek = seconds;
            ++calls.seeks;
        });
        return true;
    }
    bool step(uint32_t, bool) override { return false; }
    // The time of the next frame (of the last one at the end).
    bool getCurrentTime(CTime& time) override {
        std::unique_lock<std::mutex> lock = m_pump.lock();
        const Entry& e = m_entries[m_next < m_entries.size() ? m_next : m_entries.size() - 1];
        // Whole seconds only; the milliseconds of the frame's time are cut off.
        time = CTime(static_cast<time_t>(e.timeMs / 1000));
        return true;
    }
    bool passParam(uint64_t) override { return false; }
    void getErrorCode(uint32_t& code) override { code = 0; }
    bool setOptions(const Json::Value&) override { return true; }

private:
    bool setPlaying(bool playing) {
        {
            std::unique_lock<std::mutex> lock = m_pump.lock();
            m_playing = playing;
        }
        m_pump.wake();
        return true;
    }
    // Under the pump's lock.
    bool next(CMediaFrame& frame, int& waitMs) {
        if (!m_playing || m_next >= m_entries.size()) {
            waitMs = -1;
            return false;
        }
        // m_next stays where it is and the mark is cleared, so the next call delivers the real
        // frame at this index, without delay. The index counts audio entries too, and the loss
        // happens once even if a seek returns here.
        if (static_cast<int>(m_next) == m_lossAt) {
            m_lossAt = -1;  // an empty frame: the stream was lost for a moment
            waitMs = 0;
            return true;
        }
        const Entry& e = m_entries[m_next];
        frame = CMediaFrame(e.size);
        std::memcpy(frame.getBuffer(), &m_bytes[e.offset], e.size);
        frame.setType(e.type);
        frame.setSequence(static_cast<int32_t>(m_next));
        frame.setPts(static_cast<uint64_t>(e.timeMs), CMediaFrame::pts0);
        frame.setUtc(e.timeMs / 1000.0);
        ++m_next;
        // An audio frame shares the time of the video frame before it, so it follows with a gap of
        // 0 and the full 40 ms comes after it. The last frame has no successor and uses 40.
        const int64_t gap = m_next < m_entries.size() ? m_entries[m_next].timeMs - e.timeMs : 40;
        // At speed 2 a gap of 40 ms becomes 20; at speed 3 it is cut to 13.
        waitMs = static_cast<int>(gap / m_speed);
        return true;
    }

    const std::shared_ptr<FileSourceJournal> m_journal;
    const std::string m_name;
    const std::vector<uint8_t> m_bytes;
    const std::vector<Entry> m_entries;
    bool m_playing = true;  // these four guarded by the pump's lock
    float m_speed = 1.0f;
    size_t m_next = 0;
    int m_lossAt;
    SourcePump m_pump;  // last: stops first
};

// Splits a recording into its frames; empty on a format error.
std::vector<Entry> splitRecording(const std::vector<uint8_t>& bytes) {
    std::vector<Entry> entries;
    size_t at = 0;
    // Kept across rounds: a video header sets it and the audio frames that follow take it over.
    // Audio ahead of any video gets time 0.
    int64_t timeMs = 0;
    // 8 bytes is the shorter of the two headers, so every field read before the type is known lies
    // inside the data.
    while (at + 8 <= bytes.size()) {
        const uint8_t* p = &bytes[at];
        if (p[0] != 0 || p[1] != 0 || p[2] != 1) return {};
        size_t header = 0, size = 0;
        char type = 0;
        // A video header cut off before 16 bytes fails this test and ends in the last branch,
        // which rejects the whole recording.
        if (p[3] == 0xFD && at + 16 <= bytes.size()) {
            header = 16;
            size = le32(p + 12);
            type = p[4] ? 'I' : 'P';
            timeMs = static_cast<int64_t>(le32(p + 8)) * 1000 + le16(p + 6);
        } else if (p[3] == 0xFA) {
            header = 8;
            size = le32(p + 4);
            type = 'A';
        } else {
            return {};
        }
        // Comparing with the bytes left avoids adding up a huge size. The subtraction cannot wrap,
        // since the header is already known to fit.
        if (size > bytes.size() - at - header) return {};
        entries.push_back(Entry{type, timeMs, at + header, size});
        at += header + size;
    }
    // Leftover bytes too short for a header make the recording invalid. An empty file also gives
    // an empty list.
    return at == bytes.size() ? entries : std::vector<Entry>();
}

}  // namespace

// Builds the whole recording in memory, then writes it at once. 25 frames make one key frame of
// 4016 bytes, 24 others of 816 and 5 audio frames of 168, together 24440 bytes.
bool writeRecording(const std::string& path, int64_t start, int frames) {
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        const uint32_t size = i % 25 == 0 ? 4000 : 800;  // a key frame every second
        const int64_t timeMs = start * 1000 + i * 40;
        const size_t at = out.size();
        // Fills header and payload with the low byte of the frame number; the header is then
        // overwritten. Positions are used because resize may move the storage.
        out.resize(at + 16 + size, static_cast<uint8_t>(i));
        out[at] = 0, out[at + 1] = 0, out[at + 2] = 1, out[at + 3] = 0xFD;
        out[at + 4] = i % 25 == 0;
        out[at + 5] = 0;
        putLe16(out, at + 6, static_cast<uint32_t>(timeMs % 1000));
        putLe32(out, at + 8, static_cast<uint32_t>(timeMs / 1000));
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
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

SampleFileSourceFactory::SampleFileSourceFactory() : m_journal(std::make_shared<FileSourceJournal>()) {
    General::Component::Detail::CComponentHelper::registerFactory(this, General::Stream::IStreamSource::iid());
}

SampleFileSourceFactory::~SampleFileSourceFactory() {
    General::Component::Detail::CComponentHelper::unregisterFactory(this, General::Stream::IStreamSource::iid());
}

// Replaces an earlier mark for the same name. The name must be spelled exactly as it is passed to
// create, and the mark stays for each later source of that name.
void SampleFileSourceFactory::markLoss(const std::string& name, int index) {
    m_journal->monitor.change([&] { m_journal->losses[name] = index; });
}

// Takes the name as a file path and loads the whole file. It gives null when the file cannot be
// opened, is malformed or holds no frames, so a source always has an entry.
General::Component::IUnknown* SampleFileSourceFactory::create(const std::string& name, const std::string&) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) return nullptr;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    std::vector<Entry> entries = splitRecording(bytes);
    if (entries.empty()) return nullptr;
    // Copies the mark under the journal's lock; the source then keeps its own, and clearing it
    // there leaves the journal's mark in place.
    const int lossAt = m_journal->monitor.read([&] {
        auto found = m_journal->losses.find(name);
        return found == m_journal->losses.end() ? -1 : found->second;
    });
    return new SampleFileSource(m_journal, name, std::move(bytes), std::move(entries), lossAt);
}

}  // namespace Example
