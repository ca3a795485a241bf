// render_plan.h - what `fourpeel render` will make: the request is the
// command line's values, the plan the output's frame, rate, length and
// colours, decided from FIRST as it is shown (its size, whether it plays,
// its own rate and colours) before SECOND is read.
#ifndef FOURPEEL_CLI_PLAN_RENDER_PLAN_H
#define FOURPEEL_CLI_PLAN_RENDER_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/option_values.h"
#include "media/encoder_settings.h"
#include "media/probe.h"
#include "plan/look.h"

namespace cli {

struct RenderRequest {
    std::string first, second; // the inputs
    std::string out;           // a folder, a file, or "-" (standard output, Matroska)
    bool toStdout = false;
    bool folder = false;       // numbered PNGs
    bool video = false;        // not a folder nor a GIF
    uint32_t direction = 0;
    Look look;
    EncodeOptions encode;      // as given; resolved by the plan
    std::string rate;          // --fps as a fraction's text; "": FIRST's, or 25
    double duration = 2;       // --duration, in seconds
    int64_t frames = 0;        // --frames; 0: duration x rate
    bool deinterlace = true;
    bool quiet = false;
};

// FIRST as it is shown, at its own size (upright, EXIF applied).
struct ShownInput {
    int32_t width = 0, height = 0;
    bool isVideo = false;
    ClipInfo info; // a clip's (empty for a picture read directly)
};

struct RenderOutput {
    EncodeOptions encode;    // resolved for a video
    Size frame;              // the output's frame, into which both inputs are fitted (0 x 0: FIRST's own, until it is known)
    bool refit = false;      // FIRST is read again at `frame` (its own size was capped)
    Rational secondSar{1, 1}; // the sample aspect SECOND is fitted with
    std::string rate;        // a fraction's text
    int64_t frames = 0;
    uint32_t flags = 0;      // direction and starting corner
    Colour colour;           // the video's tags: FIRST's for a clip, BT.709 limited for pictures
    Size written;            // what the encoder writes (its pixel format may round the frame up)
    std::vector<std::string> notes;
};

// What is decided before any input is read: the encoding resolved for the
// output, and the frame --size asks for, rounded for the encoder and
// checked against its limits.
RenderOutput planRender(const RenderRequest &request);

// The rest, from FIRST as shown: its size capped at 1920 pixels on its long
// side unless --size is given, the rate and length, the colours. A GIF
// that would not fit in memory is refused here.
void planFromFirst(RenderOutput &plan, const RenderRequest &request, const ShownInput &first);

} // namespace cli

#endif
