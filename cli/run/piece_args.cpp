// piece_args.cpp - the filter graphs and argument vectors of a sequence's
// children.
#include "run/piece_args.h"

#include <cmath>

#include "base/text.h"
#include "media/clip_filters.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"
#include "media/probe.h"

namespace cli {

PieceFormat pieceFormat(const std::string &outputExt)
{
    // The output's own muxer, which holds every codec the output may take
    // (VP9 and AV1 in MP4, ProRes in MOV).
    if (outputExt == ".mp4" || outputExt == ".m4v")
        return {"mp4", ".mp4"};
    if (outputExt == ".mov")
        return {"mov", ".mov"};
    return {"matroska", ".mkv"};
}

int64_t samplesFor(int64_t frames, const Rational &rate)
{
    return (frames * AUDIO_RATE * rate.den * 2 + rate.num) / (rate.num * 2);
}

// A whole frame or nothing: a child that ends early has failed.
EncoderParts splitEncoder(const Timeline &t)
{
    const std::vector<std::string> all = encoderArguments(t.ext, t.encode, t.audio, t.colour, true);
    EncoderParts parts;
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        const std::string &key = all[i];
        // The tag names the codec in the output's container (hvc1 in MP4),
        // which only the last step writes.
        const bool audio = key.rfind("-c:a", 0) == 0 || key.rfind("-b:a", 0) == 0 || key.rfind("-q:a", 0) == 0 ||
                           key == "-ar" || key == "-ac";
        const bool rest = key == "-f" || key == "-movflags" || key == "-loop" || key.rfind("-tag", 0) == 0;
        append(audio ? parts.audio : rest ? parts.rest : parts.video, {key, all[i + 1]});
    }
    if (all.size() % 2)
        parts.rest.push_back(all.back());
    return parts;
}


std::string clipFramesChain(const ClipInfo &c, const Rational &rate, bool deinterlace, double seek, int64_t first,
                            int64_t end)
{
    std::string chain = uprightFilters(c, deinterlace);
    auto add = [&chain](const std::string &f) {
        if (!chain.empty())
            chain += ',';
        chain += f;
    };
    // A video that starts less than half a frame late is taken to start at
    // zero (ClipInfo::framesAt).
    const double shift = c.videoStart * rate.value() < 0.5 || c.countFromFirstFrame ? c.videoStart : 0;
    const double offset = seek - shift - c.decoderDelay;
    // After a seek the move is whole ticks (seekOnTick), and so is the
    // decoder's delay: said as such, so that no rounding of the sum can
    // take a tick off.
    const bool ticks = seek > 0 || c.decoderDelay > 0;
    if (std::fabs(offset) > 1e-7)
        add("setpts=PTS" + std::string(offset > 0 ? "+" : "-") +
            (ticks ? "round(" + fixedText(std::fabs(offset)) + "/TB)" : fixedText(std::fabs(offset)) + "/TB"));
    // The end rounded up: a last frame shorter than half a frame (see
    // probeClip) keeps its slot instead of being replaced by a copy of
    // the one before it.
    add("fps=" + rate.text() + ":start_time=0:eof_action=pass");
    add("tpad=stop=-1:stop_mode=clone");
    add("trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(end));
    add("setpts=PTS-STARTPTS");
    return chain;
}

// Item i's sound over samples [from, from + count) of its own time, in
// one format; silence for a picture or a clip without sound.
std::string soundLeg(const Timeline &t, size_t i, int input, int64_t from, int64_t count, const std::string &label)
{
    const TimelineItem &item = t.items[i];
    std::string leg;
    if (item.sound && input >= 0) {
        // The samples the decoder gives, one after the other: packet times
        // with gaps (an Ogg stream after its empty pre-roll packets) would
        // otherwise spread them over a far longer time than they last.
        leg = "[" + std::to_string(input) + ":a:0]" + DOWNMIX +
              ",aformat=sample_fmts=fltp:sample_rates=" + std::to_string(AUDIO_RATE) + ":channel_layouts=stereo" +
              SAMPLE_TIMES;
        // Sound that starts after the clip's first picture keeps its place.
        const int64_t delay = std::llround(item.info.audioStart * AUDIO_RATE);
        if (delay > 0)
            leg += ",adelay=delays=" + std::to_string(delay) + "S:all=1";
        leg += ",apad,atrim=start_sample=" + std::to_string(from) + ":end_sample=" + std::to_string(from + count) +
               ",asetpts=PTS-STARTPTS";
    } else {
        leg = "anullsrc=r=" + std::to_string(AUDIO_RATE) + ":cl=stereo,atrim=end_sample=" + std::to_string(count);
    }
    return leg + "[" + label + "];";
}

std::vector<std::string> pieceArgs(const Timeline &t, const Piece &p, const PieceSetup &setup, double seek,
                                   const std::string &stillFile, const std::string &name)
{
    const bool gif = t.ext == ".gif";
    const TimelineItem &item = t.items[p.index];
    const bool last = p.index + 1 == t.items.size();
    const bool pieceSound = setup.sound;
    std::vector<std::string> argv = ffmpegCommand();
    if (pieceSound)
        append(argv, {"-max_error_rate", "1"}); // see soundArgs
    std::string graph, segments;
    int inputs = 0, count = 0;
    int itemInput = -1;
    if (item.still) {
        if (p.alone > 0) {
            append(argv, {"-protocol_whitelist", "file", "-f", "image2", "-pattern_type", "none", "-i",
                          ffmpegName(stillFile)});
            // One frame decoded and converted, then repeated.
            graph += "[" + std::to_string(inputs++) + ":v]setsar=" + t.sar.text() +
                     (gif ? std::string() : "," + toOutputFilter(t.pixFmt, true, t.colour, t.colour)) +
                     ",loop=loop=" + std::to_string(p.alone - 1) + ":size=1:start=0,settb=" + std::to_string(t.rate.den) +
                     "/" + std::to_string(t.rate.num) + ",setpts=N[va];";
            segments += "[va]";
            ++count;
        }
    } else if (p.alone > 0 || (pieceSound && item.sound)) {
        append(argv, {"-noautorotate"});
        // A clip that starts late in its file (the re-encoded span of a
        // splice) is sought to, as the overlap's decoders are, unless
        // its sound is needed from the start.
        const int64_t in = item.skip + p.first - item.start;
        if (seek > 0)
            append(argv, {"-ss", fixedText(seek)});
        append(argv, steadyInput());
        if (item.loops)
            append(argv, {"-stream_loop", "-1"});
        append(argv, inputOptions(item.path));
        append(argv, {"-i", ffmpegName(item.path)});
        itemInput = inputs++;
        if (p.alone > 0) {
            const std::string fit = fitFilters(item.info, t.width, t.height, t.sar, t.fit);
            graph += "[" + std::to_string(itemInput) + ":V:0]" +
                     clipFramesChain(item.info, t.rate, t.deinterlace, seek, in, in + p.alone) + "," +
                     (gif ? toRgbFilter(item.info.colour) + "," + fit
                            : fit + "," + toOutputFilter(t.pixFmt, false, item.info.colour, t.colour)) +
                     "[va];";
            segments += "[va]";
            ++count;
        }
    }
    if (p.peel > 0) {
        // The peel, after the one frame written before anything is
        // decoded: it lets ffmpeg set its graph up at once.
        // The peel's frames are large: ffmpeg's reading thread keeps one.
        append(argv, {"-thread_queue_size", "1", "-protocol_whitelist", "file,pipe", "-f", "rawvideo", "-pix_fmt",
                      "rgb24", "-s", std::to_string(t.width) + "x" + std::to_string(t.height), "-r",
                      t.rate.text(), "-i", "pipe:0"});
        graph += "[" + std::to_string(inputs++) + ":v]trim=start_frame=1,setpts=PTS-STARTPTS,setsar=" +
                 t.sar.text() +
                 (gif ? std::string() : "," + toOutputFilter(t.pixFmt, true, t.colour, t.colour)) + "[vp];";
        segments += "[vp]";
        ++count;
    }
    graph += segments + "concat=n=" + std::to_string(count) + ":v=1:a=0";
    if (!gif && (t.width % 2 || t.height % 2))
        graph += ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
    graph += "[vout]";
    if (pieceSound) {
        const int64_t in = p.first - t.items[p.index].start;
        const int64_t from = samplesFor(in, t.rate);
        const int64_t length = samplesFor(p.first + p.alone + p.peel, t.rate) - samplesFor(p.first, t.rate);
        graph += ";" + soundLeg(t, p.index, itemInput, from, length, "a0");
        if (!last) {
            int nextInput = -1;
            if (t.items[p.index + 1].sound) {
                append(argv, {"-noautorotate"});
                append(argv, inputOptions(t.items[p.index + 1].path));
                append(argv, {"-i", ffmpegName(t.items[p.index + 1].path)});
                nextInput = inputs++;
            }
            const int64_t overlap = samplesFor(p.peel, t.rate);
            graph += soundLeg(t, p.index + 1, nextInput, 0, overlap, "a1") +
                     "[a0][a1]acrossfade=ns=" + std::to_string(overlap) + ":c1=tri:c2=tri[aout]";
        } else {
            graph += "[a0]anull[aout]";
        }
    }
    append(argv, {"-filter_complex", graph, "-map", "[vout]"});
    if (pieceSound)
        append(argv, {"-map", "[aout]", "-c:a", "pcm_f32le"});
    if (gif)
        append(argv, {"-c:v", "ffv1", "-pix_fmt", "bgr0"});
    else
        append(argv, setup.videoEncoder);
    append(argv, {"-threads", std::to_string(setup.threads), "-r", t.rate.text(), "-f", pieceFormat(t.ext).muxer, "-progress", "pipe:1", "-stats_period", "0.25", "-y",
                  ffmpegName(name)});
    return argv;
}

std::vector<std::string> pieceSoundArgs(const Timeline &t, const Piece &p, const std::string &output)
{
    const bool last = p.index + 1 == t.items.size();
    std::vector<std::string> argv = ffmpegCommand();
    // Packets that decode to nothing (an Ogg file's empty pre-roll)
    // count as errors and make ffmpeg exit 69 after decoding all the
    // sound there is: its exit status would refuse good sound.
    append(argv, {"-max_error_rate", "1"});
    int inputs = 0, itemInput = -1, nextInput = -1;
    for (size_t i : {p.index, p.index + 1}) {
        if (i >= t.items.size() || (i > p.index && last) || !t.items[i].sound)
            continue;
        append(argv, inputOptions(t.items[i].path));
        append(argv, {"-vn", "-sn", "-dn", "-i", ffmpegName(t.items[i].path)});
        (i == p.index ? itemInput : nextInput) = inputs++;
    }
    const int64_t in = p.first - t.items[p.index].start;
    const int64_t from = samplesFor(in, t.rate);
    const int64_t length = samplesFor(p.first + p.alone + p.peel, t.rate) - samplesFor(p.first, t.rate);
    std::string graph = soundLeg(t, p.index, itemInput, from, length, "a0");
    if (!last) {
        const int64_t overlap = samplesFor(p.peel, t.rate);
        graph += soundLeg(t, p.index + 1, nextInput, 0, overlap, "a1") + "[a0][a1]acrossfade=ns=" +
                 std::to_string(overlap) + ":c1=tri:c2=tri[aout]";
    } else {
        graph += "[a0]anull[aout]";
    }
    append(argv, {"-filter_complex", graph, "-map", "[aout]", "-c:a", "pcm_f32le", "-f", "matroska", "-y",
                  ffmpegName(output)});
    return argv;
}

std::vector<std::string> decoderArgs(const Timeline &t, size_t i, int64_t first, int64_t end, double seek)
{
    const TimelineItem &item = t.items[i];
    first += item.skip;
    end += item.skip;
    std::vector<std::string> argv = ffmpegCommand();
    append(argv, DECODER);
    if (seek > 0)
        append(argv, {"-ss", fixedText(seek)});
    append(argv, steadyInput());
    if (item.loops)
        append(argv, {"-stream_loop", "-1"});
    append(argv, inputOptions(item.path));
    append(argv, {"-i", ffmpegName(item.path), "-map", "0:V:0", "-an", "-sn", "-dn", "-vf",
                  clipFramesChain(item.info, t.rate, t.deinterlace, seek, first, end) + "," +
                      toRgbFilter(item.info.colour) + "," +
                      fitFilters(item.info, t.width, t.height, t.sar, t.fit) + ",format=rgb24",
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return argv;
}

} // namespace cli
