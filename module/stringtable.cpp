// stringtable.cpp - the string table of the non-Windows builds.
//
// The texts are kept as UTF-16, as in the DLL's resources, and converted on
// every call to the locale's character set with iconv, so a process sees them
// as a Windows process sees LoadStringA's result in its ANSI code page.
// Locale character sets are stateless and ASCII-compatible (glibc accepts no
// other), so converting one character at a time is exact, and stopping
// before a character that does not fit never leaves half a character behind.
#include "stringtable.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "resource.h"

namespace {

struct StringEntry {
    uint32_t id;
    const char16_t *text;
};

constexpr StringEntry STRING_TABLE[] = {
    {IDS_EFF_NAME, u"" FOURPEEL_TEXT_EFF_NAME},
    {IDS_EFF_CATEGORY, u"" FOURPEEL_TEXT_EFF_CATEGORY},
    {IDS_EFF_DESCRIPTION, u"" FOURPEEL_TEXT_EFF_DESCRIPTION},
};

const char16_t *findString(uint32_t id)
{
    for (const StringEntry &e : STRING_TABLE)
        if (e.id == id)
            return e.text;
    return nullptr;
}

// Next code point of a UTF-16 string; advances past it. A lone surrogate
// is passed on as it is, and the converter then rejects it.
char32_t nextCodePoint(const char16_t *&p)
{
    const char32_t hi = *p++;
    if (hi >= 0xD800 && hi < 0xDC00 && *p >= 0xDC00 && *p < 0xE000)
        return 0x10000 + ((hi - 0xD800) << 10) + (*p++ - 0xDC00);
    return hi;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char *UTF32_NATIVE = "UTF-32BE";
#else
constexpr const char *UTF32_NATIVE = "UTF-32LE";
#endif

// Encodes one code point in the locale's character set; returns its length,
// or 0 when the character set has no such character.
size_t encode(iconv_t cd, char32_t cp, char (&out)[16])
{
    if (cd == reinterpret_cast<iconv_t>(-1)) // no converter: plain ASCII only
    {
        if (cp >= 0x80)
            return 0;
        out[0] = static_cast<char>(cp);
        return 1;
    }
    char *in = reinterpret_cast<char *>(&cp);
    size_t inLeft = sizeof cp;
    char *o = out;
    size_t outLeft = sizeof out;
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return 0;
    return sizeof out - outLeft;
}

} // namespace

extern "C" int32_t fourpeelLoadString(uint32_t id, char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    int32_t written = 0;
    if (const char16_t *p = findString(id)) {
        iconv_t cd = iconv_open(nl_langinfo(CODESET), UTF32_NATIVE);
        while (*p != 0) {
            char bytes[16];
            size_t n = encode(cd, nextCodePoint(p), bytes);
            if (n == 0) {
                bytes[0] = '?';
                n = 1;
            }
            if (n > static_cast<size_t>(size - 1 - written))
                break;
            std::memcpy(buffer + written, bytes, n);
            written += static_cast<int32_t>(n);
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    buffer[written] = 0;
    return written;
}
