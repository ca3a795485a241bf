// text.h - text as the program shows it and hands it to its children: names
// made safe for a terminal, numbers in the forms ffmpeg reads and prints,
// extensions, sizes and lists. One of each, so that every message and every
// child's argument says a number the same way.
#ifndef FOURPEEL_CLI_BASE_TEXT_H
#define FOURPEEL_CLI_BASE_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A name or message as it may be shown on a terminal: control characters
// (and the C1 controls of UTF-8) escaped, so that it stays on one line and
// cannot change the terminal's state.
std::string printable(const std::string &text);

// A number with six decimals ("%.6f"), the form every time and length
// handed to a child takes: exact to a microsecond, never an exponent.
std::string fixedText(double value);

// A frame rate as ffmpeg prints it: "25 fps", "29.97 fps", "12.50 fps".
std::string fpsText(double fps);

// The words of a choice list as a sentence: "a, b or c".
std::string choiceList(const std::vector<std::string> &choices);

// "WIDTHxHEIGHT".
std::string sizeText(int32_t w, int32_t h);

// The extension of a file name in lower case (".png"), or "" without one.
std::string lowerExtension(const std::string &path);

} // namespace cli

#endif
