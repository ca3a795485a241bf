// options.h - command-line parsing: options and their values, checked
// strictly, so that a mistyped argument is a usage error rather than a guess.
#ifndef FOURPEEL_CLI_COMMANDS_OPTIONS_H
#define FOURPEEL_CLI_COMMANDS_OPTIONS_H

#include <cstdint>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "base/option_values.h"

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
    // Words the completion offers for the value of an option whose value
    // the command reads itself (aliases or a free form beside the words, as
    // --codec's hevc or --background's #RRGGBB), from the list that reading
    // uses; with choices, the choices are offered.
    std::vector<std::string> offered = {};
};

// The options every command takes (--help).
const std::vector<OptionRow> &sharedOptions();
// Options some commands take, each worded for what it changes.
OptionRow quietOption();
// --json: the result as one JSON object on standard output, for the
// commands that write; --progress bar|json.
OptionRow jsonOption();
OptionRow progressOption();
OptionRow jobsOption(const std::string &help);
OptionRow topDownOption();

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

} // namespace cli

#endif
