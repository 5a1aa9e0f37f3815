// Writes the writers fuzzer's seed corpus: byte strings from a fixed generator, each
// opening with an object or an array so that the seeds start from nested values with
// comments. Usage: seeds_writers DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    uint32_t x = 2027;
    for (int index = 0; index < 24; ++index) {
        std::vector<uint8_t> bytes;
        // 9: an object of up to five members; 8: an array of up to seven elements.
        bytes.push_back(index % 2 == 0 ? 9 : 8);
        bytes.push_back(static_cast<uint8_t>(3 + index % 4));
        const size_t size = 64 + 48 * static_cast<size_t>(index);
        while (bytes.size() < size) {
            x = x * 1103515245u + 12345u;
            bytes.push_back(static_cast<uint8_t>(x >> 16));
        }
        const std::string path = dir + "/seed-" + std::to_string(index);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 1;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return 0;
}
