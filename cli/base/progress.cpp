// progress.cpp - the progress bar and the line it draws.
#include "base/progress.h"
#include "base/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {

namespace {
// Counts the work done and shows it on standard error, either as one terminal line redrawn in
// place or as separate JSON lines. A bar copies this flag when it is constructed, so
// setJsonProgress() affects only bars made afterwards. From then on advance() adds to the count
// and now and then passes it to draw() or jsonLine(), and finish() writes the closing state.
// draw() works out the speed and time left, and progressLine() turns them into text that fits the
// width without touching the bar.
bool progressAsJson = false;
} // namespace

void setJsonProgress(bool on) { progressAsJson = on; }
bool jsonProgress() { return progressAsJson; }

// JSON mode switches the terminal line off, so enabled_ and json_ are never both true. Starting
// lastDraw_ at start_ holds back the first output for one full interval.
ProgressBar::ProgressBar(const std::string &label, int64_t total, bool enabled)
    : label_(label), total_(total), enabled_(!progressAsJson && enabled && isatty(STDERR_FILENO)),
      json_(progressAsJson), start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
}

ProgressBar::~ProgressBar()
{
    // Leaves the terminal on a fresh line if an error cut the work short.
    if (enabled_ && !finished_ && done_ > 0)
        std::fputc('\n', stderr);
}

void ProgressBar::advance(int64_t frames)
{
    done_ += frames;
    if (!enabled_ && !json_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A program reading the lines needs fewer of them than a terminal.
    if (now - lastDraw_ >= std::chrono::milliseconds(json_ ? 500 : 100)) {
        lastDraw_ = now;
        if (json_)
            jsonLine(false);
        else
            draw(false);
    }
}

void ProgressBar::finish()
{
    // The last line skips the interval check, so the final count is always reported; finished_
    // makes a second call write nothing.
    if (json_ && !finished_)
        jsonLine(true);
    if (enabled_ && !finished_) {
        draw(true);
        std::fputc('\n', stderr);
    }
    finished_ = true;
}

void ProgressBar::jsonLine(bool last)
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    JsonObject o;
    o.add("progress", label_).add("done", done_).add("total", total_);
    o.add("seconds", std::round(elapsed * 1000) / 1000);
    // The test for zero elapsed time avoids a division whose result JSON could not hold. 100
    // frames in 3 seconds give 33.33.
    o.add("fps", elapsed > 0 ? std::round(static_cast<double>(done_) / elapsed * 100) / 100 : 0.0);
    o.add("finished", last);
    // One write per line, so that lines from threads never interleave.
    const std::string line = o.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void ProgressBar::draw(bool last)
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    // The rate over the last 5 seconds gives the time left.
    recent_.emplace_back(elapsed, done_);
    // Two samples stay even when older than 5 seconds, so draws far apart still leave a pair to
    // take a rate from.
    while (recent_.size() > 2 && recent_.front().first < elapsed - 5)
        recent_.erase(recent_.begin());
    int64_t left = -1;
    if (last) {
        // The count must have grown between the oldest and newest sample, or the rate would be
        // zero and the estimate meaningless.
        left = 0;
    } else if (total_ > 0 && recent_.size() >= 2 && recent_.back().second > recent_.front().second) {
        const double span = recent_.back().first - recent_.front().first;
        const double rate = static_cast<double>(recent_.back().second - recent_.front().second) / span;
        const double estimate = static_cast<double>(total_ - done_) / rate;
        // estimate_ is a reference, not the value shown. With 60 seconds as reference the
        // tolerance is 60 / 6 + 1 = 11: an estimate of 50 keeps it, while 48 replaces it and
        // restarts the steady time.
        if (estimate_ < 0 || std::abs(estimate - estimate_) > estimate_ / 6 + 1) {
            estimate_ = estimate;
            steadySince_ = elapsed;
        }
        // Once set, settled_ stays set, so later jumps change the time shown but never hide it.
        settled_ = settled_ || (span >= 1 && elapsed - steadySince_ >= 1);
        if (settled_)
            left = static_cast<int64_t>(estimate + 0.5);
    }
    const std::string line = progressLine(label_, done_, total_, fps, left, terminalColumns());
    // The escape code clears what a longer previous line left to the right.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

std::string progressLine(const std::string &label, int64_t done, int64_t total, double fps, int64_t secondsLeft,
                         size_t columns)
{
    const size_t room = columns > 0 ? columns - 1 : 0;
    char buf[96];
    std::string counts, shortCounts, speed, left, percent;
    if (total > 0) {
        std::snprintf(buf, sizeof buf, "%lld/%lld frames", static_cast<long long>(done), static_cast<long long>(total));
        counts = buf;
        std::snprintf(buf, sizeof buf, "%lld/%lld", static_cast<long long>(done), static_cast<long long>(total));
        shortCounts = buf;
        // Integer division rounds down: 999 of 1000 is 99%, and 100% waits for the last frame.
        std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(100 * done / total));
        percent = buf;
    } else {
        std::snprintf(buf, sizeof buf, "%lld frames", static_cast<long long>(done));
        counts = shortCounts = percent = buf;
    }
    std::snprintf(buf, sizeof buf, "%.1f fps", fps);
    speed = buf;
    if (secondsLeft >= 0) {
        // Minutes are not split into hours: 3725 seconds read 62:05.
        std::snprintf(buf, sizeof buf, "%lld:%02lld left", static_cast<long long>(secondsLeft / 60),
                      static_cast<long long>(secondsLeft % 60));
        left = buf;
    }
    const auto join = [](std::initializer_list<std::string> fields) {
        std::string line;
        for (const std::string &f : fields)
            if (!f.empty())
                line += (line.empty() ? "" : "  ") + f;
        return line;
    };
    // From the fullest line to the barest; the first that fits is drawn.
    const std::vector<std::string> lines = {
        join({label, counts, speed, left}), join({label, counts, left}), join({label, shortCounts, left}),
        join({label, shortCounts}),         join({shortCounts}),        join({percent}),
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.size() > room)
            continue;
        // A bar between the label and the counts where the full line leaves
        // room for one of at least 10 columns.
        if (i == 0 && total > 0 && line.size() + 4 + 10 <= room) {
            // In a room of 79, a 50-byte line gets a bar of 25. Brackets and spacing add 3 more,
            // making 78.
            const size_t width = std::min<size_t>(30, room - line.size() - 4);
            // Rounds to the nearest column: 50 of 200 in 30 columns is 7.5, so 8 are filled. The
            // cap keeps width - filled from wrapping below zero when done exceeds total.
            const size_t filled = std::min(
                width, static_cast<size_t>(static_cast<double>(done) / static_cast<double>(total) * width + 0.5));
            return label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]  " +
                   line.substr(label.size() + 2);
        }
        return line;
    }
    return "";
}

size_t ProgressBar::terminalColumns()
{
    // Asked again at each draw, so a resized window is followed; 80 stands in when the width is
    // unknown.
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

} // namespace cli
