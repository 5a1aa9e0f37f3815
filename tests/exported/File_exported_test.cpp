// Files as a host reaches them: through the shared library's exports, with a file
// system of the host's own hooked for a prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "infra/infra3/File.h"
#include "infra/infra3/FileFind.h"
#include "infra/infra3/FileSystem.h"

using namespace General::Infra;

namespace {

// Counts the opens it serves and hands the rest to the default file system.
class CountingOpens : public IFileSystem {
public:
    // Goes up once per fopen call, before the call is forwarded, so a failed open counts too; no
    // other operation changes it.
    int opens = 0;
    // Borrowed, not owned: nothing here deletes it.
    IFileSystem* real = FileDefaultOpt::instance();
    std::FILE* fopen(const char* name, const char* mode) override { return ++opens, real->fopen(name, mode); }
    // Streams and search handles come from the real file system unchanged, so each operation on
    // them has to go back to that same object.
    int fclose(std::FILE* f) override { return real->fclose(f); }
    size_t fread(void* b, size_t s, size_t c, std::FILE* f) override { return real->fread(b, s, c, f); }
    size_t fwrite(const void* b, size_t s, size_t c, std::FILE* f) override {
        return real->fwrite(b, s, c, f);
    }
    int fflush(std::FILE* f) override { return real->fflush(f); }
    int fseek(std::FILE* f, int32_t o, int w) override { return real->fseek(f, o, w); }
    int32_t ftell(std::FILE* f) override { return real->ftell(f); }
    char* fgets(char* b, int s, std::FILE* f) override { return real->fgets(b, s, f); }
    int fputs(const char* t, std::FILE* f) override { return real->fputs(t, f); }
    int rename(const char* a, const char* b) override { return real->rename(a, b); }
    int remove(const char* p) override { return real->remove(p); }
    int findfirst(const char* p, FileInfo* i) override { return real->findfirst(p, i); }
    int findnext(int h, FileInfo* i) override { return real->findnext(h, i); }
    int findclose(int h) override { return real->findclose(h); }
    int mkdir(const char* p) override { return real->mkdir(p); }
    int rmdir(const char* p) override { return real->rmdir(p); }
    int statfs(const char* p, uint64_t* a, uint64_t* b, uint64_t* c) override {
        return real->statfs(p, a, b, c);
    }
    int access(const char* p, int m) override { return real->access(p, m); }
    int stat(const char* p, FileInfo* i) override { return real->stat(p, i); }
};

}  // namespace

TEST(Exported, HostWritesFindsAndRemovesFilesThroughItsOwnFileSystem) {
    // A name of its own, so runs of the suite in other builds at the same time never meet.
    std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    // generic_string gives forward slashes on Windows too, so the hooked prefix and the found
    // paths can be compared as plain strings.
    std::string root =
        (std::filesystem::temp_directory_path() / ("sc_exported_files_" + unique)).generic_string();
    std::filesystem::remove_all(root);
    // Made before the hook is set, so the counting object takes no part in it.
    ASSERT_TRUE(CFile::makeDirectories((root + "/nested/").c_str()));
    CountingOpens counting;
    std::string hooked = root + "/nested/";
    hookFileSystem(hooked.c_str(), &counting);
    {
        CFile out;
        ASSERT_TRUE(out.open((hooked + "a.txt").c_str(), CFile::modeWrite | CFile::modeCreate));
        EXPECT_EQ(out.puts("hello\n"), 6);
    }
    CLfsFile in;
    unsigned char* text = in.load((hooked + "a.txt").c_str());
    ASSERT_NE(text, nullptr);
    // Exactly the 6 bytes that puts reported are compared, so no terminating zero is relied on;
    // the string copies them while the file is still open.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 6), "hello\n");
    in.close();
    // One open for the writer and one for load: 1 + 1 = 2. A smaller count would mean a call went
    // past the hooked prefix.
    EXPECT_EQ(counting.opens, 2);
    // From here the prefix no longer leads to the local object, so the searches below run without
    // it.
    hookFileSystem(hooked.c_str(), nullptr);

    CFileFind find;
    ASSERT_TRUE(find.findFile((hooked + "*.txt").c_str()));
    EXPECT_EQ(std::string(find.getFilePath().c_str()), hooked + "a.txt");
    // Five letters and the newline make 6 bytes on disk, so the newline was not widened to two
    // characters.
    EXPECT_EQ(find.getLength(), 6u);
    find.close();
    CFileSearch search;  // the same search without virtual members
    ASSERT_TRUE(search.findFile((hooked + "a.*").c_str()));
    EXPECT_EQ(std::string(search.getFilePath().c_str()), hooked + "a.txt");
    // The directory holds a single match, so the first step past it must fail.
    EXPECT_FALSE(search.findNextFile());
    // Closed before the tree is removed, since on Windows an open search handle can keep its
    // directory from being deleted.
    search.close();
    EXPECT_TRUE(CFile::removeTree(root.c_str(), true));
    EXPECT_FALSE(std::filesystem::exists(root));
}
