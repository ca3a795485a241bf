// join_graph.h - `fourpeel join` as three ffmpeg children and the renderer.
//
// Only the overlap needs the renderer. One ffmpeg decodes the end of A and
// one the start of B, each straight to rgb24 in its own colours, upright and
// (B) fitted into A's frame; the peel of each pair goes over a pipe into the
// encoding ffmpeg. That one reads A and B itself and concatenates A up to
// the overlap, the peel and the rest of B in one filter graph, so the 95%
// of frames that pass through unchanged never leave ffmpeg nor become RGB.
//
//   A ──────────────────────────────────────────────► [A: 0 .. NA-span)  ┐
//   A (seek near the end) ─► rgb24 ─┐                                    │
//                                   ├─► fourpeelRender ─► pipe ─► [peel] ├─ concat ─► encoder
//   B (start) ─► rgb24, fitted ─────┘                                    │
//   B ──────────────────────────────────────────────► [B: span .. NB)    ┘
//
// Each clip's frames are put on its own timeline (start times, edit lists,
// late streams kept) and onto A's rate by the same chain in every child, so
// frame k is the same frame in all of them.
#ifndef FOURPEEL_TOOLS_JOIN_GRAPH_H
#define FOURPEEL_TOOLS_JOIN_GRAPH_H

#include <cstdint>
#include <string>
#include <vector>

#include "encode.h"
#include "options.h"
#include "probe.h"

namespace cli {

struct JoinSettings {
    double overlap = 1; // seconds
    uint32_t flags = 0; // direction and starting corner, as fourpeelRender takes them
    bool topDown = false;
    Fit fit = Fit::Pad;
    bool deinterlace = true;
    bool quiet = false;
    Ease ease = Ease::Linear;     // of the peel's progress
    Rational rate{0, 1};          // the output's; {0, 1}: A's
    int32_t width = 0, height = 0; // the output's (square pixels); 0: A's frame
    EncodeOptions encode;         // resolved (resolveEncoding) for a video
};

struct JoinPlan {
    ClipInfo a, b;
    std::string ext;              // of the output
    Rational rate;                // A's, snapped
    int32_t width = 0, height = 0; // A as shown
    Rational sar{1, 1};
    int64_t framesA = 0, framesB = 0, span = 0; // frames of each clip at `rate`, and of the overlap
    Colour colour;                // A's: the output's
    std::string pixFmt;           // the output's
    bool audio = false;
    std::vector<std::string> notes;    // one line each, printed before the work starts
    std::vector<std::string> warnings; // likewise, about the inputs

    int64_t framesOut() const { return framesA + framesB - span; }
};

// The output rate when none is asked for: A's, or for a rate that is not a
// standard one but within 5% of one (the average of a variable-rate clip),
// that standard rate.
Rational standardRate(Rational rate);

// Probes both clips and decides everything; every error is found here.
JoinPlan planJoin(const std::string &pathA, const std::string &pathB, const std::string &ext,
                  const JoinSettings &settings);

// The argument vectors of the three children: the end of A and the start
// of B as rgb24 on standard output, and the encoder reading the peel on
// standard input and writing its progress report on standard output.
std::vector<std::string> tailDecoderArgs(const JoinPlan &plan, const JoinSettings &settings);
std::vector<std::string> headDecoderArgs(const JoinPlan &plan, const JoinSettings &settings);
std::vector<std::string> joinEncoderArgs(const JoinPlan &plan, const JoinSettings &settings,
                                         const std::string &tempPath);

class ProgressBar;
// Runs the plan into tempPath; throws on any failure of a child.
void runJoin(const JoinPlan &plan, const JoinSettings &settings, const std::string &target,
             const std::string &tempPath, ProgressBar *bar);

} // namespace cli

#endif
