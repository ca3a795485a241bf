// join_graph.cpp - the plan of a join, the three ffmpeg children and the
// renderer between them.
#include "join_graph.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>

#include "ffmpeg_pipe.h"
#include "image_io.h"
#include "picture.h"
#include "render_jobs.h"

namespace cli {

namespace {

constexpr int64_t AUDIO_RATE = 48000;

const std::vector<std::string> COMMON = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"};
// The two children that decode the overlap wait for the encoder most of
// the time (a pipe holds less than a frame) and then decode while it waits
// for the peel: one thread each made the join a fifth slower at 1920x1080,
// four held the whole join above the memory of ffmpeg's own xfade join at
// 3840x2160; two are the compromise (one thread per core would hold a frame
// per core for nothing).
const std::vector<std::string> DECODER = {"-filter_threads", "1", "-threads", "2", "-noautorotate"};
// The encoding ffmpeg decodes A and B with ffmpeg's default of one thread
// per core: with four or eight the whole join took a quarter longer.
const std::vector<std::string> ENCODER_INPUT = {"-noautorotate"};

void append(std::vector<std::string> &to, const std::vector<std::string> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

std::string fixed(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

std::string seconds(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g s", v);
    return buf;
}

// Samples of audio as long as `frames` frames at `rate`.
int64_t samplesFor(int64_t frames, const Rational &rate)
{
    return (frames * AUDIO_RATE * rate.den * 2 + rate.num) / (rate.num * 2);
}

// How far a clip's video is moved on its timeline: one that starts less
// than half a frame late is taken to start at zero (ClipInfo::framesAt).
double videoShift(const ClipInfo &c, const Rational &rate)
{
    return c.videoStart * rate.value() < 0.5 ? c.videoStart : 0;
}

// Frames [first, end) of a clip on its own timeline at the join's rate,
// upright and progressive, still in the clip's own pixel format. `seek`: the
// decoding child started that many seconds in (ffmpeg then counts time from
// there). Every child uses this chain, so frame k is the same everywhere: a
// late start is filled with the first frame, a short end with the last.
std::string framesChain(const ClipInfo &c, const JoinPlan &plan, const JoinSettings &s, double seek, int64_t first,
                        int64_t end)
{
    std::string chain = uprightFilters(c, s.deinterlace);
    auto add = [&chain](const std::string &f) {
        if (!chain.empty())
            chain += ',';
        chain += f;
    };
    const double offset = seek - videoShift(c, plan.rate);
    if (std::fabs(offset) > 1e-7)
        add("setpts=PTS" + std::string(offset > 0 ? "+" : "-") + fixed(std::fabs(offset)) + "/TB");
    add("fps=" + plan.rate.text() + ":start_time=0");
    add("tpad=stop=-1:stop_mode=clone");
    add("trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(end));
    add("setpts=PTS-STARTPTS");
    return chain;
}

std::string audioLeg(const ClipInfo &c, int input, int64_t samples, const char *label)
{
    std::string leg;
    if (c.hasAudio) {
        leg = '[';
        leg += std::to_string(input);
        leg += ":a:0]aresample=" + std::to_string(AUDIO_RATE);
        leg += ",aformat=sample_fmts=fltp:sample_rates=" + std::to_string(AUDIO_RATE) + ":channel_layouts=stereo";
        // Sound that starts after the clip's first picture keeps its place.
        const int64_t delay = std::llround(c.audioStart * AUDIO_RATE);
        if (delay > 0)
            leg += ",adelay=delays=" + std::to_string(delay) + "S:all=1";
        leg += ",apad";
    } else {
        leg = "anullsrc=r=" + std::to_string(AUDIO_RATE) + ":cl=stereo";
    }
    return leg + ",atrim=end_sample=" + std::to_string(samples) + "[" + label + "];";
}

bool readFrame(int fd, Picture &p)
{
    size_t got = 0;
    unsigned char *data = p.rgb.data();
    while (got < p.bytes()) {
        const ssize_t n = ::read(fd, data + got, p.bytes() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeFrame(int fd, const unsigned char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string because(const Process &p)
{
    std::string why = p.errorLine();
    const size_t at = why.find("file:");
    if (at != std::string::npos) {
        const size_t colon = why.find(": ", at);
        if (colon != std::string::npos)
            why.erase(at, colon + 2 - at);
    }
    return why.empty() ? std::string() : ": " + why;
}

} // namespace

Rational standardRate(Rational rate)
{
    // The standard rates and the other NTSC ones are taken as they are, and
    // so is a rate far from every standard one (12.5, 15); a variable-rate
    // clip's average (29.25 from a phone that dropped frames) goes to the
    // nearest standard rate within 5%.
    static const Rational STANDARD[] = {{24000, 1001}, {24, 1}, {25, 1},  {30000, 1001}, {30, 1},
                                        {48, 1},       {50, 1}, {60000, 1001}, {60, 1},   {120, 1}};
    if (rate.den == 1001)
        return rate;
    for (const Rational &s : STANDARD)
        if (s == rate)
            return rate;
    Rational best = rate;
    double bestOff = 0.05;
    for (const Rational &s : STANDARD) {
        const double off = std::fabs(rate.value() / s.value() - 1);
        if (off < bestOff) {
            bestOff = off;
            best = s;
        }
    }
    return best;
}

JoinPlan planJoin(const std::string &pathA, const std::string &pathB, const std::string &ext,
                  const JoinSettings &settings)
{
    JoinPlan plan;
    plan.ext = ext;
    // Both at once: each reads its whole file's packets (0.3 s for 500 MB).
    std::exception_ptr failedB;
    std::thread probeB([&] {
        try {
            plan.b = probeClip(pathB);
        } catch (...) {
            failedB = std::current_exception();
        }
    });
    try {
        plan.a = probeClip(pathA);
    } catch (...) {
        probeB.join();
        throw;
    }
    probeB.join();
    if (failedB)
        std::rethrow_exception(failedB);
    const ClipInfo &a = plan.a, &b = plan.b;
    if (a.rate.num <= 0)
        throw fileError(pathA, "has no frame rate; join needs a video clip");
    if (a.readableFrames == 1 || b.readableFrames == 1)
        throw fileError(a.readableFrames == 1 ? pathA : pathB,
                        "is a still picture; join needs video clips (use render for pictures)");
    plan.rate = settings.rate.num > 0 ? settings.rate : standardRate(a.rate);
    plan.width = a.width;
    plan.height = a.height;
    plan.sar = a.sampleAspect;
    if (settings.width > 0) {
        plan.width = settings.width;
        plan.height = settings.height;
        plan.sar = Rational{1, 1};
    }
    plan.framesA = a.framesAt(plan.rate);
    plan.framesB = b.framesAt(plan.rate);
    plan.span = std::max<int64_t>(1, std::llround(settings.overlap * plan.rate.value()));
    for (const ClipInfo *c : {&a, &b}) {
        const int64_t frames = c == &a ? plan.framesA : plan.framesB;
        if (frames < plan.span)
            throw fileError(c->path, "is shorter than the overlap of " + std::to_string(plan.span) + " frames (" +
                                         seconds(static_cast<double>(frames) / plan.rate.value()) + " against " +
                                         seconds(static_cast<double>(plan.span) / plan.rate.value()) + ")");
        if (c->cutShort())
            plan.warnings.push_back(c->path + ": only " + std::to_string(c->readableFrames) + " of its " +
                                 std::to_string(c->announcedFrames) + " frames can be read; it is joined as " +
                                 seconds(static_cast<double>(frames) / plan.rate.value()) + " long");
    }
    plan.colour = a.colour;
    const bool gif = ext == ".gif";
    // A deeper clip raises the default 4:2:0 to 10 bits; --pix-fmt decides.
    plan.pixFmt = gif                                                              ? "rgb24"
                  : settings.encode.pixFmtGiven || settings.encode.codec == "prores" ? settings.encode.pixFmt
                  : a.bitDepth > 8                                                 ? "yuv420p10le"
                                                                                   : "yuv420p";
    plan.audio = (a.hasAudio || b.hasAudio) && !gif;
    if (gif)
        plan.notes.push_back(std::string("a GIF keeps no colour tags") +
                             (a.bitDepth > 8 ? ", no more than 8 bits" : "") +
                             (a.hasAudio || b.hasAudio ? " and no sound" : "") + ": they are left out");
    return plan;
}

std::vector<std::string> tailDecoderArgs(const JoinPlan &plan, const JoinSettings &settings)
{
    // Seeking lands on a key frame before the point and decodes from there;
    // starting a second early leaves room for the deinterlacer's look-back,
    // so the frames equal those of a decode from the start.
    const int64_t first = plan.framesA - plan.span;
    const double seek = std::max(0.0, static_cast<double>(first) / plan.rate.value() - 1.0);
    std::vector<std::string> argv = COMMON;
    append(argv, DECODER);
    if (seek > 0)
        append(argv, {"-ss", fixed(seek)});
    append(argv, inputOptions(plan.a.path));
    append(argv, {"-i", ffmpegName(plan.a.path), "-map", "0:V:0", "-an", "-sn", "-dn", "-vf",
                  framesChain(plan.a, plan, settings, seek, first, plan.framesA) + "," + toRgbFilter(plan.a.colour) +
                      "," + fitFilters(plan.a, plan.width, plan.height, plan.sar, settings.fit) + ",format=rgb24",
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return argv;
}

std::vector<std::string> headDecoderArgs(const JoinPlan &plan, const JoinSettings &settings)
{
    std::vector<std::string> argv = COMMON;
    append(argv, DECODER);
    append(argv, inputOptions(plan.b.path));
    append(argv, {"-i", ffmpegName(plan.b.path), "-map", "0:V:0", "-an", "-sn", "-dn", "-vf",
                  framesChain(plan.b, plan, settings, 0, 0, plan.span) + "," + toRgbFilter(plan.b.colour) + "," +
                      fitFilters(plan.b, plan.width, plan.height, plan.sar, settings.fit) + ",format=rgb24",
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return argv;
}

std::vector<std::string> joinEncoderArgs(const JoinPlan &plan, const JoinSettings &settings,
                                         const std::string &tempPath)
{
    const bool gif = plan.ext == ".gif";
    auto toOutput = [&](const ClipInfo &c) {
        return gif ? toRgbFilter(c.colour) : toOutputFilter(plan.pixFmt, false, c.colour, plan.colour);
    };
    std::string graph, segments;
    int count = 0;
    // A up to the overlap, as decoded.
    if (plan.framesA > plan.span) {
        graph += "[0:V:0]" + framesChain(plan.a, plan, settings, 0, 0, plan.framesA - plan.span) + "," +
                 fitFilters(plan.a, plan.width, plan.height, plan.sar, settings.fit) + "," + toOutput(plan.a) +
                 "[va];";
        segments += "[va]";
        ++count;
    }
    // The peel, after the one frame written before anything is decoded: it
    // lets ffmpeg set its graph up at once instead of waiting for the peel.
    graph += "[1:v]trim=start_frame=1,setpts=PTS-STARTPTS,setsar=" + plan.sar.text() +
             (gif ? std::string() : "," + toOutputFilter(plan.pixFmt, true, plan.colour, plan.colour)) + "[vp];";
    segments += "[vp]";
    ++count;
    // The rest of B, fitted into A's frame and brought to A's colours.
    if (plan.framesB > plan.span) {
        graph += "[2:V:0]" + framesChain(plan.b, plan, settings, 0, plan.span, plan.framesB) + "," +
                 (gif ? toOutput(plan.b) + "," + fitFilters(plan.b, plan.width, plan.height, plan.sar, settings.fit)
                      : fitFilters(plan.b, plan.width, plan.height, plan.sar, settings.fit) + "," + toOutput(plan.b)) +
                 "[vb];";
        segments += "[vb]";
        ++count;
    }
    graph += segments + "concat=n=" + std::to_string(count) + ":v=1:a=0";
    if (gif)
        graph += "," + gifPaletteFilter();
    else if (plan.width % 2 || plan.height % 2)
        graph += ",pad=ceil(iw/2)*2:ceil(ih/2)*2";
    graph += "[vout]";
    if (plan.audio) {
        graph += ";" + audioLeg(plan.a, 0, samplesFor(plan.framesA, plan.rate), "a0") +
                 audioLeg(plan.b, 2, samplesFor(plan.framesB, plan.rate), "a1") +
                 "[a0][a1]acrossfade=ns=" + std::to_string(samplesFor(plan.span, plan.rate)) +
                 ":c1=tri:c2=tri[aout]";
    }

    std::vector<std::string> argv = COMMON;
    append(argv, ENCODER_INPUT);
    append(argv, inputOptions(plan.a.path));
    append(argv, {"-i", ffmpegName(plan.a.path)});
    // The peel's frames are large: ffmpeg's reading thread keeps one.
    append(argv, {"-thread_queue_size", "1", "-protocol_whitelist", "file,pipe", "-f", "rawvideo", "-pix_fmt",
                  "rgb24", "-s", std::to_string(plan.width) + "x" + std::to_string(plan.height), "-r",
                  plan.rate.text(), "-i", "pipe:0"});
    append(argv, ENCODER_INPUT);
    append(argv, inputOptions(plan.b.path));
    append(argv, {"-i", ffmpegName(plan.b.path), "-filter_complex", graph, "-map", "[vout]"});
    if (plan.audio)
        append(argv, {"-map", "[aout]"});
    EncodeOptions encode = settings.encode;
    encode.pixFmt = plan.pixFmt;
    append(argv, encoderArguments(plan.ext, encode, plan.audio, plan.colour, true));
    append(argv, {"-r", plan.rate.text(), "-progress", "pipe:1", "-stats_period", "0.25", "-y",
                  ffmpegName(tempPath)});
    return argv;
}

static std::vector<std::string> childEnvironment()
{
    // Frames and raw packets are allocated and freed by the dozen MiB each.
    // glibc's malloc serves such blocks from its heaps once one has been
    // freed (its mmap threshold grows up to 32 MiB) and keeps the freed
    // ones, per thread arena: the overlap's decoders held twice the memory
    // they use at 3840x2160. A fixed threshold returns every large block to
    // the system when it is freed. A user's own malloc tuning is left alone.
    const char *user = std::getenv("GLIBC_TUNABLES");
    if (user && std::strstr(user, "mmap_threshold"))
        return {};
    std::string entry = "GLIBC_TUNABLES=";
    if (user && *user) {
        entry += user;
        entry += ':';
    }
    entry += "glibc.malloc.mmap_threshold=4194304";
    return {entry};
}

void runJoin(const JoinPlan &plan, const JoinSettings &settings, const std::string &target,
             const std::string &tempPath, ProgressBar *bar)
{
    const size_t frameBytes = static_cast<size_t>(plan.width) * plan.height * 3;
    const std::vector<std::string> env = childEnvironment();
    Process encoder(joinEncoderArgs(plan, settings, tempPath), true, true, target, env);
    growPipe(encoder.in(), frameBytes);
    Process tail(tailDecoderArgs(plan, settings), false, true, plan.a.path, env);
    growPipe(tail.out(), frameBytes);
    Process head(headDecoderArgs(plan, settings), false, true, plan.b.path, env);
    growPipe(head.out(), frameBytes);

    // The peel is drawn on a thread of its own while this one follows the
    // encoder's progress report (which must be read, or it would stall).
    std::exception_ptr failed;
    std::atomic<bool> peelFailed{false}, encoderGone{false};
    std::thread peel([&] {
        try {
            Picture first(plan.width, plan.height), second(plan.width, plan.height), frame(plan.width, plan.height);
            if (!writeFrame(encoder.in(), frame.rgb.data(), frameBytes)) {
                encoderGone = true;
                return;
            }
            for (int64_t k = 0; k < plan.span; ++k) {
                if (!readFrame(tail.out(), first)) {
                    tail.wait();
                    throw fileError(plan.a.path, "ffmpeg cannot decode its end" + because(tail));
                }
                if (!readFrame(head.out(), second)) {
                    head.wait();
                    throw fileError(plan.b.path, "ffmpeg cannot decode its start" + because(head));
                }
                const float progress = static_cast<float>(
                    eased(settings.ease, static_cast<double>(k + 1) / static_cast<double>(plan.span + 1)));
                renderPicture(first, second, frame, progress, settings.flags, settings.topDown);
                if (!writeFrame(encoder.in(), frame.rgb.data(), frameBytes)) {
                    encoderGone = true;
                    return;
                }
            }
            encoder.closeIn();
            for (Process *p : {&tail, &head})
                if (p->wait() != 0)
                    throw fileError(p == &tail ? plan.a.path : plan.b.path, "ffmpeg cannot decode it" + because(*p));
        } catch (...) {
            failed = std::current_exception();
            peelFailed = true;
            encoder.terminate();
        }
    });

    std::string text;
    char buf[4096];
    int64_t shown = 0;
    for (;;) {
        const ssize_t n = ::read(encoder.out(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, nl);
            text.erase(0, nl + 1);
            if (line.rfind("frame=", 0) == 0 && bar) {
                const int64_t frames = std::atoll(line.c_str() + 6);
                if (frames > shown) {
                    bar->advance(frames - shown);
                    shown = frames;
                }
            }
        }
    }
    const int status = encoder.wait();
    const bool peelFirst = peelFailed;
    if (status != 0 || encoderGone) {
        // The encoder's words explain a failure better than a broken pipe.
        tail.terminate();
        head.terminate();
    }
    peel.join();
    if (failed && (peelFirst || status == 0))
        std::rethrow_exception(failed);
    if (status != 0 || encoderGone)
        throw fileError(target, "ffmpeg could not encode it" + because(encoder));
    if (bar && shown < plan.framesOut())
        bar->advance(plan.framesOut() - shown);
}

} // namespace cli
