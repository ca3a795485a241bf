// packet_listing.h - the reader of ffprobe's compact listing of a video
// stream's packets, which the restart-point scan reads a line at a time as
// ffprobe writes it ("packet|pts_time=...|dts_time=...|size=...|pos=...|
// flags=K_", and the stream's codec and the container's name and start).
// What ffprobe writes comes from the file: the listing is bounded here.
#ifndef FOURPEEL_CLI_MEDIA_PACKET_LISTING_H
#define FOURPEEL_CLI_MEDIA_PACKET_LISTING_H

#include <cstddef>
#include <string>

#include "media/restart_points.h"

namespace cli {

// The packets any real clip's video has (10 hours at 60 fps): a listing
// beyond it is refused while ffprobe still writes it.
constexpr size_t MAX_VIDEO_PACKETS = size_t(1) << 21;

// One line of the listing into `scan` (its codec, format, start and
// packets, in the order listed); a line of any other shape is passed over.
// A packet beyond maxPackets throws the error that refuses `path`.
void readPacketLine(const std::string &line, RestartScan &scan, const std::string &path,
                    size_t maxPackets = MAX_VIDEO_PACKETS);

} // namespace cli

#endif
