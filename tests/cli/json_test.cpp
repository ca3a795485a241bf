// json_test.cpp - the JSON writer and parser, the manifest's word splitter
// and reader, the shard and the resume rule, as tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/errors.h"
#include "base/json.h"
#include "plan/batch_plan.h"

using namespace cli;

namespace {

// Checks the writer against the expected text, then feeds that text to the parser. The replacement
// character stands in once per bad byte, not once per bad sequence: the two bytes of the cut
// sequence give two, the three bytes of the surrogate give three. Because such a row cannot give
// its input back, the second half compares the value's type and not its string.
TEST(Json, StringsAreEscapedAndAlwaysValidUtf8)
{
    // The fields are std::string and not const char * because one row holds a NUL: built with
    // length 5, it keeps the x after the zero byte, where a C string would end at "nul".
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tline\nret\r", "\"tab\\tline\\nret\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[31m", "\"\\u001b[31m\""},
        {"\x7f", "\"\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},           // not UTF-8
        {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""}, // a sequence cut short
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},       // overlong '/'
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""}, // a surrogate
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jsonString(c.in), c.out) << c.in;
        JsonValue v;
        std::string why;
        ASSERT_TRUE(parseJson(c.out, v, why)) << c.out << ": " << why;
        EXPECT_EQ(v.type, JsonValue::Type::String);
    }
}

// A finite row is judged by its round trip, so the number of digits written is free as long as
// strtod gives back the same double. JSON has no word for NaN or infinity, hence null for those
// three rows.
TEST(Json, NumbersAreExactAndNeverNanOrInfinite)
{
    const struct {
        double in;
        const char *out;
    } cases[] = {
        {0, "0"}, {-3, "-3"}, {1.5, "1.5"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333315"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {1e300, "1.0000000000000001e+300"},
    };
    for (const auto &c : cases) {
        const std::string text = jsonNumber(c.in);
        // The null rows must leave before the round trip: strtod reads "null" as 0, and a NaN
        // would not compare equal even to itself.
        if (std::string(c.out) == "null") {
            EXPECT_EQ(text, "null");
            continue;
        }
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.in) << text; // reads back exactly
        JsonValue v;
        std::string why;
        EXPECT_TRUE(parseJson(text, v, why)) << text;
    }
}

TEST(Json, ObjectsKeepTheirOrderAndParseBack)
{
    JsonObject o;
    o.add("s", "x\"y").add("i", int64_t(-7)).add("d", 2.25).add("b", true).add("l", std::vector<std::string>{"a", "b"});
    // addRaw puts its text in unquoted and unescaped, so the caller must hand it complete JSON;
    // here the nested object becomes a real member that the parser can walk into.
    o.addNull("n").addRaw("r", "{\"k\":[1,2]}");
    EXPECT_EQ(o.text(), "{\"s\":\"x\\\"y\",\"i\":-7,\"d\":2.25,\"b\":true,\"l\":[\"a\",\"b\"],\"n\":null,\"r\":{\"k\":[1,2]}}");
    JsonValue v;
    std::string why;
    ASSERT_TRUE(parseJson(o.text(), v, why)) << why;
    // An ASSERT, because the lines below dereference what member() returns without checking it.
    // The seven keys are s, i, d, b, l, n and r.
    ASSERT_EQ(v.keys.size(), 7u);
    EXPECT_EQ(v.member("s")->string, "x\"y");
    EXPECT_EQ(v.member("i")->number, -7);
    EXPECT_EQ(v.member("l")->array[1].string, "b");
    EXPECT_EQ(v.member("n")->type, JsonValue::Type::Null);
    EXPECT_EQ(v.member("r")->member("k")->array.size(), 2u);
}

TEST(Json, ParserTakesValidTextAndRefusesTheRest)
{
    // The escape pair d83c dfac joins to one code point: 0x10000 + (0x3c << 10) + 0x3ac = 0x1f3ac,
    // the four bytes f0 9f 8e ac. 1e999 is well-formed but too large for a double, and is refused
    // rather than read as infinity. The last two rows fix the nesting limit: 64 arrays deep
    // passes, 65 does not.
    const struct {
        std::string text;
        bool ok;
        std::string value; // the string it holds, for string cases
    } cases[] = {
        {" {\"a\" : [1, -0.5e3, true, false, null, \"x\"]} ", true, ""},
        {"\"\\u00e9\\ud83c\\udfac\\n\\/\"", true, "\xc3\xa9\xf0\x9f\x8e\xac\n/"},
        {"[]", true, ""},
        {"{}", true, ""},
        {"", false, ""},
        {"{", false, ""},
        {"{\"a\" 1}", false, ""},
        {"{\"a\":1,}", false, ""},
        {"[1,]", false, ""},
        {"[1 2]", false, ""},
        {"01", false, ""},
        {"1.", false, ""},
        {"-", false, ""},
        {"1e", false, ""},
        {"1e999", false, ""},
        {"NaN", false, ""},
        {"tru", false, ""},
        {"\"open", false, ""},
        {"\"tab\there\"", false, ""},
        {"\"\\x\"", false, ""},
        {"\"\\u12\"", false, ""},
        {"\"\\ud83c\"", false, ""},   // a high surrogate alone
        {"\"\\udfac\"", false, ""},   // a low surrogate alone
        {"\"\xff\"", false, ""},      // not UTF-8
        {"{\"a\":1} x", false, ""},
        {std::string(65, '[') + std::string(65, ']'), false, ""},
        {std::string(64, '[') + std::string(64, ']'), true, ""},
    };
    for (const auto &c : cases) {
        JsonValue v;
        std::string why;
        EXPECT_EQ(parseJson(c.text, v, why), c.ok) << c.text << ": " << why;
        // An empty value column means there is no string to compare, as for the arrays and
        // objects.
        if (c.ok && !c.value.empty()) {
            EXPECT_EQ(v.string, c.value);
        }
        if (!c.ok) {
            // rfind with position 0 can match only at the start, so this is a prefix test. The
            // manifest reader carries the same "at byte" text inside its own messages.
            EXPECT_EQ(why.rfind("at byte ", 0), 0u) << why;
        }
    }
}

TEST(Errors, SystemErrorsTakeTheClassThatSaysWhetherToRetry)
{
    const struct {
        int err;
        Reason reason;
        int status;
        // Rows that leave this out get nullptr, and the loop then expects strerror's text, which
        // differs between systems and so is not spelled out here.
        const char *words = nullptr; // the program's, else the system's
    } cases[] = {
        {ENOSPC, Reason::Space, 4, "the disk is full"},
        {EDQUOT, Reason::Space, 4, "the disk quota is exceeded"},
        {EFBIG, Reason::Space, 4, "the file size limit is reached"},
        {EMFILE, Reason::Resource, 4}, {ENFILE, Reason::Resource, 4}, {ENOMEM, Reason::Resource, 4},
        {ENOENT, Reason::Input, 1},   {EACCES, Reason::Input, 1},  {EISDIR, Reason::Input, 1},
        {EIO, Reason::Input, 1},
    };
    for (const auto &c : cases) {
        const Error e = errnoError("out.mp4", "cannot write", c.err);
        EXPECT_EQ(e.reason, c.reason) << c.err;
        EXPECT_EQ(e.status, c.status) << c.err;
        EXPECT_EQ(e.file, "out.mp4");
        EXPECT_EQ(std::string(e.what()), std::string("out.mp4: cannot write: ") + (c.words ? c.words : std::strerror(c.err)));
    }
    EXPECT_EQ(usageError("x").status, 2);
    EXPECT_EQ(reasonStatus(Reason::Killed), 3);
    EXPECT_EQ(reasonStatus(Reason::Interrupted), 3);
    EXPECT_EQ(reasonStatus(Reason::Refused), 1);
    EXPECT_STREQ(reasonName(Reason::Space), "space");
}

// Quoted parts that touch form one word, so 'it''s' gives its. Inside double quotes a backslash is
// dropped before a quote, a dollar, a backquote or another backslash, but stays before n. A #
// opens a comment only where a word would start: a#b is kept whole, and the unclosed quote after
// the later # does no harm.
TEST(Manifest, WordsSplitAsAShellSplitsThemWithoutExpanding)
{
    const struct {
        std::string line;
        std::vector<std::string> words;
        bool ok;
    } cases[] = {
        {"join a.mp4 b.mp4 -o ab.mp4", {"join", "a.mp4", "b.mp4", "-o", "ab.mp4"}, true},
        {"  join\t'a b.mp4'  \"c d.mp4\"  ", {"join", "a b.mp4", "c d.mp4"}, true},
        {"x 'it''s' \"say \\\"hi\\\"\" a\\ b", {"x", "its", "say \"hi\"", "a b"}, true},
        {"x \"\\n\\$\\`\\\\\"", {"x", "\\n$`\\"}, true},
        {"x 'a\\b' \"$HOME\" * ~ `id` $(id)", {"x", "a\\b", "$HOME", "*", "~", "`id`", "$(id)"}, true},
        {"x a#b # comment 'unclosed", {"x", "a#b"}, true},
        {"x ''", {"x", ""}, true},
        {"x 'open", {}, false},
        {"x \"open", {}, false},
        {"x \\", {}, false},
        {"x;y|z&&w", {"x;y|z&&w"}, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words;
        std::string why;
        EXPECT_EQ(splitWords(c.line, words, why), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(Manifest, LinesBecomeJobsAndErrorsNameTheFileAndLine)
{
    const std::string text = "# jobs\n"
                             "\n"
                             "fourpeel join a.mp4 b.mp4 -o ab.mp4\r\n"
                             "   # indented comment\n"
                             "{\"args\": [\"slideshow\", \"x y.jpg\", \"-o\", \"s.mp4\"], \"id\": 7}\n"
                             "[\"render\", \"a.png\", \"b.png\", \"-o\", \"r.mp4\"]\n"
                             "frame a.png b.png -p 0.5 -o f.png";
    const std::vector<ManifestJob> jobs = parseManifest(text, "jobs.txt");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].line, 3);
    EXPECT_EQ(jobs[0].args, (std::vector<std::string>{"join", "a.mp4", "b.mp4", "-o", "ab.mp4"}));
    EXPECT_EQ(jobs[1].line, 5);
    EXPECT_EQ(jobs[1].args[1], "x y.jpg");
    EXPECT_EQ(jobs[2].args[0], "render");
    EXPECT_EQ(jobs[3].line, 7);

    // One bad line fails the whole manifest, even after a good one. Byte offsets count from 0
    // within the line: the unfinished array is 16 bytes long, so "at byte 16" points just past its
    // end.
    const struct {
        std::string text, message;
    } bad[] = {
        {"join a\njoin 'b\n", "jobs.txt: line 2: a ' is not closed"},
        {"{\"args\": [\"join\", 3]}", "jobs.txt: line 1: every word of a JSON job must be a string"},
        {"{\"argv\": []}", "jobs.txt: line 1: a JSON job needs \"args\": [\"join\", ...]"},
        {"{\"args\": \"join\"}", "jobs.txt: line 1: a JSON job is {\"args\": [...]} or [...], a list of strings"},
        {"{\"args\": [\"join\"", "jobs.txt: line 1: at byte 16: an array needs ',' or ']' here"},
        {"fourpeel\n", "jobs.txt: line 1: no command"},
        {"[]", "jobs.txt: line 1: no command"},
        {"x\n" + std::string("join a\0b", 8), "jobs.txt: line 2: holds a NUL character"},
    };
    for (const auto &c : bad) {
        try {
            parseManifest(c.text, "jobs.txt");
            ADD_FAILURE() << c.text;
        } catch (const Error &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.status, STATUS_FAILURE);
            EXPECT_EQ(e.file, "jobs.txt");
        }
    }
}

// The index must be below the count, so 3/4 is the last shard of four and 4/4 is refused. The
// final row has its index below its count and is refused all the same, for the size of its
// numbers.
TEST(Manifest, ShardsCountFromZeroAsSlurmArraysDo)
{
    const struct {
        const char *text;
        int index, count;
        bool ok;
    } cases[] = {
        {"0/1", 0, 1, true}, {"0/4", 0, 4, true}, {"3/4", 3, 4, true}, {"4/4", 0, 0, false},
        {"1/0", 0, 0, false}, {"-1/4", 0, 0, false}, {"1", 0, 0, false}, {"a/b", 0, 0, false},
        {"1/4/5", 0, 0, false}, {"/4", 0, 0, false}, {"1/", 0, 0, false}, {"9999999/99999999", 0, 0, false},
    };
    for (const auto &c : cases) {
        try {
            const Shard s = parseShard(c.text);
            // This line is reached when parseShard returned, the catch when it threw, so a row
            // with the wrong outcome fails on either path.
            EXPECT_TRUE(c.ok) << c.text;
            EXPECT_EQ(s.index, c.index);
            EXPECT_EQ(s.count, c.count);
        } catch (const Error &e) {
            EXPECT_FALSE(c.ok) << c.text;
            EXPECT_EQ(e.status, STATUS_USAGE);
        }
    }
}

TEST(Manifest, ThePlanShardsRefusesSharedOutputsAndFitsTheBudget)
{
    const auto job = [](int line, int number, const std::string &out, int64_t memory) {
        BatchJob j;
        j.line = line;
        j.number = number;
        j.args = {"join", "a", "b", "-o", out};
        j.output = out;
        j.memory = memory;
        return j;
    };
    BatchRequest r;
    r.manifest = "jobs.txt";
    r.budget = 1000;
    r.cores = 8;
    // Job i stands on manifest line i + 2 and needs 100 + 10 * i, so the largest, job 9, needs
    // 190. The budget of 1000 holds 1000 / 190 = 5 of those.
    std::vector<BatchJob> jobs;
    for (int i = 0; i < 10; ++i)
        jobs.push_back(job(i + 2, i, "out" + std::to_string(i) + ".mp4", 100 + 10 * i));
    // The default: as many of the largest as the budget holds.
    BatchPlan all = planBatch(r, jobs);
    EXPECT_EQ(all.jobs.size(), 10u);
    EXPECT_EQ(all.largest, 190);
    EXPECT_EQ(all.parallel, 5);
    // Never more than the cores, never fewer than one.
    r.budget = 100000;
    // The budget alone would allow 100000 / 190 = 526 jobs; the 8 cores cap it.
    EXPECT_EQ(planBatch(r, jobs).parallel, 8);
    r.budget = 10;
    // 10 / 190 is 0, raised to 1 so that a batch can still run.
    EXPECT_EQ(planBatch(r, jobs).parallel, 1);
    r.parallel = 3;
    // A number set in the request wins over the budget, which is still 10 here.
    EXPECT_EQ(planBatch(r, jobs).parallel, 3);
    // Shard 1 of 3: jobs 1, 4, 7.
    r.shard = {1, 3};
    // A job belongs to the shard whose index is its number modulo the count, and the jobs keep
    // their order.
    const BatchPlan shard = planBatch(r, jobs);
    ASSERT_EQ(shard.jobs.size(), 3u);
    EXPECT_EQ(shard.jobs[0].number, 1);
    EXPECT_EQ(shard.jobs[2].number, 7);
    // Two jobs to one output, named "./x" and "x", whichever shard: refused.
    jobs[8].output = "./sub/../out3.mp4";
    try {
        planBatch(r, jobs);
        ADD_FAILURE() << "two jobs to one output";
    } catch (const Error &e) {
        EXPECT_EQ(std::string(e.what()), "jobs.txt: lines 5 and 10 both write ./sub/../out3.mp4");
    }
}

// planBatch divides the budget by the largest job's memory, so an estimate that is too low would
// start too many jobs at once. The tests therefore fix an ordering and lower bounds, not exact
// figures, which leaves room to tune the formula.
TEST(Manifest, MemoryGrowsWithTheFrameAndTheWorkers)
{
    // The shape many keeps small's 160x90 frame and raises just the last two numbers, so the
    // second comparison does not depend on frame size.
    JobShape small{"join", 160, 90, 2, 8}, hd{"join", 1920, 1080, 2, 8}, many{"join", 160, 90, 20, 16};
    EXPECT_LT(jobMemory(small), jobMemory(hd));
    EXPECT_LT(jobMemory(small), jobMemory(many)); // more pieces side by side
    JobShape render{"render", 1280, 720, 2, 8}, frame{"frame", 1280, 720, 2, 8};
    EXPECT_GT(jobMemory(render), 500ll << 20); // measured: about 710 MiB
    EXPECT_GT(jobMemory(frame), 100ll << 20);
}

} // namespace
