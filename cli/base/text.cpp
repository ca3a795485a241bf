// text.cpp - the program's one formatter of each kind.
#include "base/text.h"

#include <cmath>
#include <cstdio>

namespace cli {

std::string printable(const std::string &text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else if (c1) {
            const unsigned char d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[d >> 4];
            out += HEX[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string fixedText(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return buf;
}

std::string fpsText(double fps)
{
    // ffmpeg's own rule: two decimals unless the rate is whole to 1/100.
    char buf[64];
    // The rounded value picks the form: 29.97 gives 2997 and two decimals, 23.999 gives 2400 and
    // "24 fps", 90000 gives "90k fps". Zero is tested first because it would otherwise pass as a
    // whole thousand; 0.004 reads "0.0040 fps".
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
        // Three choices read "a, b or c"; a single one stands alone.
        if (i > 0)
            text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i];
    }
    return text;
}

std::string sizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string lowerExtension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "out.d/clip" has no extension, and
    // neither has "clip.".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return "";
    std::string ext = path.substr(dot);
    // Only ASCII letters change, whatever the locale: "a.PNG" gives ".png".
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace cli
