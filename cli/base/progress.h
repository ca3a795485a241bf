// progress.h - the progress line on standard error: frames done, frames per
// second, time left.
#ifndef FOURPEEL_CLI_BASE_PROGRESS_H
#define FOURPEEL_CLI_BASE_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// --progress json: every progress bar writes JSON lines to standard error
// instead ({"progress":LABEL,"done":N,"total":N,"seconds":S,"fps":F,
// "finished":B}, twice a second and once at the end), terminal or not.
void setJsonProgress(bool on);
bool jsonProgress();

// Progress on standard error: frames done, frames per second, time left.
// Shown only when enabled and standard error is a terminal.
class ProgressBar {
public:
    ProgressBar(const std::string &label, int64_t total, bool enabled);
    ~ProgressBar();
    void setTotal(int64_t total) { total_ = total; }
    void advance(int64_t frames = 1);
    void finish();

private:
    void draw(bool last);
    void jsonLine(bool last);
    static size_t terminalColumns();
    std::string label_;
    int64_t total_, done_ = 0;
    bool enabled_;
    bool json_;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    // The time left, from the rate over the last seconds, is shown only once
    // it has settled (held within a sixth for a second), so the slow start
    // (ffmpeg starting, the first pictures read) never shows as hours left.
    std::vector<std::pair<double, int64_t>> recent_; // (seconds, frames done)
    double estimate_ = -1, steadySince_ = -1;
    bool settled_ = false;
};

// The progress line for a terminal `columns` wide: label, bar, counts, speed
// and time left (secondsLeft < 0: not known yet), whole fields left out from
// the least needed until it fits; never a field cut short, never wider than
// columns - 1 (the last column, where some terminals wrap early, stays free).
std::string progressLine(const std::string &label, int64_t done, int64_t total, double fps, int64_t secondsLeft,
                         size_t columns);

} // namespace cli

#endif
