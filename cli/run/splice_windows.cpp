// splice_windows.cpp - the sound a splice re-encodes, made by ffmpeg
// children: each window cross-faded as the full join (or show) fades it,
// each clip's sound laid where the window's ends meet its copied packets.
#include "run/splice_windows.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "media/ffmpeg_child.h"

namespace cli {

namespace {

const int64_t frame = 1024;

std::string audioFormat(const AVCodecParameters *sound)
{
    return "aformat=sample_fmts=fltp:sample_rates=" + std::to_string(sound->sample_rate) +
           ":channel_layouts=" + (sound->ch_layout.nb_channels == 1 ? "mono" : "stereo");
}

// "[N:S]": input n's stream s.
std::string input(int n, int stream)
{
    // Appended, not added up from a literal: GCC 12 warns falsely on that.
    std::string label = "[";
    label += std::to_string(n);
    label += ':';
    label += std::to_string(stream);
    label += ']';
    return label;
}

// The filters that move clip y's sound (after its -ss for sound before
// its first frame) onto its picture's place, `after` samples later.
std::string placeAfter(const TimelineItem &yi, int hz, int64_t after)
{
    const int64_t delay = std::max<int64_t>(0, std::llround((yi.info.audioStart - yi.info.videoStart) * hz)) + after;
    if (delay > 0)
        return ",adelay=delays=" + std::to_string(delay) + "S:all=1";
    if (delay < 0)
        return ",atrim=start_sample=" + std::to_string(-delay) + ",asetpts=PTS-STARTPTS";
    return {};
}

// The input options of clip y, its sound before its first frame skipped.
void addAfterInput(std::vector<std::string> &argv, const TimelineItem &yi)
{
    const double early = yi.info.videoStart - yi.info.audioStart; // sound before the first frame
    if (early > 0)
        argv.insert(argv.end(), {"-ss", fixedText(early)});
    const std::vector<std::string> yin = inputOptions(yi.path);
    argv.insert(argv.end(), yin.begin(), yin.end());
    argv.insert(argv.end(), {"-vn", "-sn", "-dn", "-i", ffmpegName(yi.path)});
}

// The input options of clip x, from `at` output samples on (its sound
// `before` samples off its picture's place).
void addBeforeInput(std::vector<std::string> &argv, const Timeline &t, const TimelineItem &xi, int hz, int64_t at,
                    int64_t before)
{
    const int64_t xs = samplesAt(xi.start, t.rate, hz);
    argv.insert(argv.end(), {"-ss", fixedText(static_cast<double>(at - xs - before) / hz + xi.info.videoStart)});
    const std::vector<std::string> xin = inputOptions(xi.path);
    argv.insert(argv.end(), xin.begin(), xin.end());
    argv.insert(argv.end(), {"-vn", "-sn", "-dn", "-i", ffmpegName(xi.path)});
}

std::unique_ptr<Process> encodeChild(std::vector<std::string> argv, const std::string &graph, int bitrate,
                                     const std::string &file, const std::string &target)
{
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[aout]", "-c:a", "aac", "-b:a",
                             std::to_string(bitrate), "-f", "mp4", "-y", ffmpegName(file)});
    return std::make_unique<Process>(argv, false, false, target);
}

// A window between two clips side by side: their sound cross-faded over
// the peel, as the full join does.
std::unique_ptr<Process> crossfadeChild(const Timeline &t, const SoundWindow &w, const std::string &file,
                                        const AVCodecParameters *sound, const std::vector<int> &streams, int bitrate,
                                        const std::string &target)
{
    const int hz = sound->sample_rate;
    const size_t x = static_cast<size_t>(w.out), y = static_cast<size_t>(w.in);
    const TimelineItem &xi = t.items[x], &yi = t.items[y];
    const int64_t start = w.from - 2 * frame, end = w.from + (w.count + 2) * frame;
    const int64_t ys = samplesAt(yi.start, t.rate, hz);
    const int64_t fadeEnd = samplesAt(yi.start + t.gaps[x].frames, t.rate, hz);
    const std::string format = audioFormat(sound);
    std::vector<std::string> argv = ffmpegCommand();
    addBeforeInput(argv, t, xi, hz, start, w.before);
    addAfterInput(argv, yi);
    std::string graph = input(0, streams[x]) + format + ",asetpts=PTS-STARTPTS,apad,atrim=end_sample=" +
                        std::to_string(fadeEnd - start) + "[a0];" + input(1, streams[y]) + format +
                        placeAfter(yi, hz, w.after);
    graph += ",apad,atrim=end_sample=" + std::to_string(end - ys) + "[a1];[a0][a1]acrossfade=ns=" +
             std::to_string(fadeEnd - ys) + ":c1=tri:c2=tri[aout]";
    return encodeChild(argv, graph, bitrate, file, target);
}

// A window of a show, which has pictures on one side or both: the sound
// of the clip before it (`out`) faded out over its peel and that of the
// clip after it (`in`) faded in over its own, silence under the pictures
// between, as the full show's pieces cross-fade each item's sound with a
// picture's silence.
std::unique_ptr<Process> showWindowChild(const Timeline &t, const SoundWindow &w, const std::string &file,
                                         const AVCodecParameters *sound, const std::vector<int> &streams, int bitrate,
                                         const std::string &target)
{
    const int hz = sound->sample_rate;
    const int64_t start = w.from - 2 * frame, end = w.from + (w.count + 2) * frame;
    const std::string format = audioFormat(sound);
    std::vector<std::string> argv = ffmpegCommand();
    std::string graph;
    int inputs = 0;
    if (w.out >= 0) {
        const size_t x = static_cast<size_t>(w.out);
        const TimelineItem &xi = t.items[x];
        const int64_t fadeStart = samplesAt(t.items[x + 1].start, t.rate, hz);
        const int64_t xEnd = samplesAt(xi.start + xi.frames, t.rate, hz);
        addBeforeInput(argv, t, xi, hz, start, w.before);
        graph += input(0, streams[x]) + format + ",asetpts=PTS-STARTPTS,apad,atrim=end_sample=" +
                 std::to_string(xEnd - start) + ",afade=t=out:ss=" + std::to_string(fadeStart - start) +
                 ":ns=" + std::to_string(xEnd - fadeStart) + ":curve=tri,apad,atrim=end_sample=" +
                 std::to_string(end - start) + "[a0];";
        ++inputs;
    }
    if (w.in >= 0) {
        const size_t y = static_cast<size_t>(w.in);
        const TimelineItem &yi = t.items[y];
        const int64_t ys = samplesAt(yi.start, t.rate, hz);
        const int64_t fadeEnd = samplesAt(yi.start + t.gaps[y - 1].frames, t.rate, hz);
        addAfterInput(argv, yi);
        graph += input(inputs, streams[y]) + format + placeAfter(yi, hz, w.after);
        graph += ",apad,atrim=end_sample=" + std::to_string(end - ys) + ",afade=t=in:ns=" + std::to_string(fadeEnd - ys) +
                 ":curve=tri,adelay=delays=" + std::to_string(ys - start) + "S:all=1,atrim=end_sample=" +
                 std::to_string(end - start) + "[a" + std::to_string(inputs) + "];";
        ++inputs;
    }
    graph += inputs == 2 ? "[a0][a1]amix=inputs=2:normalize=0:duration=longest[aout]" : "[a0]anull[aout]";
    return encodeChild(argv, graph, bitrate, file, target);
}

} // namespace

std::unique_ptr<Process> windowChild(const Timeline &t, const SoundWindow &w, const std::string &file,
                                     const AVCodecParameters *sound, const std::vector<int> &streams, int bitrate,
                                     const std::string &target)
{
    return w.out >= 0 && w.in == w.out + 1 ? crossfadeChild(t, w, file, sound, streams, bitrate, target)
                                           : showWindowChild(t, w, file, sound, streams, bitrate, target);
}

std::unique_ptr<Process> silenceChild(const AVCodecParameters *sound, int64_t frames, int bitrate,
                                      const std::string &file, const std::string &target)
{
    std::vector<std::string> argv = ffmpegCommand();
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "anullsrc=r=" + std::to_string(sound->sample_rate) +
                                 ":cl=" + (sound->ch_layout.nb_channels == 1 ? "mono" : "stereo"),
                             "-af", "atrim=end_sample=" + std::to_string((frames + 4) * 1024), "-c:a", "aac", "-b:a",
                             std::to_string(bitrate), "-f", "mp4", "-y", ffmpegName(file)});
    return std::make_unique<Process>(argv, false, false, target);
}

} // namespace cli
