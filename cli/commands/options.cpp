// options.cpp - command-line parsing: the words of a command line read
// against a command's option table, and the help made from that table.
#include "commands/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/errors.h"
#include "base/text.h"

namespace cli {

// A flag that was given is stored with an empty string, so it comes back as "" and not as the
// fallback; use has() to ask whether a flag is set.
std::string Arguments::value(const std::string &name, const std::string &fallback) const
{
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// parseArguments appends these rows to every table it reads.
const std::vector<OptionRow> &sharedOptions()
{
    static const std::vector<OptionRow> list = {
        {"help", 'h', false, "", "show this help"},
    };
    return list;
}

OptionRow quietOption()
{
    return {"quiet", 'q', false, "", "no progress line, summary line or notes (warnings\nand errors still print)"};
}

OptionRow jsonOption()
{
    return {"json", 0, false, "",
            "when the command ends, print one JSON object on standard\noutput: status, exit, output, bytes, frames, duration,\n"
            "seconds_spent, notes, warnings; on failure class, file\nand error (the classes: fourpeel --help)"};
}

// The list at the end is the row's choices, so parseArguments itself refuses a MODE other than bar
// or json.
OptionRow progressOption()
{
    return {"progress", 0, true, "MODE",
            "bar (default: a line, on a terminal only) or json:\nprogress as JSON lines on standard error",
            {"bar", "json"}};
}

// The row has no choices, so the parser stores N as typed without checking that it is a number.
OptionRow jobsOption(const std::string &help) { return {"jobs", 'j', true, "N", help}; }

OptionRow topDownOption()
{
    return {"top-down", 0, false, "",
            "hand the pictures' rows to the renderer top row first,\nas a top-down host does, instead of bottom row first\n"
            "as the Windows host does: on screen the peel then\nstarts at the bottom left and the quarters follow\n"
            "anticlockwise"};
}

// Works in two passes: first the heads such as "  -j, --jobs N", then each head with its help text
// cut at the line breaks and set from column 22 on.
std::string optionHelp(const std::vector<OptionRow> &options)
{
    // One column for the texts of every table, so that the sections of a
    // help line up.
    constexpr size_t width = 22;
    std::vector<std::string> heads;
    for (const OptionRow &o : options) {
        std::string head = "  ";
        head += o.letter ? std::string("-") + o.letter + ", " : "";
        head += "--" + o.name;
        if (o.takesValue)
            head += " " + o.valueName;
        heads.push_back(head);
    }
    std::string out;
    for (size_t i = 0; i < options.size(); ++i) {
        // A head too long for its column gets the text on the next line.
        std::string line = heads[i];
        const std::string &text = options[i].help;
        size_t start = 0;
        // The test is <= so that an empty help text still makes one pass and its head is printed.
        // After the last piece start is size + 1, which ends the loop.
        for (bool first = true; start <= text.size(); first = false) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos)
                nl = text.size();
            // A head of 21 characters still fits with one space after it; one of 22 is put out
            // alone. On later passes this puts out the text line finished before.
            if (!first || line.size() + 1 > width) {
                out += line + "\n";
                line.clear();
            }
            // Only ever pads: whatever was too long for the column has just been put out and
            // cleared.
            line.resize(width, ' ');
            line += text.substr(start, nl - start);
            start = nl + 1;
        }
        out += line + "\n";
    }
    return out;
}

namespace {

// The pointer leads into rows, so it holds only while that vector is not changed. The first row
// with the name wins.
const OptionRow *findLong(const std::vector<OptionRow> &rows, const std::string &name)
{
    for (const OptionRow &r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Rows without a short form carry letter 0, which must not match a zero character in a word.
const OptionRow *findShort(const std::vector<OptionRow> &rows, char letter)
{
    for (const OptionRow &r : rows)
        if (r.letter != 0 && r.letter == letter)
            return &r;
    return nullptr;
}

// What an ffmpeg user types for the options this program names otherwise.
const struct {
    const char *ffmpeg;
    const char *option;
} FFMPEG_HABITS[] = {{"r", "fps"},          {"s", "size"},         {"t", "duration"},    {"c:v", "codec"},
                     {"vcodec", "codec"},   {"c", "codec"},        {"codec:v", "codec"}, {"b:v", "bitrate"},
                     {"b", "bitrate"},      {"b:a", "audio-bitrate"}, {"ab", "audio-bitrate"},
                     {"pix_fmt", "pix-fmt"}, {"vframes", "frames"}, {"frames:v", "frames"}};

// The reason an option was not understood, with what was probably meant.
std::string unknownOption(const std::string &word, const std::string &shown, const std::vector<OptionRow> &rows,
                          const std::string &command, const std::string &usage)
{
    // word is the whole word as typed, shown the part that was not understood: for "--fsp=30" the
    // text starts "unknown option --fsp (in --fsp=30)". The caller guarantees that word starts
    // with '-' and has at least two characters.
    std::string text = "unknown option " + shown;
    if (shown != word)
        text += " (in " + word + ")";
    if (word[1] != '-') {
        // The name without its dash and without an inline value: "-b:v=2M" gives "b:v".
        const std::string name = word.substr(1, word.find('=') == std::string::npos ? std::string::npos
                                                                                   : word.find('=') - 1);
        if (name == "i") {
            text.append(": inputs are named without -i: fourpeel ").append(command);
            if (!usage.empty())
                text.append(" ").append(usage.substr(0, usage.find(" [options]")));
            return text;
        }
        // Suggested only when this command's own table has the option, so that the hint never
        // names one the parser would refuse next.
        for (const auto &h : FFMPEG_HABITS)
            if (name == h.ffmpeg && findLong(rows, h.option))
                return text + ": here it is --" + h.option;
        // A long name typed with one dash, perhaps with underscores: "-top_down" becomes
        // "top-down" and is answered with --top-down.
        std::string dashed = name;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        if (name.size() > 1 && findLong(rows, dashed))
            return text + ": long options take two dashes: --" + dashed;
        return text;
    }
    // A long name cut short, or one letter off, names one option.
    const std::string name = shown.substr(2);
    // The first test takes a name cut short ("--dur" for duration), the second a name of at least
    // four letters with one letter too many at its end ("--framess" for frames).
    std::vector<std::string> near;
    for (const OptionRow &r : rows)
        if (r.name.rfind(name, 0) == 0 || (name.size() > 3 && r.name.size() + 1 >= name.size() &&
                                           r.name.size() <= name.size() + 1 && name.rfind(r.name, 0) == 0))
            near.push_back("--" + r.name);
    // With several candidates nothing is suggested: "--f" fits both frames and fps.
    if (near.size() == 1)
        return text + " (did you mean " + near[0] + "?)";
    return text;
}

} // namespace

// Only counts and never throws: an unknown option counts as one word without a value. It has to
// step over values just as parseArguments does, or the word taken for the command would be a wrong
// one.
size_t leadingOptionWords(const std::vector<std::string> &words, const std::vector<OptionRow> &rows)
{
    size_t i = 0;
    while (i < words.size()) {
        const std::string &a = words[i];
        if (a.size() < 2 || a[0] != '-' || a == "--")
            break;
        // From here on i is the word after a, which is the value if the option takes one.
        ++i;
        if (a[1] == '-') {
            // "--name=value" is looked up whole and so is not found, which is right here: its
            // value is in the same word and no other is to be skipped.
            const OptionRow *r = findLong(rows, a.substr(2));
            if (r && r->takesValue && i < words.size())
                ++i;
            continue;
        }
        // A cluster: the letter that takes a value takes the rest of the word,
        // or the next word when it ends the cluster.
        for (size_t k = 1; k < a.size(); ++k) {
            // For "-yqj" followed by "4", y and q are flags and j ends the word, so both words are
            // counted; "-j4" is one word.
            const OptionRow *r = findShort(rows, a[k]);
            if (!r)
                break;
            if (r->takesValue) {
                if (k + 1 == a.size() && i < words.size())
                    ++i;
                break;
            }
        }
    }
    return i;
}

// One pass from left to right that throws a usageError at the first problem. Each option ends up
// in values under its long name, whichever form was typed; everything else goes to positional in
// order.
Arguments parseArguments(const std::string &command, const std::vector<std::string> &args,
                         std::vector<OptionRow> rows, const std::string &usage)
{
    // Must come before any lookup: the insertion can move the rows that findLong and findShort
    // point to. rows is a copy, so the caller's table stays as it was.
    rows.insert(rows.end(), sharedOptions().begin(), sharedOptions().end());

    Arguments out;
    out.command = command;
    bool optionsEnded = false;
    // Takes an option's value, checked against its choices at once, so that
    // the first problem on the line is the one reported.
    const auto take = [&](const OptionRow &o, const std::string &shown, const std::string &value, bool glued,
                          const std::string &word) {
        // The key is the long name, so "-j 2 --jobs 4" is caught as well as the same form given
        // twice.
        if (out.has(o.name))
            throw usageError("option " + shown + " is given twice");
        // A row without choices lets every value through; the command checks it when it reads it.
        if (!o.choices.empty() && std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end()) {
            // With render's -d, a file named "-demo.png" is read as -d with the value "emo.png";
            // the added words explain that and show how to name such a file.
            std::string text = shown + ": must be " + choiceList(o.choices) + ", not '" + value + "'";
            if (glued)
                text += " (read from " + word + "; a name that starts with '-' goes after --, or as ./" +
                        word + ")";
            throw usageError(text);
        }
        out.values[o.name] = value;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // The length test also keeps a[1] below within the word. An empty word counts as
        // positional.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        // Only the first "--" is dropped; a later one is caught by the test above and becomes a
        // positional word.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            std::string name = a.substr(2), value;
            // Split at the first '=', so the value may hold more of them: "--name=a=b" gives
            // "a=b".
            const size_t eq = name.find('=');
            // Kept apart from value because "--name=" gives an empty value and must not take the
            // next word instead.
            const bool hasInline = eq != std::string::npos;
            if (hasInline) {
                // The value has to be taken out before name is cut, as both come from the same
                // string.
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            const std::string shown = "--" + name;
            const OptionRow *o = findLong(rows, name);
            if (!o)
                throw usageError(unknownOption(a, shown, rows, command, usage));
            if (!o->takesValue) {
                if (hasInline)
                    throw usageError("option " + shown + " takes no value");
                // Giving a flag again just stores the same empty string, so it is no error.
                out.values[o->name] = "";
                continue;
            }
            if (!hasInline) {
                if (i + 1 >= args.size())
                    throw usageError("option " + shown + " needs a value");
                // Moves i on so that the loop does not read the value as a word of its own. Even
                // "--" is taken as a value here and does not end the options.
                value = args[++i];
            }
            take(*o, shown, value, false, a);
            continue;
        }
        // One letter, or a cluster of them (-yq); a letter that takes a value
        // takes the rest of the word (-j4) or the next word.
        for (size_t k = 1; k < a.size(); ++k) {
            const std::string shown = std::string("-") + a[k];
            const OptionRow *o = findShort(rows, a[k]);
            // When the first letter is already unknown the whole word is reported, as "-crf" is
            // more likely a long name than a cluster. Later in a cluster only the letter is: "-yz"
            // gives "-z (in -yz)" when y is known.
            if (!o)
                throw usageError(unknownOption(a, k == 1 && a.size() > 2 ? a : shown, rows, command, usage));
            if (!o->takesValue) {
                out.values[o->name] = "";
                continue;
            }
            // In "-yqj4" the letter j stands at k = 3 and takes the "4" after it.
            if (k + 1 < a.size()) {
                take(*o, shown, a.substr(k + 1), true, a);
            } else {
                if (i + 1 >= args.size())
                    throw usageError("option " + shown + " needs a value");
                take(*o, shown, args[++i], false, a);
            }
            // The value has used up the rest of the word, so no more letters are read from it.
            break;
        }
    }
    return out;
}

} // namespace cli
