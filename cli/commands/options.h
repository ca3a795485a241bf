// options.h - command-line parsing: options and their values, checked
// strictly, so that a mistyped argument is a usage error rather than a guess.
#ifndef FOURPEEL_CLI_COMMANDS_OPTIONS_H
#define FOURPEEL_CLI_COMMANDS_OPTIONS_H

#include <cstdint>
#include <utility>
#include <map>
#include <string>
#include <vector>

namespace cli {

// One entry of a command's option table: parsing and --help both read it,
// so the help lists exactly what the parser accepts.
struct OptionRow {
    std::string name;      // long name without dashes
    char letter = 0;       // short form, or 0
    bool takesValue = false;
    std::string valueName; // what --help shows after the name ("N", "SECONDS")
    std::string help;      // the help text; '\n' starts a new line
    // The values it takes, when they are words from a list: checked while
    // the command line is read, so that a bad one is reported where it is.
    std::vector<std::string> choices = {};
};

// The options every command takes (--help).
const std::vector<OptionRow> &sharedOptions();
// Options some commands take, each worded for what it changes.
OptionRow quietOption();
OptionRow jobsOption(const std::string &help);
OptionRow topDownOption();

// A frame rate as ffmpeg prints it: "25 fps", "29.97 fps", "12.50 fps".
std::string fpsText(double fps);

// The words of a choice list as a sentence: "a, b or c".
std::string choiceList(const std::vector<std::string> &choices);

// The words before the command that are options (`fourpeel -y join ...`):
// how many, given the option tables of every command (a value option's value
// included). Stops at the first word that is not an option.
size_t leadingOptionWords(const std::vector<std::string> &words, const std::vector<OptionRow> &rows);

// The table rows of a help text: "  -x, --name VALUE   text", the text
// aligned and continued on lines of its own.
std::string optionHelp(const std::vector<OptionRow> &options);

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values; // options given, by long name ("" for flags)

    bool has(const std::string &name) const { return values.count(name) != 0; }
    std::string value(const std::string &name, const std::string &fallback = "") const;
};

// Parses args (after the command word). Accepts --name VALUE, --name=VALUE,
// -x VALUE, -xVALUE and clusters of short options (-yq, -yqj4); "--" ends
// the options and a lone "-" is a name. A value is taken as given even when
// it starts with '-', so "-p -0.25" works. A flag may be given twice; a
// value only once. An unknown option is reported with what was probably
// meant (ffmpeg's -i, -r, -crf, ..., a long name given with one dash or cut
// short). `usage` is the command's synopsis, for the hints. --help is added
// here.
Arguments parseArguments(const std::string &command, const std::vector<std::string> &args,
                         std::vector<OptionRow> rows, const std::string &usage = "");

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

} // namespace cli

#endif
