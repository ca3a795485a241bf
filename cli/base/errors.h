// errors.h - what the parts of the command-line program pass between them:
// a picture in file order, and the two kinds of error the program reports.
#ifndef FOURPEEL_CLI_BASE_ERRORS_H
#define FOURPEEL_CLI_BASE_ERRORS_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A picture as files hold it: rows top to bottom, red-green-blue, no padding.
// The layout a host hands the renderer is made from this in render_jobs.cpp.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> rgb; // width * height * 3 bytes

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
    size_t bytes() const { return rgb.size(); }
    unsigned char *pixel(int32_t x, int32_t y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const unsigned char *pixel(int32_t x, int32_t y) const
    {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

// A name or message as it may be shown on a terminal: control characters
// (and the C1 controls of UTF-8) escaped, so that it stays on one line and
// cannot change the terminal's state.
inline std::string printable(const std::string &text)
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

// Exit statuses: 2 when the command line is wrong, 1 when the work failed.
inline constexpr int STATUS_FAILURE = 1;
inline constexpr int STATUS_USAGE = 2;

// Every error the program reports is one line; the message names the file or
// the argument it is about. main() prints "fourpeel: " + what().
struct Error : std::runtime_error {
    int status;
    Error(int s, const std::string &message) : std::runtime_error(message), status(s) {}
};

inline Error usageError(const std::string &message) { return Error(STATUS_USAGE, message); }
inline Error failure(const std::string &message) { return Error(STATUS_FAILURE, message); }
inline Error fileError(const std::string &file, const std::string &problem)
{
    return Error(STATUS_FAILURE, file + ": " + problem);
}

} // namespace cli

#endif
