// probe.cpp - one ffprobe run per clip, read as a player reads the file.
#include "media/probe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <sstream>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/text.h"
#include "media/container_tables.h"
#include "media/ffmpeg_child.h"
#include "media/flat_listing.h"
#include "media/picture_files.h"

namespace cli {

namespace {

int64_t gcd64(int64_t a, int64_t b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a ? a : 1;
}

Rational reduced(int64_t num, int64_t den)
{
    if (den <= 0 || num <= 0)
        return {0, 1};
    const int64_t g = gcd64(num, den);
    return {num / g, den / g};
}

// "12.345" as an exact fraction; {0,1} when it is not a plain decimal.
Rational decimalFraction(const std::string &text)
{
    if (text.empty())
        return {0, 1};
    int64_t num = 0, den = 1;
    bool dot = false, digits = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (num > (INT64_C(1) << 40) || (dot && den > 1000000000))
                return {0, 1};
            num = num * 10 + (c - '0');
            if (dot)
                den *= 10;
        } else {
            return {0, 1};
        }
    }
    return digits ? reduced(num, den) : Rational{0, 1};
}

using Packet = ProbePacket;

double flatNumber(const std::string &value)
{
    char *end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    return end != value.c_str() && std::isfinite(v) ? v : NAN;
}

} // namespace

void FlatReader::line(const std::string &line)
{
    static constexpr std::string_view packetKey = "packets.packet.";
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return;
    const std::string_view raw = std::string_view(line).substr(eq + 1);
    std::string value;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        // Between the quotes, copied a run at a time up to each escape; a
        // backslash just before the closing quote escapes nothing and is
        // kept.
        const size_t last = raw.size() - 1;
        value.reserve(last - 1);
        for (size_t i = 1; i < last;) {
            const size_t slash = raw.find('\\', i);
            if (slash == std::string_view::npos || slash + 1 >= last) {
                value.append(raw.data() + i, last - i);
                break;
            }
            value.append(raw.data() + i, slash - i);
            const char e = raw[slash + 1];
            value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            i = slash + 2;
        }
    } else {
        value.assign(raw);
    }
    if (std::string_view(line).substr(0, packetKey.size()) == packetKey) {
        const char *rest = line.c_str() + packetKey.size();
        char *dot = nullptr;
        const long long n = std::strtoll(rest, &dot, 10);
        if (!dot || *dot != '.')
            return;
        // The first packet starts a record whatever its number: ffprobe
        // counts from 0, but -1 (the number before any) must not reach
        // back() of an empty list.
        if (packets_.empty() || n != current_) {
            if (packets_.size() >= limits_.packets)
                throw tooLargeError(path_, "has more than " + std::to_string(limits_.packets) +
                                               " packets, more than any clip this program joins");
            packets_.emplace_back();
            current_ = n;
        }
        const std::string_view field(dot + 1, static_cast<size_t>(line.c_str() + eq - (dot + 1)));
        Packet &p = packets_.back();
        if (field == "stream_index") {
            const double index = flatNumber(value);
            p.stream = index >= 0 && index < 1e6 ? static_cast<int32_t>(index) : -1;
        } else if (field == "pts_time") {
            p.pts = flatNumber(value);
        } else if (field == "dts_time") {
            p.dts = flatNumber(value);
        } else if (field == "duration_time") {
            const double d = flatNumber(value);
            p.duration = std::isnan(d) ? 0 : d;
        } else if (field == "flags") {
            p.discard = value.find('D') != std::string::npos;
        }
        return;
    }
    if (fields_.size() >= limits_.fields)
        throw tooLargeError(path_, "ffprobe describes it in more than " + std::to_string(limits_.fields) +
                                       " fields, more than any clip has");
    fields_.insert_or_assign(line.substr(0, eq), std::move(value));
}

namespace {

double number(const std::map<std::string, std::string> &f, const std::string &key, double fallback = 0)
{
    const auto it = f.find(key);
    if (it == f.end() || it->second.empty() || it->second == "N/A")
        return fallback;
    char *end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end != it->second.c_str() && std::isfinite(v) ? v : fallback;
}

std::string text(const std::map<std::string, std::string> &f, const std::string &key)
{
    const auto it = f.find(key);
    return it == f.end() || it->second == "unknown" || it->second == "N/A" ? std::string() : it->second;
}

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The display matrix as ffprobe prints it: three rows of three integers,
// each row led by its offset ("00000000:").
bool parseMatrix(const std::string &dump, double m[9])
{
    std::istringstream in(dump);
    std::string word;
    int n = 0;
    while (in >> word && n < 9) {
        if (word.back() == ':')
            continue;
        char *end = nullptr;
        m[n++] = std::strtod(word.c_str(), &end);
    }
    return n == 9;
}

// The display matrix maps a stored point (p, q) to the shown one:
// p' = a p + c q + x, q' = b p + d q + y, rows counted downwards. Of its
// eight right-angle forms, each is one transpose or flip filter.
void orient(ClipInfo &c, const double m[9])
{
    const double a = m[0], b = m[1], cc = m[3], d = m[4];
    const bool transposed = std::fabs(b) + std::fabs(cc) > std::fabs(a) + std::fabs(d);
    if (!transposed) {
        const int sa = sign(a) < 0 ? -1 : 1, sd = sign(d) < 0 ? -1 : 1;
        if (sa < 0 && sd < 0) {
            c.orientFilter = "hflip,vflip";
            c.orientation = "rotated 180 degrees";
        } else if (sa < 0) {
            c.orientFilter = "hflip";
            c.orientation = "mirrored left to right";
        } else if (sd < 0) {
            c.orientFilter = "vflip";
            c.orientation = "mirrored top to bottom";
        }
        return;
    }
    const int sb = sign(b) < 0 ? -1 : 1, sc = sign(cc) < 0 ? -1 : 1;
    if (sb > 0 && sc < 0) {
        c.orientFilter = "transpose=clock";
        c.orientation = "rotated 90 degrees clockwise";
    } else if (sb < 0 && sc > 0) {
        c.orientFilter = "transpose=cclock";
        c.orientation = "rotated 90 degrees anticlockwise";
    } else if (sb > 0) {
        c.orientFilter = "transpose=cclock_flip";
        c.orientation = "transposed";
    } else {
        c.orientFilter = "transpose=clock_flip";
        c.orientation = "transposed across the other diagonal";
    }
    std::swap(c.width, c.height);
    c.sampleAspect = {c.sampleAspect.den, c.sampleAspect.num};
}

// What players assume for what a clip leaves out: BT.709 for HD, BT.601
// for SD (the 625-line variant for 576 lines and more), limited range.
void resolveColour(ClipInfo &c, const std::map<std::string, std::string> &f, const std::string &p)
{
    const bool hd = c.codedWidth >= 1280 || c.codedHeight > 576;
    const bool pal = !hd && c.codedHeight >= 576 - 64 && c.codedHeight <= 576;
    Colour &col = c.colour;
    const std::string matrix = text(f, p + "color_space"), primaries = text(f, p + "color_primaries"),
                      transfer = text(f, p + "color_transfer"), range = text(f, p + "color_range");
    const bool usable = !matrix.empty() && matrix != "gbr" && matrix != "reserved";
    col.tagged = usable;
    col.matrix = usable ? matrix : hd ? "bt709" : pal ? "bt470bg" : "smpte170m";
    col.primaries = !primaries.empty() && primaries != "reserved" ? primaries : hd ? "bt709" : pal ? "bt470bg" : "smpte170m";
    col.transfer = !transfer.empty() && transfer != "reserved" ? transfer : hd ? "bt709" : "smpte170m";
    col.fullRange = range == "pc" || (range.empty() && c.pixFmt.rfind("yuvj", 0) == 0);
}

} // namespace

std::string Colour::scaleMatrix() const
{
    if (matrix == "bt709")
        return "bt709";
    if (matrix == "bt2020nc" || matrix == "bt2020c")
        return "bt2020";
    if (matrix == "smpte240m" || matrix == "fcc")
        return matrix;
    if (matrix == "smpte170m" || matrix == "bt470bg")
        return "bt601";
    return "bt709";
}

const std::vector<Rational> &standardRates()
{
    static const std::vector<Rational> rates = {{24000, 1001}, {24, 1}, {25, 1},  {30000, 1001}, {30, 1},
                                                {48, 1},       {50, 1}, {60000, 1001}, {60, 1},   {120, 1}};
    return rates;
}

Rational snapFrameRate(Rational rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return {0, 1};
    rate = reduced(rate.num, rate.den);
    if (rate.den == 1 || rate.den == 1001)
        return rate;
    for (int64_t k : {24, 30, 48, 60, 120}) {
        const double ntsc = static_cast<double>(k) * 1000.0 / 1001.0;
        if (std::fabs(rate.value() - ntsc) < 0.001 * ntsc)
            return {k * 1000, 1001};
    }
    return rate;
}

Rational parseFrameRate(const std::string &text)
{
    Rational r;
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        r = decimalFraction(text);
    } else {
        const Rational n = decimalFraction(text.substr(0, slash)), d = decimalFraction(text.substr(slash + 1));
        if (n.num <= 0 || d.num <= 0)
            return {0, 1};
        r = reduced(n.num * d.den, n.den * d.num);
    }
    if (r.num <= 0 || r.value() > 1000 || r.value() < 0.001)
        return {0, 1};
    return snapFrameRate(r);
}

double seekOnTick(const ClipInfo &c, double seek)
{
    if (seek <= 0 || c.timeBase.num <= 0)
        return seek;
    const double tick = c.timeBase.value();
    const double ticks = std::floor((seek + c.origin) / tick + 1e-6);
    return std::max(0.0, ticks * tick - c.origin);
}

int64_t ClipInfo::framesAt(const Rational &fps) const
{
    const double f = fps.value();
    // A video that starts less than half a frame late is taken to start at
    // zero: its frames keep their slots instead of gaining a copy of the
    // first one in front.
    const double shift = videoStart * f < 0.5 ? videoStart : 0;
    return std::max<int64_t>(1, std::llround((videoEnd - shift) * f));
}

namespace {

bool fileState(const std::string &path, int64_t &size, int64_t &modified, uint64_t *identity = nullptr)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // The file itself, so that another one renamed over the name, even
    // of the same size and time, is told.
    if (identity)
        *identity = (static_cast<uint64_t>(st.st_dev) << 40) ^ static_cast<uint64_t>(st.st_ino);
    size = static_cast<int64_t>(st.st_size);
    modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace

void checkUnchanged(const ClipInfo &clip)
{
    if (clip.fileSize < 0)
        return;
    int64_t size = 0, modified = 0;
    uint64_t identity = 0;
    if (!fileState(clip.path, size, modified, &identity))
        throw fileError(clip.path, "disappeared while it was being read; nothing was written");
    if (clip.identity != 0 && identity != clip.identity)
        throw fileError(clip.path, "was replaced by another file while it was being read; nothing was written");
    if (size != clip.fileSize)
        throw fileError(clip.path, "changed while it was being read (" + std::to_string(clip.fileSize) + " bytes, then " +
                                       std::to_string(size) + "): frames from it may be missing or frozen; nothing "
                                       "was written");
    if (modified != clip.modified)
        throw fileError(clip.path, "was modified while it was being read: frames from it may not match; nothing was "
                                   "written");
}

namespace {

// The rates a clip may have: below 1 fps a "clip" is a picture held for
// minutes (one sample lasting 2^31 ticks), above 1000 fps no camera
// films; either way its plan would be nonsense.
constexpr double MIN_RATE = 1, MAX_RATE = 1000;

// A rate as a file states it ("30000/1001"), unbounded: 0 when it is none.
double statedRate(const std::string &text)
{
    const size_t slash = text.find('/');
    const Rational n = decimalFraction(text.substr(0, slash));
    const Rational d = slash == std::string::npos ? Rational{1, 1} : decimalFraction(text.substr(slash + 1));
    return n.num > 0 && d.num > 0 ? n.value() / d.value() : 0;
}

// A video clip (not a picture, nor an animated GIF, whose frames may be
// held for seconds) whose rates are all outside the range is refused,
// naming the rate.
void checkRate(const ClipInfo &c, const std::map<std::string, std::string> &f, const std::string &v)
{
    const std::string format = text(f, "format.format_name");
    const bool picture = format == "image2" || format == "gif" || format == "apng" ||
                         (format.size() > 5 && format.compare(format.size() - 5, 5, "_pipe") == 0);
    if (picture || c.rate.num > 0)
        return;
    for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
        const double stated = statedRate(text(f, v + key));
        char said[64];
        if (stated > 0 && stated < MIN_RATE) {
            std::snprintf(said, sizeof said, "%.0f", 1 / stated);
            throw tooLargeError(c.path, std::string("its video shows one frame every ") + said +
                                            " s, slower than the 1 fps a clip has at the least");
        }
        if (stated > MAX_RATE) {
            std::snprintf(said, sizeof said, "%.0f", stated);
            throw tooLargeError(c.path, std::string("its video runs at ") + said +
                                            " fps, faster than the 1000 fps a clip has at the most");
        }
    }
}

// A video longer than a day, or one frame held longer than ten minutes,
// is no clip a transition joins: its plan would encode for days.
constexpr double MAX_LENGTH = 24 * 3600, MAX_FRAME = 600;

void checkLength(const ClipInfo &c, double longestFrame)
{
    char said[64];
    if (longestFrame > MAX_FRAME) {
        std::snprintf(said, sizeof said, "%.0f", longestFrame);
        throw tooLargeError(c.path, std::string("holds one frame of its video for ") + said +
                                        " s, longer than the 600 s a clip's frame lasts at the most");
    }
    if (c.videoEnd - c.videoStart > MAX_LENGTH) {
        std::snprintf(said, sizeof said, "%.0f", c.videoEnd - c.videoStart);
        throw tooLargeError(c.path, std::string("its video lasts ") + said + " s, longer than the 24 hours (86400 s) "
                                    "this program joins");
    }
}

// The video stream `v` (its prefix in ffprobe's answer): its size and
// shape, pixel format, colours, field order, rate and orientation.
void readVideoStream(ClipInfo &c, const std::map<std::string, std::string> &f, const std::string &v)
{
    c.hasVideo = true;
    c.codedWidth = c.width = static_cast<int32_t>(number(f, v + "width"));
    c.codedHeight = c.height = static_cast<int32_t>(number(f, v + "height"));
    {
        const std::string sar = text(f, v + "sample_aspect_ratio");
        const size_t colon = sar.find(':');
        if (colon != std::string::npos) {
            const Rational r = reduced(std::atoll(sar.c_str()), std::atoll(sar.c_str() + colon + 1));
            if (r.num > 0)
                c.sampleAspect = r;
        }
    }
    c.pixFmt = text(f, v + "pix_fmt");
    c.bitDepth = c.pixFmt.find("16") != std::string::npos   ? 16
                 : c.pixFmt.find("12") != std::string::npos ? 12
                 : c.pixFmt.find("10") != std::string::npos || c.pixFmt.find("p010") != std::string::npos ? 10
                                                                                                           : 8;
    resolveColour(c, f, v);
    c.fieldOrder = text(f, v + "field_order");
    c.interlaced = c.fieldOrder == "tt" || c.fieldOrder == "bb" || c.fieldOrder == "tb" || c.fieldOrder == "bt";
    for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
        const Rational r = parseFrameRate(text(f, v + key));
        if (r.num > 0 && r.value() >= MIN_RATE && c.rate.num == 0) {
            c.rate = r;
            c.rateWhy = std::string(key) == "avg_frame_rate" ? "its average rate" : "its nominal rate";
        }
    }
    {
        // A phone's first frame held long, or a few odd timestamps, pull
        // the average away from the rate the clip was shot at (27.02 for a
        // 30 fps clip): the stream's nominal rate is taken instead when it
        // is a standard rate and the average is near it. A phone's clock
        // gives nominal rates a hair off the standard ones (90000/2999,
        // 30.01): within 0.1 % the nominal rate is the standard one.
        const Rational stated = parseFrameRate(text(f, v + "r_frame_rate"));
        // (30 and 30000/1001 are themselves 0.1 % apart: the nearest.)
        Rational nominal = stated;
        double nearest = 0.001;
        for (const Rational &r : standardRates()) {
            const double off = stated.num > 0 ? std::fabs(stated.value() / r.value() - 1) : 1;
            if (off < nearest) {
                nearest = off;
                nominal = r;
            }
        }
        bool standard = false;
        for (const Rational &r : standardRates())
            standard = standard || r == nominal;
        if (standard && c.rate.num > 0 && !(c.rate == nominal) && std::fabs(c.rate.value() / nominal.value() - 1) < 0.15) {
            c.rateWhy = "its nominal rate";
            if (!(stated == nominal))
                c.rateWhy += " (" + stated.text() + ", within 0.1 % of " + fpsText(nominal.value()) + ")";
            if (std::fabs(c.rate.value() / stated.value() - 1) >= 0.001)
                c.rateWhy += ", not its average " + fpsText(c.rate.value()) +
                             " (skewed by a long first frame or odd timestamps)";
            c.rate = nominal;
        }
    }
    c.announcedFrames = static_cast<int64_t>(number(f, v + "nb_frames"));
    for (int i = 0; f.count(v + "side_data_list.side_data." + std::to_string(i) + ".displaymatrix") ||
                    f.count(v + "side_data_list.side_data." + std::to_string(i) + ".side_data_type");
         ++i) {
        double m[9];
        const std::string key = v + "side_data_list.side_data." + std::to_string(i) + ".displaymatrix";
        if (f.count(key) && parseMatrix(f.at(key), m)) {
            orient(c, m);
            break;
        }
    }
}

// Timestamps that restart or leap (two transport streams joined end to
// end, a recorder's clock reset) are followed the way ffmpeg's own
// decoding follows them in the containers that allow them: the packet
// is moved to where its stream's next one was due, and everything after
// it by the same amount.
// `a` is the audio stream's prefix ("" without one); `origin` the
// container's start.
void followTimestampJumps(ClipInfo &c, std::vector<Packet> &packets, const std::map<std::string, std::string> &f,
                          int64_t videoIndex, const std::string &a, double origin)
{
    const std::string format = text(f, "format.format_name");
    const bool discontinuous = format.find("mpegts") != std::string::npos || format == "mpeg" || format == "flv";
    const int64_t audioIndex = a.empty() ? -1 : static_cast<int64_t>(number(f, a + "index", -1));
    if (discontinuous) {
        double offset = 0;
        std::map<int64_t, double> next, latest;
        for (Packet &p : packets) {
            if (p.stream != videoIndex && p.stream != audioIndex)
                continue;
            const bool hasDts = !std::isnan(p.dts);
            double dts = hasDts ? p.dts : p.pts;
            if (std::isnan(dts))
                continue;
            p.pts += offset;
            p.dts += offset;
            dts += offset;
            if (next.count(p.stream)) {
                const double delta = dts - next[p.stream];
                // ffmpeg's -dts_delta_threshold (10 s), or a step back
                // of more than a tenth of a second.
                if (delta < -10 || delta > 10 || dts + 0.1 < latest[p.stream]) {
                    offset -= delta;
                    p.pts -= delta;
                    p.dts -= delta;
                    dts -= delta;
                }
            }
            double d = p.duration;
            if (d <= 0 && p.stream == videoIndex && c.rate.num > 0)
                d = 1 / c.rate.value();
            next[p.stream] = dts + d;
            latest[p.stream] = std::max(latest.count(p.stream) ? latest[p.stream] : dts,
                                        std::max(dts, std::isnan(p.pts) ? dts : p.pts));
        }
        c.timestampJumps = offset != 0;
    }
    // The sound's end from its packets when they were moved.
    if (c.timestampJumps && audioIndex >= 0) {
        double audioEnd = -INFINITY;
        for (const Packet &p : packets)
            if (p.stream == audioIndex && !std::isnan(p.pts))
                audioEnd = std::max(audioEnd, p.pts + p.duration);
        if (std::isfinite(audioEnd))
            c.audioPacketsEnd = audioEnd - origin;
    }
}

// The video stream's time base, kept when it reads as a fraction in bounds.
void readTimeBase(ClipInfo &c, const std::map<std::string, std::string> &f, const std::string &v)
{
    const std::string tb = text(f, v + "time_base");
    const size_t slash = tb.find('/');
    if (slash != std::string::npos) {
        const int64_t num = std::atoll(tb.c_str()), den = std::atoll(tb.c_str() + slash + 1);
        if (num > 0 && den > 0 && num <= 1000000 && den <= 1000000000)
            c.timeBase = {num, den};
    }
}

// Packets with a decoding time only (AVI): ffmpeg stamps each decoded
// frame with the time of the packet that let it out, which is later
// than the frame's own by the decoder's reordering delay when the
// stream has B frames. The frames are moved back by it.
// (AVI gives some packets a presentation time equal to their decoding
// time, and the others none.)
void readDecoderDelay(ClipInfo &c, const std::vector<Packet> &packets, const std::map<std::string, std::string> &f,
                      const std::string &v, int64_t videoIndex)
{
    bool reordered = false, dtsOnly = false;
    for (const Packet &p : packets)
        if (p.stream == videoIndex) {
            reordered = reordered || (!std::isnan(p.pts) && !(p.pts == p.dts));
            dtsOnly = dtsOnly || (std::isnan(p.pts) && !std::isnan(p.dts));
        }
    const double reorder = number(f, v + "has_b_frames");
    if (dtsOnly && !reordered && reorder > 0 && reorder < 16 && c.timeBase.num > 0)
        c.decoderDelay = reorder * c.timeBase.value();
}

} // namespace

ClipInfo probeClip(const std::string &path)
{
    checkContainerTables(path);
    int64_t size = -1, modified = 0;
    uint64_t identity = 0;
    if (!fileState(path, size, modified, &identity))
        size = -1;
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    for (const std::string &o : inputOptions(path))
        argv.push_back(o);
    argv.insert(argv.end(),
                {"-show_entries",
                 "format=format_name,start_time,duration:stream=index,codec_type,width,height,sample_aspect_ratio,pix_fmt,"
                 "color_range,color_space,color_transfer,color_primaries,field_order,r_frame_rate,avg_frame_rate,"
                 "time_base,has_b_frames,start_time,duration,nb_frames:stream_disposition=attached_pic:stream_side_data=displaymatrix:"
                 "packet=stream_index,pts_time,dts_time,duration_time,flags",
                 "-of", "flat", ffmpegName(path)});
    std::vector<Packet> packets;
    std::map<std::string, std::string> f;
    FlatReader reader(path, f, packets);
    captureLines(argv, path, [&](const std::string &line) { reader.line(line); });
    ClipInfo c;
    c.path = path;
    c.fileSize = size;
    c.modified = modified;
    c.identity = identity;
    const double origin = number(f, "format.start_time");
    c.duration = number(f, "format.duration");

    // The first video stream that is not a cover picture, the first audio stream.
    std::string v, a;
    int64_t videoIndex = -1;
    for (int i = 0; f.count("streams.stream." + std::to_string(i) + ".index"); ++i) {
        const std::string p = "streams.stream." + std::to_string(i) + ".";
        const std::string type = text(f, p + "codec_type");
        if (type == "video" && v.empty() && number(f, p + "disposition.attached_pic") == 0) {
            v = p;
            videoIndex = static_cast<int64_t>(number(f, p + "index", -1));
        } else if (type == "audio" && a.empty()) {
            a = p;
        }
    }
    if (v.empty() || number(f, v + "width") <= 0 || number(f, v + "height") <= 0)
        throw fileError(path, "no video or picture that ffmpeg can decode");

    readVideoStream(c, f, v);
    readTimeBase(c, f, v);
    c.origin = std::isfinite(origin) ? origin : 0;
    checkRate(c, f, v);

    followTimestampJumps(c, packets, f, videoIndex, a, origin);

    // Where the video really is: its packets that can be read and are not
    // to be discarded (an edit list marks those), on the clip's timeline.
    double first = INFINITY, end = -INFINITY, longest = 0, last = -INFINITY, lastDuration = 0;
    for (const Packet &p : packets) {
        if (p.stream != videoIndex)
            continue;
        // Hidden packets are in the file, and in the count it announces.
        if (p.discard) {
            ++c.hiddenFrames;
            continue;
        }
        const double t = std::isnan(p.pts) ? p.dts : p.pts;
        if (std::isnan(t))
            continue;
        double d = p.duration;
        if (d <= 0 && c.rate.num > 0)
            d = 1 / c.rate.value();
        ++c.readableFrames;
        longest = std::max(longest, d);
        first = std::min(first, t);
        end = std::max(end, t + d);
        if (t >= last) {
            last = t;
            lastDuration = d;
        }
    }
    readDecoderDelay(c, packets, f, v, videoIndex);
    // Some muxers give the last frame a token duration (a tick or a
    // third of a frame): it is shown for a frame of the clip's rate, as
    // players show it, rather than lost to the rounding of its end.
    if (c.readableFrames > 0 && c.rate.num > 0 && lastDuration < 0.5 / c.rate.value())
        end = std::max(end, last + 1 / c.rate.value());
    if (c.readableFrames > 0) {
        c.videoStart = std::max(0.0, first - origin);
        c.videoEnd = std::max(c.videoStart, end - origin);
    } else {
        c.videoStart = std::max(0.0, number(f, v + "start_time", origin) - origin);
        c.videoEnd = c.videoStart + number(f, v + "duration", c.duration);
    }
    checkLength(c, longest);
    if (!a.empty()) {
        c.hasAudio = true;
        c.audioStart = std::max(0.0, number(f, a + "start_time", origin) - origin);
        c.audioEnd = c.audioStart + number(f, a + "duration", c.duration);
        if (c.timestampJumps && c.audioPacketsEnd > c.audioStart)
            c.audioEnd = c.audioPacketsEnd;
    }
    return c;
}

// The length of a music file and whether it has sound at all.
double musicLength(const std::string &path)
{
    sniffFile(path); // names a missing or unreadable file
    checkContainerTables(path);
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    for (const std::string &o : inputOptions(path))
        argv.push_back(o);
    argv.insert(argv.end(), {"-select_streams", "a:0", "-show_entries", "stream=codec_type:format=duration", "-of",
                             "default=nw=1", ffmpegName(path)});
    const std::string out = captureOutput(argv, path);
    if (out.find("codec_type=audio") == std::string::npos)
        throw fileError(path, "has no sound that ffmpeg can decode");
    const size_t at = out.find("duration=");
    const double d = at == std::string::npos ? 0 : std::atof(out.c_str() + at + 9);
    if (!(d > 0))
        throw fileError(path, "ffmpeg cannot tell how long it is");
    return d;
}

} // namespace cli
