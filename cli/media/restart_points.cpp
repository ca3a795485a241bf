// restart_points.cpp - the packet table from ffprobe, each flagged packet's
// first bytes from the file, and the seek times that only land on verified
// restart points.
#include "media/restart_points.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/fd_io.h"
#include "base/text.h"
#include "media/ffmpeg_child.h"
#include "media/packet_listing.h"

namespace cli {

namespace {

// How far into a packet the headers before its first picture are looked
// for (parameter sets and SEI come first; a few KiB in practice).
constexpr size_t HEADER_BYTES = 64 * 1024;

// ffmpeg subtracts 3/23 s from an input -ss when the container does not
// seek by presentation time and a stream has B frames; a little more
// covers rounding.
constexpr double SEEK_BACKOFF = 0.14;

bool h264(const std::string &codec) { return codec == "h264"; }
bool hevc(const std::string &codec) { return codec == "hevc"; }

bool intraOnly(const std::string &codec)
{
    static const std::set<std::string> codecs = {"mjpeg", "jpeg2000", "prores", "dnxhd", "rawvideo", "png",
                                                 "huffyuv", "ffvhuff", "utvideo", "v210", "v410", "magicyuv",
                                                 "qoi", "cfhd", "tiff", "bmp", "r210", "ayuv", "y41p", "yuv4"};
    return codecs.count(codec) > 0;
}

// Classifies the first picture's NAL unit: true when it was a picture
// (VCL) NAL, `restart` whether it starts a restart point.
bool vclNal(const std::string &codec, const unsigned char *header, size_t n, bool &restart, RestartKind &kind)
{
    if (n < 1 || (header[0] & 0x80))
        return false;
    if (h264(codec)) {
        const int type = header[0] & 0x1F;
        if (type < 1 || type > 5)
            return false;
        restart = type == 5;
        kind = RestartKind::Idr;
        return true;
    }
    const int type = (header[0] >> 1) & 0x3F;
    if (type > 31)
        return false;
    restart = type >= 16 && type <= 21;
    kind = type == 19 || type == 20 ? RestartKind::Idr : type == 21 ? RestartKind::Cra : RestartKind::Irap;
    return true;
}

bool nalRestarts(const std::string &codec, const ReadAt &read, int64_t size, RestartKind &kind)
{
    unsigned char head[4] = {};
    if (size < 4 || read(0, head, 4) < 4)
        return false;
    const bool annexB = (head[0] == 0 && head[1] == 0 && head[2] == 1) ||
                        (head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1);
    if (annexB) {
        std::vector<unsigned char> data(static_cast<size_t>(std::min<int64_t>(size, HEADER_BYTES)));
        data.resize(read(0, data.data(), data.size()));
        for (size_t i = 0; i + 3 < data.size(); ++i) {
            if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
                continue;
            bool restart = false;
            if (vclNal(codec, &data[i + 3], data.size() - i - 3, restart, kind))
                return restart;
            i += 2;
        }
        return false;
    }
    // Length-prefixed units (MP4, Matroska): the lengths must chain to the
    // packet's exact end, which also proves the bytes are the packet's.
    for (const int width : {4, 2, 1}) {
        int64_t at = 0;
        int units = 0;
        bool found = false, restart = false;
        while (at < size && units++ < 10000) {
            unsigned char b[4];
            if (at + width > size || read(at, b, static_cast<size_t>(width)) < static_cast<size_t>(width))
                break;
            int64_t length = 0;
            for (int k = 0; k < width; ++k)
                length = length << 8 | b[k];
            if (length <= 0 || at + width + length > size)
                break;
            if (!found) {
                unsigned char nal[2];
                if (read(at + width, nal, 2) < 1)
                    break;
                found = vclNal(codec, nal, 2, restart, kind);
            }
            at += width + length;
        }
        if (at == size && units > 0)
            return found && restart;
        // At the one width the chain ends exactly; any other width is
        // tried only when this one did not.
    }
    return false;
}

// The first start code 00 00 01 `code` within the packet's first bytes;
// returns the offset of the byte after it, or -1.
int64_t findStartCode(const std::vector<unsigned char> &data, unsigned char code)
{
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code)
            return static_cast<int64_t>(i + 4);
    return -1;
}

} // namespace

const char *restartKindName(RestartKind kind)
{
    switch (kind) {
    case RestartKind::Idr:
        return "IDR";
    case RestartKind::Irap:
        return "IRAP";
    case RestartKind::Cra:
        return "CRA";
    case RestartKind::Intra:
        return "intra";
    case RestartKind::Open:
        return "I picture";
    }
    return "?";
}

bool packetRestarts(const std::string &codec, const ReadAt &read, int64_t size, RestartKind &kind)
{
    if (size <= 0)
        return false;
    if (h264(codec) || hevc(codec))
        return nalRestarts(codec, read, size, kind);
    if (intraOnly(codec)) {
        kind = RestartKind::Intra;
        return true;
    }
    std::vector<unsigned char> data(static_cast<size_t>(std::min<int64_t>(size, HEADER_BYTES)));
    data.resize(read(0, data.data(), data.size()));
    if (data.empty())
        return false;
    if (codec == "vp8") {
        // The frame tag's lowest bit: 0 for a key frame, which is followed
        // by the start code 9d 01 2a.
        kind = RestartKind::Intra;
        return (data[0] & 1) == 0 && data.size() >= 6 && data[3] == 0x9d && data[4] == 0x01 && data[5] == 0x2a;
    }
    if (codec == "vp9") {
        // Uncompressed header: frame_marker (2), profile (2, a reserved bit
        // for profile 3), show_existing_frame, frame_type (0 = key).
        int bit = 0;
        auto next = [&](int &out) {
            if (static_cast<size_t>(bit / 8) >= data.size())
                return false;
            out = (data[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
            ++bit;
            return true;
        };
        int m1, m0, p0, p1, r = 0, existing, type;
        if (!next(m1) || !next(m0) || m1 != 1 || m0 != 0 || !next(p0) || !next(p1))
            return false;
        if (p0 && p1 && (!next(r) || r))
            return false;
        if (!next(existing) || existing || !next(type))
            return false;
        kind = RestartKind::Intra;
        return type == 0;
    }
    if (codec == "mpeg1video" || codec == "mpeg2video") {
        // Picture header: temporal_reference (10 bits), picture_coding_type
        // (3 bits, 1 = I).
        const int64_t at = findStartCode(data, 0x00);
        if (at < 0 || static_cast<size_t>(at) + 2 > data.size())
            return false;
        const int type = (data[static_cast<size_t>(at) + 1] >> 3) & 7;
        kind = RestartKind::Open;
        return type == 1;
    }
    if (codec == "mpeg4") {
        // VOP header: vop_coding_type, the first two bits (0 = I).
        const int64_t at = findStartCode(data, 0xB6);
        if (at < 0 || static_cast<size_t>(at) >= data.size())
            return false;
        kind = RestartKind::Open;
        return (data[static_cast<size_t>(at)] >> 6) == 0;
    }
    return false;
}

std::vector<unsigned char> transportPayload(const ReadAt &file, int64_t pos, size_t most)
{
    unsigned char probe[200] = {};
    const size_t n = file(pos, probe, sizeof probe);
    // 188-byte packets, or 192 with a time prefix before (M2TS, AVCHD) the
    // sync byte; pos may point at either. A packet near the end of the file
    // has no next one to confirm the size: its own sync byte does.
    auto sync = [&](size_t at) { return at >= n || probe[at] == 0x47; };
    int64_t stride = 0, first = pos;
    if (n >= 188 && probe[0] == 0x47 && sync(188))
        stride = 188;
    else if (n >= 192 && probe[0] == 0x47 && sync(192))
        stride = 192;
    else if (n >= 192 && probe[4] == 0x47 && sync(196))
        stride = 192, first = pos + 4;
    else
        return {};
    std::vector<unsigned char> out;
    int pid = -1;
    bool started = false;
    for (int64_t at = first; out.size() < most; at += stride) {
        unsigned char ts[188];
        if (file(at, ts, sizeof ts) < sizeof ts || ts[0] != 0x47)
            break;
        const int thisPid = (ts[1] & 0x1F) << 8 | ts[2];
        const bool unitStart = ts[1] & 0x40;
        if (pid < 0) {
            if (!unitStart)
                return {};
            pid = thisPid;
        } else if (thisPid != pid) {
            continue;
        } else if (unitStart) {
            break; // the next PES packet
        }
        const int control = (ts[3] >> 4) & 3;
        size_t p = 4;
        if (control == 2 || control == 0)
            continue; // no payload
        if (control == 3)
            p += 1 + ts[4];
        if (p >= 188)
            continue;
        if (!started) {
            // PES header: 00 00 01, stream id, length (2), flags (2),
            // header length, then the optional fields.
            if (p + 9 > 188 || ts[p] != 0 || ts[p + 1] != 0 || ts[p + 2] != 1)
                return {};
            p += 9 + ts[p + 8];
            started = true;
            if (p > 188)
                return {};
        }
        out.insert(out.end(), ts + p, ts + 188);
        if (at - first > static_cast<int64_t>(most) * 2 + 188 * 64)
            break; // other streams' packets in between, far too many
    }
    if (out.size() > most)
        out.resize(most);
    return out;
}

namespace {

// A time in seconds as ffprobe writes it ("1.234567"), read where it
// stands in the line: a field ends at a bar or at the line's end, neither
// of which continues a number. False for text that is no finite number,
// which leaves the time unknown: a time the scan cannot order (infinite,
// NaN) would upset every comparison after it.
bool listedTime(const char *value, double &t)
{
    char *end = nullptr;
    const double v = std::strtod(value, &end);
    if (end == value || !std::isfinite(v))
        return false;
    t = v;
    return true;
}

} // namespace

// ffprobe's compact answer: the container, the stream's codec, and each
// packet's times, place, size and key flag, in decode order. The fields
// are looked at in place, not copied: the scan reads one line per packet.
void readPacketLine(const std::string &line, RestartScan &scan, const std::string &path, size_t maxPackets)
{
    const std::string_view text(line);
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos)
        return;
    const std::string_view section = text.substr(0, bar);
    const bool packet = section == "packet", stream = section == "stream", format = section == "format";
    if (!packet && !stream && !format)
        return;
    VideoPacket pk;
    for (size_t f = bar + 1; f < text.size();) {
        size_t end = text.find('|', f);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view field = text.substr(f, end - f);
        const size_t eq = field.find('=');
        const size_t start = f;
        f = end + 1;
        if (eq == std::string_view::npos)
            continue;
        const char *const number = line.c_str() + start + eq + 1;
        const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
        const bool known = !value.empty() && value != "N/A";
        if (packet) {
            if (key == "pts_time" && known) {
                pk.hasPts = listedTime(number, pk.pts);
            } else if (key == "dts_time" && known) {
                pk.hasDts = listedTime(number, pk.dts);
            } else if (key == "size" && known) {
                pk.size = std::strtoll(number, nullptr, 10);
            } else if (key == "pos" && known) {
                pk.pos = std::strtoll(number, nullptr, 10);
            } else if (key == "flags") {
                pk.key = value.find('K') != std::string_view::npos;
            }
        } else if (stream && key == "codec_name") {
            scan.codec = value;
        } else if (format) {
            if (key == "format_name")
                scan.format = value;
            else if (key == "start_time" && known)
                listedTime(number, scan.start);
        }
    }
    if (packet) {
        if (scan.packets.size() >= maxPackets)
            throw tooLargeError(path, "has more than " + std::to_string(maxPackets) +
                                          " video packets, more than any clip this program joins");
        scan.packets.push_back(pk);
    }
}

namespace {

// Whether the stream is reordered and continuous; the packets' times in
// display order.
std::vector<double> displayTimes(RestartScan &scan)
{
    std::vector<double> times;
    double latest = -1e300;
    for (const VideoPacket &p : scan.packets) {
        if (p.hasPts && p.hasDts && std::fabs(p.pts - p.dts) > 1e-6)
            scan.reordered = true;
        if (!p.timed())
            continue;
        const double t = p.hasDts ? p.dts : p.pts;
        // Reordering moves presentation times a few frames back; a reset
        // goes back much further.
        if (t < latest - 1.0)
            scan.continuous = false;
        latest = std::max(latest, t);
        times.push_back(p.time());
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Whether key-flagged packet p starts a restart point, from its bytes in
// `file` (`kind` says which); `read` says whether its bytes could be read.
bool checkPacket(const ReadAt &file, const RestartScan &scan, const VideoPacket &p, RestartKind &kind, bool &read)
{
    const bool transport = scan.format.find("mpegts") != std::string::npos;
    const bool matroska = scan.format.find("matroska") != std::string::npos;
    const bool flv = scan.format == "flv";
    // Containers whose packet positions say nothing usable about the
    // packet's bytes (program streams, Ogg pages): no packet is checked.
    const bool opaque = scan.format == "mpeg" || scan.format == "ogg" || scan.format == "mpegvideo";
    bool restarts = false;
    read = false;
    if (p.pos >= 0 && p.size > 0 && !opaque) {
        if (transport) {
            const std::vector<unsigned char> payload =
                transportPayload(file, p.pos, static_cast<size_t>(std::min<int64_t>(p.size, HEADER_BYTES)));
            if (!payload.empty()) {
                read = true;
                const ReadAt bytes = [&payload](int64_t offset, unsigned char *into, size_t n) -> size_t {
                    if (offset < 0 || static_cast<size_t>(offset) >= payload.size())
                        return 0;
                    const size_t k = std::min(n, payload.size() - static_cast<size_t>(offset));
                    std::memcpy(into, payload.data() + offset, k);
                    return k;
                };
                // Only the payload's start is at hand: start codes are
                // what a transport stream carries.
                restarts = packetRestarts(scan.codec, bytes, static_cast<int64_t>(payload.size()), kind);
            }
        } else {
            // The packet's own bytes start at its position, after a
            // Matroska block header (track number, time, flags) or an
            // FLV tag header; unlaced blocks only.
            std::vector<int64_t> offsets = {0};
            if (matroska) {
                unsigned char b[8] = {};
                if (file(p.pos, b, sizeof b) == sizeof b && b[0]) {
                    int width = 1;
                    while (!(b[0] & (0x80 >> (width - 1))))
                        ++width;
                    offsets = {};
                    if (static_cast<size_t>(width) + 3 <= sizeof b && !(b[width + 2] & 0x06))
                        offsets = {width + 3};
                }
            } else if (flv) {
                offsets = {16, 12, 11};
            }
            for (int64_t off : offsets) {
                const int64_t base = p.pos + off;
                const ReadAt bytes = [&file, base](int64_t offset, unsigned char *into, size_t n) {
                    return file(base + offset, into, n);
                };
                RestartKind k = RestartKind::Idr;
                unsigned char b[4];
                if (bytes(0, b, 4) < 4)
                    continue;
                read = true;
                if (packetRestarts(scan.codec, bytes, p.size, k)) {
                    restarts = true;
                    kind = k;
                    break;
                }
            }
        }
    }
    return restarts;
}

} // namespace

RestartScan scanRestartPoints(const std::string &path)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    for (const std::string &o : inputOptions(path))
        argv.push_back(o);
    argv.insert(argv.end(), {"-select_streams", "V:0", "-show_entries",
                             "format=format_name,start_time:stream=codec_name:packet=pts_time,dts_time,size,pos,flags",
                             "-of", "compact=p=1:nk=0", ffmpegName(path)});
    RestartScan scan;
    captureLines(argv, path, [&](const std::string &line) { readPacketLine(line, scan, path); });
    const std::vector<double> times = displayTimes(scan);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fileError(path, std::string("cannot read it: ") + std::strerror(errno));
    const ReadAt file = [fd](int64_t offset, unsigned char *into, size_t n) {
        return readAt(fd, static_cast<uint64_t>(offset), into, n);
    };
    for (size_t i = 0; i < scan.packets.size(); ++i) {
        const VideoPacket &p = scan.packets[i];
        if (!p.key)
            continue;
        ++scan.flaggedKeys;
        RestartKind kind = RestartKind::Idr;
        bool read = false;
        const bool restarts = checkPacket(file, scan, p, kind, read);
        if (!read)
            ++scan.unreadable;
        if (!restarts || !p.timed())
            continue;
        RestartPoint point;
        point.packet = static_cast<int64_t>(i);
        point.pos = p.pos;
        point.pts = p.time();
        point.kind = kind;
        point.index = std::lower_bound(times.begin(), times.end(), p.time() - 1e-9) - times.begin();
        scan.points.push_back(point);
    }
    ::close(fd);
    return scan;
}

namespace {

// The seek times safeSeekTime may give, latest first.
std::vector<double> seekCandidates(const RestartScan &scan, double from, double lead);

} // namespace

double safeSeekTime(const RestartScan &scan, double from, double lead)
{
    const std::vector<double> times = seekCandidates(scan, from, lead);
    return times.empty() ? 0 : times.front();
}

int64_t seekLanding(const std::string &path, const RestartScan &scan, double t)
{
    std::vector<std::string> argv = ffmpegCommand();
    argv.insert(argv.end(), {"-ss", fixedText(t)});
    for (const std::string &o : inputOptions(path))
        argv.push_back(o);
    argv.insert(argv.end(), {"-i", ffmpegName(path), "-map", "0:V:0", "-c", "copy", "-copyinkf", "-copypriorss", "1",
                             "-copyts", "-frames:v", "1", "-f", "framecrc", "pipe:1"});
    std::string out;
    try {
        out = captureOutput(argv, path, "checking where a seek lands in it");
    } catch (const Error &e) {
        // A check killed by a signal, or given up, is a fault of the run,
        // not of the file.
        if (e.kind == ErrorKind::ChildKilled || e.kind == ErrorKind::Stopped)
            throw;
        return -1; // no landing to trust; the caller decodes from the start
    }
    long long num = 0, den = 0;
    const size_t tb = out.find("#tb 0: ");
    if (tb == std::string::npos || std::sscanf(out.c_str() + tb + 7, "%lld/%lld", &num, &den) != 2 || num <= 0 ||
        den <= 0)
        return -1;
    // "0, dts, pts, duration, size, crc"
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        if (line.empty() || line[0] == '#')
            continue;
        long long index, dts, pts, duration, size;
        if (std::sscanf(line.c_str(), "%lld, %lld, %lld, %lld, %lld", &index, &dts, &pts, &duration, &size) != 5)
            return -1;
        const double when = static_cast<double>(pts) * static_cast<double>(num) / static_cast<double>(den);
        const double tick = static_cast<double>(num) / static_cast<double>(den);
        for (size_t i = 0; i < scan.packets.size(); ++i) {
            const VideoPacket &p = scan.packets[i];
            if (p.size == size && p.hasPts && std::fabs(p.pts - when) <= tick / 2 + 5e-7)
                return static_cast<int64_t>(i);
        }
        return -1;
    }
    return -1;
}

double verifiedSeekTime(const std::string &path, const RestartScan &scan, double from, double lead)
{
    // Each try is one short ffmpeg run; a stream whose index disagrees
    // with its packets that often is decoded from its start.
    constexpr int TRIES = 4;
    int tries = 0;
    for (const double t : seekCandidates(scan, from, lead)) {
        if (tries++ == TRIES)
            break;
        const int64_t landed = seekLanding(path, scan, t);
        for (const RestartPoint &p : scan.points)
            if (p.packet == landed && p.pts - scan.start <= from - lead)
                return t;
    }
    return 0;
}

namespace {

std::vector<double> seekCandidates(const RestartScan &scan, double from, double lead)
{
    std::vector<double> out;
    if (!scan.continuous || scan.points.empty())
        return out;
    // The flagged packets ffmpeg may land on, by the earliest and the
    // latest of their two times, counted from the container's start.
    struct Key {
        double lo, hi, shown;
        bool verified;
    };
    std::vector<Key> keys;
    std::set<int64_t> verified;
    for (const RestartPoint &p : scan.points)
        verified.insert(p.packet);
    for (size_t i = 0; i < scan.packets.size(); ++i) {
        const VideoPacket &p = scan.packets[i];
        if (!p.key)
            continue;
        if (!p.timed())
            return out;
        const double a = (p.hasPts ? p.pts : p.dts) - scan.start, b = (p.hasDts ? p.dts : p.pts) - scan.start;
        keys.push_back({std::min(a, b), std::max(a, b), p.time() - scan.start, verified.count(static_cast<int64_t>(i)) > 0});
    }
    // Whether seeking to t can only land on verified packets shown no
    // later than `from` - lead.
    auto safe = [&](double t) {
        const double earliest = t - SEEK_BACKOFF;
        // The last key that certainly lies at or before the time ffmpeg
        // seeks to: landing is on it or on a later one up to t.
        size_t low = keys.size();
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k].hi <= earliest)
                low = k;
        if (low == keys.size())
            return false;
        for (size_t k = low; k < keys.size() && keys[k].lo <= t; ++k)
            if (!keys[k].verified || keys[k].shown > from - lead)
                return false;
        return true;
    };
    const double latest = from - lead;
    if (latest <= SEEK_BACKOFF)
        return out;
    for (auto it = scan.points.rbegin(); it != scan.points.rend(); ++it) {
        const double shown = it->pts - scan.start;
        if (shown > latest)
            continue;
        // As late as allowed, but well before the next flagged packet
        // (ffmpeg rounds the time to the stream's time base).
        double t = latest;
        for (const Key &k : keys)
            if (k.lo > shown + 1e-6) {
                t = std::min(t, k.lo - 0.02);
                break;
            }
        if (t - SEEK_BACKOFF > 0 && safe(t) && (out.empty() || t < out.back()))
            out.push_back(t);
    }
    return out;
}

} // namespace

} // namespace cli
