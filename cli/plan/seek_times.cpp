// seek_times.cpp - the seek times of a sequence's children, from each
// clip's scanned restart points.
#include "plan/seek_times.h"

#include <memory>

#include "media/restart_points.h"

namespace cli {

namespace {

// Half a second before the first frame wanted leaves room for the
// deinterlacer's look-back and the rate filter's rounding.
constexpr double LEAD = 0.5;

// The seeks of clip i: a seek for frames of its own from `first` on (its
// own frame count, from its file's start) is worth one past a second in.
class ClipSeeks {
public:
    ClipSeeks(const Timeline &t, size_t i) : t_(t), item_(t.items[i]) {}

    double at(int64_t first)
    {
        const double from = static_cast<double>(first - 1) / t_.rate.value();
        if (from <= LEAD + 0.5 || item_.loops)
            return 0;
        if (!scan_)
            scan_ = std::make_unique<RestartScan>(scanRestartPoints(item_.path));
        return verifiedSeekTime(item_.path, *scan_, from, LEAD);
    }

private:
    const Timeline &t_;
    const TimelineItem &item_;
    std::unique_ptr<RestartScan> scan_;
};

// Item i's two seek times.
void seekItem(Timeline &t, size_t i)
{
    TimelineItem &item = t.items[i];
    if (item.still)
        return;
    const Piece p = pieceOf(t, i);
    ClipSeeks seeks(t, i);
    if (p.alone > 0 && item.skip > 0)
        item.seek = seeks.at(item.skip + p.first - item.start);
    if (p.peel > 0)
        item.endSeek = seeks.at(item.skip + item.frames - p.peel);
}

} // namespace

void planSeekTimes(Timeline &t)
{
    forEachItem(t.items.size(), t.jobs, [&t](size_t i) { seekItem(t, i); });
}

} // namespace cli
