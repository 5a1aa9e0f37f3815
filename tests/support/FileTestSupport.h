// Helpers of the file tests: a temporary directory removed with everything in it, and
// a recording file system that serves real files through the default file system
// while it notes every call it receives (name and, for fopen, the mode).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "infra/infra3/FileSystem.h"

namespace TestSupport {

// A fresh directory under the system's temporary directory, named so that runs in
// other builds at the same time never meet; gone with the object.
class TempDirectory {
public:
    TempDirectory() {
        // Shared by every object in the process, so two directories made within one clock tick
        // still get different names.
        static std::atomic<int> counter{0};
        std::filesystem::path base = std::filesystem::temp_directory_path();
        // Null outside a running test, for instance in a static initializer; the name then uses
        // "test".
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("sc_file_") + (test != nullptr ? test->name() : "test") + "_" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
                           std::to_string(counter++);
        // Parameterized tests have names such as "Reads/0". Left alone, the slash would make a
        // nested directory, and the destructor would remove only its inner part.
        for (char& c : name)
            if (c == '/') c = '_';
        m_path = base / name;
        // A path that does not exist is no error here. Both calls throw on a real failure, so a
        // test never starts without its directory.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDirectory() {
        // The overload with an error code does not throw, which a destructor must not do. If
        // something cannot be deleted, the directory simply stays behind.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would hold the same path, and the first of the two to die would delete the directory
    // under the other.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // The directory with '/' separators (both platforms accept them), no trailing one.
    std::string path() const { return m_path.generic_string(); }
    // Plain string joining: name may hold subdirectories ("a/b"), which are not created here.
    std::string operator/(const std::string& name) const { return path() + "/" + name; }

private:
    std::filesystem::path m_path;
};

// Binary mode keeps "\n" as one byte on Windows too, so sizes and offsets match text. The stream
// closes on return, so the next reader sees the whole content.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each override notes its name first and then passes the call to whatever real() picks, so failed
// calls are listed too. The mutex covers the list only: set the public fields while no other
// thread is making calls.
class RecordingFileSystem : public General::Infra::IFileSystem {
public:
    // Returns a copy, so a test can walk it while other threads go on adding calls.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Matches the whole entry: after an fopen in mode "rb", "fopen:rb" counts 1 and "fopen" counts
    // 0. The lock is taken inside calls(); holding it here as well would deadlock.
    int count(const std::string& call) {
        int n = 0;
        for (const std::string& c : calls()) n += c == call;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // Attributes a search entry reports instead of its own, when not 0xFFFF: every
    // entry, or only the one named forcedName when that is set.
    uint16_t forcedAttributes = 0xFFFF;
    std::string forcedName;
    // false: nothing reaches the real file system; every call fails after it is noted.
    bool forward = true;

    std::FILE* fopen(const char* name, const char* mode) override {
        note(std::string("fopen:") + mode);
        return real()->fopen(name, mode);
    }
    // The comma operator runs note() first and returns the value of the second call; the one-line
    // overrides below work the same way.
    int fclose(std::FILE* file) override { return note("fclose"), real()->fclose(file); }
    size_t fread(void* buffer, size_t size, size_t count, std::FILE* file) override {
        return note("fread"), real()->fread(buffer, size, count, file);
    }
    size_t fwrite(const void* buffer, size_t size, size_t count, std::FILE* file) override {
        return note("fwrite"), real()->fwrite(buffer, size, count, file);
    }
    int fflush(std::FILE* file) override { return note("fflush"), real()->fflush(file); }
    int fseek(std::FILE* file, int32_t offset, int origin) override {
        return note("fseek"), real()->fseek(file, offset, origin);
    }
    int32_t ftell(std::FILE* file) override { return note("ftell"), real()->ftell(file); }
    char* fgets(char* buffer, int size, std::FILE* file) override {
        return note("fgets"), real()->fgets(buffer, size, file);
    }
    int fputs(const char* text, std::FILE* file) override { return note("fputs"), real()->fputs(text, file); }
    int rename(const char* oldPath, const char* newPath) override {
        return note("rename"), real()->rename(oldPath, newPath);
    }
    int remove(const char* path) override { return note("remove"), real()->remove(path); }
    int findfirst(const char* pattern, General::Infra::FileInfo* info) override {
        note("findfirst");
        int handle = real()->findfirst(pattern, info);
        // On -1 there is no entry to alter, so info is left as the call left it.
        if (handle != -1) force(info);
        return handle;
    }
    int findnext(int handle, General::Infra::FileInfo* info) override {
        note("findnext");
        int result = real()->findnext(handle, info);
        if (result != -1) force(info);
        return result;
    }
    int findclose(int handle) override { return note("findclose"), real()->findclose(handle); }
    int mkdir(const char* path) override { return note("mkdir"), real()->mkdir(path); }
    int rmdir(const char* path) override { return note("rmdir"), real()->rmdir(path); }
    int statfs(const char* path, uint64_t* a, uint64_t* b, uint64_t* c) override {
        return note("statfs"), real()->statfs(path, a, b, c);
    }
    int access(const char* path, int mode) override { return note("access"), real()->access(path, mode); }
    int stat(const char* path, General::Infra::FileInfo* info) override {
        return note("stat"), real()->stat(path, info);
    }
    int fseek64(std::FILE* file, int64_t offset, int origin) override {
        return note("fseek64"), real()->fseek64(file, offset, origin);
    }
    int64_t ftell64(std::FILE* file) override { return note("ftell64"), real()->ftell64(file); }

private:
    // Fails every call of the real file system.
    class Refusing : public General::Infra::IFileSystem {
    public:
        // Failure results follow the C library: null pointers, zero items, otherwise -1. Output
        // parameters are not written, so a caller must check the result before reading them.
        std::FILE* fopen(const char*, const char*) override { return nullptr; }
        int fclose(std::FILE*) override { return -1; }
        size_t fread(void*, size_t, size_t, std::FILE*) override { return 0; }
        size_t fwrite(const void*, size_t, size_t, std::FILE*) override { return 0; }
        int fflush(std::FILE*) override { return -1; }
        int fseek(std::FILE*, int32_t, int) override { return -1; }
        int32_t ftell(std::FILE*) override { return -1; }
        char* fgets(char*, int, std::FILE*) override { return nullptr; }
        int fputs(const char*, std::FILE*) override { return -1; }
        int rename(const char*, const char*) override { return -1; }
        int remove(const char*) override { return -1; }
        int findfirst(const char*, General::Infra::FileInfo*) override { return -1; }
        int findnext(int, General::Infra::FileInfo*) override { return -1; }
        int findclose(int) override { return -1; }
        int mkdir(const char*) override { return -1; }
        int rmdir(const char*) override { return -1; }
        int statfs(const char*, uint64_t*, uint64_t*, uint64_t*) override { return -1; }
        int access(const char*, int) override { return -1; }
        int stat(const char*, General::Infra::FileInfo*) override { return -1; }
    };
    // Chosen anew at every call. Close files and searches opened with forward true before setting
    // it to false, because the refusing fclose and findclose would leave them open.
    General::Infra::IFileSystem* real() {
        static Refusing refusing;
        return forward ? General::Infra::FileDefaultOpt::instance() : &refusing;
    }
    // With forcedName "a.txt", only the entry of exactly that name is changed; with an empty name,
    // every entry is. Since 0xFFFF means off, that value cannot itself be forced.
    void force(General::Infra::FileInfo* info) {
        if (forcedAttributes != 0xFFFF && (forcedName.empty() || forcedName == info->name))
            info->attributes = forcedAttributes;
    }
    // The lock is released before the real call starts, so slow file operations do not hold each
    // other up. The list therefore shows the order in which calls began, not ended.
    void note(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;  // guarded by m_mutex
};

// Hooks a file system for a prefix while it lives.
class ScopedHook {
public:
    // fs is not owned and must outlive this object: declare the file system first and the hook
    // after it. The prefix is copied because the destructor needs it again.
    ScopedHook(const std::string& prefix, General::Infra::IFileSystem* fs) : m_prefix(prefix) {
        General::Infra::hookFileSystem(m_prefix.c_str(), fs);
    }
    // No earlier file system for the prefix was saved, so none is put back.
    ~ScopedHook() { General::Infra::hookFileSystem(m_prefix.c_str(), nullptr); }
    // A copy would end the hook when it died, while the original still relied on it.
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    std::string m_prefix;
};

}  // namespace TestSupport
