// settings_test.cpp - the encoder's settings text, which the splice repeats
// in the frames it re-encodes, is data from the file: it reaches the encoder
// only as values read and checked one by one, never as text. A table of
// records (real ones and crafted ones) through the reader, then crafted clips
// through the real fourpeel: a settings text edited in place to carry
// file-writing options must leave every file outside the output untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "cli_support.h"
#include "media/encoder_settings_text.h"
#include "media/parameter_sets.h"

using namespace clitest;

namespace {

const std::string X264 =
    "x264 - core 164 r3095 baf180e - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - options: cabac=1 ref=3 "
    "deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1 psy_rd=1.00:0.00 mixed_ref=1 me_range=16 chroma_me=1 "
    "trellis=1 8x8dct=1 cqm=0 deadzone=21,11 fast_pskip=1 chroma_qp_offset=-2 threads=3 lookahead_threads=1 "
    "sliced_threads=0 nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0 bframes=3 b_pyramid=2 "
    "b_adapt=1 b_bias=0 direct=1 weightb=1 open_gop=0 weightp=2 keyint=25 keyint_min=2 scenecut=40 "
    "intra_refresh=0 rc_lookahead=25 rc=crf mbtree=1 crf=23.0 qcomp=0.60 qpmin=0 qpmax=69 qpstep=4 ip_ratio=1.40 "
    "aq=1:1.00";
const std::string X265 =
    "x265 (build 199) - 3.5+1-f0c1022b6:[Linux][GCC 11.2.0][64 bit] 8bit+10bit+12bit - H.265/HEVC codec - "
    "options: cpuid=1111039 frame-threads=2 wpp no-pmode no-pme no-psnr no-ssim log-level=2 bitdepth=8 "
    "input-csp=1 fps=25/1 input-res=320x240 interlace=0 total-frames=0 level-idc=0 high-tier=1 uhd-bd=0 ref=3 "
    "no-allow-non-conformance no-repeat-headers annexb no-aud no-hrd info hash=0 no-temporal-layers open-gop "
    "min-keyint=25 keyint=250 gop-lookahead=0 bframes=4 b-adapt=2 b-pyramid bframe-bias=0 rc-lookahead=20 "
    "lookahead-slices=0 scenecut=40 no-splice no-intra-refresh ctu=64 min-cu-size=8 rect no-amp max-tu-size=32 "
    "tu-inter-depth=1 tu-intra-depth=1 limit-tu=0 rdoq-level=2 dynamic-rd=0.00 no-ssim-rd signhide no-tskip "
    "nr-intra=0 nr-inter=0 no-constrained-intra strong-intra-smoothing max-merge=3 limit-refs=3 no-limit-modes "
    "me=1 subme=2 merange=57 temporal-mvp no-frame-dup no-hme weightp no-weightb no-analyze-src-pics "
    "deblock=0:0 sao no-sao-non-deblock rd=3 selective-sao=4 early-skip rskip no-fast-intra no-tskip-fast "
    "no-cu-lossless b-intra no-splitrd-skip rdpenalty=0 psy-rd=2.00 psy-rdoq=1.00 no-rd-refine no-lossless "
    "cbqpoffs=0 crqpoffs=0 rc=crf crf=28.0 qcomp=0.60 qpstep=4 stats-write=0 stats-read=0 ipratio=1.40 "
    "pbratio=1.30 aq-mode=2 aq-strength=1.00 cutree zone-count=0 no-strict-cbr qg-size=32 no-rc-grain qpmax=69 "
    "qpmin=0 no-const-vbv sar=1 overscan=0 videoformat=5 range=0 colorprim=2 transfer=2 colormatrix=2 "
    "chromaloc=0 display-window=0 cll=0,0 min-luma=0 max-luma=255 log2-max-poc-lsb=8 vui-timing-info "
    "vui-hrd-info slices=1 no-opt-qp-pps no-opt-ref-list-length-pps no-multi-pass-opt-rps scenecut-bias=0.05";

// The record with one setting replaced (or added, when absent).
std::string with(const std::string &record, const std::string &key, const std::string &word)
{
    const size_t at = record.find(" " + key + "=");
    if (at == std::string::npos)
        return record + " " + word;
    const size_t end = record.find(' ', at + 1);
    return record.substr(0, at + 1) + word + (end == std::string::npos ? "" : record.substr(end));
}

// Every parameter name the splice may hand an encoder: none of them reads or
// writes a file.
const std::set<std::string> PARAM_NAMES = {
    "cabac", "ref", "me", "subme", "psy", "mixed-refs", "merange", "chroma-me", "trellis", "8x8dct", "fast-pskip",
    "dct-decimate", "nr", "constrained-intra", "bluray-compat", "bframes", "b-pyramid", "b-adapt", "b-bias",
    "weightb", "weightp", "min-keyint", "scenecut", "rc-lookahead", "mbtree", "qcomp", "qpmin", "qpmax", "qpstep",
    "ipratio", "pbratio", "vbv-maxrate", "vbv-bufsize", "deblock", "no-deblock", "psy-rd", "partitions", "direct",
    "keyint", "aq-mode", "aq-strength", "crf", "qp", "bitrate", "open-gop", "ctu", "min-cu-size", "max-tu-size",
    "tu-inter-depth", "tu-intra-depth", "bframe-bias", "rd", "psy-rdoq", "rdoq-level", "cbqpoffs", "crqpoffs",
    "max-merge", "limit-refs", "qg-size", "rect", "amp", "sao", "signhide", "strong-intra-smoothing",
    "temporal-mvp", "cutree", "b-intra", "early-skip", "tskip", "rskip", "repeat-headers", "log-level"};

struct RecordCase {
    const char *name;
    bool h264;
    std::string record;
    bool repeated;        // whether the settings are repeated
    const char *expect;   // a parameter the result holds, or a word of the reason
};

const RecordCase RECORDS[] = {
    // Real records: repeated, with the two-value settings in the form the
    // parameters take (a ':' would end the parameter list there).
    {"x264", true, X264, true, "psy-rd=1,0"},
    {"x264Deblock", true, X264, true, "deblock=0,0"},
    {"x264Values", true, X264, true, "crf=23"},
    {"x265", false, X265, true, "deblock=0,0"},
    {"x265Flags", false, X265, true, "amp=0"},
    // Options that write files, smuggled into a value or added as keys.
    {"x264StatsInValue", true, with(X264, "me", "me=hex:pass=1:stats=../victim.txt"), false, "me"},
    {"x264StatsKey", true, with(X264, "stats", "stats=../victim.txt"), false, "stats"},
    {"x264DumpYuv", true, with(X264, "dump-yuv", "dump-yuv=../victim.yuv"), false, "dump-yuv"},
    {"x264QpfileInRef", true, with(X264, "ref", "ref=3:qpfile=../victim.txt"), false, "ref"},
    {"x264Psy", true, with(X264, "psy_rd", "psy_rd=1.00:0.00:pass=2"), false, "psy_rd"},
    {"x264Deblock3", true, with(X264, "deblock", "deblock=1:0:0:stats=x"), false, "deblock"},
    {"x264Aq", true, with(X264, "aq", "aq=1:1.00:pass=1"), false, "aq"},
    {"x264Analyse", true, with(X264, "analyse", "analyse=0x3:0x113:pass=1"), false, "analyse"},
    {"x264Crf", true, with(X264, "crf", "crf=23.0:pass=1"), false, "crf"},
    {"x264RateWord", true, with(X264, "rc", "rc=crf:pass=1"), false, "rate control"},
    // zones is a key x264 writes; it is not repeated, whatever it holds.
    {"x264Zones", true, with(X264, "zones", "zones=0,10,q=0:pass=1:stats=../victim.txt"), true, "crf=23"},
    {"x265AnalysisSave", false, with(X265, "analysis-save", "analysis-save=../victim.csv"), false, "analysis-save"},
    {"x265Csv", false, with(X265, "csv", "csv=../victim.csv"), false, "csv"},
    {"x265InValue", false, with(X265, "me", "me=0:analysis-save=../victim.csv"), false, "me"},
    {"x265Flag", false, with(X265, "b-pyramid", "b-pyramid=1:csv=x"), false, "b-pyramid"},
    {"x265StatsWrite", false, with(X265, "bframes", "bframes=4:stats=x:pass=1"), false, "bframes"},
    // Values out of the encoder's range or not numbers at all.
    {"refRange", true, with(X264, "ref", "ref=999"), false, "ref"},
    {"crfNan", true, with(X264, "crf", "crf=nan"), false, "crf"},
    {"crfHuge", true, with(X264, "crf", "crf=1e400"), false, "crf"},
    {"bitrateNegative", true, with(with(X264, "rc", "rc=abr"), "bitrate", "bitrate=-5"), false, "bitrate"},
    {"keyintInfinite", true, with(X264, "keyint", "keyint=infinite"), true, "keyint=infinite"},
    {"meWord", true, with(X264, "me", "me=../x"), false, "me"},
    {"x265CrfRange", false, with(X265, "crf", "crf=80.0"), false, "crf"},
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, RepeatedOnlyAsCheckedValues)
{
    const RecordCase &c = GetParam();
    std::string params, why;
    const auto options = cli::recordOptions(c.record);
    const bool ok = c.h264 ? cli::x264Params(options, params, why) : cli::x265Params(options, params, why);
    ASSERT_EQ(ok, c.repeated) << (ok ? params : why);
    if (!ok) {
        EXPECT_NE(why.find(c.expect), std::string::npos) << why;
        EXPECT_EQ(why.find('/'), std::string::npos) << "the reason quotes the file: " << why;
        return;
    }
    EXPECT_NE((":" + params + ":").find(std::string(":") + c.expect + ":"), std::string::npos) << params;
    size_t at = 0;
    while (at <= params.size()) {
        size_t end = params.find(':', at);
        if (end == std::string::npos)
            end = params.size();
        const std::string one = params.substr(at, end - at);
        const size_t eq = one.find('=');
        ASSERT_NE(eq, std::string::npos) << one;
        EXPECT_EQ(PARAM_NAMES.count(one.substr(0, eq)), 1u) << "parameter " << one << " in " << params;
        for (char ch : one.substr(eq + 1))
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == ',' || ch == '.' || ch == '-')
                << one;
        at = end + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Records, ::testing::ValuesIn(RECORDS),
                         [](const ::testing::TestParamInfo<RecordCase> &i) { return std::string(i.param.name); });

// Which parameter set a NAL unit is and its id, read past the emulation-
// prevention bytes: the splice follows the sets in force through a clip's
// packets by kind and id.
struct SetCase {
    const char *name;
    bool h264;
    std::vector<uint8_t> nal;
    int kind; // -1: no parameter set
    long id;
};

const SetCase SETS[] = {
    {"spsId0", true, {0x67, 0x64, 0x00, 0x1e, 0xac, 0xd9}, 0, 0},
    {"spsId3", true, {0x67, 0x64, 0x00, 0x1e, 0x20}, 0, 3},
    {"spsPastEmulation", true, {0x67, 0x00, 0x00, 0x03, 0x01, 0x20}, 0, 3},
    {"spsCut", true, {0x67, 0x64, 0x00}, 0, -1},
    {"ppsId0", true, {0x68, 0xee, 0x3c, 0x80}, 1, 0},
    {"ppsId2", true, {0x68, 0x60}, 1, 2},
    {"idrSlice", true, {0x65, 0x88, 0x84}, -1, 0},
    {"hevcVps", false, {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff}, 0, 0},
    {"hevcVpsId3", false, {0x40, 0x01, 0x3c, 0x01, 0xff, 0xff}, 0, 3},
    // x265's own SPS: the profile, tier and level hold 00 00 03.
    {"hevcSps", false, {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00,
                        0x03, 0x00, 0x1e, 0xa0, 0x20, 0x81, 0x05, 0x96}, 1, 0},
    {"hevcSpsCut", false, {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03}, 1, -1},
    {"hevcPps", false, {0x44, 0x01, 0xc1, 0x72, 0xb4}, 2, 0},
    {"hevcPpsId2", false, {0x44, 0x01, 0x60}, 2, 2},
    {"hevcIdr", false, {0x26, 0x01, 0xaf}, -1, 0},
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class SetIds : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetIds, KindAndId)
{
    const SetCase &c = GetParam();
    int kind = -1;
    long id = -7;
    const bool set = cli::parameterSetId(c.h264, c.nal.data(), c.nal.size(), kind, id);
    ASSERT_EQ(set, c.kind >= 0);
    if (set) {
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(id, c.id);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SetIds, ::testing::ValuesIn(SETS),
                         [](const ::testing::TestParamInfo<SetCase> &i) { return std::string(i.param.name); });

std::vector<uint8_t> chain(const std::vector<std::vector<uint8_t>> &nals)
{
    std::vector<uint8_t> out;
    for (const auto &n : nals) {
        const size_t size = n.size();
        out.insert(out.end(), {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                               static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// The sets in force: a header's, each replaced by a packet's set of the
// same kind and id, others kept; slices and broken chains change nothing.
TEST(ParameterSets, FollowAStreamByKindAndId)
{
    const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1e, 0xac}, pps = {0x68, 0xee, 0x3c, 0x80};
    const std::vector<uint8_t> pps2 = {0x68, 0xee, 0x3d, 0x80}, ppsId2 = {0x68, 0x60, 0x11};
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84, 0x00};
    cli::ParameterSets sets(true);
    const std::vector<uint8_t> header = chain({pps, sps});
    EXPECT_TRUE(sets.take(header.data(), header.size()));
    EXPECT_EQ(sets.bytes(), chain({sps, pps})); // sequence set first
    const std::vector<uint8_t> same = chain({sps, pps, idr});
    EXPECT_FALSE(sets.take(same.data(), same.size()));
    const std::vector<uint8_t> slice = chain({idr});
    EXPECT_FALSE(sets.take(slice.data(), slice.size()));
    const std::vector<uint8_t> other = chain({pps2, idr});
    EXPECT_TRUE(sets.take(other.data(), other.size()));
    EXPECT_EQ(sets.bytes(), chain({sps, pps2}));
    const std::vector<uint8_t> more = chain({ppsId2});
    EXPECT_TRUE(sets.take(more.data(), more.size()));
    EXPECT_EQ(sets.bytes(), chain({sps, pps2, ppsId2}));
    std::vector<uint8_t> broken = chain({pps, idr});
    broken.pop_back();
    EXPECT_FALSE(sets.take(broken.data(), broken.size()));
    EXPECT_EQ(sets.bytes(), chain({sps, pps2, ppsId2}));
}

// Crafted clips through the real program: an ordinary clip whose settings
// text is edited in place to the same length, joined with itself (so that
// nothing but the settings can stop the splice).
struct ClipCase {
    const char *name, *codec, *container;
    const char *key;    // the setting whose value carries the options
    const char *inject; // its new value, with VICTIM for the file's path
};

const ClipCase CLIPS[] = {
    {"x264Mp4", "libx264", "mp4", "me", "hex:pass=1:stats=VICTIM"},
    {"x264Mkv", "libx264", "mkv", "ref", "3:dump-yuv=VICTIM"},
    {"x265Mp4", "libx265", "mp4", "me", "1:analysis-save=VICTIM"},
    {"x265Mkv", "libx265", "mkv", "ref", "3:csv=VICTIM"},
};

void PrintTo(const ClipCase &c, std::ostream *os) { *os << c.name; }

class CraftedClips : public ScratchTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(CraftedClips, LeaveEveryOtherFileAlone)
{
    const ClipCase &c = GetParam();
    const std::string clip = std::string("a.") + c.container;
    std::vector<std::string> make = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "6",
                                     "-c:v", c.codec, "-g", "25", "-pix_fmt", "yuv420p"};
    if (std::string(c.codec) == "libx265")
        make.insert(make.end(), {"-x265-params", "keyint=25:min-keyint=25:log-level=error"});
    make.push_back(path(clip));
    ASSERT_EQ(run("ffmpeg", make, dir).status, 0);

    // The victim sits beside the clip; its path must fit where the old value
    // and the words after it stood.
    mkdir(path("other").c_str(), 0755);
    const std::string victim = path("other/victim.txt");
    spit(victim, "precious\n");
    struct stat before;
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    std::string bytes = slurp(path(clip));
    const std::string key = std::string(" ") + c.key + "=";
    std::string value = c.inject;
    value.replace(value.find("VICTIM"), 6, victim);
    // In every copy of the text (header and first packet): the new value
    // takes the place of the old one and of the words after it, padded with
    // spaces to the same length (empty words are skipped).
    int copies = 0;
    for (size_t text = bytes.find("options: "); text != std::string::npos; text = bytes.find("options: ", text + 1)) {
        const size_t at = bytes.find(key, text);
        const size_t textEnd = bytes.find('\0', text);
        if (at == std::string::npos || textEnd == std::string::npos || at > textEnd)
            continue;
        const size_t from = at + key.size();
        ASSERT_LE(from + value.size(), textEnd) << "the settings text is too short for the path";
        size_t cut = from + value.size();
        while (cut < textEnd && bytes[cut] != ' ')
            ++cut;
        bytes.replace(from, cut - from, value + std::string(cut - from - value.size(), ' '));
        ++copies;
    }
    ASSERT_GT(copies, 0) << "no " << c.key << " in the settings text";
    spit(path(clip), bytes);

    const Result plan = fourpeel({"join", clip, clip, "-o", std::string("ab.") + c.container, "--dry-run"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    // The record is not repeated: the span's settings come from what the
    // stream itself shows.
    EXPECT_NE(plan.out.find("the re-encoded frames' settings: matched to what " + clip + "'s stream shows"),
              std::string::npos)
        << plan.out;
    EXPECT_NE(plan.out.find(", since its encoder's settings give " + std::string(c.key) +
                            " a value the splice does not repeat"),
              std::string::npos)
        << plan.out;

    const Result join = fourpeel({"join", clip, clip, "-o", std::string("ab.") + c.container});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_TRUE(exists(path(std::string("ab.") + c.container)));
    struct stat after;
    ASSERT_EQ(stat(victim.c_str(), &after), 0);
    EXPECT_EQ(slurp(victim), "precious\n");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(listFolder(path("other")), std::vector<std::string>{"victim.txt"});
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedClips, ::testing::ValuesIn(CLIPS),
                         [](const ::testing::TestParamInfo<ClipCase> &i) { return std::string(i.param.name); });

} // namespace
