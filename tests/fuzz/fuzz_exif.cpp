// fuzz_exif.cpp - the CLI's EXIF orientation reader on any bytes. It must
// read only inside the buffer it is given (an exact-size copy, so that
// AddressSanitizer sees a read past its end), return 0 or a value from 1 to
// 8, and give the same answer for the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<unsigned char> exact(data, data + size);
    const int v = cli::jpegOrientation(exact.data(), exact.size());
    if (v < 0 || v > 8)
        std::abort();
    if (cli::jpegOrientation(exact.data(), exact.size()) != v)
        std::abort();
    // Each value names one way of turning the picture upright.
    if ((v >= 2) != !cli::exifOrientation(v).filter.empty())
        std::abort();
    return 0;
}
