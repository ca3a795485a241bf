// fuzz_encoder_settings.cpp - the reader of the encoder's settings text
// (x264's "x264 - core ... options: cabac=1 ref=3 ..." record, x265's
// "x265 (build ...) ... options: ...") and its translation into the
// parameters a re-encoded span gives -x264-params / -x265-params. The text
// comes from the clip, so anything it holds must stay data: the input is the
// text itself ("options: " put in front when it has none), read as x264's
// and as x265's.
//
// When a translation is accepted, every parameter must be one of the names
// below, at most once, with a value that is a plain number, a pair of them
// or a word of the encoder's own list; so no ':', '=' or any other character
// can add an option the text chose. A number read from a setting must be the
// number the text gave that setting, and the parameters the splice adds on
// its own (closed groups of pictures; for x265 headers in every part) must be
// there. When refused, the reason must be one short line of plain text,
// which a hostile key cannot lengthen or fill with control characters.
//
// Seeds: records copied from clips that x264 and x265 wrote through ffmpeg
// (presets, rate controls, options turned off), and the same records with
// options that write files spliced into their values.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "media/encoder_settings_text.h"

namespace {

// A parameter the splice may give the encoder, and the record's key its
// number is read from ("" when it is not one setting's number).
struct Allowed {
    const char *param, *key;
};

const Allowed X264_ALLOWED[] = {
    {"cabac", "cabac"}, {"ref", "ref"}, {"me", ""}, {"subme", "subme"}, {"psy", "psy"},
    {"mixed-refs", "mixed_ref"}, {"merange", "me_range"}, {"chroma-me", "chroma_me"}, {"trellis", "trellis"},
    {"8x8dct", "8x8dct"}, {"fast-pskip", "fast_pskip"}, {"dct-decimate", "decimate"}, {"nr", "nr"},
    {"constrained-intra", "constrained_intra"}, {"bluray-compat", "bluray_compat"}, {"bframes", "bframes"},
    {"b-pyramid", "b_pyramid"}, {"b-adapt", "b_adapt"}, {"b-bias", "b_bias"}, {"weightb", "weightb"},
    {"weightp", "weightp"}, {"min-keyint", "keyint_min"}, {"scenecut", "scenecut"},
    {"rc-lookahead", "rc_lookahead"}, {"mbtree", "mbtree"}, {"qcomp", "qcomp"}, {"qpmin", "qpmin"},
    {"qpmax", "qpmax"}, {"qpstep", "qpstep"}, {"ipratio", "ip_ratio"}, {"pbratio", "pb_ratio"},
    {"vbv-maxrate", "vbv_maxrate"}, {"vbv-bufsize", "vbv_bufsize"}, {"deblock", ""}, {"no-deblock", ""},
    {"psy-rd", ""}, {"partitions", ""}, {"direct", ""}, {"keyint", "keyint"}, {"aq-mode", ""},
    {"aq-strength", ""}, {"crf", "crf"}, {"qp", "qp"}, {"bitrate", "bitrate"}, {"open-gop", ""},
};

const Allowed X265_ALLOWED[] = {
    {"ctu", "ctu"}, {"min-cu-size", "min-cu-size"}, {"max-tu-size", "max-tu-size"},
    {"tu-inter-depth", "tu-inter-depth"}, {"tu-intra-depth", "tu-intra-depth"}, {"ref", "ref"},
    {"bframes", "bframes"}, {"b-adapt", "b-adapt"}, {"bframe-bias", "bframe-bias"},
    {"rc-lookahead", "rc-lookahead"}, {"keyint", "keyint"}, {"min-keyint", "min-keyint"},
    {"scenecut", "scenecut"}, {"me", "me"}, {"subme", "subme"}, {"merange", "merange"}, {"rd", "rd"},
    {"psy-rd", "psy-rd"}, {"psy-rdoq", "psy-rdoq"}, {"rdoq-level", "rdoq-level"}, {"aq-mode", "aq-mode"},
    {"aq-strength", "aq-strength"}, {"qcomp", "qcomp"}, {"qpstep", "qpstep"}, {"ipratio", "ipratio"},
    {"pbratio", "pbratio"}, {"cbqpoffs", "cbqpoffs"}, {"crqpoffs", "crqpoffs"}, {"max-merge", "max-merge"},
    {"limit-refs", "limit-refs"}, {"qg-size", "qg-size"}, {"qpmin", "qpmin"}, {"qpmax", "qpmax"},
    {"vbv-maxrate", "vbv-maxrate"}, {"vbv-bufsize", "vbv-bufsize"}, {"deblock", ""}, {"b-pyramid", ""},
    {"weightp", ""}, {"weightb", ""}, {"rect", ""}, {"amp", ""}, {"sao", ""}, {"signhide", ""},
    {"strong-intra-smoothing", ""}, {"temporal-mvp", ""}, {"cutree", ""}, {"b-intra", ""}, {"early-skip", ""},
    {"constrained-intra", ""}, {"tskip", ""}, {"rskip", ""}, {"crf", "crf"}, {"qp", "qp"},
    {"bitrate", "bitrate"}, {"repeat-headers", ""}, {"open-gop", ""}, {"log-level", ""},
};

// The words a value may be, besides numbers.
const std::set<std::string> WORDS = {"dia", "hex", "umh", "esa", "tesa", "star", "sea", "full", "none",
                                     "spatial", "temporal", "auto", "infinite", "error"};
const std::set<std::string> PARTITIONS = {"i4x4", "i8x8", "p8x8", "p4x4", "b8x8"};

// An optional minus sign, digits, and optionally a point and more digits.
bool plainNumber(const std::string &v)
{
    size_t k = !v.empty() && v[0] == '-';
    const size_t start = k;
    while (k < v.size() && v[k] >= '0' && v[k] <= '9')
        ++k;
    if (k == start || k - start > 12)
        return false;
    if (k == v.size())
        return true;
    if (v[k] != '.')
        return false;
    const size_t fraction = ++k;
    while (k < v.size() && v[k] >= '0' && v[k] <= '9')
        ++k;
    return k == v.size() && k > fraction && k - fraction <= 12;
}

std::vector<std::string> split(const std::string &s, char by)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(by, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

bool valueAllowed(const std::string &name, const std::string &value)
{
    if (plainNumber(value))
        return true;
    if (name == "partitions") {
        if (value == "none")
            return true;
        for (const std::string &p : split(value, ','))
            if (!PARTITIONS.count(p))
                return false;
        return true;
    }
    if (name == "deblock" || name == "psy-rd") {
        const std::vector<std::string> pair = split(value, ',');
        return pair.size() == 2 && plainNumber(pair[0]) && plainNumber(pair[1]);
    }
    return WORDS.count(value) != 0;
}

void checkParams(bool h264, const std::map<std::string, std::string> &options, const std::string &params)
{
    const char *encoder = h264 ? "x264" : "x265";
    FUZZ_CHECK(!params.empty(), "%s: accepted, but no parameters", encoder);
    std::map<std::string, std::string> given;
    for (const std::string &piece : split(params, ':')) {
        const size_t eq = piece.find('=');
        FUZZ_CHECK(eq != std::string::npos && eq > 0 && piece.find('=', eq + 1) == std::string::npos,
                   "%s: parameter '%s' is not one name=value", encoder, piece.c_str());
        const std::string name = piece.substr(0, eq), value = piece.substr(eq + 1);
        const Allowed *allowed = nullptr;
        const Allowed *from = h264 ? std::begin(X264_ALLOWED) : std::begin(X265_ALLOWED);
        const Allowed *to = h264 ? std::end(X264_ALLOWED) : std::end(X265_ALLOWED);
        for (const Allowed *a = from; a != to; ++a)
            if (name == a->param)
                allowed = a;
        FUZZ_CHECK(allowed, "%s: parameter '%s' is not one the splice gives", encoder, name.c_str());
        FUZZ_CHECK(!given.count(name), "%s: parameter '%s' given twice", encoder, name.c_str());
        FUZZ_CHECK(valueAllowed(name, value), "%s: parameter %s has the value '%s'", encoder, name.c_str(),
                   value.c_str());
        given[name] = value;
        // A number read from one setting is that setting's number.
        const auto setting = options.find(allowed->key);
        if (*allowed->key && setting != options.end() && plainNumber(value) && plainNumber(setting->second))
            FUZZ_CHECK(std::strtod(value.c_str(), nullptr) == std::strtod(setting->second.c_str(), nullptr),
                       "%s: %s=%s from the setting %s=%s", encoder, name.c_str(), value.c_str(),
                       setting->first.c_str(), setting->second.c_str());
    }
    FUZZ_CHECK(given.count("open-gop") && given["open-gop"] == "0", "%s: groups of pictures left open", encoder);
    FUZZ_CHECK(h264 || (given.count("repeat-headers") && given["repeat-headers"] == "1"),
               "x265: parameter sets not in every part");
}

void checkReason(bool h264, const std::string &why)
{
    FUZZ_CHECK(!why.empty() && why.size() <= 160, "%s: refused with a reason of %zu bytes", h264 ? "x264" : "x265",
               why.size());
    for (char c : why)
        FUZZ_CHECK(c >= ' ' && c <= '~', "%s: the reason holds byte %02x", h264 ? "x264" : "x265",
                   static_cast<unsigned char>(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find("options: ") == std::string::npos)
        text.insert(0, "options: ");
    const std::map<std::string, std::string> options = cli::recordOptions(text);
    for (const auto &[key, value] : options)
        FUZZ_CHECK(key.find(' ') == std::string::npos && key.find('=') == std::string::npos &&
                       value.find(' ') == std::string::npos,
                   "the record gave the setting '%s' = '%s'", key.c_str(), value.c_str());
    for (bool h264 : {true, false}) {
        std::string params, why;
        if (h264 ? cli::x264Params(options, params, why) : cli::x265Params(options, params, why))
            checkParams(h264, options, params);
        else
            checkReason(h264, why);
    }
    return 0;
}
