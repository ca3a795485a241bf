// restart_test.cpp - the restart-point scanner: which packets a decoder may
// start at (bytes of each codec, as a table), and on clips made here, that a
// decode started where it says gives exactly the frames of a decode from the
// start, where the container's key-frame table alone would not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "cli_support.h"
#include "media/clip_packets.h"
#include "media/hevc_units.h"
#include "media/parameter_sets.h"
#include "media/restart_points.h"

using namespace clitest;

namespace {

using Bytes = std::vector<unsigned char>;

cli::ReadAt reader(const Bytes &b)
{
    return [&b](int64_t offset, unsigned char *into, size_t n) -> size_t {
        if (offset < 0 || static_cast<size_t>(offset) >= b.size())
            return 0;
        const size_t k = std::min(n, b.size() - static_cast<size_t>(offset));
        std::memcpy(into, b.data() + offset, k);
        return k;
    };
}

struct PacketCase {
    const char *name, *codec;
    Bytes bytes;
    bool restarts;
    cli::RestartKind kind;
};

TEST(RestartPackets, FirstPictureDecides)
{
    using K = cli::RestartKind;
    const std::vector<PacketCase> cases = {
        // H.264, length-prefixed: SPS, PPS, then an IDR slice.
        {"avcc idr", "h264", {0, 0, 0, 2, 0x67, 0x42, 0, 0, 0, 2, 0x68, 0xce, 0, 0, 0, 3, 0x65, 0x88, 0x84}, true, K::Idr},
        // An I slice that is not an IDR (type 1), after an SEI.
        {"avcc non-idr", "h264", {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 3, 0x41, 0x9a, 0}, false, K::Idr},
        // The lengths overrun the packet: not a packet of this layout.
        {"avcc overrun", "h264", {0, 0, 0, 9, 0x65, 0x88, 0x84}, false, K::Idr},
        // Two-byte lengths chain exactly.
        {"avcc 2-byte", "h264", {0, 2, 0x67, 0x42, 0, 3, 0x65, 0x88, 0x84}, true, K::Idr},
        // Start codes (transport streams, raw streams): AUD, SPS, IDR.
        {"annexb idr", "h264", {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88}, true, K::Idr},
        {"annexb p", "h264", {0, 0, 0, 1, 0x09, 0x30, 0, 0, 1, 0x41, 0x9a}, false, K::Idr},
        // HEVC: VPS, then a CRA (21); an IDR_W_RADL (19); a trailing picture.
        {"hevc cra", "hevc", {0, 0, 0, 2, 0x40, 0x01, 0, 0, 0, 3, 0x2a, 0x01, 0xaf}, true, K::Cra},
        {"hevc bla", "hevc", {0, 0, 0, 3, 0x20, 0x01, 0xaf}, true, K::Irap},
        {"hevc idr", "hevc", {0, 0, 0, 1, 0x26, 0x01, 0xaf}, true, K::Idr},
        {"hevc trail", "hevc", {0, 0, 0, 3, 0x02, 0x01, 0xd0}, false, K::Irap},
        {"vp8 key", "vp8", {0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0}, true, K::Intra},
        {"vp8 inter", "vp8", {0x51, 0x42, 0x00, 0x00, 0x00, 0x00}, false, K::Intra},
        {"vp9 key", "vp9", {0x80, 0x49, 0x83, 0x42}, true, K::Intra},
        {"vp9 inter", "vp9", {0x84, 0x00}, false, K::Intra},
        {"vp9 shown again", "vp9", {0x88, 0x00}, false, K::Intra},
        {"mpeg2 I", "mpeg2video", {0, 0, 1, 0xb3, 0x14, 0, 0, 1, 0x00, 0x00, 0x0f, 0xff}, true, K::Open},
        {"mpeg2 P", "mpeg2video", {0, 0, 1, 0x00, 0x00, 0x17, 0xff}, false, K::Open},
        {"mpeg4 I", "mpeg4", {0, 0, 1, 0xb6, 0x10, 0x20}, true, K::Open},
        {"mpeg4 P", "mpeg4", {0, 0, 1, 0xb6, 0x50, 0x20}, false, K::Open},
        {"mjpeg", "mjpeg", {0xff, 0xd8, 0xff}, true, K::Intra},
        // A codec the scanner cannot read is never trusted.
        {"unknown", "theora", {0x00, 0x01}, false, K::Intra},
        {"empty", "h264", {}, false, K::Idr},
    };
    for (const PacketCase &c : cases) {
        cli::RestartKind kind = cli::RestartKind::Intra;
        const bool restarts =
            cli::packetRestarts(c.codec, reader(c.bytes), static_cast<int64_t>(c.bytes.size()), kind);
        EXPECT_EQ(restarts, c.restarts) << c.name;
        if (restarts) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
}

// Where a splice may copy an HEVC clip from a CRA made a BLA: every slice
// a CRA's whose header lets the pictures before it be output, the lengths
// adding up; the rewrite changes the type of each slice and nothing else.
TEST(RestartPackets, CraMadeBla)
{
    struct CraCase {
        const char *name;
        Bytes bytes;
        bool cut;
    };
    // A VPS, then two CRA slices (first_slice_segment_in_pic_flag 1, then 0;
    // no_output_of_prior_pics_flag 0).
    const Bytes two = {0, 0, 0, 2, 0x40, 0x01, 0, 0, 0, 4, 0x2a, 0x01, 0xaf, 0x10, 0, 0, 0, 3, 0x2a, 0x01, 0x2f};
    const std::vector<CraCase> cases = {
        {"two slices", two, true},
        // no_output_of_prior_pics_flag 1: the span's last frames would be lost.
        {"no output of prior", {0, 0, 0, 3, 0x2a, 0x01, 0xcf}, false},
        // A CRA slice and a trailing one: not one CRA picture.
        {"mixed", {0, 0, 0, 3, 0x2a, 0x01, 0xaf, 0, 0, 0, 3, 0x02, 0x01, 0x2f}, false},
        {"idr", {0, 0, 0, 3, 0x26, 0x01, 0xaf}, false},
        {"no slice", {0, 0, 0, 2, 0x40, 0x01}, false},
        {"overrun", {0, 0, 0, 9, 0x2a, 0x01, 0xaf}, false},
        {"short tail", {0, 0, 0, 3, 0x2a, 0x01, 0xaf, 0}, false},
        {"empty", {}, false},
    };
    for (const CraCase &c : cases) {
        EXPECT_EQ(cli::craSplicePoint(c.bytes.data(), c.bytes.size()), c.cut) << c.name;
        Bytes copy = c.bytes;
        EXPECT_EQ(cli::craToBla(copy.data(), copy.size(), cli::HEVC_BLA_W_LP), c.cut ? 2 : 0) << c.name;
        if (!c.cut) {
            EXPECT_EQ(copy, c.bytes) << c.name;
        }
    }
    Bytes bla = two;
    ASSERT_EQ(cli::craToBla(bla.data(), bla.size(), cli::HEVC_BLA_W_LP), 2);
    Bytes want = two;
    want[10] = want[18] = 0x20; // type 16, the layer bit kept
    EXPECT_EQ(bla, want);
    // Another type than a BLA's is refused.
    Bytes idr = two;
    EXPECT_EQ(cli::craToBla(idr.data(), idr.size(), 19), 0);
    EXPECT_EQ(idr, two);
}

TEST(RestartPackets, TransportPayloadSkipsHeaders)
{
    // One PES packet over two TS packets of PID 0x100 with a packet of
    // another PID between them; the first has an adaptation field.
    Bytes file;
    auto ts = [&file](int pid, bool start, const Bytes &body, int adaptation) {
        Bytes p = {0x47, static_cast<unsigned char>((start ? 0x40 : 0) | (pid >> 8)), static_cast<unsigned char>(pid),
                   static_cast<unsigned char>(adaptation ? 0x30 : 0x10)};
        if (adaptation) {
            p.push_back(static_cast<unsigned char>(adaptation - 1));
            p.insert(p.end(), static_cast<size_t>(adaptation - 1), 0xff);
        }
        p.insert(p.end(), body.begin(), body.end());
        p.resize(188, 0xee);
        file.insert(file.end(), p.begin(), p.end());
    };
    Bytes first = {0, 0, 1, 0xe0, 0, 0, 0x80, 0x80, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 0x65, 0x88};
    const size_t headerAndStuffing = 4 + 10;
    ts(0x100, true, first, 10);
    ts(0x101, false, {9, 9, 9}, 0);
    ts(0x100, false, {0x77}, 0);
    ts(0x100, true, {0, 0, 1, 0xe0}, 0);
    const Bytes payload = cli::transportPayload(reader(file), 0, 1000);
    ASSERT_EQ(payload.size(), (188 - headerAndStuffing - 14) + 184);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), Bytes({0, 0, 0, 1, 0x65, 0x88}));
    EXPECT_EQ(payload[188 - headerAndStuffing - 14], 0x77);
    cli::RestartKind kind;
    EXPECT_TRUE(cli::packetRestarts("h264", reader(payload), static_cast<int64_t>(payload.size()), kind));
    // Not a TS packet at that position.
    EXPECT_TRUE(cli::transportPayload(reader(file), 5, 1000).empty());
}

class RestartScan : public ScratchTest {
protected:
    // A moving picture, 10 s at 25 fps, whose I frames after the first are
    // open-GOP ones: flagged as key frames, yet the B frames around them
    // refer to the frames before.
    void openGop(const std::string &name) const
    {
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=10", "-c:v", "libx264", "-preset", "veryfast",
                "-x264-params", "keyint=50:min-keyint=50:scenecut=0:open-gop=1", "-bf", "3", "-pix_fmt", "yuv420p",
                path(name)});
    }
    // Hash of each frame by its presentation time in ms, and the decoder's
    // complaints; seek > 0 starts at that -ss.
    struct Decode {
        std::map<long, std::string> frames;
        std::string errors;
    };
    Decode decode(const std::string &name, double seek) const
    {
        std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error", "-copyts"};
        if (seek > 0)
            args.insert(args.end(), {"-ss", std::to_string(seek)});
        args.insert(args.end(), {"-i", path(name), "-map", "0:v:0", "-f", "framemd5", "-"});
        const Result r = run("ffmpeg", args, dir);
        Decode d;
        d.errors = r.err;
        std::istringstream in(r.out);
        std::string line;
        long num = 1, den = 1000;
        while (std::getline(in, line)) {
            if (line.rfind("#tb 0: ", 0) == 0)
                std::sscanf(line.c_str() + 7, "%ld/%ld", &num, &den);
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> f;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');)
                f.push_back(cell.substr(cell.find_first_not_of(' ')));
            if (f.size() == 6)
                d.frames[std::atol(f[2].c_str()) * num * 1000 / den] = f[5];
        }
        return d;
    }
};

TEST_F(RestartScan, OpenGopKeyFramesAreNotRestartPoints)
{
    for (const std::string ext : {"mp4", "mkv", "ts"}) {
        const std::string name = "open." + ext;
        openGop(name);
        const cli::RestartScan scan = cli::scanRestartPoints(path(name));
        EXPECT_EQ(scan.codec, "h264") << ext;
        EXPECT_EQ(scan.flaggedKeys, 5) << ext;
        EXPECT_EQ(scan.unreadable, 0) << ext;
        ASSERT_EQ(scan.points.size(), 1u) << ext;
        EXPECT_EQ(scan.points[0].index, 0) << ext;
        EXPECT_EQ(scan.points[0].kind, cli::RestartKind::Idr) << ext;
        EXPECT_TRUE(scan.continuous) << ext;
        // The old rule (a few seconds before, trusting the table) lands on
        // an open-GOP I frame, and the decoder says so (Matroska's seek
        // happens to land where it hides this).
        if (ext != "mkv") {
            EXPECT_NE(decode(name, 4.0).errors, "") << ext;
        }
        // Frames shown from 6 s on must come from a decode through the one
        // IDR: no seek after its GOP.
        const double seek = cli::safeSeekTime(scan, 6.0, 0.5);
        EXPECT_LT(seek, 1.87) << ext; // the next key frame is decoded at 1.88 s
    }
}

// An MP4 whose sync-sample table lists P frames instead of the IDRs after
// the first (ffprobe's packet flags, from the parser, still show the IDRs;
// MP4's seek goes by the table).
void misplaceSyncSamples(const std::string &file)
{
    std::string b = slurp(file);
    const size_t at = b.find("stss");
    ASSERT_NE(at, std::string::npos);
    auto word = [&b](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8 | static_cast<unsigned char>(b[i + 3]);
    };
    const uint32_t count = word(at + 8);
    ASSERT_GE(count, 3u);
    for (uint32_t k = 1; k < count; ++k) {
        const size_t e = at + 12 + 4 * k;
        const uint32_t v = word(e) + 10;
        for (int j = 0; j < 4; ++j)
            b[e + static_cast<size_t>(j)] = static_cast<char>(v >> (24 - 8 * j));
    }
    spit(file, b);
}

TEST_F(RestartScan, SeeksOnlyWhereFramesMatchAFullDecode)
{
    // Closed GOPs of 1 s: every key frame is an IDR.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-c:v", "libx264", "-preset", "veryfast",
            "-x264-params", "keyint=25:min-keyint=25:scenecut=0", "-bf", "3", "-pix_fmt", "yuv420p", path("closed.mp4")});
    openGop("open.mp4");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=8", "-c:v", "libx264", "-preset", "veryfast",
            "-x264-params", "keyint=50:min-keyint=50:scenecut=0", "-bf", "2", "-pix_fmt", "yuv420p", path("listed.mp4")});
    misplaceSyncSamples(path("listed.mp4"));
    {
        // Trusting what ffprobe shows lands on a listed P frame.
        const cli::RestartScan scan = cli::scanRestartPoints(path("listed.mp4"));
        EXPECT_EQ(scan.points.size(), 4u);
        const int64_t landed = cli::seekLanding(path("listed.mp4"), scan, cli::safeSeekTime(scan, 7.3, 0.5));
        ASSERT_GE(landed, 0);
        EXPECT_EQ(landed % 50, 10);
    }
    for (const std::string name : {"closed.mp4", "open.mp4", "listed.mp4"}) {
        const cli::RestartScan scan = cli::scanRestartPoints(path(name));
        const Decode full = decode(name, 0);
        ASSERT_EQ(full.errors, "") << name;
        for (const double from : {2.5, 5.0, 7.3}) {
            const double seek = cli::verifiedSeekTime(path(name), scan, from, 0.5);
            if (name == "closed.mp4") {
                EXPECT_GT(seek, from - 1.6) << name << " " << from;
            }
            EXPECT_LE(seek, from - 0.5) << name << " " << from;
            const Decode part = decode(name, seek);
            EXPECT_EQ(part.errors, "") << name << " from " << from << " seek " << seek;
            int compared = 0;
            for (const auto &[ms, hash] : part.frames)
                if (ms >= static_cast<long>(from * 1000)) {
                    ASSERT_TRUE(full.frames.count(ms)) << name << " " << ms;
                    EXPECT_EQ(hash, full.frames.at(ms)) << name << " frame at " << ms << " ms, seek " << seek;
                    ++compared;
                }
            EXPECT_GE(compared, 10) << name << " " << from;
        }
    }
}

TEST_F(RestartScan, TimestampResetNeverSeeks)
{
    // Two transport streams end to end: the second's clock starts again.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
            "-pix_fmt", "yuv420p", path("one.ts")});
    spit(path("two.ts"), slurp(path("one.ts")) + slurp(path("one.ts")));
    const cli::RestartScan scan = cli::scanRestartPoints(path("two.ts"));
    EXPECT_FALSE(scan.continuous);
    EXPECT_EQ(scan.packets.size(), 200u);
    EXPECT_EQ(cli::safeSeekTime(scan, 6.0, 0.5), 0.0);
}

// What of an x265 stream's SPS lets a decoder drop pictures it holds at a
// BLA: the size, chroma format, bit depths and pictures stored, read from
// the header of clips x265 writes with other reference counts and depths.
TEST_F(RestartScan, HevcPictureStoreFromTheHeader)
{
    struct StoreCase {
        const char *params, *pixFmt;
        const char *want; // "" when only its difference from the first matters
    };
    const StoreCase cases[] = {
        {"keyint=30", "yuv420p", "200x120, chroma format 1, 8/8 bits, "},
        {"keyint=30:ref=5", "yuv420p", ""},
        {"keyint=30", "yuv420p10le", "200x120, chroma format 1, 10/10 bits, "},
        {"keyint=30", "yuv444p", "200x120, chroma format 3, 8/8 bits, "},
    };
    std::vector<std::string> stores;
    for (const StoreCase &c : cases) {
        const std::string name = path("store" + std::to_string(stores.size()) + ".mkv");
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=200x120:r=25:d=1", "-c:v", "libx265", "-x265-params",
                std::string("log-level=error:") + c.params, "-pix_fmt", c.pixFmt, name});
        cli::ClipInfo info;
        info.path = name;
        const auto clip = cli::readClip(info, cli::Rational{25, 1}, false);
        stores.push_back(clip->pictureStore);
        EXPECT_EQ(stores.back().rfind(c.want, 0), 0u) << c.params << " " << c.pixFmt << ": " << stores.back();
        EXPECT_NE(stores.back().find(" pictures stored"), std::string::npos) << stores.back();
    }
    // Five references need more pictures stored than x265's default three.
    EXPECT_NE(stores[0], stores[1]);
    EXPECT_EQ(stores[0].substr(0, 30), stores[1].substr(0, 30));
    // No SPS in the bytes: nothing to compare.
    const Bytes pps = {0, 0, 0, 3, 0x44, 0x01, 0xc1};
    EXPECT_EQ(cli::hevcPictureStoreOf(pps), "");
}

} // namespace
