// frame_sinks.cpp - the names of a folder output's frames.
#include "run/frame_sinks.h"
#include "base/output_file.h"

namespace cli {

FolderSink::FolderSink(OutputFolder &f, int64_t frames) : folder(f), digits(4)
{
    for (int64_t n = frames - 1; n >= 10000; n /= 10)
        ++digits;
}

std::string FolderSink::name(int64_t k) const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "frame-%0*lld.png", digits, static_cast<long long>(k));
    return buf;
}

} // namespace cli
