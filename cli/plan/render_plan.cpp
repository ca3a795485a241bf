// render_plan.cpp - the decisions of `fourpeel render`: the output's frame
// (FIRST's, capped, or --size), rate, length and colours.
#include "plan/render_plan.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "media/encoder_limits.h"
#include "media/video_writer.h"

namespace cli {

RenderOutput planRender(const RenderRequest &r)
{
    RenderOutput o;
    o.encode = r.encode;
    if (r.video)
        resolveEncoding(r.toStdout ? "-.mkv" : r.out, o.encode);
    if (r.look.sizeGiven) {
        o.frame = r.video ? encodableSize(r.look.size, o.encode, r.quiet) : r.look.size;
        // A frame the encoder cannot take is refused before any picture is
        // read; FIRST's own size is capped below.
        if (r.video)
            checkEncodable(o.frame.width, o.frame.height, o.encode, "--size");
    }
    return o;
}

void planFromFirst(RenderOutput &o, const RenderRequest &r, const ShownInput &first)
{
    if (!r.look.sizeGiven) {
        o.frame = {first.width, first.height};
        // FIRST's own size, no more than 1920 pixels on its long side (as
        // slideshow's default): a camera's 6000-pixel photo would give a
        // video few players can play. --size asks for more.
        const int32_t w = first.width, h = first.height;
        const double sar = first.isVideo ? first.info.sampleAspect.value() : 1.0;
        const double shownW = w * sar;
        if (std::max(shownW, static_cast<double>(h)) > 1920) {
            const double scale = 1920.0 / std::max(shownW, static_cast<double>(h));
            o.frame.width = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(shownW * scale / 2)));
            o.frame.height = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(h * scale / 2)));
            o.refit = true;
            o.notes.push_back(r.first + ": " + sizeText(w, h) + " is larger than 1920 on its long side; the output is " +
                              sizeText(o.frame.width, o.frame.height) + " (--size for more)");
        }
    }
    o.written = o.frame;
    if (r.video) {
        std::string why;
        o.written = roundedSize(o.frame, o.encode, why);
        if (!r.look.sizeGiven && !why.empty())
            o.notes.push_back(r.first + ": its size " + sizeText(o.frame.width, o.frame.height) + " padded to " +
                              sizeText(o.written.width, o.written.height) + ": " + why);
    }
    o.secondSar = first.isVideo && !r.look.sizeGiven ? first.info.sampleAspect : Rational{1, 1};
    o.rate = !r.rate.empty()                             ? r.rate
             : first.isVideo && first.info.rate.num > 0 ? first.info.rate.text()
                                                        : "25";
    if (r.rate.empty() && !r.folder && !r.video && parseFrameRate(o.rate).value() > GIF_MOST_FPS) {
        o.notes.push_back(r.first + ": " + GIF_RATE_REASON + "; the GIF is at " + fpsText(GIF_MOST_FPS) + ", not " +
                          fpsText(parseFrameRate(o.rate).value()));
        o.rate = std::to_string(GIF_MOST_FPS) + "/1";
    }
    o.frames = r.frames != 0 ? r.frames : std::max<int64_t>(1, std::llround(r.duration * parseFrameRate(o.rate).value()));
    if (!r.folder && !r.video)
        checkGifMemory(o.frame.width, o.frame.height, o.frames, r.out);
    o.flags = r.direction | r.look.start;
    // A video's colours carry over; pictures are BT.709, limited range, as
    // in slideshow, whatever their file format says.
    o.colour = first.isVideo ? first.info.colour : Colour{};
}

} // namespace cli
