// stringtable_test.cpp - the string table of the Linux build, delivering
// texts as LoadStringA does: whole characters of the locale's character set,
// at most size - 1 bytes, then one zero byte, nothing written beyond it.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "locale_guard.h"
#include "resource.h"
#include "stringtable.h"

namespace {

struct LoadCase {
    const char *locale;
    uint32_t id;
    int32_t size;
    std::string text; // what is delivered before the zero byte
};

constexpr const char *U8 = "C.UTF-8";
const std::string NAME_UTF8 = "\xe6\x8b\x8d\xe6\x89\x93 B-\xe5\xba\x95\xe7\x89\x87"; // 15 bytes
const std::string CATEGORY_UTF8 = "\xe5\xba\x95\xe7\x89\x87";                       // 6 bytes

const LoadCase LOADS[] = {
    // The name, 3 + 3 + 1 + 1 + 1 + 3 + 3 bytes, cut at every kind of place.
    {U8, IDS_EFF_NAME, 1, ""},
    {U8, IDS_EFF_NAME, 3, ""},                     // room for 2: not even the first character
    {U8, IDS_EFF_NAME, 4, NAME_UTF8.substr(0, 3)}, // exactly the first
    {U8, IDS_EFF_NAME, 6, NAME_UTF8.substr(0, 3)}, // second character does not fit
    {U8, IDS_EFF_NAME, 7, NAME_UTF8.substr(0, 6)},
    {U8, IDS_EFF_NAME, 10, NAME_UTF8.substr(0, 9)}, // up to "-"
    {U8, IDS_EFF_NAME, 15, NAME_UTF8.substr(0, 12)},
    {U8, IDS_EFF_NAME, 16, NAME_UTF8},              // exactly fits
    {U8, IDS_EFF_NAME, 20, NAME_UTF8},              // the field's size
    {U8, IDS_EFF_CATEGORY, 6, CATEGORY_UTF8.substr(0, 3)},
    {U8, IDS_EFF_CATEGORY, 7, CATEGORY_UTF8},
    {U8, IDS_EFF_CATEGORY, 25, CATEGORY_UTF8},
    // The description is 45 bytes: 42 for 14 characters of 3 bytes, " Vb".
    {U8, IDS_EFF_DESCRIPTION, 40, "\xe5\x9b\x9b\xe7\x89\x87\xe5\x85\xa9\xe5\x80\x8b\xe4\xb8\x80"
                                  "\xe7\xb5\x84\xe5\x9c\xb0\xe8\xa2\xab\xe5\x89\x9d\xe9\x96\x8b"
                                  "\xef\xbc\x8c\xe9\x9c\xb2\xe5\x87\xba"},
    {U8, IDS_EFF_DESCRIPTION, 44, "\xe5\x9b\x9b\xe7\x89\x87\xe5\x85\xa9\xe5\x80\x8b\xe4\xb8\x80"
                                  "\xe7\xb5\x84\xe5\x9c\xb0\xe8\xa2\xab\xe5\x89\x9d\xe9\x96\x8b"
                                  "\xef\xbc\x8c\xe9\x9c\xb2\xe5\x87\xba Vb"},
    {U8, IDS_EFF_DESCRIPTION, 129, "\xe5\x9b\x9b\xe7\x89\x87\xe5\x85\xa9\xe5\x80\x8b\xe4\xb8\x80"
                                   "\xe7\xb5\x84\xe5\x9c\xb0\xe8\xa2\xab\xe5\x89\x9d\xe9\x96\x8b"
                                   "\xef\xbc\x8c\xe9\x9c\xb2\xe5\x87\xba Vb\xe3\x80\x82"},
    // ASCII: a '?' per missing character, cut like any other byte.
    {"C", IDS_EFF_NAME, 20, "?? B-??"},
    {"C", IDS_EFF_NAME, 4, "?? "},
    {"C", IDS_EFF_DESCRIPTION, 129, "????????????? Vb?"},
    {"C", IDS_EFF_DESCRIPTION, 16, "????????????? V"},
    {"C", IDS_EFF_CATEGORY, 2, "?"},
    // Identifiers the table does not hold give an empty string.
    {U8, 100, 20, ""},
    {U8, 104, 20, ""},
    {U8, IDS_EFF_NAME + 16, 20, ""},
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.locale << " id " << c.id << " size " << c.size;
}

class LoadString : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadString, DeliversWholeCharactersAndOneZero)
{
    const LoadCase &c = GetParam();
    LocaleGuard locale(c.locale);
    ASSERT_TRUE(locale.ok()) << c.locale;
    std::array<char, 200> buffer;
    buffer.fill('\xff');
    const int32_t n = fourpeelLoadString(c.id, buffer.data(), c.size);
    EXPECT_EQ(n, static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(std::string(buffer.data(), c.text.size()), c.text);
    EXPECT_EQ(buffer[c.text.size()], '\0');
    for (size_t k = c.text.size() + 1; k < buffer.size(); ++k)
        ASSERT_EQ(buffer[k], '\xff') << "byte " << k << " written";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadString, testing::ValuesIn(LOADS));

TEST(LoadStringEdge, NoRoomWritesNothing)
{
    for (int32_t size : {0, -1}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(fourpeelLoadString(IDS_EFF_NAME, buffer, size), 0);
        EXPECT_EQ(std::string(buffer, 4), "xxxx") << "size " << size;
    }
    EXPECT_EQ(fourpeelLoadString(IDS_EFF_NAME, nullptr, 20), 0);
}

} // namespace
