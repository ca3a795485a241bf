// parameter_sets.cpp - the parameter sets of an MP4-form stream header and
// those in force through a stream.
#include "media/parameter_sets.h"

#include <algorithm>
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
    // Both records list their sets as `count` units, each after a 16-bit
    // length; one that runs past the header ends its list.
    auto putUnits = [&](int count) {
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            const int n = (d[at] << 8) | d[at + 1];
            at += 2;
            if (at + n > size)
                return;
            put(d + at, static_cast<size_t>(n));
            at += n;
        }
    };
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
            putUnits(count);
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
            putUnits(count);
        }
    }
    if (out.empty())
        problem = "its stream header holds no parameter sets";
    return out;
}

namespace {

// Bits of a NAL unit's payload with its emulation-prevention bytes taken
// out, read from the front; reading past the end gives false.
class Bits {
public:
    Bits(const uint8_t *d, size_t n)
    {
        // Ids sit within the first few dozen bytes. After two zero bytes a
        // 03 is an emulation-prevention byte, not part of the payload.
        int zeros = 0;
        for (size_t i = 0; i < n && rbsp_.size() < 96; ++i) {
            if (zeros >= 2 && d[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = d[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(d[i]);
        }
    }
    bool bits(int n, uint32_t &v)
    {
        v = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= rbsp_.size() * 8)
                return false;
            v = (v << 1) | ((rbsp_[at_ / 8] >> (7 - at_ % 8)) & 1);
            ++at_;
        }
        return true;
    }
    bool skip(size_t n)
    {
        at_ += n;
        return at_ <= rbsp_.size() * 8;
    }
    // Exp-Golomb, as ids are coded; ids are small, so at most 31 leading zeros.
    bool ue(long &v)
    {
        int zeros = 0;
        uint32_t b = 0;
        while (bits(1, b) && b == 0)
            if (++zeros > 31)
                return false;
        if (b != 1)
            return false;
        uint32_t rest = 0;
        if (!bits(zeros, rest))
            return false;
        v = static_cast<long>((uint64_t{1} << zeros) - 1 + rest);
        return true;
    }

private:
    std::vector<uint8_t> rbsp_;
    size_t at_ = 0;
};

// An HEVC SPS up to its own id: the VPS id, the sub-layer count
// (`layers`, less one) and its nesting flag, then the profile, tier and
// level of each layer.
bool hevcSpsPrefix(Bits &b, uint32_t &layers)
{
    uint32_t v = 0;
    if (!b.bits(4, v) || !b.bits(3, layers) || !b.skip(1) || !b.skip(88 + 8))
        return false;
    uint32_t present[8][2] = {};
    for (uint32_t i = 0; i < layers; ++i)
        if (!b.bits(1, present[i][0]) || !b.bits(1, present[i][1]))
            return false;
    if (layers > 0 && !b.skip(2 * (8 - layers)))
        return false;
    for (uint32_t i = 0; i < layers; ++i)
        if (!b.skip((present[i][0] ? 88 : 0) + (present[i][1] ? 8 : 0)))
            return false;
    return true;
}

} // namespace

bool parameterSetId(bool h264, const uint8_t *nal, size_t size, int &kind, long &id)
{
    id = -1;
    if (!nal || size < (h264 ? 1u : 2u))
        return false;
    if (h264) {
        const int type = nal[0] & 0x1F;
        if (type != 7 && type != 8)
            return false;
        kind = type == 7 ? 0 : 1;
        // SPS: profile, constraint flags and level (three bytes) before its id.
        Bits b(nal + 1, size - 1);
        long v;
        if ((kind == 1 || b.skip(24)) && b.ue(v) && v <= 31)
            id = v;
        return true;
    }
    const int type = (nal[0] >> 1) & 0x3F;
    if (type < 32 || type > 34)
        return false;
    kind = type - 32;
    Bits b(nal + 2, size - 2);
    uint32_t v = 0;
    long n;
    if (kind == 0) {
        if (b.bits(4, v))
            id = v;
    } else if (kind == 2) {
        if (b.ue(n) && n <= 63)
            id = n;
    } else {
        uint32_t layers = 0;
        if (hevcSpsPrefix(b, layers) && b.ue(n) && n <= 15)
            id = n;
    }
    return true;
}

std::string hevcPictureStore(const uint8_t *nal, size_t size)
{
    if (!nal || size < 2 || ((nal[0] >> 1) & 0x3F) != 33)
        return {};
    Bits b(nal + 2, size - 2);
    uint32_t layers = 0, flag = 0;
    long id, chroma, width, height, crop, luma, chromaDepth, poc, dpb = -1, v;
    if (!hevcSpsPrefix(b, layers) || !b.ue(id) || !b.ue(chroma) || chroma > 3)
        return {};
    uint32_t planes = 0;
    if (chroma == 3 && !b.bits(1, planes))
        return {};
    if (!b.ue(width) || !b.ue(height) || !b.bits(1, flag))
        return {};
    for (int k = 0; flag && k < 4; ++k)
        if (!b.ue(crop))
            return {};
    if (!b.ue(luma) || !b.ue(chromaDepth) || !b.ue(poc) || !b.bits(1, flag))
        return {};
    // One (max_dec_pic_buffering, num_reorder, max_latency) per sub-layer
    // when signalled for each, else the highest one's alone: the highest's
    // is the one that counts.
    for (uint32_t i = flag ? 0 : layers; i <= layers; ++i)
        if (!b.ue(dpb) || !b.ue(v) || !b.ue(v))
            return {};
    return std::to_string(width) + "x" + std::to_string(height) + ", chroma format " + std::to_string(chroma) +
           (planes ? " in planes" : "") + ", " + std::to_string(luma + 8) + "/" + std::to_string(chromaDepth + 8) +
           " bits, " + std::to_string(dpb + 1) + " pictures stored";
}

std::string hevcPictureStoreOf(const std::vector<uint8_t> &sets)
{
    for (size_t at = 0; at + 4 <= sets.size();) {
        const size_t n = (static_cast<size_t>(sets[at]) << 24) | (static_cast<size_t>(sets[at + 1]) << 16) |
                         (static_cast<size_t>(sets[at + 2]) << 8) | sets[at + 3];
        if (n > sets.size() - at - 4)
            return {};
        const std::string store = hevcPictureStore(sets.data() + at + 4, n);
        if (!store.empty())
            return store;
        at += 4 + n;
    }
    return {};
}

bool ParameterSets::take(const uint8_t *data, size_t size)
{
    bool changed = false;
    if (!data)
        return false;
    // The lengths must add up before anything is taken.
    size_t at = 0;
    while (at < size) {
        if (size - at < 4)
            return false;
        const size_t n = (static_cast<size_t>(data[at]) << 24) | (static_cast<size_t>(data[at + 1]) << 16) |
                         (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        if (n > size - at - 4)
            return false;
        at += 4 + n;
    }
    for (at = 0; at < size;) {
        const size_t n = (static_cast<size_t>(data[at]) << 24) | (static_cast<size_t>(data[at + 1]) << 16) |
                         (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        const uint8_t *nal = data + at + 4;
        at += 4 + n;
        int kind = 0;
        long id = -1;
        if (!parameterSetId(h264_, nal, n, kind, id))
            continue;
        std::vector<uint8_t> &slot = sets_[{kind, id}];
        if (slot.size() != n || !std::equal(slot.begin(), slot.end(), nal)) {
            slot.assign(nal, nal + n);
            changed = true;
        }
    }
    return changed;
}

std::vector<uint8_t> ParameterSets::bytes() const
{
    std::vector<uint8_t> out;
    for (const auto &kv : sets_) {
        const size_t n = kv.second.size();
        const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        out.insert(out.end(), len, len + 4);
        out.insert(out.end(), kv.second.begin(), kv.second.end());
    }
    return out;
}

} // namespace cli
