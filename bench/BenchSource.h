// A stream source for the helper benchmarks: it keeps the frame handler a helper
// attaches, so that a benchmark thread can play the source's delivering thread. Its
// factory registers as "Local.MediaRealStream" and hands out a new source per live
// instance; `last` is the one made most recently (made on the benchmark's main thread).
#pragma once

#include "component/ComponentFactory.h"
#include "stream/StreamSource.h"

namespace bench {

class BenchSource : public General::Stream::IStreamSource {
public:
    using FrameProc = General::Stream::FrameProc;
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("BenchSource", 1, 0, 0, "", "");
    }
    bool attach(const FrameProc& p) override {
        proc = p;
        return true;
    }
    void detach(const FrameProc&) override { proc = FrameProc(); }
    bool pause() override { return true; }
    bool play() override { return true; }
    bool setSpeed(float) override { return true; }
    bool setParams(uint32_t, uint32_t) override { return true; }
    bool seek(const General::Infra::CTime&) override { return true; }
    bool step(uint32_t, bool) override { return true; }
    bool getCurrentTime(General::Infra::CTime&) override { return true; }
    bool passParam(uint64_t) override { return true; }
    void getErrorCode(uint32_t& code) override { code = 0; }
    bool setOptions(const Json::Value&) override { return true; }

    FrameProc proc;
};

class BenchSourceFactory : public General::Stream::IStreamSource::IFactory {
public:
    BenchSourceFactory() {
        General::Component::Detail::CComponentHelper::registerFactory(
            this, General::Stream::IStreamSource::iid());
    }
    const char* getClassID() override { return "Local.MediaRealStream"; }
    General::Component::IUnknown* create(const std::string&, const std::string&) override {
        return nullptr;
    }
    General::Component::IUnknown* instance(const std::string&, int32_t) override { return nullptr; }
    General::Component::IUnknown* instance(int32_t, int32_t, const std::string&) override {
        last = new BenchSource;
        return last;
    }
    BenchSource* last = nullptr;
};

}  // namespace bench
