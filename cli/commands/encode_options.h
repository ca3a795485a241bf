// encode_options.h - the options that choose how a video output is encoded
// (codec, quality, speed, pixel format), shared by render and join.
#ifndef FOURPEEL_CLI_COMMANDS_ENCODE_OPTIONS_H
#define FOURPEEL_CLI_COMMANDS_ENCODE_OPTIONS_H

#include <vector>

#include "commands/options.h"
#include "media/encoder_settings.h"

namespace cli {

// The option table rows of the encoding options, shared by render and join.
std::vector<OptionRow> encodeOptionRows();
// Whether any encoding option was given (they apply only to video files).
bool hasEncodeOptions(const Arguments &args);
// Reads the options; values are checked here (usage errors name the option).
EncodeOptions encodeOptions(const Arguments &args);

} // namespace cli

#endif
