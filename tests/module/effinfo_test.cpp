// effinfo_test.cpp - kuDLLGetEffInfo as a Linux caller of libfourpeel.so sees
// it: the record's layout, with untouched gaps, and the texts in the
// character set of the caller's locale.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <cstdint>
#include <cstring>
#include <string>

#include "fourpeel.h"
#include "locale_guard.h"

namespace {

constexpr size_t RECORD_BYTES = 300;
using Record = std::array<unsigned char, RECORD_BYTES>;

struct LocaleCase {
    const char *locale;
    std::string category, effectName, description;
};

// UTF-8: every text fits its field (15 of at most 19 bytes for the name).
const LocaleCase UTF8 = {
    "C.UTF-8",
    "\xe5\xba\x95\xe7\x89\x87",
    "\xe6\x8b\x8d\xe6\x89\x93 B-\xe5\xba\x95\xe7\x89\x87",
    "\xe5\x9b\x9b\xe7\x89\x87\xe5\x85\xa9\xe5\x80\x8b\xe4\xb8\x80\xe7\xb5\x84\xe5\x9c\xb0"
    "\xe8\xa2\xab\xe5\x89\x9d\xe9\x96\x8b\xef\xbc\x8c\xe9\x9c\xb2\xe5\x87\xba Vb\xe3\x80\x82",
};
// ASCII: one '?' for every character it lacks.
const LocaleCase ASCII = {"C", "??", "?? B-??", "????????????? Vb?"};

const LocaleCase LOCALES[] = {UTF8, ASCII};

void put32(Record &r, size_t offset, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        r[offset + k] = static_cast<unsigned char>(v >> (8 * k));
}

// What one call leaves in a 0xFF-filled record.
Record expectedRecord(const LocaleCase &c)
{
    Record r;
    r.fill(0xFF);
    std::memcpy(r.data() + 0, c.category.c_str(), c.category.size() + 1);
    std::memcpy(r.data() + 45, c.effectName.c_str(), c.effectName.size() + 1);
    std::memcpy(r.data() + 65, c.description.c_str(), c.description.size() + 1);
    const std::pair<size_t, uint32_t> values[] = {
        {196, 0}, {200, 0xC0000}, {204, 0x40000}, {208, 0x80000}, {212, 0},
        {216, 0}, {220, 0},       {248, 0},       {264, 40},
    };
    for (auto [offset, value] : values)
        put32(r, offset, value);
    return r;
}

int32_t getInfo(Record &r)
{
    return kuDLLGetEffInfo(reinterpret_cast<EffInfo *>(r.data()));
}

void PrintTo(const LocaleCase &c, std::ostream *os)
{
    *os << c.locale;
}

class EffInfoLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(EffInfoLocale, FillsExactlyTheWrittenBytes)
{
    LocaleGuard locale(GetParam().locale);
    ASSERT_TRUE(locale.ok()) << GetParam().locale;
    Record r;
    r.fill(0xFF);
    EXPECT_EQ(getInfo(r), 1);
    const Record want = expectedRecord(GetParam());
    for (size_t k = 0; k < RECORD_BYTES; ++k)
        EXPECT_EQ(r[k], want[k]) << "byte " << k;
}

TEST_P(EffInfoLocale, SecondCallChangesNothing)
{
    LocaleGuard locale(GetParam().locale);
    ASSERT_TRUE(locale.ok());
    Record once, twice;
    once.fill(0xFF);
    twice.fill(0xFF);
    getInfo(once);
    getInfo(twice);
    EXPECT_EQ(getInfo(twice), 1);
    EXPECT_EQ(once, twice);
}

TEST_P(EffInfoLocale, RestoresFieldsTheHostChanged)
{
    LocaleGuard locale(GetParam().locale);
    ASSERT_TRUE(locale.ok());
    Record r = expectedRecord(GetParam());
    const Record want = r;
    // Every byte the module writes, texts with their terminators and the
    // nine values, scribbled over.
    const LocaleCase &c = GetParam();
    const std::pair<size_t, size_t> written[] = {
        {0, c.category.size() + 1}, {45, c.effectName.size() + 1},
        {65, c.description.size() + 1}, {196, 28}, {248, 4}, {264, 4},
    };
    for (auto [offset, size] : written)
        std::memset(r.data() + offset, 0x5A, size);
    EXPECT_EQ(getInfo(r), 1);
    EXPECT_EQ(r, want);
}

INSTANTIATE_TEST_SUITE_P(Locales, EffInfoLocale, testing::ValuesIn(LOCALES),
                         [](const testing::TestParamInfo<LocaleCase> &info) {
                             return info.index == 0 ? std::string("Utf8") : std::string("Ascii");
                         });

TEST(EffInfo, NullRecordReturnsOne)
{
    EXPECT_EQ(kuDLLGetEffInfo(nullptr), 1);
}

// The locale is the caller's: the same process sees the texts change when it
// switches, with nothing cached from an earlier call.
TEST(EffInfo, FollowsTheCallersLocale)
{
    Record utf8, ascii;
    utf8.fill(0xFF);
    ascii.fill(0xFF);
    {
        LocaleGuard locale("C.UTF-8");
        ASSERT_TRUE(locale.ok());
        getInfo(utf8);
    }
    {
        LocaleGuard locale("C");
        getInfo(ascii);
    }
    EXPECT_EQ(utf8, expectedRecord(UTF8));
    EXPECT_EQ(ascii, expectedRecord(ASCII));
}

} // namespace
