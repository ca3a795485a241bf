// exif_test.cpp - the EXIF orientation reader on JPEG headers built here:
// both byte orders, every tag value, and damaged or hostile blocks, which
// must give 0 without reading outside the buffer (the buffers are exactly
// as long as the bytes, so AddressSanitizer builds catch any overrun).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/exif.h"

namespace {

struct Tiff {
    bool big = true;
    std::string bytes;
    void u16(unsigned v)
    {
        const char hi = static_cast<char>((v >> 8) & 0xFF), lo = static_cast<char>(v & 0xFF);
        bytes.push_back(big ? hi : lo);
        bytes.push_back(big ? lo : hi);
    }
    void u32(uint32_t v)
    {
        u16(big ? v >> 16 : v & 0xFFFF);
        u16(big ? v & 0xFFFF : v >> 16);
    }
};

// IFD0 at offset `ifd` with `entries` entries, the orientation last with
// `type`, `count` and `value`.
std::string tiff(bool big, unsigned value, unsigned type = 3, uint32_t count = 1, uint32_t ifd = 8,
                 unsigned entries = 2)
{
    Tiff t;
    t.big = big;
    t.bytes = big ? "MM" : "II";
    t.u16(42);
    t.u32(ifd);
    while (t.bytes.size() < ifd)
        t.bytes.push_back(0);
    t.u16(entries);
    for (unsigned i = 0; i + 1 < entries; ++i) {
        t.u16(0x011A), t.u16(5), t.u32(1), t.u32(0);
    }
    t.u16(0x0112), t.u16(type), t.u32(count), t.u16(value), t.u16(0);
    t.u32(0);
    return t.bytes;
}

std::string segment(unsigned char marker, const std::string &body)
{
    std::string s = {'\xFF', static_cast<char>(marker)};
    s.push_back(static_cast<char>(((body.size() + 2) >> 8) & 0xFF));
    s.push_back(static_cast<char>((body.size() + 2) & 0xFF));
    s.append(body);
    return s;
}

std::string exifBody(const std::string &t)
{
    std::string b("Exif\0\0", 6);
    b.append(t);
    return b;
}

std::string jpeg(const std::string &segments)
{
    std::string j = "\xFF\xD8";
    j.append(segments);
    j.append(segment(0xDA, std::string(8, '\0')));
    j.append("\xFF\xD9");
    return j;
}

int orientation(const std::string &bytes)
{
    // A copy exactly as long as the bytes: nothing past it is readable.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    return cli::jpegOrientation(exact.data(), exact.size());
}

struct Case {
    const char *name;
    std::string bytes;
    int expected;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Orientation : public ::testing::TestWithParam<Case> {};

TEST_P(Orientation, ReadOrRefused) { EXPECT_EQ(orientation(GetParam().bytes), GetParam().expected); }

std::vector<Case> cases()
{
    std::vector<Case> c;
    // Every value in both byte orders, after a JFIF segment as encoders write.
    const std::string jfif = segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    for (int v = 1; v <= 8; ++v) {
        c.push_back({"big", jpeg(jfif + segment(0xE1, exifBody(tiff(true, v)))), v});
        c.push_back({"little", jpeg(segment(0xE1, exifBody(tiff(false, v))) + jfif), v});
    }
    const std::string good = segment(0xE1, exifBody(tiff(true, 6)));
    c.push_back({"fillBytesBeforeMarker", "\xFF\xD8\xFF\xFF" + good.substr(1), 6});
    c.push_back({"valueOutOfRange", jpeg(segment(0xE1, exifBody(tiff(true, 9)))), 0});
    c.push_back({"valueZero", jpeg(segment(0xE1, exifBody(tiff(true, 0)))), 0});
    c.push_back({"wrongType", jpeg(segment(0xE1, exifBody(tiff(true, 6, 4)))), 0});
    c.push_back({"wrongCount", jpeg(segment(0xE1, exifBody(tiff(true, 6, 3, 2)))), 0});
    c.push_back({"ifdPastTheEnd", jpeg(segment(0xE1, exifBody(tiff(true, 6, 3, 1, 8).substr(0, 4) + "\x7F\xFF\xFF\xF0"))), 0});
    c.push_back({"ifdInsideHeader", jpeg(segment(0xE1, exifBody(tiff(true, 6).substr(0, 4) + std::string("\0\0\0\4", 4)))), 0});
    c.push_back({"entryCountTooLarge", jpeg(segment(0xE1, exifBody(tiff(true, 6, 3, 1, 8, 2).substr(0, 8) + "\xFF\xFF"))), 0});
    c.push_back({"tiffCutShort", jpeg(segment(0xE1, exifBody(tiff(true, 6).substr(0, 20)))), 0});
    c.push_back({"badByteOrder", jpeg(segment(0xE1, exifBody("XX" + tiff(true, 6).substr(2)))), 0});
    c.push_back({"notExif", jpeg(segment(0xE1, "http://ns.adobe.com/xap/1.0/\0" + tiff(true, 6))), 0});
    c.push_back({"exifAfterScan", "\xFF\xD8" + segment(0xDA, "") + good, 0});
    c.push_back({"segmentLongerThanFile", std::string("\xFF\xD8\xFF\xE1\xFF\xF0" "Exif\0\0", 12), 0});
    c.push_back({"segmentLengthBelowTwo", std::string("\xFF\xD8\xFF\xE1\x00\x01", 6), 0});
    c.push_back({"noMarker", std::string("\xFF\xD8\x00\x00\x00\x00", 6), 0});
    c.push_back({"notAJpeg", "\x89PNG\r\n\x1A\n" + good, 0});
    c.push_back({"empty", "", 0});
    c.push_back({"startOfImageOnly", "\xFF\xD8", 0});
    // Many empty segments before the EXIF block: the search gives up.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += segment(0xFE, "");
    c.push_back({"tooManySegments", jpeg(many + good), 0});
    for (size_t cut = 0; cut < good.size() + 2; cut += 3)
        c.push_back({"truncated", ("\xFF\xD8" + good).substr(0, cut), 0});
    return c;
}

INSTANTIATE_TEST_SUITE_P(Table, Orientation, ::testing::ValuesIn(cases()), [](const auto &info) {
    return std::string(info.param.name) + "_" + std::to_string(info.index);
});

// What each value means on screen: the filter that turns a stored picture
// upright, and whether its sides swap.
TEST(OrientationMeaning, FiltersAndSides)
{
    const struct {
        int tag;
        const char *filter;
        bool swaps;
    } table[] = {{0, "", false},
                 {1, "", false},
                 {2, "hflip", false},
                 {3, "hflip,vflip", false},
                 {4, "vflip", false},
                 {5, "transpose=cclock_flip", true},
                 {6, "transpose=clock", true},
                 {7, "transpose=clock_flip", true},
                 {8, "transpose=cclock", true},
                 {9, "", false}};
    for (const auto &row : table) {
        const cli::Orientation o = cli::exifOrientation(row.tag);
        EXPECT_EQ(o.filter, row.filter) << row.tag;
        EXPECT_EQ(o.swapsSides, row.swaps) << row.tag;
    }
}

} // namespace
