// The platform layer's dynamic libraries: only absolute directories load anything, and
// the directory of the library's own code is found.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Platform.h"

using namespace General;

namespace {

// On Windows "C:lib" depends on the drive's current directory and "\lib" on the current drive, so
// neither counts as absolute. Null and empty paths must give false rather than fail.
TEST(PlatformLibrary, OnlyAbsolutePathsCountAsAbsolute) {
    struct Case {
        const char* path;
        bool absolute;
    };
#if defined(_WIN32)
    const Case cases[] = {{"C:\\lib", true}, {"c:/lib", true}, {"\\\\server\\share", true},
                          {"C:lib", false},  {"\\lib", false}, {"lib", false},
                          {".\\lib", false}, {"", false},      {nullptr, false}};
#else
    const Case cases[] = {{"/usr/lib", true}, {"/", true}, {"lib", false},  {"./lib", false},
                          {"../lib", false},  {"", false}, {nullptr, false}};
#endif
    for (const Case& c : cases) {
        // The trace names the row in a failure message, since each row is checked by the same
        // statement.
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(Platform::isAbsolutePath(c.path), c.absolute);
    }
}

TEST(PlatformLibrary, NothingLoadsFromARelativeOrMissingPlace) {
    char own[4096];
    ASSERT_GT(Platform::ownLibraryDirectory(own, sizeof own), 0u);
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, Platform::libraryFileNameFormat(), "TestComp");
    // The tests run in the binary directory, where components/ holds this library.
    EXPECT_EQ(Platform::loadLibrary("components", fileName), nullptr);
    EXPECT_EQ(Platform::loadLibrary("./components", fileName), nullptr);
    // Here the directory is absolute, so these two loads must fail because of the file name alone.
    EXPECT_EQ(Platform::loadLibrary(own, "NoSuchLibrary.bin"), nullptr);
    EXPECT_EQ(Platform::loadLibrary(own, ""), nullptr);
    EXPECT_EQ(Platform::loadLibrary(nullptr, fileName), nullptr);
    EXPECT_EQ(Platform::findLibrarySymbol(nullptr, "createTestCompObject"), nullptr);
}

TEST(PlatformLibrary, OwnDirectoryIsAbsoluteAndNeedsRoomForIt) {
    char own[4096];
    size_t length = Platform::ownLibraryDirectory(own, sizeof own);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(own), length);
    EXPECT_TRUE(Platform::isAbsolutePath(own));
    char last = own[length - 1];
    // A root such as "/" or "C:\" has at most 3 characters and keeps its separator; a longer
    // directory must not end in one.
    EXPECT_TRUE(length <= 3 || (last != '/' && last != '\\')) << own;
    char small[4096];
    // The returned length leaves out the terminator, so a buffer of exactly that many bytes is one
    // too small and gives 0; one byte more is enough.
    EXPECT_EQ(Platform::ownLibraryDirectory(small, length), 0u) << "no room for the terminator";
    EXPECT_EQ(Platform::ownLibraryDirectory(small, length + 1), length);
    EXPECT_EQ(Platform::ownLibraryDirectory(nullptr, 0), 0u);
}

}  // namespace
