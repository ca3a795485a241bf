// options.cpp - command-line parsing and value checking.
#include "commands/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "base/errors.h"

namespace cli {

std::string Arguments::value(const std::string &name, const std::string &fallback) const
{
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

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

OptionRow jobsOption(const std::string &help) { return {"jobs", 'j', true, "N", help}; }

OptionRow topDownOption()
{
    return {"top-down", 0, false, "",
            "hand the pictures' rows to the renderer top row first,\nas a top-down host does, instead of bottom row first\n"
            "as the Windows host does: on screen the peel then\nstarts at the bottom left and the quarters follow\n"
            "anticlockwise"};
}

std::string fpsText(double fps)
{
    // ffmpeg's own rule: two decimals unless the rate is whole to 1/100.
    char buf[64];
    const long hundredths = std::lrint(fps * 100);
    if (hundredths == 0)
        std::snprintf(buf, sizeof buf, "%1.4f fps", fps);
    else if (hundredths % 100 != 0)
        std::snprintf(buf, sizeof buf, "%3.2f fps", fps);
    else if (hundredths % (100 * 1000) != 0)
        std::snprintf(buf, sizeof buf, "%1.0f fps", fps);
    else
        std::snprintf(buf, sizeof buf, "%1.0fk fps", fps / 1000);
    return buf;
}

std::string choiceList(const std::vector<std::string> &choices)
{
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0)
            text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i];
    }
    return text;
}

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
        for (bool first = true; start <= text.size(); first = false) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos)
                nl = text.size();
            if (!first || line.size() + 1 > width) {
                out += line + "\n";
                line.clear();
            }
            line.resize(width, ' ');
            line += text.substr(start, nl - start);
            start = nl + 1;
        }
        out += line + "\n";
    }
    return out;
}

namespace {

const OptionRow *findLong(const std::vector<OptionRow> &rows, const std::string &name)
{
    for (const OptionRow &r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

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
    std::string text = "unknown option " + shown;
    if (shown != word)
        text += " (in " + word + ")";
    if (word[1] != '-') {
        const std::string name = word.substr(1, word.find('=') == std::string::npos ? std::string::npos
                                                                                   : word.find('=') - 1);
        if (name == "i") {
            text.append(": inputs are named without -i: fourpeel ").append(command);
            if (!usage.empty())
                text.append(" ").append(usage.substr(0, usage.find(" [options]")));
            return text;
        }
        for (const auto &h : FFMPEG_HABITS)
            if (name == h.ffmpeg && findLong(rows, h.option))
                return text + ": here it is --" + h.option;
        std::string dashed = name;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        if (name.size() > 1 && findLong(rows, dashed))
            return text + ": long options take two dashes: --" + dashed;
        return text;
    }
    // A long name cut short, or one letter off, names one option.
    const std::string name = shown.substr(2);
    std::vector<std::string> near;
    for (const OptionRow &r : rows)
        if (r.name.rfind(name, 0) == 0 || (name.size() > 3 && r.name.size() + 1 >= name.size() &&
                                           r.name.size() <= name.size() + 1 && name.rfind(r.name, 0) == 0))
            near.push_back("--" + r.name);
    if (near.size() == 1)
        return text + " (did you mean " + near[0] + "?)";
    return text;
}

} // namespace

size_t leadingOptionWords(const std::vector<std::string> &words, const std::vector<OptionRow> &rows)
{
    size_t i = 0;
    while (i < words.size()) {
        const std::string &a = words[i];
        if (a.size() < 2 || a[0] != '-' || a == "--")
            break;
        ++i;
        if (a[1] == '-') {
            const OptionRow *r = findLong(rows, a.substr(2));
            if (r && r->takesValue && i < words.size())
                ++i;
            continue;
        }
        // A cluster: the letter that takes a value takes the rest of the word,
        // or the next word when it ends the cluster.
        for (size_t k = 1; k < a.size(); ++k) {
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

Arguments parseArguments(const std::string &command, const std::vector<std::string> &args,
                         std::vector<OptionRow> rows, const std::string &usage)
{
    rows.insert(rows.end(), sharedOptions().begin(), sharedOptions().end());

    Arguments out;
    out.command = command;
    bool optionsEnded = false;
    // Takes an option's value, checked against its choices at once, so that
    // the first problem on the line is the one reported.
    const auto take = [&](const OptionRow &o, const std::string &shown, const std::string &value, bool glued,
                          const std::string &word) {
        if (out.has(o.name))
            throw usageError("option " + shown + " is given twice");
        if (!o.choices.empty() && std::find(o.choices.begin(), o.choices.end(), value) == o.choices.end()) {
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
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a[1] == '-') {
            std::string name = a.substr(2), value;
            const size_t eq = name.find('=');
            const bool hasInline = eq != std::string::npos;
            if (hasInline) {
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
                out.values[o->name] = "";
                continue;
            }
            if (!hasInline) {
                if (i + 1 >= args.size())
                    throw usageError("option " + shown + " needs a value");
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
            if (!o)
                throw usageError(unknownOption(a, k == 1 && a.size() > 2 ? a : shown, rows, command, usage));
            if (!o->takesValue) {
                out.values[o->name] = "";
                continue;
            }
            if (k + 1 < a.size()) {
                take(*o, shown, a.substr(k + 1), true, a);
            } else {
                if (i + 1 >= args.size())
                    throw usageError("option " + shown + " needs a value");
                take(*o, shown, args[++i], false, a);
            }
            break;
        }
    }
    return out;
}

double parseNumber(const std::string &option, const std::string &text)
{
    const char *s = text.c_str();
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (text.empty() || end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw usageError(option + ": not a number: '" + text + "'");
    return v;
}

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
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw usageError(option + ": not a 32-bit hexadecimal number: '" + text + "'");
    return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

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

uint32_t parseDirection(const std::string &text, bool allowNone)
{
    if (text == "forward")
        return EFF_DIR_FORWARD;
    if (text == "reverse")
        return EFF_DIR_REVERSE;
    if (allowNone && text == "none")
        return 0;
    throw usageError(std::string("-d: must be forward") + (allowNone ? ", reverse or none" : " or reverse") +
                     ", not '" + text + "'");
}

Size parseSize(const std::string &text)
{
    const size_t x = text.find_first_of("xX");
    Size s;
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
    switch (ease) {
    case Ease::Linear:
        break;
    case Ease::In:
        return t * t * t;
    case Ease::Out: {
        const double u = 1 - t;
        return 1 - u * u * u;
    }
    case Ease::InOut: {
        if (t < 0.5)
            return 4 * t * t * t;
        const double u = -2 * t + 2;
        return 1 - u * u * u / 2;
    }
    }
    return t;
}

uint32_t parseColor(const std::string &text)
{
    static const struct {
        const char *name;
        uint32_t rgb;
    } NAMES[] = {{"black", 0x000000}, {"white", 0xFFFFFF}, {"grey", 0x808080}, {"gray", 0x808080},
                 {"red", 0xFF0000},   {"green", 0x00FF00}, {"blue", 0x0000FF}};
    for (const auto &n : NAMES)
        if (text == n.name)
            return n.rgb;
    std::string hex = text;
    if (!hex.empty() && hex[0] == '#')
        hex = hex.substr(1);
    else if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X'))
        hex = hex.substr(2);
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw usageError("--background: not a colour: '" + text +
                         "' (black, white, grey, red, green, blue, or RRGGBB as #RRGGBB)");
    return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
}

} // namespace cli
