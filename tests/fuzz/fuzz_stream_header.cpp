// fuzz_stream_header.cpp - the splice's readers of what a stream says about
// itself, on any bytes: the first byte picks H.264 or HEVC, the rest is the
// avcC/hvcC header, and also a packet whose parameter sets the splice
// follows (by kind and id), and the bytes searched for the encoder's record,
// whose options are then turned into the encoder's parameters. Reads must
// stay inside an exact-size copy, the parameter sets come out as a chain
// of 4-byte lengths that ends exactly, made of bytes of the header, and the
// encoder's parameters hold nothing but names and checked values; the HDR
// metadata of its SEI (the same bytes read as a packet) too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/encoder_settings_text.h"
#include "media/parameter_sets.h"
#include "media/stream_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool h264 = (data[0] & 1) == 0;
    const std::vector<uint8_t> exact(data + 1, data + size);
    std::string problem;
    const std::vector<uint8_t> sets = cli::parameterSets(h264, exact.data(), exact.size(), problem);
    if (sets.empty() == problem.empty())
        std::abort(); // either parameter sets or a reason
    size_t at = 0, payload = 0;
    while (at < sets.size()) {
        if (at + 4 > sets.size())
            std::abort();
        const size_t n = (static_cast<size_t>(sets[at]) << 24) | (sets[at + 1] << 16) | (sets[at + 2] << 8) | sets[at + 3];
        at += 4 + n;
        payload += n;
    }
    if (at != sets.size() || payload > exact.size())
        std::abort();
    // HDR metadata read as a packet's SEI: its parameters only digits and
    // the encoder's own words.
    const cli::HdrMetadata hdr = cli::hdrMetadata(h264, exact.data(), exact.size());
    for (const char c : cli::hdrParams(h264, hdr))
        if (!std::strchr("0123456789,()GBRWPL=:-abcdefghijklmnopqrstuvwxyz", c))
            std::abort();
    // The same bytes as a packet: the sets taken from it come out as a
    // chain that ends exactly, each a parameter set, none larger than the
    // packet; a packet whose lengths do not add up changes nothing.
    cli::ParameterSets tracked(h264);
    tracked.take(sets.data(), sets.size());
    const std::vector<uint8_t> before = tracked.bytes();
    const bool changed = tracked.take(exact.data(), exact.size());
    const std::vector<uint8_t> after = tracked.bytes();
    if (!changed && after != before)
        std::abort();
    for (at = 0; at < after.size();) {
        if (at + 4 > after.size())
            std::abort();
        const size_t n = (static_cast<size_t>(after[at]) << 24) | (after[at + 1] << 16) | (after[at + 2] << 8) | after[at + 3];
        int kind = -1;
        long id = -2;
        if (n > after.size() - at - 4 || !cli::parameterSetId(h264, after.data() + at + 4, n, kind, id) || kind < 0 ||
            kind > 2 || id < -1 || id > 63)
            std::abort();
        at += 4 + n;
    }
    const std::string record = cli::encoderRecord(exact.data(), exact.size());
    if (record.size() > exact.size())
        std::abort();
    // The record may also be any text at all.
    for (const std::string &text : {record, std::string("x264 - core 1 options: ") +
                                                std::string(exact.begin(), exact.end())}) {
        const auto options = cli::recordOptions(text);
        for (bool h264 : {true, false}) {
            std::string params, why;
            if (!(h264 ? cli::x264Params(options, params, why) : cli::x265Params(options, params, why)))
                continue;
            // What reaches the encoder is made of names and checked values
            // only: name=value pairs of plain characters, and none of the
            // options that read or write files.
            for (char c : params)
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '=' || c == ':' || c == ',' ||
                      c == '.' || c == '-'))
                    std::abort();
            for (const char *file : {"pass=", "stats", "csv", "dump", "qpfile", "analysis", "zones", "input", "output"})
                if (params.find(file) != std::string::npos)
                    std::abort();
        }
    }
    return 0;
}
