// Component framework costs: a registry lookup and a find-or-create/release with 1, 100
// and 10,000 classes (or live shared objects), beside a std::map under a std::mutex; and
// a TComPtr copy beside a std::shared_ptr copy.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "component/ComPtr.h"
#include "component/ComponentFactory.h"
#include "component/ObjectTable.h"
#include "json/value.h"

using namespace General::Component;

namespace {

// destroy deletes the object itself, so every Thing has to come from new and must not live on the
// stack or as a member.
class Thing : public IUnknown {
public:
    Thing() = default;
    explicit Thing(const Json::Value& key) : m_key(key) {}
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("Bench", 1, 0, 0, "1", "");
    }
    // The object table compares shared objects by this key, as it does for CRealStreamHelper.
    const Json::Value& getKey() const { return m_key; }

private:
    Json::Value m_key;
};

class Factory : public IFactoryUnknown {
public:
    explicit Factory(std::string classId) : m_classId(std::move(classId)) {}
    // The pointer refers to m_classId, so it is good only while the factory lives.
    const char* getClassID() override { return m_classId.c_str(); }

private:
    std::string m_classId;
};

// classIdText(100, 50) gives "Bench100.Class50". The population size is part of the text, so the
// ids of different runs never coincide.
std::string classIdText(int64_t n, int i) {
    return "Bench" + std::to_string(n) + ".Class" + std::to_string(i);
}

// N factories under one interface id; the looked-up one sits in the middle.
struct Registered {
    // Each size gets an interface id of its own, such as "BenchIface100", so that a lookup among
    // 100 classes does not also find the 10,000 of another run under the same id.
    explicit Registered(int64_t n) : iid("BenchIface" + std::to_string(n)) {
        for (int i = 0; i < n; ++i) {
            factories.emplace_back(new Factory(classIdText(n, i)));
            // The factory and the iid text both belong to this object, which registered() never
            // frees, so both pointers stay valid until the process ends.
            Detail::CComponentHelper::registerFactory(factories.back().get(), iid.c_str());
        }
        // For n = 100 this is class 50 and for n = 1 class 0, the only one, so the target is
        // always registered.
        target = classIdText(n, static_cast<int>(n / 2));
    }
    std::string iid, target;
    std::vector<std::unique_ptr<Factory> > factories;  // registered for the whole run
};

// The library may call a benchmark function several times while it settles the iteration count, so
// each population is built once and reused. It is never deleted, which keeps registered factories
// from being destroyed at exit. The map has no lock, as the benchmarks using it run on one thread.
Registered& registered(int64_t n) {
    static std::map<int64_t, Registered*> all;
    // A new n inserts a null pointer, and the reference lets the line below fill that same slot.
    Registered*& r = all[n];
    if (!r) r = new Registered(n);
    return *r;
}

void BM_RegistryLookup(benchmark::State& state) {
    Registered& r = registered(state.range(0));
    const ClassID classId(r.target.c_str());
    for (auto _ : state) {
        IClient* client = nullptr;
        benchmark::DoNotOptimize(
            Detail::CComponentHelper::getComponentFactory(r.iid.c_str(), classId, s_localServerInfo, client));
    }
}

// The peer of BM_RegistryLookup: the same target among n entries, found by interface and then by
// class.
void BM_StdMapMutexLookup(benchmark::State& state) {
    const int64_t n = state.range(0);
    std::mutex mutex;
    std::map<std::string, std::map<std::string, void*> > map;
    // The address of the map serves only as a non-null value to store.
    for (int i = 0; i < n; ++i) map["BenchIface"][classIdText(n, i)] = &map;
    const std::string target = classIdText(n, static_cast<int>(n / 2));
    const char* iid = "BenchIface";
    for (auto _ : state) {
        // Taken in each iteration, so the cost of an uncontended lock and unlock is part of the
        // time.
        std::lock_guard<std::mutex> lock(mutex);
        auto byIface = map.find(iid);
        // Neither find is checked against end(), since the setup above inserted both keys. Both
        // maps are keyed by std::string, so each lookup also builds two temporary strings from the
        // C strings.
        benchmark::DoNotOptimize(byIface->second.find(target.c_str())->second);
    }
}

// Channel alone makes the keys distinct: the address repeats every 250, so keyOf(0) and keyOf(250)
// differ only in Channel.
Json::Value keyOf(int i) {
    Json::Value key;
    key["Address"] = "10.0.0." + std::to_string(i % 250);
    key["Channel"] = i;
    key["Port"] = 554;
    return key;
}

// N live shared objects with distinct keys; each iteration finds one of them (a hit
// adds a reference) and releases it.
template <int Tag>
class TableThing : public Thing {
public:
    using Thing::Thing;
};

// Tag makes a separate class, and so a separate instantiation of findOrCreateSingleton, for each
// population size.
template <int Tag>
void findOrCreateRelease(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<TableThing<Tag>*> live;
    // These references are held through the timed loop, so the release in it never drops the last
    // one and each iteration stays a hit.
    for (int i = 0; i < n; ++i) live.push_back(Detail::findOrCreateSingleton<TableThing<Tag> >(keyOf(i)));
    const Json::Value key = keyOf(n / 2);
    for (auto _ : state) Detail::findOrCreateSingleton<TableThing<Tag> >(key)->release();
    // Gives back the setup's references, so a repeated call of this benchmark starts from the same
    // state.
    for (auto* object : live) object->release();
}
void BM_FindOrCreateRelease(benchmark::State& state) {
    // A template argument must be a constant, so the run-time size is mapped to a Tag here; 10,000
    // takes the default branch with Tag 0.
    switch (state.range(0)) {
        case 1:
            findOrCreateRelease<1>(state);
            break;
        case 100:
            findOrCreateRelease<100>(state);
            break;
        default:
            findOrCreateRelease<0>(state);
            break;
    }
}

// A key that is not live: each iteration creates the object and destroys it again.
void BM_CreateReleaseNewKey(benchmark::State& state) {
    // No other benchmark uses Tag -1, so nothing holds this key and every release drops the last
    // reference.
    const Json::Value key = keyOf(7);
    for (auto _ : state) Detail::findOrCreateSingleton<TableThing<-1> >(key)->release();
}

void BM_TComPtrCopy(benchmark::State& state) {
    // ptr keeps its reference for the whole run, so the loop measures only taking and dropping one
    // more, never a destruction.
    TComPtr<IUnknown> ptr(Detail::prepareCreatedObject(new Thing), nullptr);
    for (auto _ : state) {
        TComPtr<IUnknown> copy(ptr);
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_SharedPtrCopy(benchmark::State& state) {
    auto ptr = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(ptr);
        benchmark::DoNotOptimize(copy.get());
    }
}

}  // namespace

// Each Arg is appended to the benchmark's name, as in "BM_RegistryLookup/100", and main's pairs
// rely on that form.
BENCHMARK(BM_RegistryLookup)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_StdMapMutexLookup)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_FindOrCreateRelease)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_CreateReleaseNewKey);
BENCHMARK(BM_TComPtrCopy);
BENCHMARK(BM_SharedPtrCopy);

int main(int argc, char** argv) {
    // The names must match the reported ones exactly: a pair with a side that did not run, for
    // example because of a filter, is left out of the table without a message. The find-or-create
    // benchmarks have no peer and appear only in the console report.
    return BenchRatio::runWithRatios(argc, argv,
                                     {{"BM_RegistryLookup/1", "BM_StdMapMutexLookup/1"},
                                      {"BM_RegistryLookup/100", "BM_StdMapMutexLookup/100"},
                                      {"BM_RegistryLookup/10000", "BM_StdMapMutexLookup/10000"},
                                      {"BM_TComPtrCopy", "BM_SharedPtrCopy"}});
}
