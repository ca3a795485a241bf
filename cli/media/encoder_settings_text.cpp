// encoder_settings_text.cpp - the encoder's record of its options, found in
// a stream's bytes and read back into parameters that encoder takes.
#include "media/encoder_settings_text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace cli {

// The options x264 and x265 write into the stream as text ("x264 - core
// ... options: cabac=1 ref=3 ..."), from a packet's bytes.
std::string encoderRecord(const uint8_t *data, size_t size)
{
    // A null pointer gives the empty answer here because building a string from it would be
    // undefined. Otherwise size must be the number of bytes readable at data.
    if (!data)
        return {};
    // The length is passed explicitly, so zero bytes in the packet are copied like others and the
    // search below goes on past them.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    // The marks are tried in this order over the whole buffer, so where both occur the x264 record
    // is returned even if the x265 one stands earlier.
    for (const char *mark : {"x264 - core ", "x265 (build "}) {
        const size_t at = bytes.find(mark);
        if (at == std::string::npos)
            continue;
        size_t end = at;
        // The record runs to the first byte outside printable ASCII, or to the end of the buffer.
        // Bytes from 0x80 up stop it whether char is signed (negative, failing the first test) or
        // unsigned (failing the second).
        while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F)
            ++end;
        return bytes.substr(at, end - at);
    }
    return {};
}

// The record's options, by name.
std::map<std::string, std::string> recordOptions(const std::string &record)
{
    // Splits on single spaces after "options: ", so "options: ref=3 sao" gives "ref" -> "3" and
    // "sao" -> "". A record without that marker gives an empty map, which x264Params and
    // x265Params refuse.
    std::map<std::string, std::string> o;
    const size_t at = record.find("options: ");
    if (at == std::string::npos)
        return o;
    // 9 is the length of "options: ", trailing space included, so i starts on the first letter of
    // the first option.
    size_t i = at + 9;
    while (i < record.size()) {
        size_t end = record.find(' ', i);
        if (end == std::string::npos)
            end = record.size();
        const std::string word = record.substr(i, end - i);
        const size_t eq = word.find('=');
        // Only the first '=' splits the word, so a value may hold others: "a=b=c" stores "b=c"
        // under "a". A name that occurs twice keeps its last value. The empty words that doubled
        // spaces produce are skipped.
        if (!word.empty())
            o[eq == std::string::npos ? word : word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
        // After the last word, end is the record's size, so this steps beyond it and ends the
        // loop.
        i = end + 1;
    }
    return o;
}

// The encoder's settings are text from the file, and -x264-params /
// -x265-params take any of the encoder's options, writing files among them
// (pass, stats, analysis-save, csv, dump-yuv, qpfile...). So nothing of
// the text goes to the encoder as it stands: each setting the splice repeats
// is read into a number (or a word of the encoder's own list), checked
// against the encoder's range, and written out again from that value; the
// parameters are made of those values and of names from the tables below
// only. A key the encoder does not write, or a value that does not read
// cleanly, leaves the clip to the full path, with the key named.
namespace {

// Integers and decimals as the encoders print them: an optional minus sign,
// at most nine digits, for a decimal a point and at most six more.
bool readInteger(const std::string &v, long lo, long hi, long &out)
{
    // Counts the characters after an optional minus, so both an empty string and a lone "-" come
    // to 0 and are refused. Nine digits at most stay below 2147483647, so the value fits even a
    // 32-bit long.
    const size_t digits = v.size() - (!v.empty() && v[0] == '-');
    if (digits == 0 || digits > 9)
        return false;
    // from_chars takes no leading space or plus sign and stops at the first character that does
    // not belong to the number. Comparing end with the end of the text is therefore what refuses
    // "12abc" or "3.0".
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // The range is tested after out has been written, so on false out may hold a value outside it;
    // callers use it only after true.
    return ec == std::errc() && end == v.data() + v.size() && out >= lo && out <= hi;
}

// The shape is checked by hand before the conversion, which keeps out forms from_chars could
// accept by itself, such as "inf", "nan" or ".5".
bool readDecimal(const std::string &v, double lo, double hi, double &out)
{
    const size_t start = !v.empty() && v[0] == '-';
    const size_t point = v.find('.');
    // For "-1.50", start is 1 and point is 2, so whole is 1 and fraction is 2. For "-.5" whole is
    // 0, and for "5." fraction is 0 with a point present; both are refused below.
    const size_t whole = (point == std::string::npos ? v.size() : point) - start;
    const size_t fraction = point == std::string::npos ? 0 : v.size() - point - 1;
    if (whole == 0 || whole > 9 || (point != std::string::npos && (fraction == 0 || fraction > 6)))
        return false;
    // Only the first point is let through by its position; a second one, as in "1.2.3", counts as
    // a character that is no digit and is refused.
    for (size_t k = start; k < v.size(); ++k)
        if (k != point && (v[k] < '0' || v[k] > '9'))
            return false;
    // from_chars ignores the locale, so the point is the decimal separator whatever the user's
    // language settings are.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::fixed);
    return ec == std::errc() && end == v.data() + v.size() && out >= lo && out <= hi;
}

std::string integerText(long v) { return std::to_string(v); }

std::string decimalText(double v)
{
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // "1.00" comes out as "1" and "0.60" as "0.6". The fixed format keeps exponents out, and the
    // locale has no effect here either.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Two values joined by ':' in the record ("1.00:0.00"); the parameters take
// them joined by ',', since ':' separates the parameters themselves.
bool splitPair(const std::string &v, std::string &first, std::string &second)
{
    // Exactly one ':' is accepted, so "1:2:3" is refused. Either half may come back empty, as from
    // "1:"; the number readers that take the halves next refuse an empty string.
    const size_t c = v.find(':');
    if (c == std::string::npos || v.find(':', c + 1) != std::string::npos)
        return false;
    first = v.substr(0, c);
    second = v.substr(c + 1);
    return true;
}

// The kind decides which fields of a Setting typed() looks at: lo and hi for Integer and Decimal,
// words for Word. Flag uses neither, so the 0 and 1 in its rows are not read.
enum class Kind { Integer, Decimal, Flag, Word };

// One setting the splice repeats: the record's key, the parameter's name,
// the kind of value and its range, or the words it may be.
struct Setting {
    // key is looked up in the record and param is written out; the two can differ, as with
    // "mixed_ref" and "mixed-refs".
    const char *key, *param;
    Kind kind;
    // Both bounds are inclusive. They are doubles so that one table serves both number kinds; the
    // integer limits used here are small enough for a double to hold exactly before typed() casts
    // them to long.
    double lo, hi;
    // An initializer_list refers to its elements without owning them. The arrays behind the rows
    // live as long as the tables, which are namespace-scope objects.
    std::initializer_list<const char *> words = {};
};

// Reads one value of a setting into its parameter; false when it does not
// read cleanly.
bool typed(const Setting &s, const std::string &v, std::vector<std::string> &p)
{
    // Success appends exactly one "param=value" entry to p, and failure appends none. With the
    // x264 row for "me_range" (4 to 1024), "16" appends "merange=16" while "2" returns false.
    switch (s.kind) {
    case Kind::Integer: {
        long n;
        if (!readInteger(v, static_cast<long>(s.lo), static_cast<long>(s.hi), n))
            return false;
        p.push_back(std::string(s.param) + "=" + integerText(n));
        return true;
    }
    case Kind::Decimal: {
        double d;
        if (!readDecimal(v, s.lo, s.hi, d))
            return false;
        p.push_back(std::string(s.param) + "=" + decimalText(d));
        return true;
    }
    case Kind::Flag:
        if (v != "0" && v != "1")
            return false;
        // The digit comes from a literal rather than from v, in keeping with the rule that no text
        // of the record is passed on.
        p.push_back(std::string(s.param) + "=" + (v == "1" ? "1" : "0"));
        return true;
    case Kind::Word:
        for (const char *w : s.words)
            if (v == w) {
                // Writes the table's own word w, which equals v at this point, so here too the
                // output is made of the program's strings.
                p.push_back(std::string(s.param) + "=" + w);
                return true;
            }
        return false;
    }
    return false;
}

std::string joinParams(const std::vector<std::string> &p)
{
    // No separator precedes the first entry: "ref=3" and "me=hex" become "ref=3:me=hex". Nothing
    // is escaped, so an entry must not contain ':' itself, which is why pairs are joined with ','
    // before they get here.
    std::string out;
    for (const std::string &s : p)
        out += (out.empty() ? "" : ":") + s;
    return out;
}

// Returns false so that a caller can set the reason and fail in a single statement. Callers pass
// key from a literal or a table, so the message carries no text of the file.
bool refuseValue(const std::string &key, std::string &why)
{
    why = "its encoder's settings give " + key + " a value the splice does not repeat";
    return false;
}

// The keys x264 writes into its record (x264_param2string); the ones not in
// X264_SETTINGS, or handled apart, are not repeated.
const std::set<std::string> X264_KEYS = {
    "cabac", "ref", "deblock", "analyse", "me", "subme", "psy", "psy_rd", "mixed_ref", "me_range", "chroma_me",
    "trellis", "8x8dct", "cqm", "deadzone", "fast_pskip", "chroma_qp_offset", "threads", "lookahead_threads",
    "sliced_threads", "slices", "slice_max_size", "slice_max_mbs", "slice_min_mbs", "nr", "decimate", "interlaced",
    "bluray_compat", "stitchable", "constrained_intra", "fake_interlaced", "frame-packing", "bframes", "b_pyramid",
    "b_adapt", "b_bias", "direct", "weightb", "open_gop", "weightp", "keyint", "keyint_min", "scenecut",
    "intra_refresh", "rc_lookahead", "rc", "mbtree", "bitrate", "crf", "qp", "ratetol", "qcomp", "qpmin", "qpmax",
    "qpstep", "cplxblur", "qblur", "vbv_maxrate", "vbv_bufsize", "crf_max", "nal_hrd", "filler", "ip_ratio",
    "pb_ratio", "aq", "zones", "opencl", "pulldown", "mvrange", "sar", "fps", "timebase",
    // HDR10 metadata: carried from the stream's own SEI (hdrMetadata), not from here.
    "mastering-display", "cll",
};

// A row's key must also be in X264_KEYS, or unknownKey() refuses the record before this table is
// consulted. A key that is only in X264_KEYS, such as "threads", is accepted and left out of the
// parameters. Values of a special form, such as "deblock" or "aq", are read in x264Params.
const Setting X264_SETTINGS[] = {
    {"cabac", "cabac", Kind::Flag, 0, 1},
    {"ref", "ref", Kind::Integer, 1, 16},
    {"me", "me", Kind::Word, 0, 0, {"dia", "hex", "umh", "esa", "tesa"}},
    {"subme", "subme", Kind::Integer, 0, 11},
    {"psy", "psy", Kind::Flag, 0, 1},
    {"mixed_ref", "mixed-refs", Kind::Flag, 0, 1},
    {"me_range", "merange", Kind::Integer, 4, 1024},
    {"chroma_me", "chroma-me", Kind::Flag, 0, 1},
    {"trellis", "trellis", Kind::Integer, 0, 2},
    {"8x8dct", "8x8dct", Kind::Flag, 0, 1},
    {"fast_pskip", "fast-pskip", Kind::Flag, 0, 1},
    {"decimate", "dct-decimate", Kind::Flag, 0, 1},
    {"nr", "nr", Kind::Integer, 0, 100000},
    {"constrained_intra", "constrained-intra", Kind::Flag, 0, 1},
    {"bluray_compat", "bluray-compat", Kind::Flag, 0, 1},
    {"bframes", "bframes", Kind::Integer, 0, 16},
    {"b_pyramid", "b-pyramid", Kind::Integer, 0, 2},
    {"b_adapt", "b-adapt", Kind::Integer, 0, 2},
    {"b_bias", "b-bias", Kind::Integer, -100, 100},
    {"weightb", "weightb", Kind::Flag, 0, 1},
    {"weightp", "weightp", Kind::Integer, 0, 2},
    {"keyint_min", "min-keyint", Kind::Integer, 1, 100000000},
    {"scenecut", "scenecut", Kind::Integer, -1, 100},
    {"rc_lookahead", "rc-lookahead", Kind::Integer, 0, 250},
    {"mbtree", "mbtree", Kind::Flag, 0, 1},
    {"qcomp", "qcomp", Kind::Decimal, 0, 1},
    {"qpmin", "qpmin", Kind::Integer, 0, 81},
    {"qpmax", "qpmax", Kind::Integer, 0, 81},
    {"qpstep", "qpstep", Kind::Integer, 0, 81},
    {"ip_ratio", "ipratio", Kind::Decimal, 0, 100},
    {"pb_ratio", "pbratio", Kind::Decimal, 0, 100},
    {"vbv_maxrate", "vbv-maxrate", Kind::Integer, 0, 100000000},
    {"vbv_bufsize", "vbv-bufsize", Kind::Integer, 0, 100000000},
};

// The keys x265 writes into its record (x265_param2string), bare flags with
// and without their "no-".
const std::set<std::string> X265_KEYS = {
    "cpuid", "frame-threads", "wpp", "pmode", "pme", "psnr", "ssim", "log-level", "bitdepth", "input-csp", "fps",
    "input-res", "interlace", "total-frames", "level-idc", "high-tier", "uhd-bd", "ref", "allow-non-conformance",
    "repeat-headers", "annexb", "aud", "eob", "eos", "hrd", "info", "hash", "temporal-layers", "open-gop",
    "min-keyint", "keyint", "gop-lookahead", "bframes", "b-adapt", "b-pyramid", "bframe-bias", "rc-lookahead",
    "lookahead-slices", "scenecut", "hist-scenecut", "radl", "splice", "intra-refresh", "ctu", "min-cu-size", "rect",
    "amp", "max-tu-size", "tu-inter-depth", "tu-intra-depth", "limit-tu", "rdoq-level", "dynamic-rd", "ssim-rd",
    "signhide", "tskip", "nr-intra", "nr-inter", "constrained-intra", "strong-intra-smoothing", "max-merge",
    "limit-refs", "limit-modes", "me", "subme", "merange", "temporal-mvp", "frame-dup", "hme", "weightp", "weightb",
    "analyze-src-pics", "deblock", "sao", "sao-non-deblock", "rd", "selective-sao", "early-skip", "rskip",
    "fast-intra", "tskip-fast", "cu-lossless", "b-intra", "splitrd-skip", "rdpenalty", "psy-rd", "psy-rdoq",
    "rd-refine", "lossless", "cbqpoffs", "crqpoffs", "rc", "crf", "qp", "bitrate", "qcomp", "qpstep", "stats-write",
    "stats-read", "ipratio", "pbratio", "aq-mode", "aq-strength", "cutree", "zone-count", "strict-cbr", "qg-size",
    "rc-grain", "qpmax", "qpmin", "const-vbv", "vbv-maxrate", "vbv-bufsize", "vbv-init", "crf-max", "crf-min",
    "sar", "overscan", "videoformat", "range", "colorprim", "transfer", "colormatrix", "chromaloc",
    "display-window", "cll", "min-luma", "max-luma", "log2-max-poc-lsb", "vui-timing-info", "vui-hrd-info",
    "slices", "opt-qp-pps", "opt-ref-list-length-pps", "multi-pass-opt-rps", "scenecut-bias", "hist-threshold",
    "opt-cu-delta-qp", "aq-motion", "hdr10", "hdr10-opt", "dhdr10-opt", "idr-recovery-sei",
    "analysis-reuse-level", "analysis-save-reuse-level", "analysis-load-reuse-level", "scale-factor",
    "refine-intra", "refine-inter", "refine-mv", "refine-ctu-distortion", "limit-sao", "ctu-info", "lowpass-dct",
    "refine-analysis-type", "copy-pic", "max-ausize-factor", "dynamic-refine", "single-sei", "hevc-aq", "svt",
    "field", "qp-adaptation-range", "scenecut-aware-qp", "conformance-window-offsets", "right", "bottom",
    "decoder-max-rate", "vbv-live-multi-pass", "master-display", "max-cll", "zones", "ipratio",
};

// The block sizes are words rather than integer ranges because only certain powers of two are
// allowed: a range of 16 to 64 would let "48" through for "ctu". For "me" both the numbers and the
// names are accepted.
const Setting X265_SETTINGS[] = {
    {"ctu", "ctu", Kind::Word, 0, 0, {"16", "32", "64"}},
    {"min-cu-size", "min-cu-size", Kind::Word, 0, 0, {"8", "16", "32"}},
    {"max-tu-size", "max-tu-size", Kind::Word, 0, 0, {"4", "8", "16", "32"}},
    {"tu-inter-depth", "tu-inter-depth", Kind::Integer, 1, 4},
    {"tu-intra-depth", "tu-intra-depth", Kind::Integer, 1, 4},
    {"ref", "ref", Kind::Integer, 1, 16},
    {"bframes", "bframes", Kind::Integer, 0, 16},
    {"b-adapt", "b-adapt", Kind::Integer, 0, 2},
    {"bframe-bias", "bframe-bias", Kind::Integer, -90, 100},
    {"rc-lookahead", "rc-lookahead", Kind::Integer, 0, 250},
    {"keyint", "keyint", Kind::Integer, -1, 100000000},
    {"min-keyint", "min-keyint", Kind::Integer, 0, 100000000},
    {"scenecut", "scenecut", Kind::Integer, 0, 100},
    {"me", "me", Kind::Word, 0, 0, {"0", "1", "2", "3", "4", "5", "dia", "hex", "umh", "star", "sea", "full"}},
    {"subme", "subme", Kind::Integer, 0, 7},
    {"merange", "merange", Kind::Integer, 0, 32768},
    {"rd", "rd", Kind::Integer, 1, 6},
    {"psy-rd", "psy-rd", Kind::Decimal, 0, 5},
    {"psy-rdoq", "psy-rdoq", Kind::Decimal, 0, 50},
    {"rdoq-level", "rdoq-level", Kind::Integer, 0, 2},
    {"aq-mode", "aq-mode", Kind::Integer, 0, 5},
    {"aq-strength", "aq-strength", Kind::Decimal, 0, 3},
    {"qcomp", "qcomp", Kind::Decimal, 0.5, 1},
    {"qpstep", "qpstep", Kind::Integer, 0, 69},
    {"ipratio", "ipratio", Kind::Decimal, 0, 100},
    {"pbratio", "pbratio", Kind::Decimal, 0, 100},
    {"cbqpoffs", "cbqpoffs", Kind::Integer, -12, 12},
    {"crqpoffs", "crqpoffs", Kind::Integer, -12, 12},
    {"max-merge", "max-merge", Kind::Integer, 1, 5},
    {"limit-refs", "limit-refs", Kind::Integer, 0, 3},
    {"qg-size", "qg-size", Kind::Word, 0, 0, {"8", "16", "32", "64"}},
    {"qpmin", "qpmin", Kind::Integer, 0, 69},
    {"qpmax", "qpmax", Kind::Integer, 0, 69},
    {"vbv-maxrate", "vbv-maxrate", Kind::Integer, 0, 100000000},
    {"vbv-bufsize", "vbv-bufsize", Kind::Integer, 0, 100000000},
};

// The flags x265 writes bare ("b-pyramid") or negated ("no-b-pyramid").
const char *const X265_FLAGS[] = {"b-pyramid", "weightp", "weightb", "rect", "amp", "sao", "signhide",
                                  "strong-intra-smoothing", "temporal-mvp", "cutree", "b-intra", "early-skip",
                                  "constrained-intra", "tskip", "rskip"};

// The rate control a span repeats; false (with why) when there is none.
bool rateControl(const std::map<std::string, std::string> &o, bool h264, std::vector<std::string> &p,
                 std::string &why)
{
    // An absent key and a key without a value both come back empty, so a method named without its
    // number, "rc=crf" with no "crf", falls through to the refusal at the end.
    auto get = [&o](const char *k) {
        auto it = o.find(k);
        return it == o.end() ? std::string() : it->second;
    };
    const std::string rc = get("rc");
    double d;
    long n;
    if (rc == "crf" && !get("crf").empty()) {
        // The range depends on the encoder: a crf of -5 is accepted for x264 and refused for x265.
        if (!readDecimal(get("crf"), h264 ? -12 : 0, h264 ? 69 : 51, d))
            return refuseValue("crf", why);
        p.push_back("crf=" + decimalText(d));
    } else if (rc == "cqp" && !get("qp").empty()) {
        if (!readInteger(get("qp"), 0, h264 ? 81 : 69, n))
            return refuseValue("qp", why);
        p.push_back("qp=" + integerText(n));
    } else if ((rc == "abr" || (h264 && (rc == "cbr" || rc == "2pass"))) && !get("bitrate").empty()) {
        // The average, constant and two-pass methods of x264 are all repeated as a plain target
        // bitrate, with no pass or statistics file named. For x265 only "abr" is taken. A bitrate
        // of 0 is refused.
        if (!readInteger(get("bitrate"), 1, 100000000, n))
            return refuseValue("bitrate", why);
        p.push_back("bitrate=" + integerText(n));
    } else {
        // rc is text from the file and is about to enter a message, so it is quoted only if it is
        // at most eight lower-case letters and digits; otherwise the message says "unreadable".
        const bool plain = rc.size() <= 8 && std::all_of(rc.begin(), rc.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                           });
        why = "its rate control (" + (rc.empty() ? std::string("unknown") : plain ? rc : std::string("unreadable")) +
              ") cannot be repeated";
        return false;
    }
    return true;
}

bool unknownKey(const std::map<std::string, std::string> &o, const std::set<std::string> &known, bool bareNo,
                std::string &why)
{
    // True means refusal here, the reverse of the other helpers, and why is set for the first
    // unknown key in the map's sorted order. It runs before values are read, so a record with one
    // unknown key is refused as a whole.
    for (const auto &kv : o) {
        const std::string &k = kv.first;
        // With bareNo, "no-sao" is looked up as "sao", which lets the key table list each flag
        // once. Searching backwards from position 0 matches the prefix only at the start of the
        // key.
        const std::string base = bareNo && k.rfind("no-", 0) == 0 ? k.substr(3) : k;
        if (!known.count(base) && !known.count(k)) {
            // The same precaution as for the rate control's name: a key longer than 32 characters,
            // or with a capital letter or other sign in it, is reported but not quoted.
            const bool plain = k.size() <= 32 && std::all_of(k.begin(), k.end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
                               });
            why = "its encoder's settings hold " + (plain ? "the unknown key " + k : std::string("an unreadable key")) +
                  ", so they are not repeated";
            return true;
        }
    }
    return false;
}

} // namespace

// x264's settings as -x264-params takes them; false when they cannot be
// repeated.
bool x264Params(const std::map<std::string, std::string> &o, std::string &params, std::string &why)
{
    // An absent key and an empty value look alike through get(), so the steps below ask o.count()
    // where the difference matters: a key that is present but empty must be refused, not skipped.
    auto get = [&o](const std::string &k) {
        auto it = o.find(k);
        return it == o.end() ? std::string() : it->second;
    };
    if (o.empty()) {
        why = "its encoder's settings are not in the stream";
        return false;
    }
    if (unknownKey(o, X264_KEYS, false, why))
        return false;
    // Any value other than "0" counts as interlaced, not just "1", so a word naming the field
    // order is refused as well.
    if (get("interlaced") != "" && get("interlaced") != "0") {
        why = "it is coded interlaced";
        return false;
    }
    if (get("intra_refresh") == "1") {
        why = "it is coded with intra refresh, without IDR frames";
        return false;
    }
    std::vector<std::string> p;
    for (const Setting &s : X264_SETTINGS) {
        const std::string v = get(s.key);
        // A key absent from the record adds nothing, which leaves that option to the encoder's
        // default. The first value that does not read ends the attempt; p is local, so the caller
        // sees none of what was gathered.
        if (o.count(s.key) && !typed(s, v, p))
            return refuseValue(s.key, why);
    }
    long n, m;
    std::string first, second;
    // deblock=on:alpha:beta
    if (o.count("deblock")) {
        const std::string d = get("deblock");
        const size_t c = d.find(':');
        // The switch is cut off first because splitPair() takes exactly one ':'. "1:0:-1" gives n
        // = 1 and then the pair "0" and "-1", written as "deblock=0,-1".
        if (c == std::string::npos || !readInteger(d.substr(0, c), 0, 1, n) || !splitPair(d.substr(c + 1), first, second) ||
            !readInteger(first, -6, 6, m))
            return refuseValue("deblock", why);
        long beta;
        if (!readInteger(second, -6, 6, beta))
            return refuseValue("deblock", why);
        // With the filter off the two offsets are dropped, but they had to read cleanly all the
        // same.
        p.push_back(n == 0 ? std::string("no-deblock=1") : "deblock=" + integerText(m) + "," + integerText(beta));
    }
    // psy_rd=rd:trellis
    if (o.count("psy_rd")) {
        double rd, trellis;
        // "1.00:0.15" becomes "psy-rd=1,0.15". Each half has its own check, so one that is missing
        // or out of range refuses the whole setting.
        if (!splitPair(get("psy_rd"), first, second) || !readDecimal(first, 0, 10, rd) ||
            !readDecimal(second, 0, 10, trellis))
            return refuseValue("psy_rd", why);
        p.push_back("psy-rd=" + decimalText(rd) + "," + decimalText(trellis));
    }
    // The partitions, from the analysis flags' second word (hexadecimal).
    if (o.count("analyse")) {
        const std::string analyse = get("analyse");
        const size_t colon = analyse.find(':');
        // The word is whatever follows the first ':'. Without a ':' it is empty, which makes from
        // equal to to and is refused below.
        const std::string word = colon == std::string::npos ? std::string() : analyse.substr(colon + 1);
        unsigned long flags = 0;
        // from_chars does not accept a "0x" prefix even in base 16, so it is stepped over by hand.
        const char *from = word.data() + (word.rfind("0x", 0) == 0 ? 2 : 0), *to = word.data() + word.size();
        const auto [end, ec] = std::from_chars(from, to, flags, 16);
        // Ten characters are "0x" and eight hexadecimal digits, that is 32 bits, which an unsigned
        // long can hold. flags is used only after this check.
        if (word.size() > 10 || from == to || ec != std::errc() || end != to)
            return refuseValue("analyse", why);
        std::string parts;
        const std::pair<unsigned long, const char *> names[] = {
            {0x1, "i4x4"}, {0x2, "i8x8"}, {0x10, "p8x8"}, {0x20, "p4x4"}, {0x100, "b8x8"}};
        // For "0x3:0x113" the flags are 0x113, which holds 0x1, 0x2, 0x10 and 0x100 and gives
        // "i4x4,i8x8,p8x8,b8x8". Bits that are not in the list are ignored.
        for (const auto &nm : names)
            if (flags & nm.first) {
                if (!parts.empty())
                    parts += ',';
                parts += nm.second;
            }
        // No known bit set is written as "none", since leaving the parameter out would bring the
        // encoder's default partitions back.
        p.push_back("partitions=" + (parts.empty() ? std::string("none") : parts));
    }
    static const char *const DIRECT[] = {"none", "spatial", "temporal", "auto"};
    if (o.count("direct")) {
        if (!readInteger(get("direct"), 0, 3, n))
            return refuseValue("direct", why);
        // n indexes DIRECT, so the range 0 to 3 read above must match its four names; 1 gives
        // "direct=spatial".
        p.push_back(std::string("direct=") + DIRECT[n]);
    }
    // Kept out of the table because the value is either a number or the word "infinite", a mixture
    // that no Kind covers.
    if (o.count("keyint")) {
        if (get("keyint") == "infinite")
            p.push_back("keyint=infinite");
        else if (readInteger(get("keyint"), 1, 100000000, n))
            p.push_back("keyint=" + integerText(n));
        else
            return refuseValue("keyint", why);
    }
    // One key of the record becomes two parameters: "1:1.00" gives "aq-mode=1" and
    // "aq-strength=1".
    if (o.count("aq")) {
        double strength;
        if (!splitPair(get("aq"), first, second) || !readInteger(first, 0, 3, n) || !readDecimal(second, 0, 3, strength))
            return refuseValue("aq", why);
        p.push_back("aq-mode=" + integerText(n));
        p.push_back("aq-strength=" + decimalText(strength));
    }
    if (!rateControl(o, true, p, why))
        return false;
    // A re-encoded span is one closed group of pictures from an IDR.
    p.push_back("open-gop=0");
    // params is assigned only once everything has been read, so after a false return it still
    // holds what the caller had in it.
    params = joinParams(p);
    return true;
}

// x265's settings as -x265-params takes them.
bool x265Params(const std::map<std::string, std::string> &o, std::string &params, std::string &why)
{
    if (o.empty()) {
        why = "its encoder's settings are not in the stream";
        return false;
    }
    if (unknownKey(o, X265_KEYS, true, why))
        return false;
    // Tests presence alone, since a bare flag is stored with an empty value. The o.at() calls
    // below come after it because at() throws for a missing key.
    auto has = [&o](const std::string &k) { return o.count(k) != 0; };
    if (has("interlace") && o.at("interlace") != "0") {
        why = "it is coded interlaced";
        return false;
    }
    // Presence decides, whatever the value. The negated form is a separate key,
    // "no-intra-refresh", and does not match.
    if (has("intra-refresh")) {
        why = "it is coded with intra refresh, without IDR frames";
        return false;
    }
    std::vector<std::string> p;
    for (const Setting &s : X265_SETTINGS)
        if (has(s.key) && !typed(s, o.at(s.key), p))
            return refuseValue(s.key, why);
    // deblock=tC:beta when on, no-deblock when off.
    if (has("deblock")) {
        std::string first, second;
        long tc, beta;
        // Two fields here, where x264 has three: the filter being on is implied by the key, so
        // "0:0" becomes "deblock=0,0".
        if (!splitPair(o.at("deblock"), first, second) || !readInteger(first, -6, 6, tc) ||
            !readInteger(second, -6, 6, beta))
            return refuseValue("deblock", why);
        p.push_back("deblock=" + integerText(tc) + "," + integerText(beta));
    } else if (has("no-deblock")) {
        // Reached only without a "deblock" key. If neither form is in the record, nothing is
        // written and the encoder's default holds.
        p.push_back("deblock=0");
    }
    for (const char *k : X265_FLAGS) {
        // These keys are expected bare, so a value attached to one, such as "sao=1", is a form
        // this code does not interpret, and the record is refused.
        if (has(k) && !o.at(k).empty())
            return refuseValue(k, why);
        // "sao" gives "sao=1" and "no-sao" gives "sao=0". If a record held both, the positive form
        // would win; with neither, the flag is left out.
        if (has(k))
            p.push_back(std::string(k) + "=1");
        else if (has(std::string("no-") + k))
            p.push_back(std::string(k) + "=0");
    }
    if (!rateControl(o, false, p, why))
        return false;
    // Parameter sets in every part, one closed group of pictures.
    p.push_back("repeat-headers=1");
    p.push_back("open-gop=0");
    // Limits what the encoder prints to errors.
    p.push_back("log-level=error");
    params = joinParams(p);
    return true;
}

} // namespace cli
