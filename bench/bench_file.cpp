// Directory search over 10,000 files beside std::filesystem::directory_iterator with
// one status per entry, and a sequential write and read of 256 MiB through CLfsFile
// beside fwrite/fread with the same 16 KiB stdio buffer and the same 64 KiB pieces.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "infra/infra3/File.h"
#include "infra/infra3/FileFind.h"

using General::Infra::CFileFind;
using General::Infra::CLfsFile;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
// 268,435,456 bytes, which is 4,096 pieces of 65,536. It has to stay a multiple of kPiece, or the
// loops would run past it and the byte counts would no longer match.
constexpr size_t kTotal = size_t(256) << 20;
constexpr size_t kPiece = size_t(64) << 10;
constexpr size_t kStdioBuffer = 16384;  // what the default file system gives its files

// A directory of its own for the run, removed at exit.
struct Scratch {
    fs::path root;
    Scratch() {
        // The process id keeps runs going on at the same time apart; remove_all then clears what
        // an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("sc_bench_file_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "many");
        for (int i = 0; i < kFiles; ++i) {
            std::FILE* file =
                std::fopen((root / "many" / ("entry" + std::to_string(i) + ".dat")).c_str(), "wb");
            // The files stay empty, as only the entries matter to the search. A file that could
            // not be made is passed over here and shows up later as "entries missing".
            if (file != nullptr) std::fclose(file);
        }
    }
    ~Scratch() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // since an exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string path(const char* name) const { return (root / name).string(); }
};

// Built on the first call and destroyed at normal exit, which removes the directory.
Scratch& scratch() {
    static Scratch s;
    return s;
}

// The file both read benchmarks read, written once.
std::string readFile() {
    std::string path = scratch().path("read.bin");
    std::error_code error;
    // For a missing file file_size returns the largest value of its type, which differs from
    // kTotal, so a missing file and one of the wrong size are both written anew.
    if (fs::file_size(path, error) != kTotal) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::vector<char> data(kPiece, 'r');
        // If the open failed nothing is written, and the benchmark's own open or byte count then
        // reports the error.
        for (size_t done = 0; file != nullptr && done < kTotal; done += kPiece)
            std::fwrite(data.data(), 1, kPiece, file);
        if (file != nullptr) std::fclose(file);
    }
    return path;
}

// Both write benchmarks take their data from this one buffer, so they write the same bytes and
// neither pays for filling it.
std::vector<char>& piece() {
    static std::vector<char> data(kPiece, 'x');
    return data;
}

void BM_CFileFind_search(benchmark::State& state) {
    std::string pattern = scratch().path("many") + "/*";
    for (auto _ : state) {
        CFileFind find;
        uint64_t entries = 0, bytes = 0;
        // A successful findFile already stands on the first entry, hence the do-while:
        // findNextFile is called only after that entry has been counted.
        if (find.findFile(pattern.c_str())) {
            do {
                ++entries;
                // Uses the length and kind of each entry, so the search has to deliver them, as
                // the peer has to deliver a status.
                bytes += find.getLength() + find.isDirectory();
            } while (find.findNextFile());
        }
        benchmark::DoNotOptimize(bytes);
        // Only too few entries are an error; any beyond kFiles are accepted.
        if (entries < kFiles) state.SkipWithError("entries missing");
    }
    // Makes items per second mean directory entries per second, not searches.
    state.SetItemsProcessed(state.iterations() * kFiles);
}
// Both sides of a pair need the same unit, because the ratio divides times already converted to
// it: milliseconds against nanoseconds would be off by a factor of a million.
BENCHMARK(BM_CFileFind_search)->Unit(benchmark::kMillisecond);

void BM_directory_iterator_status(benchmark::State& state) {
    fs::path directory = scratch().path("many");
    for (auto _ : state) {
        uint64_t entries = 0, kinds = 0;
        // The iterator leaves out the dot and dot-dot entries, so a full pass counts exactly the
        // files made by Scratch.
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            ++entries;
            kinds += static_cast<uint64_t>(entry.symlink_status().type());  // one lstat per entry
        }
        benchmark::DoNotOptimize(kinds);
        if (entries < kFiles) state.SkipWithError("entries missing");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_directory_iterator_status)->Unit(benchmark::kMillisecond);

void BM_CLfsFile_write(benchmark::State& state) {
    std::string path = scratch().path("ours.bin");
    for (auto _ : state) {
        // A new object in each iteration, so opening and closing are timed along with the writes,
        // as in the stdio peer.
        CLfsFile file;
        if (!file.open(path.c_str(), 0x1 | 0x1000)) state.SkipWithError("open failed");
        for (size_t done = 0; done < kTotal; done += kPiece) file.write(piece().data(), kPiece);
        file.close();
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_CLfsFile_write)->Unit(benchmark::kMillisecond);

void BM_stdio_fwrite(benchmark::State& state) {
    std::string path = scratch().path("peer.bin");
    for (auto _ : state) {
        // "wb" truncates, so each iteration writes the file from the start and it never grows
        // beyond kTotal.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) state.SkipWithError("open failed");
        // setvbuf has to come after the open and before any other operation on the stream. With a
        // null buffer the C library provides the memory itself.
        std::setvbuf(file, nullptr, _IOFBF, kStdioBuffer);
        for (size_t done = 0; done < kTotal; done += kPiece) std::fwrite(piece().data(), 1, kPiece, file);
        // Inside the timed loop because fclose flushes what is still buffered, which belongs to
        // the cost of writing.
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_stdio_fwrite)->Unit(benchmark::kMillisecond);

void BM_CLfsFile_read(benchmark::State& state) {
    std::string path = readFile();
    // Allocated once outside the loop, so only reading is timed.
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        CLfsFile file;
        if (!file.open(path.c_str(), 0)) state.SkipWithError("open failed");
        size_t total = 0;
        for (size_t done = 0; done < kTotal; done += kPiece)
            total += static_cast<size_t>(file.read(buffer.data(), kPiece));
        // Catches a read that returned less than a full piece anywhere in the file, which would
        // otherwise look like a faster run.
        if (total != kTotal) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_CLfsFile_read)->Unit(benchmark::kMillisecond);

void BM_stdio_fread(benchmark::State& state) {
    std::string path = readFile();
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) state.SkipWithError("open failed");
        std::setvbuf(file, nullptr, _IOFBF, kStdioBuffer);
        size_t total = 0;
        // With an item size of 1 fread returns bytes, so total can be compared with kTotal
        // directly.
        for (size_t done = 0; done < kTotal; done += kPiece)
            total += std::fread(buffer.data(), 1, kPiece, file);
        std::fclose(file);
        if (total != kTotal) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_stdio_fread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Creates the 10,000 files before any benchmark starts, so the setup does not fall into the
    // first one that asks for the directory.
    scratch();
    return BenchRatio::runWithRatios(argc, argv,
                                     {{"BM_CFileFind_search", "BM_directory_iterator_status"},
                                      {"BM_CLfsFile_write", "BM_stdio_fwrite"},
                                      {"BM_CLfsFile_read", "BM_stdio_fread"}});
}
