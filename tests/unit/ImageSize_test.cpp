// Image sizes: the lookups between codes, names, aliases and pixels, their search order,
// failures that leave the outputs alone, and every row's pixels against its name.
#include "stream/ImageSize.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

using namespace General::Stream;

namespace {

// Reads a "WxH" name (decimal digits on both sides); false for any other name.
bool parseWxH(const std::string& name, int32_t* w, int32_t* h) {
    // The first x splits the name, and a missing width, a missing x or a missing height ends the
    // parse here. "D1" has no x, so it returns false and leaves *w and *h as they were.
    size_t x = name.find('x');
    if (x == 0 || x == std::string::npos || x + 1 == name.size()) return false;
    // Rejecting other characters and a second x leaves plain digits for std::stoi, which would
    // throw on text it can't convert. "1280x720" passes and gives 1280 and 720.
    if (name.find_first_not_of("0123456789x") != std::string::npos ||
        name.find('x', x + 1) != std::string::npos)
        return false;
    *w = std::stoi(name.substr(0, x));
    *h = std::stoi(name.substr(x + 1));
    return true;
}

}  // namespace

TEST(ImageSize, Lookups) {
    // Each row drives both pixel lookups, the one that gives a type and the one that gives a name.
    // A null name goes with type -1 and is not read, because the checks below then compare with
    // "unchanged".
    struct PixelCase {
        int32_t width, height;
        int32_t type;  // -1: not found
        const char* name;
    } pixelCases[] = {
        {704, 576, imageSizeD1, "D1"},
        {704, 480, imageSizeD1, "D1"},  // only in the NTSC table
        {720, 480, 191, "720x480"},
        {704, 288, imageSizeBCIF, "BCIF"},  // never row 124
        {480, 480, imageSizeSVCD, "SVCD"},  // never row 66
        {1920, 1080, imageSize1080P, "1080P"},
        {960, 1080, imageSize1080N, "1080N"},
        {960, 480, 77, "960x480"},   // before 960H's NTSC size
        {800, 600, 180, "800x600"},  // SVGA is 800 x 592
        {160, 120, -1, nullptr},
        {0, 0, -1, nullptr},
        {-704, -576, -1, nullptr},
    };
    for (const PixelCase& c : pixelCases) {
        // 999 and "unchanged" are not expected results of any row, so a failed lookup that still
        // wrote to its output shows up in the last two checks.
        ImageSizeType type = ImageSizeType(999);
        std::string name = "unchanged";
        bool found = c.type >= 0;
        EXPECT_EQ(getImageSizeType(c.width, c.height, type), found) << c.width << "x" << c.height;
        // The kind of the third argument selects the overload: an ImageSizeType above, a
        // std::string here.
        EXPECT_EQ(getImageSizeType(c.width, c.height, name), found) << c.width << "x" << c.height;
        EXPECT_EQ(type, found ? c.type : 999) << c.width << "x" << c.height;
        EXPECT_EQ(name, found ? c.name : "unchanged") << c.width << "x" << c.height;
    }

    // The expected sizes are those under PAL, whatever size the name spells. "704x480" finds D1,
    // whose PAL size is 704 x 576, and "176x120" finds QCIF at 176 x 144.
    struct NameCase {
        const char* name;
        int32_t type;  // -1: not found
        int32_t width, height;
    } nameCases[] = {
        {"480x480", imageSizeSVCD, 480, 480},  // alias of row 48 before the name of row 66
        {"704x288", imageSizeBCIF, 704, 288},  // alias of row 40 before the name of row 124
        {"704x576", imageSizeD1, 704, 576},
        {"704x480", imageSizeD1, 704, 576},
        {"QFHD", imageSize3840x2160, 3840, 2160},
        {"NATIVE", imageSize640x512, 640, 512},
        {"1_3M", imageSize1280x960, 1280, 960},
        {"3M", imageSize2048x1536, 2048, 1536},
        {"HVGAW", imageSize640x360, 640, 360},
        {"2_5M", imageSize1872x1408, 1872, 1408},
        {"5_1M", imageSize2560x1920, 2560, 1920},
        {"176x120", imageSizeQCIF, 176, 144},
        {"1920x1080", imageSize1080P, 1920, 1080},
        {"1080N", imageSize1080N, 960, 1080},
        {"3008x3000", imageSize3008x3000, 3008, 3000},
        {"d1", -1, 0, 0},
        {" D1", -1, 0, 0},
        {"D1 ", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const NameCase& c : nameCases) {
        ImageSizeType type = ImageSizeType(999);
        // -7 is no row's size, so it reveals an output written by a failed lookup.
        int32_t width = -7, height = -7;
        bool found = c.type >= 0;
        EXPECT_EQ(getImageSizeType(std::string(c.name), type), found) << c.name;
        EXPECT_EQ(type, found ? c.type : 999) << c.name;
        EXPECT_EQ(getImageSizePixels(std::string(c.name), videoStandardPal, width, height), found) << c.name;
        EXPECT_EQ(width, found ? c.width : -7) << c.name;
        EXPECT_EQ(height, found ? c.height : -7) << c.name;
    }

    // Type and standard are plain integers so that rows can hold values outside the enumerations,
    // such as type 311 or standard 3. They are cast only at the call. For D1, NTSC changes the
    // height from 576 to 480 while SECAM keeps the PAL size.
    struct TypeCase {
        int32_t type, standard;
        bool found;
        int32_t width, height;
    } typeCases[] = {
        {imageSizeD1, videoStandardPal, true, 704, 576},
        {imageSizeD1, videoStandardNtsc, true, 704, 480},
        {imageSizeD1, videoStandardSecam, true, 704, 576},
        {imageSize960H, videoStandardNtsc, true, 960, 480},
        {imageSizeQQVGA, videoStandardNtsc, true, 160, 128},
        {310, videoStandardSecam, true, 3008, 3000},
        {311, videoStandardPal, false, 0, 0},
        {-1, videoStandardPal, false, 0, 0},
        {imageSizeD1, 3, false, 0, 0},
        {imageSizeD1, -1, false, 0, 0},
    };
    for (const TypeCase& c : typeCases) {
        int32_t width = -7, height = -7;
        std::string at = std::to_string(c.type) + "/" + std::to_string(c.standard);
        EXPECT_EQ(getImageSizePixels(ImageSizeType(c.type), VideoStandard(c.standard), width, height),
                  c.found)
            << at;
        EXPECT_EQ(width, c.found ? c.width : -7) << at;
        EXPECT_EQ(height, c.found ? c.height : -7) << at;
    }
    // One string serves all three calls, in this order: the two failures must leave it alone, then
    // the success must replace it.
    std::string name = "unchanged";
    EXPECT_FALSE(getImageSizeType(ImageSizeType(311), name));
    EXPECT_FALSE(getImageSizeType(ImageSizeType(-1), name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(getImageSizeType(imageSize1080N, name));
    EXPECT_EQ(name, "1080N");
}

// Every row has a name; a "WxH" name is exactly the row's size under every standard; the
// 23 other rows have their listed sizes; a name finds its own row unless an earlier alias
// has the same text.
TEST(ImageSize, EveryRowMatchesItsName) {
    // Each entry holds width and height for PAL and SECAM, then width and height for NTSC. D1 is
    // 704 x 576 in the first pair and 704 x 480 in the second.
    const std::map<std::string, std::array<int32_t, 4>> named = {
        {"D1", {704, 576, 704, 480}},        {"HD1", {352, 576, 352, 480}},
        {"BCIF", {704, 288, 704, 240}},      {"CIF", {352, 288, 352, 240}},
        {"QCIF", {176, 144, 176, 120}},      {"VGA", {640, 480, 640, 480}},
        {"QVGA", {320, 240, 320, 240}},      {"SVCD", {480, 480, 480, 480}},
        {"QQVGA", {160, 128, 160, 128}},     {"SVGA", {800, 592, 800, 592}},
        {"XVGA", {1024, 768, 1024, 768}},    {"WXGA", {1280, 800, 1280, 800}},
        {"SXGA", {1280, 1024, 1280, 1024}},  {"WSXGA", {1600, 1024, 1600, 1024}},
        {"UXGA", {1600, 1200, 1600, 1200}},  {"WUXGA", {1920, 1200, 1920, 1200}},
        {"ND1", {240, 192, 240, 192}},       {"720P", {1280, 720, 1280, 720}},
        {"1080P", {1920, 1080, 1920, 1080}}, {"960H", {960, 576, 960, 480}},
        {"DV720P", {960, 720, 960, 720}},    {"WVGA", {800, 480, 800, 480}},
        {"1080N", {960, 1080, 960, 1080}},
    };
    // The values are the type codes that the name lookup must return in place of the row's own
    // code: "480x480" gives 7 and "704x288" gives 2.
    const std::map<std::string, int32_t> earlierAlias = {{"480x480", 7}, {"704x288", 2}};
    int others = 0;
    // This relies on the codes running from 0 to imageSizeNr - 1 without a gap. The assertion ends
    // the test at a code without a name, since the checks after it need one.
    for (int32_t t = 0; t < imageSizeNr; ++t) {
        std::string name;
        ASSERT_TRUE(getImageSizeType(ImageSizeType(t), name)) << t;
        std::array<int32_t, 4> want{};
        int32_t w = 0, h = 0;
        if (parseWxH(name, &w, &h)) {
            want = {w, h, w, h};
        } else {
            // The name must be listed before at() is called, which throws for an unknown key.
            ASSERT_EQ(named.count(name), 1u) << t << " " << name;
            want = named.at(name);
            ++others;
        }
        for (int32_t standard = 0; standard < videoStandardNr; ++standard) {
            // These hide the outer w and h, whose values have already been copied into want.
            int32_t w = 0, h = 0;
            ASSERT_TRUE(getImageSizePixels(ImageSizeType(t), VideoStandard(standard), w, h));
            // The index picks the pair to compare: 2 and 3 for NTSC, 0 and 1 for the other
            // standards.
            size_t at = standard == videoStandardNtsc ? 2 : 0;
            EXPECT_EQ(w, want[at]) << t << " " << name << " standard " << standard;
            EXPECT_EQ(h, want[at + 1]) << t << " " << name << " standard " << standard;
        }
        // This goes back from the name to the code. A name in earlierAlias must give the code
        // listed there, any other name the code the loop started from.
        ImageSizeType back = ImageSizeType(999);
        ASSERT_TRUE(getImageSizeType(name, back)) << name;
        EXPECT_EQ(back, earlierAlias.count(name) ? earlierAlias.at(name) : t) << name;
    }
    // The loop accepts only listed names, but it would not notice one that no row carries. The
    // count catches a lost or added row of this kind; it equals the number of entries in the table
    // above.
    EXPECT_EQ(others, 23);
}
