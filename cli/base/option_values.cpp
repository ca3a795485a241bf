// option_values.cpp - the values options take, read strictly: a number, a
// count, a size, a colour, a corner, an easing.
#include "base/option_values.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "base/errors.h"

namespace cli {

double parseNumber(const std::string &option, const std::string &text)
{
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    // end must have moved and must stand at the terminator, so "" and "12px" both fail. strtod
    // accepts "inf" and "nan" without an error, hence the isfinite test; ERANGE catches magnitudes
    // a double cannot hold, such as 1e999.
    if (text.empty() || end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw usageError(option + ": not a number: '" + text + "'");
    return v;
}

// Checks the form only: a finite value below 0 or above 1 is returned as it is. A number too large
// for a float, such as 1e39, becomes infinite and is refused by isfinite.
float parseProgress(const std::string &text)
{
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(s, &end);
    if (text.empty() || end == s || *end != '\0' || !std::isfinite(v))
        throw usageError("progress (-p): not a number: '" + text + "'");
    return v;
}

// Both bounds are inclusive. Base 10 is fixed, so "010" is ten and "0x10" stops at the x and is
// refused. A number too large for long long is reported as not a whole number, since there is no
// value left to compare with the range.
int64_t parseCount(const std::string &option, const std::string &text, int64_t min, int64_t max)
{
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (text.empty() || end == s || *end != '\0' || errno == ERANGE)
        throw usageError(option + ": not a whole number: '" + text + "'");
    if (v < min || v > max)
        throw usageError(option + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return v;
}

uint32_t parseHex(const std::string &option, const std::string &text)
{
    std::string digits = text;
    // The prefix goes only when something follows it; a bare "0x" keeps its x and fails the digit
    // test.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Eight digits are exactly 32 bits, so strtoul cannot overflow below. Leading zeros count
    // towards the eight, and a sign or space, which strtoul would accept, is refused here.
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw usageError(option + ": not a 32-bit hexadecimal number: '" + text + "'");
    return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

// Splits at each comma and keeps empty parts, so "1,,3,4" and a trailing comma are refused instead
// of being skipped. Negative numbers pass in all four places; this function does not judge whether
// the region makes sense.
std::vector<int32_t> parseRegion(const std::string &text)
{
    std::vector<int32_t> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const char *s = part.c_str();
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(s, &end, 10);
        // long may be 64 bits wide, so the 32-bit range is tested before the cast, which would
        // otherwise change the value.
        if (part.empty() || end == s || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
            throw usageError("--region: expected X,Y,W,H in whole pixels, got '" + text + "'");
        parts.push_back(static_cast<int32_t>(v));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() != 4)
        throw usageError("--region: expected X,Y,W,H in whole pixels, got '" + text + "'");
    return parts;
}

// Returns 0 for "none", and only where the caller allows it; the error text lists "none" under the
// same condition.
uint32_t parseDirection(const std::string &text, bool allowNone)
{
    if (text == "forward")
        return FOURPEEL_DIR_FORWARD;
    if (text == "reverse")
        return FOURPEEL_DIR_REVERSE;
    if (allowNone && text == "none")
        return 0;
    throw usageError(std::string("-d: must be forward") + (allowNone ? ", reverse or none" : " or reverse") +
                     ", not '" + text + "'");
}

Size parseSize(const std::string &text)
{
    const size_t x = text.find_first_of("xX");
    Size s;
    // The x must be the first non-digit and only digits may follow, which rules out signs, spaces
    // and a second x. At most five digits a side keep atoi within int; "1280x720" has x at 4 and
    // three digits after it. Larger five-digit values such as 99999 fall to the range test below.
    if (x != std::string::npos && x > 0 && x + 1 < text.size() &&
        text.find_first_not_of("0123456789") == x && text.find_first_not_of("0123456789", x + 1) == std::string::npos &&
        x <= 5 && text.size() - x - 1 <= 5) {
        s.width = std::atoi(text.substr(0, x).c_str());
        s.height = std::atoi(text.substr(x + 1).c_str());
        if (s.width >= 1 && s.height >= 1 && s.width <= 32768 && s.height <= 32768)
            return s;
    }
    throw usageError("--size: expected WIDTHxHEIGHT in whole pixels (1 to 32768), e.g. 1280x720, not '" + text + "'");
}

uint32_t parseStart(const std::string &text)
{
    if (text == "top-left")
        return FOURPEEL_START_TOP_LEFT;
    if (text == "top-right")
        return FOURPEEL_START_TOP_RIGHT;
    if (text == "bottom-left")
        return FOURPEEL_START_BOTTOM_LEFT;
    if (text == "bottom-right")
        return FOURPEEL_START_BOTTOM_RIGHT;
    throw usageError("--start: must be top-left, top-right, bottom-left or bottom-right, not '" + text + "'");
}

Ease parseEase(const std::string &text)
{
    if (text == "linear")
        return Ease::Linear;
    if (text == "in")
        return Ease::In;
    if (text == "out")
        return Ease::Out;
    if (text == "in-out")
        return Ease::InOut;
    throw usageError("--ease: must be linear, in, out or in-out, not '" + text + "'");
}

double eased(Ease ease, double t)
{
    // t is not clamped. Each curve takes 0 to 0 and 1 to 1, so a transition keeps its end points
    // whichever easing is chosen.
    switch (ease) {
    case Ease::Linear:
        break;
    case Ease::In:
        return t * t * t;
    case Ease::Out: {
        const double u = 1 - t;
        return 1 - u * u * u;
    }
    // The halves meet at t = 0.5: the first tends to 4 * 0.125 = 0.5, and the second has u = 1 and
    // gives 1 - 1/2. At t = 0.75, u is 0.5 and the result 0.9375.
    case Ease::InOut: {
        if (t < 0.5)
            return 4 * t * t * t;
        const double u = -2 * t + 2;
        return 1 - u * u * u / 2;
    }
    }
    return t;
}

namespace {

// Shared by colorNames and parseColor, so a name added here is both listed and accepted. Matching
// is exact, in lower case.
const struct {
    const char *name;
    uint32_t rgb;
} COLOR_NAMES[] = {{"black", 0x000000}, {"white", 0xFFFFFF}, {"grey", 0x808080}, {"gray", 0x808080},
                   {"red", 0xFF0000},   {"green", 0x00FF00}, {"blue", 0x0000FF}};

} // namespace

std::vector<std::string> colorNames()
{
    std::vector<std::string> names;
    for (const auto &n : COLOR_NAMES)
        names.push_back(n.name);
    return names;
}

uint32_t parseColor(const std::string &text)
{
    const auto &NAMES = COLOR_NAMES;
    for (const auto &n : NAMES)
        if (text == n.name)
            return n.rgb;
    std::string hex = text;
    // Only one prefix is removed, so "#0xFF0000" still holds an x and is refused.
    if (!hex.empty() && hex[0] == '#')
        hex = hex.substr(1);
    else if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
        hex = hex.substr(2);
    // Exactly six digits are needed: the short form "#FFF" is refused, and the result stays within
    // 24 bits.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw usageError("--background: not a colour: '" + text +
                         "' (black, white, grey, red, green, blue, or RRGGBB as #RRGGBB)");
    return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

} // namespace cli
