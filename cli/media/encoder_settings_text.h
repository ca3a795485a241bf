// encoder_settings_text.h - the options x264 or x265 wrote into a stream as
// text, found in its bytes and turned back into options that encoder takes,
// so that the splice's re-encoded frames are made as the rest were. The text
// comes from any file: nothing of it reaches the encoder unread.
#ifndef FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_TEXT_H
#define FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_TEXT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace cli {

// The encoder's own record of its options ("x264 - core ... options:
// cabac=1 ref=3 ..." or "x265 (build ...) ... options: ..."), found in a
// packet's or a header's bytes; empty when there is none.
std::string encoderRecord(const uint8_t *data, size_t size);

// The record's options by name ("ref" -> "3"; a bare flag -> "").
std::map<std::string, std::string> recordOptions(const std::string &record);

// The options as -x264-params / -x265-params take them, with open GOPs off
// (and for x265 the parameter sets in every part); false, with `why`, when
// they cannot be repeated (interlaced, intra refresh, an unknown rate
// control).
bool x264Params(const std::map<std::string, std::string> &options, std::string &params, std::string &why);
bool x265Params(const std::map<std::string, std::string> &options, std::string &params, std::string &why);

} // namespace cli

#endif
