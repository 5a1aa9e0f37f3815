// Json::Value on one live-stream description, beside nlohmann::json and RapidJSON's DOM
// doing the same work: build it, deep-copy it, compare two equal ones, find one among
// 1,000 stored descriptions by equality (descriptions that differ in their channel, as
// live helpers' keys do, and descriptions that differ only deep inside, in the last
// video input's service type), read its members as a stream source set-up does, and
// write it as compact and as indented text (each run into a new string). After the runs
// a table gives each peer's time over ours (above 1: we are faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace {

const char* const kUrls[4][2] = {
    {"rtsp://10.0.0.1:554/Streaming/Channels/101", "rtsp://10.0.0.1:554/Streaming/Channels/102"},
    {"rtsp://10.0.0.1:554/Streaming/Channels/201", "rtsp://10.0.0.1:554/Streaming/Channels/202"},
    {"rtsp://10.0.0.1:554/Streaming/Channels/301", "rtsp://10.0.0.1:554/Streaming/Channels/302"},
    {"rtsp://10.0.0.1:554/Streaming/Channels/401", "rtsp://10.0.0.1:554/Streaming/Channels/402"},
};
const int kStored = 1000;

// Both value types build through the same subscript and assignment interface.
template <class Doc>
Doc buildBySubscript(int channel, bool reversed) {
    Doc d;
    Doc& info = d["DeviceInfo"];
    Doc& encrypt = d["Encrypt"];
    if (reversed) {
        d["VideoStream"] = "Extra1";
        d["VideoChannel"] = channel;
        encrypt["Type"] = "TLS";
        encrypt["Unvarnished"] = true;
    }
    d["Channel"] = 2;
    info["Address"] = "10.0.0.1";
    info["Port"] = 554u;
    info["UserName"] = "admin";
    info["Password"] = "secret12";
    info["ProtocolType"] = "General";
    info["HttpPort"] = 80u;
    Doc& inputs = info["VideoInputs"];
    for (int i = 0; i < 4; ++i) {
        Doc& input = inputs[i];
        input["ServiceType"] = "Video";
        input["MainStreamUrl"] = kUrls[i][0];
        input["ExtraStreamUrl"] = kUrls[i][1];
    }
    encrypt["Level"] = "IFrame256";
    encrypt["Algorithm"] = "AES";
    encrypt["PSK"] = "0123456789abcdef";
    encrypt["Exchange"] = "Static";
    if (!reversed) {
        encrypt["Unvarnished"] = true;
        encrypt["Type"] = "TLS";
        d["VideoChannel"] = channel;
        d["VideoStream"] = "Extra1";
    }
    return d;
}

// ---- Json::Value ----
struct Ours {
    typedef Json::Value Doc;
    static constexpr const char* name = "Json::Value";

    static Doc build(int channel, bool reversed) { return buildBySubscript<Doc>(channel, reversed); }
    static void setServiceType(Doc& d, const std::string& text) {
        d["DeviceInfo"]["VideoInputs"][3]["ServiceType"] = text;
    }
    static Doc copy(const Doc& d) { return d; }
    static bool equal(const Doc& a, const Doc& b) { return a == b; }
    static std::string writeCompact(const Doc& d) {
        std::string text;
        Json::FastWriter writer(text);
        writer.write(d);
        return text;
    }
    static std::string writeStyled(const Doc& d) { return d.toStyledString(); }
    static std::size_t read(const Doc& d) {
        std::size_t sum = 0;
        if (d["VideoChannel"].type() == Json::intValue) sum += d["VideoChannel"].asInt();
        if (d["VideoStream"].isString()) sum += d["VideoStream"].asString().size();
        const Doc& info = d["DeviceInfo"];
        sum += info["ProtocolType"].asString().size();
        const Doc& input = info["VideoInputs"][d["Channel"].asInt()];
        if (input.isMember("MainStreamUrl")) sum += std::strlen(input["MainStreamUrl"].asCString());
        sum += std::strlen(info["Address"].asCString()) + std::strlen(info["UserName"].asCString()) +
               std::strlen(info["Password"].asCString());
        sum += info["Port"].asUInt() + info["HttpPort"].asUInt();
        const Doc& encrypt = d["Encrypt"];
        sum += encrypt["Level"].asString().size() + encrypt["Algorithm"].asString().size() +
               encrypt["Exchange"].asString().size() + encrypt["Type"].asString().size() +
               encrypt["PSK"].asString().size() + (encrypt["Unvarnished"].asBool() ? 1 : 0);
        return sum;
    }
};

// ---- nlohmann::json ----
struct Nlohmann {
    typedef nlohmann::json Doc;
    static constexpr const char* name = "nlohmann::json";

    static Doc build(int channel, bool reversed) { return buildBySubscript<Doc>(channel, reversed); }
    static void setServiceType(Doc& d, const std::string& text) {
        d["DeviceInfo"]["VideoInputs"][3]["ServiceType"] = text;
    }
    static Doc copy(const Doc& d) { return d; }
    static bool equal(const Doc& a, const Doc& b) { return a == b; }
    static std::string writeCompact(const Doc& d) { return d.dump(); }
    static std::string writeStyled(const Doc& d) { return d.dump(3); }
    static std::size_t read(const Doc& d) {
        std::size_t sum = 0;
        if (d["VideoChannel"].is_number_integer()) sum += d["VideoChannel"].get<int>();
        if (d["VideoStream"].is_string()) sum += d["VideoStream"].get<std::string>().size();
        const Doc& info = d["DeviceInfo"];
        sum += info["ProtocolType"].get<std::string>().size();
        const Doc& input = info["VideoInputs"][d["Channel"].get<int>()];
        if (input.contains("MainStreamUrl"))
            sum += std::strlen(input["MainStreamUrl"].get_ref<const std::string&>().c_str());
        sum += std::strlen(info["Address"].get_ref<const std::string&>().c_str()) +
               std::strlen(info["UserName"].get_ref<const std::string&>().c_str()) +
               std::strlen(info["Password"].get_ref<const std::string&>().c_str());
        sum += info["Port"].get<unsigned>() + info["HttpPort"].get<unsigned>();
        const Doc& encrypt = d["Encrypt"];
        sum += encrypt["Level"].get<std::string>().size() + encrypt["Algorithm"].get<std::string>().size() +
               encrypt["Exchange"].get<std::string>().size() + encrypt["Type"].get<std::string>().size() +
               encrypt["PSK"].get<std::string>().size() + (encrypt["Unvarnished"].get<bool>() ? 1 : 0);
        return sum;
    }
};

// ---- RapidJSON DOM ----
struct Rapid {
    typedef rapidjson::Document Doc;
    typedef rapidjson::Value V;
    static constexpr const char* name = "RapidJSON";

    static V text(const char* s, Doc::AllocatorType& a) { return V(s, a); }
    static Doc build(int channel, bool reversed) {
        Doc d;
        d.SetObject();
        auto& a = d.GetAllocator();
        V info(rapidjson::kObjectType);
        V encrypt(rapidjson::kObjectType);
        if (reversed) {
            d.AddMember("VideoStream", text("Extra1", a), a);
            d.AddMember("VideoChannel", channel, a);
            encrypt.AddMember("Type", text("TLS", a), a);
            encrypt.AddMember("Unvarnished", true, a);
        }
        d.AddMember("Channel", 2, a);
        info.AddMember("Address", text("10.0.0.1", a), a);
        info.AddMember("Port", 554u, a);
        info.AddMember("UserName", text("admin", a), a);
        info.AddMember("Password", text("secret12", a), a);
        info.AddMember("ProtocolType", text("General", a), a);
        info.AddMember("HttpPort", 80u, a);
        V inputs(rapidjson::kArrayType);
        for (int i = 0; i < 4; ++i) {
            V input(rapidjson::kObjectType);
            input.AddMember("ServiceType", text("Video", a), a);
            input.AddMember("MainStreamUrl", text(kUrls[i][0], a), a);
            input.AddMember("ExtraStreamUrl", text(kUrls[i][1], a), a);
            inputs.PushBack(input, a);
        }
        info.AddMember("VideoInputs", inputs, a);
        encrypt.AddMember("Level", text("IFrame256", a), a);
        encrypt.AddMember("Algorithm", text("AES", a), a);
        encrypt.AddMember("PSK", text("0123456789abcdef", a), a);
        encrypt.AddMember("Exchange", text("Static", a), a);
        if (!reversed) {
            encrypt.AddMember("Unvarnished", true, a);
            encrypt.AddMember("Type", text("TLS", a), a);
        }
        d.AddMember("DeviceInfo", info, a);
        d.AddMember("Encrypt", encrypt, a);
        if (!reversed) {
            d.AddMember("VideoChannel", channel, a);
            d.AddMember("VideoStream", text("Extra1", a), a);
        }
        return d;
    }
    static void setServiceType(Doc& d, const std::string& text) {
        d["DeviceInfo"]["VideoInputs"][3]["ServiceType"].SetString(
            text.data(), static_cast<rapidjson::SizeType>(text.size()), d.GetAllocator());
    }
    static Doc copy(const Doc& d) {
        Doc c;
        c.CopyFrom(d, c.GetAllocator());
        return c;
    }
    static bool equal(const Doc& a, const Doc& b) { return a == b; }
    static std::string writeCompact(const Doc& d) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    static std::string writeStyled(const Doc& d) {
        rapidjson::StringBuffer buffer;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 3);
        d.Accept(writer);
        return std::string(buffer.GetString(), buffer.GetSize());
    }
    static std::size_t read(const Doc& d) {
        std::size_t sum = 0;
        if (d["VideoChannel"].IsInt()) sum += d["VideoChannel"].GetInt();
        if (d["VideoStream"].IsString()) sum += std::string(d["VideoStream"].GetString()).size();
        const V& info = d["DeviceInfo"];
        sum += std::string(info["ProtocolType"].GetString()).size();
        const V& input = info["VideoInputs"][d["Channel"].GetInt()];
        if (input.HasMember("MainStreamUrl")) sum += std::strlen(input["MainStreamUrl"].GetString());
        sum += std::strlen(info["Address"].GetString()) + std::strlen(info["UserName"].GetString()) +
               std::strlen(info["Password"].GetString());
        sum += info["Port"].GetUint() + info["HttpPort"].GetUint();
        const V& encrypt = d["Encrypt"];
        sum += std::string(encrypt["Level"].GetString()).size() +
               std::string(encrypt["Algorithm"].GetString()).size() +
               std::string(encrypt["Exchange"].GetString()).size() +
               std::string(encrypt["Type"].GetString()).size() +
               std::string(encrypt["PSK"].GetString()).size() + (encrypt["Unvarnished"].GetBool() ? 1 : 0);
        return sum;
    }
};

template <class L>
void Build(benchmark::State& state) {
    for (auto _ : state) {
        typename L::Doc d = L::build(3, false);
        benchmark::DoNotOptimize(d);
    }
}

template <class L>
void Copy(benchmark::State& state) {
    const typename L::Doc d = L::build(3, false);
    for (auto _ : state) {
        typename L::Doc c = L::copy(d);
        benchmark::DoNotOptimize(c);
    }
}

template <class L>
void CompareEqual(benchmark::State& state) {
    const typename L::Doc a = L::build(3, false);
    const typename L::Doc b = L::build(3, true);
    if (!L::equal(a, b)) state.SkipWithError("descriptions differ");
    for (auto _ : state) benchmark::DoNotOptimize(L::equal(a, b));
}

// Compares wanted with each stored description in turn until one is equal; it must be the
// last one.
template <class L>
void findLast(benchmark::State& state, const std::vector<typename L::Doc>& stored,
              const typename L::Doc& wanted) {
    for (auto _ : state) {
        int found = -1;
        for (int i = 0; i < kStored && found < 0; ++i) {
            if (L::equal(stored[i], wanted)) found = i;
        }
        if (found != kStored - 1) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}

// The wanted description is the last one stored, built in the other member order; every
// other one differs from it in its channel only.
template <class L>
void FindAmong1000(benchmark::State& state) {
    std::vector<typename L::Doc> stored;
    stored.reserve(kStored);
    for (int i = 0; i < kStored; ++i) stored.push_back(L::build(i, false));
    findLast<L>(state, stored, L::build(kStored - 1, true));
}

// The same on one channel: every stored description differs from the wanted one only in
// the last video input's service type. A walk in key order, depth first, and one that
// checks each level before it descends, last container first, both meet that member
// after about three quarters of the description.
template <class L>
void FindAmong1000Deep(benchmark::State& state) {
    std::vector<typename L::Doc> stored;
    stored.reserve(kStored);
    for (int i = 0; i < kStored; ++i) {
        stored.push_back(L::build(3, false));
        L::setServiceType(stored.back(), "Video" + std::to_string(i));
    }
    typename L::Doc wanted = L::build(3, true);
    L::setServiceType(wanted, "Video" + std::to_string(kStored - 1));
    findLast<L>(state, stored, wanted);
}

template <class L>
void ReadMembers(benchmark::State& state) {
    const typename L::Doc d = L::build(3, false);
    for (auto _ : state) benchmark::DoNotOptimize(L::read(d));
}

template <class L>
void WriteCompact(benchmark::State& state) {
    const typename L::Doc d = L::build(3, false);
    for (auto _ : state) {
        std::string text = L::writeCompact(d);
        benchmark::DoNotOptimize(text);
    }
}

template <class L>
void WriteStyled(benchmark::State& state) {
    const typename L::Doc d = L::build(3, false);
    for (auto _ : state) {
        std::string text = L::writeStyled(d);
        benchmark::DoNotOptimize(text);
    }
}

const char* const kOperations[] = {
    "Build",       "Copy",         "CompareEqual", "FindAmong1000", "FindAmong1000Deep",
    "ReadMembers", "WriteCompact", "WriteStyled"};

// One operation of one library.
template <class L>
void registerOne(const char* operation, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark((std::string(L::name) + "/" + operation).c_str(), run);
}

// Each operation for the three libraries in turn, so that no library runs all of its
// cases before another starts: a fresh process and heap, or a change of machine load
// during the run, then weighs on every library alike.
template <class... L>
void registerAll() {
    (registerOne<L>(kOperations[0], Build<L>), ...);
    (registerOne<L>(kOperations[1], Copy<L>), ...);
    (registerOne<L>(kOperations[2], CompareEqual<L>), ...);
    (registerOne<L>(kOperations[3], FindAmong1000<L>), ...);
    (registerOne<L>(kOperations[4], FindAmong1000Deep<L>), ...);
    (registerOne<L>(kOperations[5], ReadMembers<L>), ...);
    (registerOne<L>(kOperations[6], WriteCompact<L>), ...);
    (registerOne<L>(kOperations[7], WriteStyled<L>), ...);
}

// Builds and drops a few thousand descriptions with each library before the first case,
// so that the first one measured does not also pay for growing a fresh heap.
template <class... L>
void warmUp() {
    for (int i = 0; i < 2000; ++i) (benchmark::DoNotOptimize(L::build(i, false)), ...);
}

// Prints the usual console output, then the peers' times over ours.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions the median stands for the benchmark.
            if (run.aggregate_name.empty() || run.aggregate_name == "median")
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-15s %22s %22s\n", "operation", "nlohmann / ours", "RapidJSON / ours");
        for (const char* op : kOperations) {
            std::printf("%-15s %21.2fx %21.2fx\n", op, ratio(Nlohmann::name, op), ratio(Rapid::name, op));
        }
    }

private:
    double ratio(const char* peer, const char* op) {
        const double ours = m_times[std::string(Ours::name) + "/" + op];
        const double theirs = m_times[std::string(peer) + "/" + op];
        return ours > 0 ? theirs / ours : 0.0;
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    registerAll<Ours, Nlohmann, Rapid>();
    benchmark::Initialize(&argc, argv);
    warmUp<Ours, Nlohmann, Rapid>();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
