// option_values.h - the values of options, read from their text strictly, so
// that a mistyped value is a usage error naming the option rather than a
// guess. The plan and the commands share them; the option table that says
// which option takes which is the commands' (commands/options.h).
#ifndef FOURPEEL_CLI_BASE_OPTION_VALUES_H
#define FOURPEEL_CLI_BASE_OPTION_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Value parsers; each failure is a usage error naming the option.
double parseNumber(const std::string &option, const std::string &text);
float parseProgress(const std::string &text);
int64_t parseCount(const std::string &option, const std::string &text, int64_t min, int64_t max);
uint32_t parseHex(const std::string &option, const std::string &text);
std::vector<int32_t> parseRegion(const std::string &text);
uint32_t parseDirection(const std::string &text, bool allowNone);

// --size WxH: whole pixels, 1 to 32768 each side.
struct Size {
    int32_t width = 0, height = 0;
};
Size parseSize(const std::string &text);

// --start: the corner the peel begins in, as FOURPEEL_START_* flags.
uint32_t parseStart(const std::string &text);

// --ease: how progress runs over the frames of a transition.
enum class Ease { Linear, In, Out, InOut };
Ease parseEase(const std::string &text);
// The eased t, in double: cubic in t^3, out 1 - (1 - t)^3, in-out 4t^3
// below one half and 1 - (-2t + 2)^3 / 2 from there.
double eased(Ease ease, double t);

// --background: a colour name (black, white, grey, red, green, blue) or
// hex RRGGBB (with '#' or '0x' or neither); returns 0xRRGGBB.
uint32_t parseColor(const std::string &text);
// The colour names parseColor takes.
std::vector<std::string> colorNames();

} // namespace cli

#endif
