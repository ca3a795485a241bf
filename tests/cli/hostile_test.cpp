// hostile_test.cpp - clips built to exhaust the program: tables no camera
// writes (an edit list of a million entries, a million samples), a sample
// lasting 2^31-1 ticks, a rate no camera films. Each MP4 is written here,
// box by box, around one real H.264 frame that ffmpeg encodes; each run of
// the real fourpeel must finish or be refused in one line naming the file,
// within a minute, with its whole process tree under 1 GiB.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "cli_support.h"
#include "media/container_tables.h"

using namespace clitest;

namespace {

using Clock = std::chrono::steady_clock;

// ---- an MP4 written box by box ----------------------------------------------

struct Bytes {
    std::string b;
    Bytes &u8(uint32_t v) { b += static_cast<char>(v & 0xFF); return *this; }
    Bytes &u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes &zeros(size_t n) { b.append(n, '\0'); return *this; }
    Bytes &text(const std::string &s) { b += s; return *this; }
    Bytes &add(const Bytes &o) { b += o.b; return *this; }
};

Bytes box(const char *type, const Bytes &body)
{
    Bytes out;
    out.u32(static_cast<uint32_t>(8 + body.b.size())).text(std::string(type, 4)).add(body);
    return out;
}

Bytes fullBox(const char *type, uint32_t versionFlags, const Bytes &body)
{
    Bytes with;
    with.u32(versionFlags).add(body);
    return box(type, with);
}

Bytes matrix()
{
    Bytes m;
    m.u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000);
    return m;
}

// The box at `type` (a path like "moov/trak/mdia"), searched in `data`
// from `from` to `to`: its whole bytes, or "" when it is not there.
std::string findBox(const std::string &data, const std::string &path, size_t from = 0, size_t to = std::string::npos)
{
    to = std::min(to, data.size());
    const std::string first = path.substr(0, path.find('/'));
    for (size_t at = from; at + 8 <= to;) {
        const uint32_t size = (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
                              (uint32_t(uint8_t(data[at + 2])) << 8) | uint8_t(data[at + 3]);
        if (size < 8 || at + size > to)
            return "";
        if (data.compare(at + 4, 4, first) == 0) {
            if (first == path)
                return data.substr(at, size);
            // stsd holds its entries after a count.
            return findBox(data, path.substr(first.size() + 1), at + 8, at + size);
        }
        at += size;
    }
    return "";
}

uint32_t be32(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]);
}

struct Craft {
    uint32_t samples = 25;      // every one the same IDR frame
    uint32_t timescale = 25, delta = 1;
    uint32_t lastDelta = 0;     // the last sample's length, when not delta
    uint32_t editEntries = 0;   // an edit list of this many entries
    bool fragmented = false;    // samples in fragments (fragmentedMp4)
    bool editsWhole = false;    // each edit plays the whole track, not one sample
};

// A 64x64 H.264 clip: `frame` is one IDR access unit (length-prefixed),
// `stsd` its sample description, as ffmpeg wrote them.
std::string craftMp4(const Craft &c, const std::string &frame, const std::string &stsd)
{
    const uint64_t duration = uint64_t(c.samples - (c.lastDelta ? 1 : 0)) * c.delta + c.lastDelta;
    const uint32_t shortDuration = static_cast<uint32_t>(std::min<uint64_t>(duration, 0xFFFFFFFFu));
    Bytes ftyp;
    ftyp.text("isom").u32(512).text("isomiso2avc1mp41");
    const Bytes head = box("ftyp", ftyp);
    const size_t frameAt = head.b.size() + 8; // after mdat's header
    Bytes mdat;
    mdat.text(frame);

    Bytes mvhd;
    mvhd.u32(0).u32(0).u32(c.timescale).u32(shortDuration).u32(0x10000).u16(0x100).zeros(10).add(matrix()).zeros(24).u32(2);
    Bytes tkhd;
    tkhd.u32(0).u32(0).u32(1).u32(0).u32(shortDuration).zeros(8).u16(0).u16(0).u16(0).u16(0).add(matrix())
        .u32(64 << 16).u32(64 << 16);
    Bytes mdhd;
    mdhd.u32(0).u32(0).u32(c.timescale).u32(shortDuration).u16(0x55C4).u16(0);
    Bytes hdlr;
    hdlr.u32(0).text("vide").zeros(12).text("VideoHandler").u8(0);
    Bytes vmhd;
    vmhd.zeros(8);
    Bytes url;
    Bytes dref;
    dref.u32(1).add(fullBox("url ", 1, url));
    Bytes stts;
    if (c.lastDelta) {
        stts.u32(c.samples > 1 ? 2 : 1);
        if (c.samples > 1)
            stts.u32(c.samples - 1).u32(c.delta);
        stts.u32(1).u32(c.lastDelta);
    } else {
        stts.u32(1).u32(c.samples).u32(c.delta);
    }
    Bytes stsc;
    stsc.u32(1).u32(1).u32(1).u32(1);
    Bytes stsz;
    stsz.u32(static_cast<uint32_t>(frame.size())).u32(c.samples);
    // Every sample a chunk of its own, at the one frame's bytes.
    Bytes stco;
    stco.u32(c.samples);
    std::string offsets(size_t(c.samples) * 4, '\0');
    for (uint32_t i = 0; i < c.samples; ++i)
        for (int k = 0; k < 4; ++k)
            offsets[size_t(i) * 4 + k] = static_cast<char>((frameAt >> (24 - 8 * k)) & 0xFF);
    stco.text(offsets);
    Bytes stbl;
    stbl.text(stsd).add(fullBox("stts", 0, stts)).add(fullBox("stsc", 0, stsc)).add(fullBox("stsz", 0, stsz))
        .add(fullBox("stco", 0, stco));
    Bytes minf;
    minf.add(fullBox("vmhd", 1, vmhd)).add(box("dinf", fullBox("dref", 0, dref))).add(box("stbl", stbl));
    Bytes mdia;
    mdia.add(fullBox("mdhd", 0, mdhd)).add(fullBox("hdlr", 0, hdlr)).add(box("minf", minf));
    Bytes trak;
    trak.add(fullBox("tkhd", 3, tkhd));
    if (c.editEntries) {
        // Each entry plays one sample's worth from the start again.
        Bytes elst;
        elst.u32(c.editEntries);
        std::string entries;
        Bytes one;
        one.u32(c.editsWhole ? shortDuration : c.delta).u32(0).u32(0x10000);
        for (uint32_t i = 0; i < c.editEntries; ++i)
            entries += one.b;
        elst.text(entries);
        trak.add(box("edts", fullBox("elst", 0, elst)));
    }
    trak.add(box("mdia", mdia));
    Bytes moov;
    moov.add(fullBox("mvhd", 0, mvhd)).add(box("trak", trak));
    return head.b + box("mdat", mdat).b + box("moov", moov).b;
}

// ---- the tables counted from the boxes alone -------------------------------

cli::ContainerTables countIn(const std::string &file)
{
    return cli::countTables(
        [&](uint64_t offset, unsigned char *into, size_t n) -> size_t {
            if (offset >= file.size())
                return 0;
            const size_t got = std::min<size_t>(n, file.size() - offset);
            std::memcpy(into, file.data() + offset, got);
            return got;
        },
        file.size());
}

Bytes table(uint32_t count)
{
    Bytes b;
    b.u32(count);
    return b;
}

// Box trees as files write them, and broken ones: the walk counts what the
// boxes declare (never their entries, which need not be there), and stops
// at anything that is not a box.
TEST(ContainerTables, CountsWhatTheBoxesDeclare)
{
    Bytes ftyp;
    ftyp.text("isom").u32(0);
    const std::string head = box("ftyp", ftyp).b;
    Bytes stsz;
    stsz.u32(0).u32(3000000);
    Bytes stbl;
    stbl.add(fullBox("stts", 0, table(7))).add(fullBox("stsz", 0, stsz)).add(fullBox("stco", 0, table(40)));
    Bytes trak;
    trak.add(box("edts", fullBox("elst", 0, table(1000000)))).add(box("mdia", box("minf", box("stbl", stbl))));
    const std::string file = head + box("moov", box("trak", trak)).b;
    const cli::ContainerTables t = countIn(file);
    EXPECT_TRUE(t.isoMedia);
    EXPECT_EQ(t.editEntries, 1000000u);
    EXPECT_EQ(t.tableEntries, 3000000u);
    EXPECT_EQ(t.tableBox, "stsz");

    // A box of 64-bit size, and a last box running to the end (size 0).
    const Bytes inner = box("trak", box("edts", fullBox("elst", 0, table(9))));
    Bytes large;
    large.u32(1).text("moov").u32(0).u32(static_cast<uint32_t>(16 + inner.b.size())).add(inner);
    EXPECT_EQ(countIn(head + large.b).editEntries, 9u);
    Bytes toEnd;
    toEnd.u32(0).text("moov").add(box("trak", box("edts", fullBox("elst", 0, table(5)))));
    EXPECT_EQ(countIn(head + toEnd.b).editEntries, 5u);

    // Not ISO media, a box larger than its parent, a table cut short, a
    // size below its header, nesting beyond eight: nothing counted, no
    // read past the end.
    EXPECT_FALSE(countIn(std::string("\x1a\x45\xdf\xa3 Matroska", 14)).isoMedia);
    EXPECT_FALSE(countIn("").isoMedia);
    std::string beyond = head + box("moov", box("trak", box("edts", fullBox("elst", 0, table(77))))).b;
    beyond[head.size() + 11] = '\x7f'; // trak's size now beyond moov
    EXPECT_EQ(countIn(beyond).editEntries, 0u);
    const std::string cut = head + box("moov", box("trak", box("edts", fullBox("elst", 0, table(77))))).b;
    EXPECT_EQ(countIn(cut.substr(0, cut.size() - 2)).editEntries, 0u);
    Bytes tiny;
    tiny.u32(4).text("moov");
    EXPECT_EQ(countIn(head + tiny.b).editEntries, 0u);
    Bytes deep = fullBox("elst", 0, table(11));
    for (int i = 0; i < 12; ++i)
        deep = box("trak", deep);
    EXPECT_EQ(countIn(head + box("moov", deep).b).editEntries, 0u);
}

// A fragmented MP4 of `samples` one-byte samples in fragments of a
// million: its tables are empty, its fragments' sample counts below any
// bound, but ffprobe lists every packet. The bytes are no picture; only
// the listing is reached.
std::string fragmentedMp4(uint32_t samples, const std::string &stsd)
{
    Bytes ftyp;
    ftyp.text("isom").u32(512).text("isomiso6avc1");
    Bytes mvhd;
    mvhd.u32(0).u32(0).u32(25).u32(0).u32(0x10000).u16(0x100).zeros(10).add(matrix()).zeros(24).u32(2);
    Bytes tkhd;
    tkhd.u32(0).u32(0).u32(1).u32(0).u32(0).zeros(8).u16(0).u16(0).u16(0).u16(0).add(matrix()).u32(64 << 16).u32(64 << 16);
    Bytes mdhd;
    mdhd.u32(0).u32(0).u32(25).u32(0).u16(0x55C4).u16(0);
    Bytes hdlr;
    hdlr.u32(0).text("vide").zeros(12).text("V").u8(0);
    Bytes url, dref, vmhd, none, stsz;
    dref.u32(1).add(fullBox("url ", 1, url));
    vmhd.zeros(8);
    none.u32(0);
    stsz.u32(0).u32(0);
    Bytes stbl;
    stbl.text(stsd).add(fullBox("stts", 0, none)).add(fullBox("stsc", 0, none)).add(fullBox("stsz", 0, stsz))
        .add(fullBox("stco", 0, none));
    Bytes minf;
    minf.add(fullBox("vmhd", 1, vmhd)).add(box("dinf", fullBox("dref", 0, dref))).add(box("stbl", stbl));
    Bytes mdia;
    mdia.add(fullBox("mdhd", 0, mdhd)).add(fullBox("hdlr", 0, hdlr)).add(box("minf", minf));
    Bytes trak;
    trak.add(fullBox("tkhd", 3, tkhd)).add(box("mdia", mdia));
    // Every sample one tick and one byte, none a key frame.
    Bytes trex;
    trex.u32(1).u32(1).u32(1).u32(1).u32(0x10000);
    Bytes moov;
    moov.add(fullBox("mvhd", 0, mvhd)).add(box("trak", trak)).add(box("mvex", fullBox("trex", 0, trex)));
    std::string out = box("ftyp", ftyp).b + box("moov", moov).b;
    for (uint32_t k = 0, n; k < samples; k += n) {
        n = std::min<uint32_t>(1000000, samples - k);
        Bytes mfhd, tfhd, tfdt, trun;
        mfhd.u32(k / 1000000 + 1);
        tfhd.u32(1);
        tfdt.u32(0).u32(k);
        Bytes moof;
        for (int pass = 0; pass < 2; ++pass) {
            // The data offset counts from the fragment's first byte: its
            // size, known after a first pass.
            trun = Bytes();
            trun.u32(n).u32(static_cast<uint32_t>(pass ? moof.b.size() + 8 : 0)).u32(0x02000000);
            Bytes traf;
            traf.add(fullBox("tfhd", 0x020000, tfhd)).add(fullBox("tfdt", 0x01000000, tfdt)).add(fullBox("trun", 5, trun));
            moof = box("moof", Bytes().add(fullBox("mfhd", 0, mfhd)).add(box("traf", traf)));
        }
        out += moof.b + box("mdat", Bytes().zeros(n)).b;
    }
    return out;
}

class Hostile : public ScratchTest {
protected:
    std::string frame, stsd;
    void SetUp() override
    {
        ScratchTest::SetUp();
        // One IDR frame, no B frames, no edit list of ffmpeg's own.
        const Result r = run("ffmpeg", {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x64:r=25",
                                        "-frames:v", "1", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                                        "-pix_fmt", "yuv420p", "-y", "seed.mp4"},
                             dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string seed = slurp(path("seed.mp4"));
        stsd = findBox(seed, "moov/trak/mdia/minf/stbl/stsd");
        const std::string stco = findBox(seed, "moov/trak/mdia/minf/stbl/stco"),
                          stsz = findBox(seed, "moov/trak/mdia/minf/stbl/stsz");
        ASSERT_FALSE(stsd.empty() || stco.size() < 20 || stsz.size() < 20);
        const uint32_t size = be32(stsz, 12) ? be32(stsz, 12) : be32(stsz, 20), at = be32(stco, 16);
        ASSERT_LE(size_t(at) + size, seed.size());
        frame = seed.substr(at, size);
    }
    void write(const std::string &name, const Craft &c) const
    {
        spit(path(name), c.fragmented ? fragmentedMp4(c.samples, stsd) : craftMp4(c, frame, stsd));
    }
    // The program's run with the tree's peak memory sampled; the run is
    // killed (status -2) after `limit` seconds.
    struct Outcome {
        int status = -1;
        std::string err;
        double seconds = 0;
        uint64_t peak = 0;
    };
    Outcome measure(const std::vector<std::string> &args, double limit) const
    {
        const std::string errPath = ::testing::TempDir() + "fourpeel-hostile-" + std::to_string(getpid());
        const auto begin = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            const int n = open("/dev/null", O_RDWR), e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(n, 0);
            dup2(n, 1);
            dup2(e, 2);
            std::vector<char *> argv = {const_cast<char *>(FOURPEEL_CLI)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(FOURPEEL_CLI, argv.data());
            _exit(127);
        }
        Outcome r;
        int st = 0;
        for (;;) {
            r.peak = std::max(r.peak, treeMemory(pid));
            if (waitpid(pid, &st, WNOHANG) == pid) {
                r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (std::chrono::duration<double>(Clock::now() - begin).count() > limit) {
                kill(-pid, SIGKILL);
                waitpid(pid, &st, 0);
                r.status = -2;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        r.err = slurp(errPath);
        unlink(errPath.c_str());
        return r;
    }
};

size_t lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// The generator itself: its ordinary clip is read as what it says.
TEST_F(Hostile, CraftedClipIsWhatItSays)
{
    write("plain.mp4", Craft{});
    const Result r = run("ffprobe", {"-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets,avg_frame_rate",
                                     "-of", "csv=p=0", "plain.mp4"},
                         dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "25/1,25\n");
    const Result d = run("ffmpeg", {"-v", "error", "-i", "plain.mp4", "-f", "null", "-"}, dir);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
}

struct HostileCase {
    const char *name;
    Craft craft;
    std::vector<std::string> args; // "x.mp4" is the crafted clip
    const char *refusal;           // what the one line says, or "" when the run must succeed
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class HostileClip : public Hostile, public ::testing::WithParamInterface<HostileCase> {};

Craft edits(uint32_t n)
{
    Craft c;
    c.editEntries = n;
    return c;
}
Craft samples(uint32_t n)
{
    Craft c;
    c.samples = n;
    return c;
}
Craft rate(uint32_t timescale)
{
    Craft c;
    c.timescale = timescale;
    return c;
}
Craft repeatedEdits(uint32_t edits, uint32_t samples)
{
    Craft c;
    c.editEntries = edits;
    c.samples = samples;
    c.editsWhole = true;
    return c;
}
Craft fragments(uint32_t n)
{
    Craft c;
    c.samples = n;
    c.fragmented = true;
    return c;
}
Craft halfAFrameASecond()
{
    Craft c;
    c.timescale = 1;
    c.delta = 2;
    return c;
}
Craft longSample(uint32_t n)
{
    Craft c;
    c.samples = n;
    c.timescale = 90000;
    c.delta = 3600;
    c.lastDelta = 0x7FFFFFFF;
    return c;
}

// Finished or refused: the tree under 1 GiB, one line naming the crafted
// file and ending in the reason, within a minute. A refusal from the
// tables takes a tenth of a second alone, so a minute holds on any
// machine. A run that reads a million packets (or refuses a listing
// beyond 2^21 of them) takes 5-16 s alone (ffprobe lists them twice, the
// packets are read once more for the splice): on a loaded machine its
// bound grows with ffprobe's own listing of a million packets, timed just
// before in the same run, which takes 4 s alone.
TEST_P(HostileClip, FinishesOrIsRefusedInOneLine)
{
    const HostileCase &c = GetParam();
    write("x.mp4", c.craft);
    write("b.mp4", Craft{});
    double limit = 60;
    if (!*c.refusal || c.craft.fragmented || c.craft.editsWhole) {
        write("calibration.mp4", samples(1000000));
        const auto begin = Clock::now();
        const Result listed = run("ffprobe", {"-v", "error", "-show_entries", "packet=pts_time,flags", "-of", "flat",
                                              "calibration.mp4"}, dir);
        ASSERT_EQ(listed.status, 0) << listed.err;
        limit = std::max(limit, 15 * std::chrono::duration<double>(Clock::now() - begin).count());
    }
    const Outcome r = measure(c.args, limit);
    std::printf("[ figure ] %s: exit %d in %.2f s (bound %.0f s), tree peak %llu MiB: %s", c.name, r.status, r.seconds,
                limit, static_cast<unsigned long long>(r.peak >> 20), r.err.empty() ? "\n" : r.err.c_str());
    ASSERT_NE(r.status, -2) << "still running after " << limit << " s";
    EXPECT_LT(r.peak, 1ull << 30);
    if (*c.refusal) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("fourpeel: x.mp4: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_FALSE(hasEntry(dir, ".fourpeel"));
}

const std::vector<std::string> JOIN = {"join", "x.mp4", "b.mp4", "--duration", "0.4", "-q", "-o", "out.mp4"};
const std::vector<std::string> DRY = {"join", "x.mp4", "b.mp4", "--duration", "0.4", "--dry-run"};
const std::vector<std::string> RENDER = {"render", "x.mp4", "b.mp4", "--frames", "5", "-o", "out.mp4"};

INSTANTIATE_TEST_SUITE_P(
    Table, HostileClip,
    ::testing::Values(HostileCase{"editListOfAMillionJoin", edits(1000000), JOIN, "edit list of 1000000 entries"},
                      HostileCase{"editListOfAMillionRender", edits(1000000), RENDER, "edit list of 1000000 entries"},
                      HostileCase{"editListAtTheBoundPlan", edits(4096), DRY, ""},
                      HostileCase{"millionSamplesRepeatedBy4096Edits", repeatedEdits(4096, 1000000), DRY,
                                  "has more than 2097152 packets"},
                      HostileCase{"millionSamplesPlan", samples(1000000), DRY, ""},
                      HostileCase{"millionSamplesRender", samples(1000000), RENDER, ""},
                      HostileCase{"tooManySamples", samples(3000000), DRY, "stsz table has 3000000 entries"},
                      HostileCase{"millionSamplesInFragmentsThrice", fragments(3000000), DRY,
                                  "has more than 2097152 packets"},
                      HostileCase{"oneSampleOf2To31TicksJoin", longSample(1), JOIN, "one frame every 23861 s, slower than the 1 fps"},
                      HostileCase{"oneSampleOf2To31TicksPlan", longSample(1), DRY, "slower than the 1 fps"},
                      HostileCase{"lastSampleOf2To31Ticks", longSample(50), DRY, "holds one frame of its video for"},
                      HostileCase{"rateOf100000Fps", rate(100000), JOIN, "runs at 100000 fps, faster than the 1000 fps"},
                      HostileCase{"rateOfHalfAFrameASecond", halfAFrameASecond(), DRY, "slower than the 1 fps"}),
    [](const ::testing::TestParamInfo<HostileCase> &i) { return std::string(i.param.name); });

} // namespace
