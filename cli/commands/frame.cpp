// frame.cpp - `fourpeel frame`: one frame, as the effect module renders it.
#include "commands/command.h"
#include "base/report.h"

#include "base/errors.h"
#include "base/option_values.h"
#include "base/output_file.h"
#include "base/picture.h"
#include "base/text.h"
#include "media/exif.h"
#include "media/media_info.h"
#include "media/picture_files.h"
#include "media/video_reader.h"
#include "media/video_writer.h"
#include "run/render_jobs.h"

#include <algorithm>
#include <utility>

#include "fourpeel_view.h"

namespace cli {

namespace {

// A picture for `frame`: PNG and PPM directly, anything else as the first
// frame ffmpeg decodes from it.
// A picture mirrored in place: its columns, its rows, or both.
void mirror(Picture &p, bool columns, bool rows)
{
    // Works through a second picture, because writing into p directly would overwrite pixels still
    // to be read. With columns set and a width of 4, column 0 takes column 3 and column 1 takes
    // column 2. Mirroring twice with the same flags gives the first picture back, which cmdFrame
    // relies on.
    Picture m(p.width, p.height);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const unsigned char *src = p.pixel(columns ? p.width - 1 - x : x, rows ? p.height - 1 - y : y);
            std::copy(src, src + 3, m.pixel(x, y));
        }
    p = std::move(m);
}

// Kinds that sniffFile knows go to readPicture and need no ffmpeg. For the rest the size, rotation
// and alpha are found first, because the reader has to be told the final size and filter chain
// when it is made.
Picture loadStill(const std::string &path, uint32_t background)
{
    if (sniffFile(path) != FileKind::Other)
        return readPicture(path, background);
    const MediaInfo info = probeMedia(path);
    // A phone's JPEG is shown upright, as its EXIF orientation says (and
    // as slideshow and render show it).
    const Orientation o = exifOrientation(jpegOrientationOfFile(path));
    // The size is the one after the turn: a picture stored as 4000x3000 with a sideways
    // orientation is read as 3000x4000.
    const int32_t w = o.swapsSides ? info.height : info.width, h = o.swapsSides ? info.width : info.height;
    // The comma is part of the string, so a format filter can be appended directly; with no turn
    // the string is empty and leaves no stray comma.
    const std::string turn = o.filter.empty() ? std::string() : o.filter + ",";
    // A picture with transparency comes as RGBA, composited as it is read.
    VideoReader reader = info.hasAlpha ? VideoReader(path, w, h, turn + "format=rgba", static_cast<int64_t>(background))
                         : turn.empty() ? VideoReader(path, w, h, false, "")
                                        : VideoReader(path, w, h, turn + "format=rgb24");
    Picture pic;
    // A file can pass the probe and still yield no frame, so this is reported as an error of that
    // file.
    if (!reader.next(pic))
        throw fileError(path, "ffmpeg found no picture in it");
    return pic;
}

// Options that can be judged alone are checked first, then the pictures are loaded and the checks
// that need their size follow. After that come mirroring, conversion to the host's layout, the
// effect, and the same two conversions undone in reverse order before the result is written.
int cmdFrame(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "FIRST and SECOND");
    const std::string out = requireOutput(args);
    if (!args.has("progress"))
        throw usageError("missing -p PROGRESS");
    FrameRequest request;
    // The range test below asks for "not inside 0..1" instead of "below 0 or above 1", so a NaN
    // would be refused as well.
    request.progress = parseProgress(args.value("progress"));
    // The module reads any progress, but outside 0..1 not as the help's
    // "0 shows FIRST, 1 SECOND" would suggest: taken only when asked for.
    if (!(request.progress >= 0 && request.progress <= 1) && !args.has("raw-progress"))
        throw usageError("-p: " + args.value("progress") +
                         " is outside 0 to 1 (--raw-progress hands it to the module as it is)");
    // With --flags the direction is not parsed at all, so the raw word reaches the module without
    // any bits from -d.
    request.flags = args.has("flags") ? parseHex("--flags", args.value("flags"))
                                      : parseDirection(args.value("direction", "forward"), true);
    // Stays empty without --region; the whole picture is filled in once its size is known.
    std::vector<int32_t> region;
    if (args.has("region"))
        region = parseRegion(args.value("region"));

    const bool toStdout = toStandardOutput(out, "frame");
    // Standard output has no name to take a format from, so it is PNG.
    const FileKind outKind = toStdout ? FileKind::Png : kindForName(out);
    const std::string ext = lowerExtension(out);
    // A kind other than PNG and PPM goes to ffmpeg, which needs an extension to choose a format:
    // out.jpg passes, a bare out is refused, and out.mp4 is refused with a pointer to render.
    if (!toStdout && outKind == FileKind::Other && (ext.empty() || isVideoExtension(ext)))
        throw usageError(out + ": frame writes one picture (.png, .ppm, or a format ffmpeg writes such as .jpg)" +
                         (isVideoExtension(ext) ? "; use render for " + ext : std::string()));

    // Done before any picture is decoded, so a refusal costs no work.
    if (!toStdout)
        checkOverwrite(out, common.overwrite, false);
    const std::string &firstPath = args.positional[0], &secondPath = args.positional[1];
    const uint32_t background = args.has("background") ? parseColor(args.value("background")) : 0;
    const uint32_t start = args.has("start") ? parseStart(args.value("start")) : FOURPEEL_START_TOP_LEFT;
    Picture first = loadStill(firstPath, background);
    Picture second = loadStill(secondPath, background);
    // The effect gets one region for both pictures, so they are not scaled to fit but must already
    // agree.
    if (second.width != first.width || second.height != first.height)
        throw failure(secondPath + ": is " + sizeText(second.width, second.height) + ", but " + firstPath + " is " +
                      sizeText(first.width, first.height) + "; frame needs pictures of one size");
    // Without --dest this stays empty and is neither mirrored nor converted.
    Picture base;
    if (args.has("dest")) {
        base = loadStill(args.value("dest"), background);
        if (base.width != first.width || base.height != first.height)
            throw failure(args.value("dest") + ": is " + sizeText(base.width, base.height) + ", but the pictures are " +
                          sizeText(first.width, first.height));
    }
    if (region.empty()) {
        region = {0, 0, first.width, first.height};
    } else {
        // Widened to 64 bits so that x + w cannot overflow: 2147483647 + 1 would wrap in 32 bits
        // and could slip past the test. A width or height of 0 is let through.
        const int64_t x = region[0], y = region[1], w = region[2], h = region[3];
        if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > first.width || y + h > first.height)
            throw usageError("--region " + args.value("region") + " lies outside the " +
                             sizeText(first.width, first.height) + " picture of " + firstPath);
    }
    // Another corner: the DLL renders the mirrored request (pictures and
    // region mirrored), and the frame is mirrored back.
    const bool columns = (start & FOURPEEL_START_TOP_RIGHT) != 0, rows = (start & FOURPEEL_START_BOTTOM_LEFT) != 0;
    // The two bits are tested separately, so a corner with both set is mirrored both ways. The
    // destination has to turn with the pictures, or its pixels outside the region would end up on
    // the wrong side.
    if (columns || rows) {
        mirror(first, columns, rows);
        mirror(second, columns, rows);
        if (args.has("dest"))
            mirror(base, columns, rows);
        // In a picture 100 wide, x 10 with width 30 becomes 100 - 10 - 30 = 60: columns 60 to 89,
        // which mirror back to 10 to 39.
        if (columns)
            region[0] = first.width - region[0] - region[2];
        // The formula holds whether rows are counted from the top or the bottom, since the
        // distance to one edge becomes the distance to the other.
        if (rows)
            region[1] = first.height - region[1] - region[3];
    }
    // Copied only now, because the mirroring above may have moved the region.
    request.regionX = region[0];
    request.regionY = region[1];
    request.regionWidth = region[2];
    request.regionHeight = region[3];

    // All three buffers and fromHost below must use the same topDown value, or the result would be
    // upside down against its inputs.
    HostPicture hostFirst, hostSecond, hostDest;
    toHost(first, common.topDown, hostFirst);
    toHost(second, common.topDown, hostSecond);
    if (args.has("dest")) {
        toHost(base, common.topDown, hostDest);
    } else {
        // Copying the first picture gives the destination the same size and layout; its bytes are
        // then cleared, so nothing of FIRST shows outside the region.
        hostDest = hostFirst;
        std::fill(hostDest.bytes.begin(), hostDest.bytes.end(), static_cast<unsigned char>(0));
    }
    // 0 means that no number was asked for. A given -j is capped, so -j 32 becomes 8.
    applyEffect(hostFirst, hostSecond, hostDest, request, args.has("jobs") ? std::min(common.jobs, 8) : 0);
    Picture result;
    // Mirroring with the same flags undoes the first mirroring, for the drawn region and for what
    // --dest left around it.
    fromHost(hostDest, common.topDown, result);
    if (columns || rows)
        mirror(result, columns, rows);

    // Leaves before an OutputFile exists, so no temporary file is made for standard output.
    if (toStdout) {
        writeStandardOutput(encodePng(result));
        summary(common, "wrote standard output (PNG, " + sizeText(result.width, result.height) + ", progress " +
                            args.value("progress") + ")");
        return 0;
    }
    // The picture is written under a temporary name. An exception while encoding or writing skips
    // commit, so OUT is not replaced by a partial picture.
    OutputFile file(out);
    if (outKind == FileKind::Png)
        file.write(encodePng(result));
    else if (outKind == FileKind::Ppm)
        file.write(encodePpm(result));
    else
        writePictureWithFfmpeg(out, file.tempPath(), result);
    file.commit();
    // One frame, and -1 where a video would give its length in seconds.
    reportOutput(out, 1, -1, result.width, result.height);
    summary(common, "wrote " + out + " (" + sizeText(result.width, result.height) + ", progress " +
                        args.value("progress") + ")");
    return 0;
}

} // namespace

const CommandEntry &frameCommand()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // the command table.
    static const CommandEntry entry = {
        "frame",
        "render one frame, exactly as the effect module renders it",
        "FIRST SECOND -p PROGRESS -o OUT [options]",
        "Renders one frame: exactly what a host gets from kuDLLApplyEffect with\n"
        "the same request. FIRST and SECOND are pictures of one size (PNG and PPM\n"
        "are read directly, other formats through ffmpeg); OUT is .png, .ppm, or\n"
        "another picture format ffmpeg writes (.jpg, .bmp, ...). A frame of two\n"
        "million pixels or more has its rows split over threads (one per million\n"
        "pixels, at most 8 and the cores there are; -j N sets the number); the\n"
        "frame is the same for every -j.\n",
        {
            {"progress", 'p', true, "P", "progress from 0 (FIRST shown) to 1 (SECOND shown)"},
            {"raw-progress", 0, false, "",
             "take a -p outside 0 to 1 as a host may hand it over,\nand write what the module draws for it: mostly one\n"
             "picture (FIRST forward, SECOND in reverse), a frame\nof the peel just outside the ends"},
            {"direction", 'd', true, "D", "forward (default), reverse, or none (no peel)",
             {"forward", "reverse", "none"}},
            {"flags", 0, true, "HEX", "the raw flags word of the request; overrides -d"},
            {"region", 0, true, "X,Y,W,H",
             "the region to render, in pixels; rows are counted as\nthe renderer counts them: from the bottom of the\n"
             "picture, or from the top with --top-down\n(default: the whole picture)"},
            {"dest", 0, true, "BASE",
             "the destination starts as this picture (default:\nall zero bytes); pixels outside the region keep it"},
            {"start", 0, true, "CORNER",
             "top-left (default), top-right, bottom-left or\nbottom-right: the frame of the mirrored request,\n"
             "mirrored back, so that the peel begins in that corner\n(from top-right and bottom-left the quarters follow\n"
             "anticlockwise); --region stays where it is on screen",
             {"top-left", "top-right", "bottom-left", "bottom-right"}},
            {"background", 0, true, "COLOR",
             "what transparent pixels of the pictures are composited\nover (default black): black, white, grey, red,\n"
             "green, blue or #RRGGBB",
             {},
             colorNames()},
            {"output", 'o', true, "OUT", "the picture to write; - writes PNG to standard output"},
            overwriteOption("OUT if it exists"),
            jobsOption("threads drawing the frame's rows (default: one per\nmillion pixels, at most 8); the frame is the same for\nevery N"),
            topDownOption(), quietOption(), jsonOption(),
        },
        "example:\n  fourpeel frame a.png b.png -p 0.375 -o half-way-through-quarter-2.png\n",
        cmdFrame,
    };
    return entry;
}

} // namespace cli
