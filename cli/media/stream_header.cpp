// stream_header.cpp - the parameter sets of an MP4-form stream header and
// the encoder's record of its options.
#include "media/stream_header.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace cli {

// The stream's parameter sets (avcC / hvcC in the container's header) as
// NAL units with 4-byte lengths, the form every packet uses; empty when the
// header is not in that form.
std::vector<uint8_t> parameterSets(bool h264, const uint8_t *d, size_t bytes, std::string &problem)
{
    // Sizes in this header are 16-bit: an int holds every offset reached.
    const int size = static_cast<int>(std::min<size_t>(bytes, 1 << 24));
    std::vector<uint8_t> out;
    auto put = [&out](const uint8_t *nal, size_t n) {
        const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), nal, nal + n);
    };
    if (!d || size < 7 || d[0] != 1) {
        problem = "its stream header is not in MP4 form";
        return {};
    }
    int at = 0;
    if (h264) {
        if ((d[4] & 3) != 3) {
            problem = "its packets do not use 4-byte lengths";
            return {};
        }
        at = 5;
        for (int list = 0; list < 2; ++list) {
            if (at >= size)
                break;
            const int count = list == 0 ? d[at] & 0x1F : d[at];
            ++at;
            for (int i = 0; i < count; ++i) {
                if (at + 2 > size)
                    break;
                const int n = (d[at] << 8) | d[at + 1];
                at += 2;
                if (at + n > size)
                    break;
                put(d + at, static_cast<size_t>(n));
                at += n;
            }
        }
    } else {
        if (size < 23 || (d[21] & 3) != 3) {
            problem = "its packets do not use 4-byte lengths";
            return {};
        }
        const int arrays = d[22];
        at = 23;
        for (int a = 0; a < arrays && at + 3 <= size; ++a) {
            const int count = (d[at + 1] << 8) | d[at + 2];
            at += 3;
            for (int i = 0; i < count && at + 2 <= size; ++i) {
                const int n = (d[at] << 8) | d[at + 1];
                at += 2;
                if (at + n > size)
                    break;
                put(d + at, static_cast<size_t>(n));
                at += n;
            }
        }
    }
    if (out.empty())
        problem = "its stream header holds no parameter sets";
    return out;
}

// The options x264 and x265 write into the stream as text ("x264 - core
// ... options: cabac=1 ref=3 ..."), from a packet's bytes.
std::string encoderRecord(const uint8_t *data, size_t size)
{
    if (!data)
        return {};
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    for (const char *mark : {"x264 - core ", "x265 (build "}) {
        const size_t at = bytes.find(mark);
        if (at == std::string::npos)
            continue;
        size_t end = at;
        while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] < 0x7F)
            ++end;
        return bytes.substr(at, end - at);
    }
    return {};
}

// The record's options, by name.
std::map<std::string, std::string> recordOptions(const std::string &record)
{
    std::map<std::string, std::string> o;
    const size_t at = record.find("options: ");
    if (at == std::string::npos)
        return o;
    size_t i = at + 9;
    while (i < record.size()) {
        size_t end = record.find(' ', i);
        if (end == std::string::npos)
            end = record.size();
        const std::string word = record.substr(i, end - i);
        const size_t eq = word.find('=');
        if (!word.empty())
            o[eq == std::string::npos ? word : word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
        i = end + 1;
    }
    return o;
}

// x264's options as it wrote them, as -x264-params takes them; false when
// they cannot be repeated.
bool x264Params(const std::map<std::string, std::string> &o, std::string &params, std::string &why)
{
    auto get = [&o](const std::string &k) {
        auto it = o.find(k);
        return it == o.end() ? std::string() : it->second;
    };
    if (o.empty()) {
        why = "its encoder's settings are not in the stream";
        return false;
    }
    if (get("interlaced") != "" && get("interlaced") != "0") {
        why = "it is coded interlaced";
        return false;
    }
    if (get("intra_refresh") == "1") {
        why = "it is coded with intra refresh, without IDR frames";
        return false;
    }
    std::vector<std::string> p;
    auto same = [&](const char *from, const char *to) {
        const std::string v = get(from);
        if (!v.empty())
            p.push_back(std::string(to) + "=" + v);
    };
    same("cabac", "cabac");
    same("ref", "ref");
    const std::string deblock = get("deblock");
    if (deblock.rfind("0", 0) == 0)
        p.push_back("no-deblock=1");
    else if (deblock.size() > 2)
        p.push_back("deblock=" + deblock.substr(2));
    // The partitions, from the analysis flags' second word.
    const std::string analyse = get("analyse");
    const size_t colon = analyse.find(':');
    if (colon != std::string::npos) {
        const unsigned long flags = std::strtoul(analyse.c_str() + colon + 1, nullptr, 16);
        std::string parts;
        const std::pair<unsigned long, const char *> names[] = {
            {0x1, "i4x4"}, {0x2, "i8x8"}, {0x10, "p8x8"}, {0x20, "p4x4"}, {0x100, "b8x8"}};
        for (const auto &n : names)
            if (flags & n.first) {
                if (!parts.empty())
                    parts += ',';
                parts += n.second;
            }
        p.push_back("partitions=" + (parts.empty() ? std::string("none") : parts));
    }
    same("me", "me");
    same("subme", "subme");
    same("psy", "psy");
    same("psy_rd", "psy-rd");
    same("mixed_ref", "mixed-refs");
    same("me_range", "merange");
    same("chroma_me", "chroma-me");
    same("trellis", "trellis");
    same("8x8dct", "8x8dct");
    same("fast_pskip", "fast-pskip");
    same("decimate", "dct-decimate");
    same("nr", "nr");
    same("constrained_intra", "constrained-intra");
    same("bluray_compat", "bluray-compat");
    same("bframes", "bframes");
    same("b_pyramid", "b-pyramid");
    same("b_adapt", "b-adapt");
    same("b_bias", "b-bias");
    static const char *const DIRECT[] = {"none", "spatial", "temporal", "auto"};
    const std::string direct = get("direct");
    if (direct.size() == 1 && direct[0] >= '0' && direct[0] <= '3')
        p.push_back(std::string("direct=") + DIRECT[direct[0] - '0']);
    same("weightb", "weightb");
    same("weightp", "weightp");
    same("keyint", "keyint");
    same("keyint_min", "min-keyint");
    same("scenecut", "scenecut");
    same("rc_lookahead", "rc-lookahead");
    same("mbtree", "mbtree");
    same("qcomp", "qcomp");
    same("qpmin", "qpmin");
    same("qpmax", "qpmax");
    same("qpstep", "qpstep");
    same("ip_ratio", "ipratio");
    same("pb_ratio", "pbratio");
    same("vbv_maxrate", "vbv-maxrate");
    same("vbv_bufsize", "vbv-bufsize");
    const std::string aq = get("aq");
    if (!aq.empty()) {
        const size_t c = aq.find(':');
        p.push_back("aq-mode=" + aq.substr(0, c));
        if (c != std::string::npos)
            p.push_back("aq-strength=" + aq.substr(c + 1));
    }
    const std::string rc = get("rc");
    if (rc == "crf" && !get("crf").empty())
        p.push_back("crf=" + get("crf"));
    else if (rc == "cqp" && !get("qp").empty())
        p.push_back("qp=" + get("qp"));
    else if ((rc == "abr" || rc == "cbr" || rc == "2pass") && !get("bitrate").empty())
        p.push_back("bitrate=" + get("bitrate"));
    else {
        why = "its rate control (" + (rc.empty() ? std::string("unknown") : rc) + ") cannot be repeated";
        return false;
    }
    // A re-encoded span is one closed group of pictures from an IDR.
    p.push_back("open-gop=0");
    params.clear();
    for (const std::string &s : p)
        params += (params.empty() ? "" : ":") + s;
    return true;
}

// x265's options as it wrote them, as -x265-params takes them.
bool x265Params(const std::map<std::string, std::string> &o, std::string &params, std::string &why)
{
    if (o.empty()) {
        why = "its encoder's settings are not in the stream";
        return false;
    }
    auto has = [&o](const std::string &k) { return o.count(k) != 0; };
    if (has("interlace") && o.at("interlace") != "0") {
        why = "it is coded interlaced";
        return false;
    }
    if (has("intra-refresh")) {
        why = "it is coded with intra refresh, without IDR frames";
        return false;
    }
    static const char *const VALUES[] = {"ctu", "min-cu-size", "max-tu-size", "tu-inter-depth", "tu-intra-depth",
                                         "ref", "bframes", "b-adapt", "bframe-bias", "rc-lookahead", "keyint",
                                         "min-keyint", "scenecut", "me", "subme", "merange", "rd", "psy-rd",
                                         "psy-rdoq", "rdoq-level", "aq-mode", "aq-strength", "qcomp", "qpstep",
                                         "ipratio", "pbratio", "cbqpoffs", "crqpoffs", "deblock", "max-merge",
                                         "limit-refs", "qg-size", "qpmin", "qpmax", "vbv-maxrate", "vbv-bufsize"};
    static const char *const FLAGS[] = {"b-pyramid", "weightp", "weightb", "rect", "amp", "sao", "signhide",
                                        "strong-intra-smoothing", "temporal-mvp", "cutree", "b-intra", "early-skip",
                                        "deblock", "constrained-intra", "tskip", "rskip"};
    std::vector<std::string> p;
    for (const char *k : VALUES)
        if (has(k) && !o.at(k).empty())
            p.push_back(std::string(k) + "=" + o.at(k));
    for (const char *k : FLAGS) {
        if (has(k) && o.at(k).empty())
            p.push_back(std::string(k) + "=1");
        else if (has(std::string("no-") + k))
            p.push_back(std::string(k) + "=0");
    }
    const std::string rc = has("rc") ? o.at("rc") : "";
    if (rc == "crf" && has("crf"))
        p.push_back("crf=" + o.at("crf"));
    else if (rc == "cqp" && has("qp"))
        p.push_back("qp=" + o.at("qp"));
    else if (rc == "abr" && has("bitrate"))
        p.push_back("bitrate=" + o.at("bitrate"));
    else {
        why = "its rate control (" + (rc.empty() ? std::string("unknown") : rc) + ") cannot be repeated";
        return false;
    }
    // Parameter sets in every part, one closed group of pictures.
    p.push_back("repeat-headers=1");
    p.push_back("open-gop=0");
    p.push_back("log-level=error");
    params.clear();
    for (const std::string &s : p)
        params += (params.empty() ? "" : ":") + s;
    return true;
}

} // namespace cli
