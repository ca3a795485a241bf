// fuzz_restart_packet.cpp - the restart-point scanner's packet readers on any
// bytes: the first byte picks the codec, the rest is the packet (and, read
// as a file, the transport stream it came from). Reads must stay inside an
// exact-size copy, and the answer must not change between two calls.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/hevc_units.h"
#include "media/parameter_sets.h"
#include "media/restart_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const codecs[] = {"h264", "hevc", "vp8", "vp9", "mpeg2video", "mpeg4", "mjpeg", "theora"};
    if (size < 1)
        return 0;
    const char *codec = codecs[data[0] % (sizeof codecs / sizeof *codecs)];
    const std::vector<unsigned char> exact(data + 1, data + size);
    const cli::ReadAt read = [&exact](int64_t offset, unsigned char *into, size_t n) -> size_t {
        if (offset < 0 || static_cast<size_t>(offset) >= exact.size())
            return 0;
        const size_t k = std::min(n, exact.size() - static_cast<size_t>(offset));
        std::memcpy(into, exact.data() + offset, k);
        return k;
    };
    // The declared size may exceed the bytes at hand, as a packet table's can.
    for (int64_t declared : {static_cast<int64_t>(exact.size()), static_cast<int64_t>(exact.size()) + 7}) {
        cli::RestartKind a = cli::RestartKind::Idr, b = cli::RestartKind::Idr;
        const bool first = cli::packetRestarts(codec, read, declared, a);
        if (cli::packetRestarts(codec, read, declared, b) != first || (first && a != b))
            std::abort();
    }
    // The CRA check and its rewrite, on the packet alone: the rewrite
    // happens exactly when the check passes, and only changes NAL types.
    std::vector<unsigned char> copy = exact;
    const bool cut = cli::craSplicePoint(copy.data(), copy.size());
    const int rewritten = cli::craToBla(copy.data(), copy.size(), cli::HEVC_BLA_W_LP);
    if (cut != (rewritten > 0) || copy.size() != exact.size())
        std::abort();
    for (size_t k = 0; k < copy.size(); ++k)
        if (copy[k] != exact[k] && (((copy[k] >> 1) & 0x3F) != cli::HEVC_BLA_W_LP || (copy[k] & 0x81) != (exact[k] & 0x81)))
            std::abort();
    // The SPS reader, on the bytes as one NAL unit and as a chain of them.
    if (cli::hevcPictureStore(exact.data(), exact.size()) != cli::hevcPictureStore(exact.data(), exact.size()))
        std::abort();
    (void)cli::hevcPictureStoreOf(exact);
    const std::vector<unsigned char> payload = cli::transportPayload(read, 0, 4096);
    if (payload.size() > 4096 || payload.size() > exact.size())
        std::abort();
    return 0;
}
