// clip_filters.h - the ffmpeg filters that turn a probed clip's frames into
// the pictures a player shows (steady size, upright, progressive, SDR when
// asked), fitted to an output's frame and brought to its colours.
#ifndef FOURPEEL_CLI_MEDIA_CLIP_FILTERS_H
#define FOURPEEL_CLI_MEDIA_CLIP_FILTERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "media/probe.h"

namespace cli {

// The filters that bring every decoded frame to the probed size, whatever
// size the stream switches to (see steadySizeFilter), then turn them into
// upright, progressive frames (orientation and deinterlacing), joined with
// ','. Decoders of clips give ffmpeg "-reinit_filter 0" (steadyInput()), so
// that a change of size reaches these filters instead of rebuilding the
// graph (which would restart the trims and rates after them).
std::string steadySizeFilter(const ClipInfo &clip);
std::vector<std::string> steadyInput();
// Makes an HDR clip's frames SDR BT.709 (limited range) for an SDR output:
// linear light, BT.709 primaries, Hable's curve, then BT.709's transfer.
// Does nothing to an SDR clip.
void toneMapToSdr(ClipInfo &clip);
std::string uprightFilters(const ClipInfo &clip, bool deinterlace);

// Scales (and pads with black or crops) a picture shown as `from` into a
// frame of width x height with sample aspect `sar`, as `fit` says; ends
// with setsar, so it is never empty.
std::string fitFilters(const ClipInfo &from, int32_t width, int32_t height, Rational sar, Fit fit);

// rgb24 from the clip's frames with its own matrix and range.
std::string toRgbFilter(const Colour &from);
// From any format (rgb24, or YUV in `from`'s colours) to `pixFmt` in the
// colours of `to`.
std::string toOutputFilter(const std::string &pixFmt, bool fromRgb, const Colour &from, const Colour &to);

} // namespace cli

#endif
