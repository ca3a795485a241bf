// clip_filters.cpp - the ffmpeg filters that bring a probed clip's frames to
// the pictures a player shows, and to the output's size and colours.
#include "media/clip_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {

std::string steadySizeFilter(const ClipInfo &clip)
{
    // The size every frame is brought to first: a stream may switch size
    // mid-way (a phone changing cameras, clips joined without re-encoding),
    // and the filters after this one, the raw pipes included, expect the
    // probed size. Frames of that size pass unchanged; others are scaled to
    // fit it, with black bars, keeping their shape.
    // ffmpeg's pad cannot make an odd side of a subsampled format: such a
    // stream's other sizes are stretched to it instead.
    const std::string size = std::to_string(clip.codedWidth) + ":" + std::to_string(clip.codedHeight);
    if (clip.codedWidth % 2 || clip.codedHeight % 2)
        return "scale=" + size + ":flags=bicubic";
    return "scale=" + size + ":force_original_aspect_ratio=decrease:flags=bicubic,pad=" + size + ":-1:-1:eval=frame";
}

std::vector<std::string> steadyInput() { return {"-reinit_filter", "0"}; }

void toneMapToSdr(ClipInfo &clip)
{
    if (!clip.colour.hdr() || clip.toneMapped)
        return;
    clip.toneMapped = true;
    clip.colour = Colour{};
    clip.colour.tagged = true;
}

std::string uprightFilters(const ClipInfo &clip, bool deinterlace)
{
    std::string chain = clip.codedWidth > 0 && clip.codedHeight > 0 ? steadySizeFilter(clip) : std::string();
    // Fields are rows of the stored frame: deinterlace before turning it.
    if (deinterlace && clip.interlaced)
        chain += std::string(chain.empty() ? "" : ",") + std::string("bwdif=mode=send_frame:deint=all:parity=") +
                (clip.fieldOrder == "bb" || clip.fieldOrder == "bt" ? "bff" : "tff");
    if (!clip.orientFilter.empty()) {
        if (!chain.empty())
            chain += ',';
        chain += clip.orientFilter;
    }
    if (clip.toneMapped) {
        // zscale reads the frames' own tags (PQ or HLG, BT.2020).
        if (!chain.empty())
            chain += ',';
        chain += "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                 "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
    }
    return chain;
}

std::string fitFilters(const ClipInfo &from, int32_t width, int32_t height, Rational sar, Fit fit)
{
    const std::string setsar = "setsar=" + sar.text();
    if (from.width == width && from.height == height && from.sampleAspect == sar)
        return setsar;
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const double target = static_cast<double>(width) * sar.value() / height, shown = from.displayAspect();
    auto even = [](double v) { return std::max<int64_t>(2, 2 * std::llround(v / 2)); };
    if (fit == Fit::Stretch || std::fabs(shown / target - 1) < 0.002)
        return "scale=" + size + ":flags=bicubic," + setsar;
    // Shown width over shown height, in stored pixels of the target.
    const bool wider = shown > target;
    int64_t w, h;
    if ((fit == Fit::Pad) == wider) {
        w = width;
        h = std::min<int64_t>(fit == Fit::Pad ? height : INT32_MAX, even(width * sar.value() / shown));
    } else {
        h = height;
        w = std::min<int64_t>(fit == Fit::Pad ? width : INT32_MAX, even(height * shown / sar.value()));
    }
    if (fit == Fit::Crop) {
        w = std::max<int64_t>(w, width);
        h = std::max<int64_t>(h, height);
    }
    const std::string scale = "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=bicubic,setsar=1,";
    // The picture's place: half the bars, down to an even number of
    // pixels, which is where pad and crop put it in a subsampled format
    // anyway. One rule for every format, so that a picture fitted in RGB
    // (the peel's frames) sits where it sits in YUV (the frames around).
    if (fit == Fit::Pad)
        return scale + "pad=" + size + ":floor((ow-iw)/4)*2:floor((oh-ih)/4)*2:color=black," + setsar;
    return scale + "crop=" + size + ":floor((iw-ow)/4)*2:floor((ih-oh)/4)*2," + setsar;
}

std::string toRgbFilter(const Colour &from)
{
    // Full chroma interpolation, but swscale's fast rounding: exact rounding
    // costs a fifth of the decoding time of a 3840x2160 frame.
    return "scale=in_color_matrix=" + from.scaleMatrix() + ":in_range=" + from.rangeName() +
           ":flags=bicubic+full_chroma_int,format=rgb24";
}

std::string toOutputFilter(const std::string &pixFmt, bool fromRgb, const Colour &from, const Colour &to)
{
    const std::string tags = "setparams=range=" + std::string(to.fullRange ? "pc" : "tv") +
                             ":color_primaries=" + to.primaries + ":color_trc=" + to.transfer +
                             ":colorspace=" + to.matrix;
    if (fromRgb)
        return "scale=out_color_matrix=" + to.scaleMatrix() + ":out_range=" + to.rangeName() +
               ":flags=bicubic+accurate_rnd,format=" + pixFmt + "," + tags;
    if (from.scaleMatrix() == to.scaleMatrix())
        return "scale=in_range=" + from.rangeName() + ":out_range=" + to.rangeName() + ",format=" + pixFmt + "," + tags;
    // swscale converts ranges between YUV formats but not matrices: the
    // way from one matrix to another goes through RGB.
    return "scale=in_color_matrix=" + from.scaleMatrix() + ":in_range=" + from.rangeName() +
           ":flags=bicubic+accurate_rnd+full_chroma_int,format=gbrp16le,scale=out_color_matrix=" + to.scaleMatrix() +
           ":out_range=" + to.rangeName() + ":flags=bicubic+accurate_rnd,format=" + pixFmt + "," + tags;
}

} // namespace cli
