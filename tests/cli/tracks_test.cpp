// tracks_test.cpp - `fourpeel join` (and a slideshow's splice) splicing
// clips with more than a picture and a sound: a second sound track
// spliced as the sound is,
// subtitles moved onto the output's timeline and cut at the clips'
// boundaries, and every track not kept named in one note with its reason;
// the real program, ffmpeg's clips, ffprobe, ffmpeg and GStreamer on the
// output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "cli_support.h"

using namespace clitest;

namespace {

// Clips with a second sound track (660 Hz, French, titled) and subtitles
// besides their sound (440 Hz), and what a splice keeps of them.
struct TrackCase {
    std::string name, ext;
    std::string subtitles;       // the clips' subtitle codec
    std::string second = "aac";  // the clips' second sound track's codec
    bool bAlike = true;          // b has the same tracks as a
    bool timecode = false;       // both have a timecode track
    std::string streams;         // the output's codecs, as ffprobe lists them
    std::string note = "";       // a part of the one note, "" when every track is kept
    std::string full = "";       // the note of the full path (--reencode), when checked
    bool own = false;            // frames dropped: copied at their own times
};

const TrackCase TRACK_CASES[] = {
    {"Mp4", ".mp4", "mov_text", "aac", true, true, "h264,aac,aac,mov_text,",
     "not kept: a.mp4: a timecode track, since its times would not run on across the splices; b.mp4: a timecode "
     "track, since its times would not run on across the splices",
     "not kept: a.mp4: a sound track (aac), subtitles (mov_text) and a timecode track; b.mp4: a sound track (aac), "
     "subtitles (mov_text) and a timecode track, since the full re-encode makes one picture and one sound track (each "
     "clip's first)"},
    {"MkvSubRip", ".mkv", "srt", "aac", true, false, "h264,aac,aac,subrip,"},
    {"MkvAss", ".mkv", "ass", "aac", true, false, "h264,aac,aac,ass,"},
    {"Unlike", ".mp4", "mov_text", "aac", false, false, "h264,aac,",
     "not kept: a.mp4: a sound track (aac), since b.mp4 has no sound track alike (aac, 48000 Hz mono, language "
     "fra); a.mp4: subtitles (mov_text), since b.mp4 has no subtitles alike (mov_text, language eng)"},
    {"OtherCodec", ".mkv", "srt", "libopus", true, false, "h264,aac,subrip,",
     "not kept: a.mkv: a sound track (opus), since it is opus, not AAC-LC; b.mkv: a sound track (opus), since it is "
     "opus, not AAC-LC"},
    // Frames 30-40 of every 50 dropped: the tracks stay with the copied
    // frames at their own times, the cues and the sound where they were.
    {"VariableRate", ".mp4", "mov_text", "aac", true, false, "h264,aac,aac,mov_text,", "", "", true},
};

class SpliceTracks : public ScratchTest {
protected:
    // A clip of 4 s: its cues in clip time, the first of b's crossing
    // into the peel.
    void makeTracks(const TrackCase &c, const std::string &name, bool full, const std::string &cues) const
    {
        spit(path(name + ".srt"), cues);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i",
                                         "sine=f=440:r=48000:d=4", "-f", "lavfi", "-i", "sine=f=660:r=48000:d=4",
                                         "-i", name + ".srt", "-map", "0", "-map", "1"};
        if (full)
            args.insert(args.end(), {"-map", "2", "-map", "3", "-metadata:s:a:1", "language=fra",
                                     "-metadata:s:a:1", "title=commentary", "-metadata:s:s:0", "language=eng",
                                     "-c:s", c.subtitles, "-c:a:1", c.second});
        if (c.timecode)
            args.insert(args.end(), {"-timecode", "01:00:00:00"});
        if (c.own)
            args.insert(args.end(), {"-vf", "select='not(between(mod(n,50),30,40))'", "-fps_mode", "passthrough"});
        args.insert(args.end(), {"-c:v", "libx264", "-g", "50", "-c:a:0", "aac", "-t", "4", name + c.ext});
        ffmpeg(args);
    }
    // Each packet's MD5 in a stream ("a:1").
    std::vector<std::string> packetSums(const std::string &file, const std::string &stream) const
    {
        const Result r = tool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_packets", "-show_data_hash",
                                          "MD5", "-show_entries", "packet=data_hash", "-of", "csv=p=0", file});
        std::vector<std::string> sums;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                sums.push_back(line.substr(0, line.find(',')));
        return sums;
    }
    void check(const TrackCase &c) const;
};

// Kept when every clip has them alike: the second sound track spliced as
// the sound is (copied bit for bit outside one window), the subtitles'
// cues on the output's timeline, cut at halfway through the peel; what is
// not kept is named in one note with the reason.
TEST_F(SpliceTracks, KeptWhereAlikeOrNamedWithTheReason)
{
    for (const TrackCase &c : TRACK_CASES) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

void SpliceTracks::check(const TrackCase &c) const
{
    makeTracks(c, "a", true, "1\n00:00:00,500 --> 00:00:01,500\nfirst A\n\n2\n00:00:02,800 --> 00:00:03,600\nacross A\n\n");
    makeTracks(c, "b", c.bAlike, "1\n00:00:00,200 --> 00:00:01,200\nearly B\n\n2\n00:00:02,000 --> 00:00:02,500\nlate B\n\n");
    const std::string a = "a" + c.ext, b = "b" + c.ext, out = "out" + c.ext;
    // (the dropped frames' clips at their nominal rate, not their mean)
    const std::vector<std::string> rate = c.own ? std::vector<std::string>{"--fps", "25"} : std::vector<std::string>{};
    auto join = [&](std::vector<std::string> args) {
        args.insert(args.end(), rate.begin(), rate.end());
        return fourpeel(args);
    };
    const Result plan = join({"join", a, b, "-o", out, "--dry-run"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    ASSERT_NE(plan.out.find(" frames copied, "), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("at their own times (") != std::string::npos, c.own) << plan.out;
    const Result r = join({"join", a, b, "-y", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.note.empty()) {
        EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(plan.out.find("note: " + c.note + "\n"), std::string::npos) << plan.out;
        EXPECT_NE(r.err.find("fourpeel: note: " + c.note + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("note:"), r.err.rfind("note:")) << r.err; // one note
    }
    if (!c.full.empty()) {
        const Result full = fourpeel({"join", a, b, "--reencode", "-o", out, "--dry-run"});
        EXPECT_NE(full.out.find("note: " + c.full + "\n"), std::string::npos) << full.out;
    }
    const Result streams = tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out});
    std::string codecs;
    for (char ch : streams.out)
        codecs += ch == '\n' ? ',' : ch;
    EXPECT_EQ(codecs, c.streams);
    const Result check =
        tool("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-map", "0", "-c:s", "copy", "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    if (c.streams.find("aac,aac") == std::string::npos)
        return;

    // The second sound track: its tags, and each packet the clips' own
    // but for one run (the window), all whole frames but the last.
    const Result tags = tool("ffprobe", {"-v", "error", "-select_streams", "a:1", "-show_entries",
                                         "stream_tags=language:stream=duration", "-of", "csv=p=0", out});
    EXPECT_EQ(tags.out.substr(tags.out.find(',') + 1), "fra\n") << tags.out;
    std::set<std::string> sources;
    for (const std::string &f : {a, b})
        for (const std::string &sum : packetSums(f, "a:1"))
            sources.insert(sum);
    const std::vector<std::string> sums = packetSums(out, "a:1");
    int runs = 0, made = 0;
    for (size_t k = 0; k < sums.size(); ++k)
        if (!sources.count(sums[k])) {
            ++made;
            runs += k == 0 || sources.count(sums[k - 1]);
        }
    EXPECT_EQ(runs, 1) << made << " of " << sums.size() << " packets made";
    EXPECT_LT(made, 60); // a second's cross-fade and four frames
    if (c.ext == ".mp4") { // Matroska keeps milliseconds
        const Result lengths = tool("ffprobe", {"-v", "error", "-select_streams", "a:1", "-show_entries",
                                                "packet=duration", "-of", "csv=p=0", out});
        std::istringstream in(lengths.out);
        int odd = 0;
        for (std::string line; std::getline(in, line);)
            odd += !line.empty() && line.substr(0, line.find(',')) != "1024";
        EXPECT_LE(odd, 1) << lengths.out;
    }
    // Where the first frame is: Matroska's sound starts before it (as
    // ffmpeg writes AAC there).
    const Result start = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                                          "-of", "csv=p=0", out});
    const double zero = std::atof(start.out.c_str());
    // GStreamer plays it: the French track at 660 Hz (zero crossings over
    // a second), as long as the picture (7 s) from the first frame, within
    // a frame.
    const Result gst = tool("gst-launch-1.0", {"-q", "filesrc", "location=" + path(out), "!",
                                               c.ext == ".mp4" ? "qtdemux" : "matroskademux", "name=d", "d.audio_1", "!",
                                               "decodebin", "!", "audioconvert", "!", "audioresample", "!",
                                               "audio/x-raw,format=S16LE,channels=1,rate=48000", "!", "filesink",
                                               "location=" + path("gst.raw")});
    EXPECT_EQ(gst.status, 0) << gst.err;
    const std::string pcm = slurp(path("gst.raw"));
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2 / 48000 - zero, 7.0, 0.04);
    int crossings = 0;
    for (size_t k = 2 * 4800; k + 2 <= std::min<size_t>(pcm.size(), 2 * 52800); k += 2) {
        int16_t x, y;
        std::memcpy(&x, pcm.data() + k - 2, 2);
        std::memcpy(&y, pcm.data() + k, 2);
        crossings += (x < 0) != (y < 0);
    }
    EXPECT_NEAR(crossings, 2 * 660, 20);

    // The cues as a player shows them, from the first frame: A's up to
    // 3.5 s (halfway through the peel, 3-4 s), B's from there, 3 s late.
    const Result srt = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-map", "0:s:0", "-f", "srt", "-"});
    const std::regex cue(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)\n([^\n]*)\n)");
    const std::vector<std::tuple<double, double, std::string>> want = {
        {0.5, 1.5, "first A"}, {2.8, 3.5, "across A"}, {3.5, 4.2, "early B"}, {5.0, 5.5, "late B"}};
    size_t n = 0;
    for (auto it = std::sregex_iterator(srt.out.begin(), srt.out.end(), cue); it != std::sregex_iterator(); ++it, ++n) {
        const std::smatch &m = *it;
        auto at = [&](int i) {
            return std::stoi(m[i]) * 3600 + std::stoi(m[i + 1]) * 60 + std::stoi(m[i + 2]) + std::stoi(m[i + 3]) / 1000.0 -
                   zero;
        };
        ASSERT_LT(n, want.size()) << srt.out;
        EXPECT_NEAR(at(1), std::get<0>(want[n]), 0.0015) << srt.out;
        EXPECT_NEAR(at(5), std::get<1>(want[n]), 0.0015) << srt.out;
        EXPECT_EQ(m[9], std::get<2>(want[n])) << srt.out;
    }
    EXPECT_EQ(n, want.size()) << srt.out;
    if (c.subtitles == "ass") {
        // Each event's read order its own (players drop an event whose
        // order they have seen): "0,0,Default,,..." in its first bytes.
        const Result data = tool("ffprobe", {"-v", "error", "-select_streams", "s:0", "-show_packets", "-show_data",
                                             "-of", "default", out});
        const std::regex first(R"(data=\n00000000: [0-9a-f ]{40} (\d+),)");
        std::vector<std::string> orders;
        for (auto it = std::sregex_iterator(data.out.begin(), data.out.end(), first); it != std::sregex_iterator(); ++it)
            orders.push_back((*it)[1]);
        EXPECT_EQ(orders, (std::vector<std::string>{"0", "1", "2", "3"})) << data.out;
    }
}

// A show's clips keep theirs too: the second sound track gets the sound's
// windows (from the show's start, where a picture is, and over the
// picture between the clips), the same runs of made packets as the
// sound's, whole frames; the subtitles are kept.
TEST_F(SpliceTracks, AShowKeepsThemOverItsPictures)
{
    for (const char *name : {"a", "b"}) {
        spit(path(std::string(name) + ".srt"), "1\n00:00:02,000 --> 00:00:03,000\nin " + std::string(name) + "\n\n");
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=6",
                "-f", "lavfi", "-i", "sine=f=660:r=48000:d=6", "-i", std::string(name) + ".srt", "-map", "0", "-map",
                "1", "-map", "2", "-map", "3", "-metadata:s:a:1", "language=fra", "-metadata:s:s:0", "language=eng",
                "-c:s", "mov_text", "-c:a", "aac", "-c:v", "libx264", "-g", "50", "-bf", "2", "-colorspace", "bt709",
                "-color_primaries", "bt709", "-color_trc", "bt709", "-t", "6", std::string(name) + ".mp4"});
    }
    ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060a0:s=320x240", "-frames:v", "1", "p0.png"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=0x60a030:s=320x240", "-frames:v", "1", "p1.png"});
    const std::vector<std::string> args = {"slideshow", "p0.png", "a.mp4", "p1.png", "b.mp4", "--hold", "1", "-o", "out.mp4"};
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    const Result plan = fourpeel(dry);
    ASSERT_EQ(plan.status, 0) << plan.err;
    ASSERT_NE(plan.out.find(" frames copied, "), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("also kept: a sound track (aac), language fra: spliced as the sound is"), std::string::npos)
        << plan.out;
    EXPECT_EQ(plan.out.find("not kept: "), std::string::npos) << plan.out;
    std::vector<std::string> quiet = args;
    quiet.push_back("-q");
    const Result r = fourpeel(quiet);
    ASSERT_EQ(r.status, 0) << r.err;
    const Result streams = tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", "out.mp4"});
    EXPECT_EQ(streams.out, "h264\naac\naac\nmov_text\n");
    const Result check =
        tool("ffmpeg", {"-v", "error", "-nostdin", "-i", "out.mp4", "-map", "0", "-c:s", "copy", "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    // The runs of packets not the clips' own: one a window, alike in both
    // sound tracks.
    std::vector<int> runs;
    for (const std::string &stream : {std::string("a:0"), std::string("a:1")}) {
        std::set<std::string> sources;
        for (const char *f : {"a.mp4", "b.mp4"})
            for (const std::string &sum : packetSums(f, stream))
                sources.insert(sum);
        const std::vector<std::string> sums = packetSums("out.mp4", stream);
        ASSERT_FALSE(sums.empty()) << stream;
        int n = 0;
        for (size_t k = 0; k < sums.size(); ++k)
            n += !sources.count(sums[k]) && (k == 0 || sources.count(sums[k - 1]));
        runs.push_back(n);
        const Result lengths = tool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                "packet=duration", "-of", "csv=p=0", "out.mp4"});
        std::istringstream in(lengths.out);
        int odd = 0;
        for (std::string line; std::getline(in, line);)
            odd += !line.empty() && line.substr(0, line.find(',')) != "1024";
        EXPECT_LE(odd, 1) << stream << ": " << lengths.out;
    }
    EXPECT_EQ(runs, (std::vector<int>{2, 2}));
}

} // namespace
