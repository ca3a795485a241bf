// sequence_runner.cpp - the pieces of a sequence, the children that make
// each one, and the last ffmpeg that joins them.
#include "run/sequence_runner.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <algorithm>
#include <memory>
#include <thread>

#include <unistd.h>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/output_file.h"
#include "base/picture.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/work_folder.h"
#include "media/clip_filters.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"
#include "media/media_info.h"
#include "media/picture_files.h"
#include "media/video_writer.h"
#include "run/piece_args.h"
#include "run/render_jobs.h"

namespace cli {

namespace {

// Frames and raw packets are allocated and freed by the dozen MiB each.
// glibc's malloc serves such blocks from its heaps once one has been freed
// (its mmap threshold grows up to 32 MiB) and keeps the freed ones, per
// thread arena. A fixed threshold returns every large block to the system
// when it is freed. A user's own malloc tuning is left alone.
std::vector<std::string> childEnvironment()
{
    const char *user = std::getenv("GLIBC_TUNABLES");
    if (user && std::strstr(user, "mmap_threshold"))
        return {};
    std::string entry = "GLIBC_TUNABLES=";
    if (user && *user) {
        entry += user;
        entry += ':';
    }
    entry += "glibc.malloc.mmap_threshold=4194304";
    return {entry};
}

bool readBytes(int fd, unsigned char *data, size_t size)
{
    size_t got = 0;
    return readFully(fd, data, size, got) && got == size;
}

bool readFrame(int fd, Picture &p) { return readBytes(fd, p.rgb.data(), p.bytes()); }

std::string because(const Process &p)
{
    std::string why = p.errorLine();
    const size_t at = why.find("file:");
    if (at != std::string::npos) {
        const size_t colon = why.find(": ", at);
        if (colon != std::string::npos)
            why.erase(at, colon + 2 - at);
    }
    return why.empty() ? std::string() : ": " + why;
}

// Where the peel's frames come from for one end of a gap: a picture (the
// same frame every time) or a decoding child.
struct EndSource {
    std::shared_ptr<const Picture> still;
    std::unique_ptr<Process> child;
    std::string path, part; // for messages: "its end", "its start"
    size_t item = 0;
    bool seeked = false;    // the child started past the clip's start
};

// A decoder that started at a seek point complained: the piece is made
// again with that clip decoded from its start.
struct DecodeFromStart {
    size_t item;
};

class SequenceRunner {
public:
    SequenceRunner(const Timeline &t, const std::string &target, const std::string &tempPath, ProgressBar *bar)
        : t_(t), target_(target), temp_(tempPath), bar_(bar), work_(tempPath, target, "pieces"), encoder_(splitEncoder(t))
    {
        // The clips' sound into an MP4 or MOV in AAC: each piece's sound is
        // made by a child of its own, done long before the piece's video,
        // and the last piece's sound starts the AAC encoding while the
        // pieces' video is still being encoded, so that the last pass only
        // copies. An MP4 of its own keeps the encoder's priming (its edit
        // list), which the stream copy carries into the output.
        const bool aac = std::find(encoder_.audio.begin(), encoder_.audio.end(), "aac") != encoder_.audio.end();
        early_ = t_.audio && t_.music.empty() && aac && (t_.ext == ".mp4" || t_.ext == ".mov" || t_.ext == ".m4v");
    }

    ~SequenceRunner()
    {
        if (soundWatch_.joinable()) {
            soundEncoder_->end();
            soundWatch_.join();
        }
    }
    SequenceRunner(const SequenceRunner &) = delete;
    SequenceRunner &operator=(const SequenceRunner &) = delete;

    void run()
    {
        const size_t n = t_.items.size();
        std::vector<Piece> pieces(n);
        for (size_t i = 0; i < n; ++i) {
            pieces[i] = pieceOf(t_, i);
            // Piece i shows picture i, and picture i + 1 in its peel.
            if (t_.items[i].still)
                users_[i] = 1 + (i > 0 ? 1 : 0);
        }
        lastEmpty_ = pieces.back().alone + pieces.back().peel == 0;
        // A piece is short and its encoder takes long to fill its threads
        // and to drain them: a few pieces at a time, the cores shared
        // between them, keep every core busy. Their number is bounded, so
        // memory does not grow with the show.
        // Small frames make small encoders and short pieces, whose start
        // is most of their cost: more of them at a time. Above 1920x1080 an
        // encoder alone holds gigabytes and keeps the cores busy: one.
        const int64_t pixels = static_cast<int64_t>(t_.width) * t_.height;
        const int most = pixels <= 640 * 360 ? 8 : pixels <= 1920 * 1080 ? 3 : 1;
        const int workers = static_cast<int>(
            std::min<size_t>(n, static_cast<size_t>(std::clamp(t_.jobs / (most == 8 ? 2 : 4), 1, most))));
        threads_ = std::max(1, t_.jobs / workers);
        // Above 4K an encoder's memory grows by hundreds of MiB a thread.
        if (pixels > 3840 * 2160)
            threads_ = std::min(threads_, 4);
        std::atomic<size_t> next{0};
        std::exception_ptr failed;
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (size_t i; !stop_ && (i = next++) < n;) {
                    try {
                        runPiece(pieces[i], pieceName(i));
                    } catch (...) {
                        std::lock_guard<std::mutex> lock(m_);
                        if (!failed)
                            failed = std::current_exception();
                        stop_ = true;
                        // Killed, not asked: their output is thrown away,
                        // and each piece's own failure path then closes
                        // its pipes and ends its decoders. The other
                        // pieces' restart scans and seek checks go too,
                        // and nothing new starts: the first failure is
                        // the one told, at once.
                        for (Process *e : active_)
                            e->end();
                        stopChildren();
                    }
                }
            });
        for (std::thread &th : pool)
            th.join();
        if (failed && soundEncoder_)
            soundEncoder_->end();
        if (soundWatch_.joinable())
            soundWatch_.join();
        // A sound encoder that died stopped the pieces: its failure is the
        // one to tell.
        if (soundFailed_)
            throw childFailure(*soundEncoder_, target_, "ffmpeg could not encode the sound", "encoding its sound",
                               target_);
        if (failed)
            std::rethrow_exception(failed);

        std::string list = "ffconcat version 1.0\n";
        for (const Piece &p : pieces)
            if (p.alone + p.peel > 0)
                list += "file " + quoted(ffmpegName(pieceName(p.index))) + "\nduration " +
                    fixedText(static_cast<double>(p.alone + p.peel) / t_.rate.value()) + "\n";
        const std::string listName = work_.file("pieces.ffconcat");
        work_.write(listName, std::vector<unsigned char>(list.begin(), list.end()), target_);
        joinPieces(listName);
    }

private:
    const Timeline &t_;
    std::string target_, temp_;
    ProgressBar *bar_;
    WorkFolder work_;
    EncoderParts encoder_;
    std::mutex m_;                 // guards what follows
    std::map<size_t, std::shared_ptr<const Picture>> stills_;
    std::map<size_t, int> users_;  // pieces that still need picture i
    std::vector<Process *> active_; // the pieces' children, ended when one fails
    std::set<size_t> fromStart_;    // clips whose seeked decoders complained: decoded from their start
    std::set<size_t> damaged_;      // clips already warned about
    int64_t shown_ = 0;
    std::atomic<bool> stop_{false};
    int threads_ = 1;
    const std::vector<std::string> env_ = childEnvironment();
    bool early_ = false;            // the sound encoded apart, while the video is (see the constructor)
    size_t sounds_ = 0;             // pieces whose sound is made (guarded by m_)
    bool lastEmpty_ = false;        // the last piece has no frames (set before any work)
    std::unique_ptr<Process> soundEncoder_; // started by the piece that makes the last sound
    // Waits for the sound encoder while the pieces are made, so that its
    // death stops them at once rather than when the last pass would wait.
    std::thread soundWatch_;
    bool soundFailed_ = false; // guarded by m_

    // A child of a piece, on the list of those a failing piece ends.
    struct Active {
        SequenceRunner &r;
        Process *e;
        Active(SequenceRunner &runner, Process *child) : r(runner), e(child)
        {
            std::lock_guard<std::mutex> lock(r.m_);
            r.active_.push_back(e);
            if (r.stop_)
                e->end();
        }
        ~Active()
        {
            std::lock_guard<std::mutex> lock(r.m_);
            r.active_.erase(std::find(r.active_.begin(), r.active_.end(), e));
        }
        Active(const Active &) = delete;
        Active &operator=(const Active &) = delete;
    };

    std::string pieceName(size_t i) const { return work_.file("piece-" + std::to_string(i) + pieceFormat(t_.ext).ext); }

    void release(size_t i)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (users_.count(i) && --users_[i] == 0)
            stills_.erase(i);
    }

    static std::string quoted(const std::string &s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    bool gif() const { return t_.ext == ".gif"; }

    // The item's picture upright, in RGB, fitted into the output's frame.
    std::shared_ptr<const Picture> still(size_t i)
    {
        // Decoded under the lock: two pieces that want the same picture
        // get one decode of it.
        std::lock_guard<std::mutex> lock(m_);
        auto it = stills_.find(i);
        if (it != stills_.end())
            return it->second;
        const TimelineItem &item = t_.items[i];
        const ClipInfo &c = item.info;
        auto pic = std::make_shared<Picture>();
        const FileKind kind = sniffFile(item.path);
        if (kind != FileKind::Other && c.orientFilter.empty() && c.width == t_.width && c.height == t_.height &&
            c.sampleAspect == t_.sar) {
            // A PNG or PPM that fits as it is needs no ffmpeg.
            *pic = readPicture(item.path, t_.background);
        } else {
            // Transparent pixels are read with their alpha and composited
            // over the background; the fitting's bars stay black.
            const bool alpha = pixFmtHasAlpha(c.pixFmt);
            std::string filters = uprightFilters(c, false);
            if (!filters.empty())
                filters += ',';
            filters += (alpha ? std::string("format=rgba") : toRgbFilter(c.colour)) + "," +
                       fitFilters(c, t_.width, t_.height, t_.sar, t_.fit) + (alpha ? ",format=rgba" : ",format=rgb24");
            std::vector<std::string> argv = ffmpegCommand();
            append(argv, {"-noautorotate"});
            append(argv, inputOptions(item.path));
            append(argv, {"-i", ffmpegName(item.path), "-map", "0:V:0", "-frames:v", "1", "-vf", filters, "-f",
                          "rawvideo", "-pix_fmt", alpha ? "rgba" : "rgb24", "pipe:1"});
            Process p(argv, false, true, item.path, env_);
            *pic = Picture(t_.width, t_.height);
            std::vector<unsigned char> rgba(alpha ? pic->bytes() / 3 * 4 : 0);
            const bool read = alpha ? readBytes(p.out(), rgba.data(), rgba.size())
                                    : readBytes(p.out(), pic->rgb.data(), pic->bytes());
            if (p.wait() != 0 || !read)
                throw childFailure(p, item.path, "ffmpeg cannot decode it", "decoding it");
            if (alpha)
                compositeOver(rgba.data(), t_.background, *pic);
        }
        stills_[i] = pic;
        return pic;
    }

    // Where a child of clip i starts reading it: the plan's seek time
    // (planSeekTimes, plan/timeline.h), or its start once a seeked decoder
    // of it complained.
    double seekOf(size_t i, double planned)
    {
        std::lock_guard<std::mutex> lock(m_);
        return fromStart_.count(i) ? 0 : planned;
    }

    // Damaged data in a clip decoded from its start: what a player shows
    // of it is what ffmpeg decoded, said once per clip.
    void warnDamaged(const EndSource &s)
    {
        // Damage in a file saved over during the run is the change, which
        // is told as the error.
        if (inputChanged(s.path))
            return;
        std::lock_guard<std::mutex> lock(m_);
        if (!damaged_.insert(s.item).second)
            return;
        std::fprintf(stderr, "fourpeel: warning: %s: ffmpeg reported damaged data while decoding %s%s\n",
                     printable(s.path).c_str(), s.part.c_str(), because(*s.child).c_str());
    }

    // A child that decodes frames [first, end) of clip i to rgb24 in the
    // output's frame, from `seek` seconds in (seekOf).
    std::unique_ptr<Process> decoder(size_t i, int64_t first, int64_t end, double seek)
    {
        auto p = std::make_unique<Process>(decoderArgs(t_, i, first, end, seek), false, true, t_.items[i].path, env_);
        growPipe(p->out(), static_cast<size_t>(t_.width) * t_.height * 3);
        return p;
    }

    // The piece carries its own sound, as PCM (not the music, nor sound
    // encoded apart).
    bool pieceSound() const { return t_.audio && t_.music.empty() && !early_; }

    // Where the encoder of piece p starts reading its clip: a clip that
    // starts late in its file (the re-encoded span of a splice) is sought
    // to, as the overlap's decoders are, unless its sound is needed from the
    // start.
    double pieceSeek(const Piece &p)
    {
        return pieceSound() ? 0 : seekOf(p.index, t_.items[p.index].seek);
    }

    std::string soundName(size_t i) const { return work_.file("sound-" + std::to_string(i) + ".mka"); }
    std::string soundFile() const { return work_.file("sound.m4a"); }

    void makeSound(const Piece &p)
    {
        const TimelineItem &item = t_.items[p.index];
        // The last clip may be exactly as long as the peel into it: its
        // piece has no frames (and no sound) of its own.
        if (p.alone + p.peel > 0) {
            Process sound(pieceSoundArgs(t_, p, soundName(p.index)), false, false, target_, env_);
            Active active(*this, &sound);
            if (sound.wait() != 0) {
                // The piece's sound comes from its clip and the next one:
                // the one ffmpeg names is the one that failed.
                const bool next = p.index + 1 < t_.items.size() &&
                                  sound.errorLine().find(ffmpegName(t_.items[p.index + 1].path)) != std::string::npos;
                throw childFailure(sound, next ? t_.items[p.index + 1].path : item.path,
                                   "ffmpeg cannot decode its sound", "decoding its sound", target_, false);
            }
        }
        std::lock_guard<std::mutex> lock(m_);
        if (++sounds_ < t_.items.size() || stop_)
            return;
        std::string list = "ffconcat version 1.0\n";
        for (size_t i = 0; i < t_.items.size(); ++i)
            if (i + 1 < t_.items.size() || !lastEmpty_)
                list += "file " + quoted(ffmpegName(soundName(i))) + "\n";
        const std::string listName = work_.file("sound.ffconcat");
        work_.write(listName, std::vector<unsigned char>(list.begin(), list.end()), target_);
        std::vector<std::string> argv = ffmpegCommand();
        append(argv, {"-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", ffmpegName(listName),
                      "-map", "0:a:0"});
        append(argv, encoder_.audio);
        append(argv, {"-f", "mp4", "-y", ffmpegName(soundFile())});
        soundEncoder_ = std::make_unique<Process>(argv, false, false, target_, env_);
        soundWatch_ = std::thread([this] {
            if (soundEncoder_->wait() == 0)
                return;
            std::lock_guard<std::mutex> lock(m_);
            if (stop_)
                return; // ended by a piece's failure, which is told
            soundFailed_ = true;
            stop_ = true;
            for (Process *e : active_)
                e->end();
            stopChildren();
        });
    }

    void runPiece(const Piece &p, const std::string &name)
    {
        if (early_)
            makeSound(p);
        if (p.alone + p.peel == 0)
            return;
        int64_t credited = 0;
        for (;;) {
            try {
                makePiece(p, name, credited);
                return;
            } catch (const DecodeFromStart &again) {
                std::lock_guard<std::mutex> lock(m_);
                if (stop_ || !fromStart_.insert(again.item).second)
                    throw fileError(t_.items[again.item].path, "ffmpeg cannot decode it");
            }
        }
    }

    // Moves the progress bar as a piece's encoder reports its frames
    // (-progress on its standard output), until it closes it; `credited`:
    // the piece's frames counted so far, at most `frames`.
    void followProgress(Process &encoder, int64_t frames, int64_t &credited)
    {
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(encoder.out(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = text.find('\n')) != std::string::npos) {
                const std::string line = text.substr(0, nl);
                text.erase(0, nl + 1);
                if (line.rfind("frame=", 0) == 0) {
                    const int64_t done = std::min<int64_t>(std::atoll(line.c_str() + 6), frames);
                    if (done > credited) {
                        advance(done - credited);
                        credited = done;
                    }
                }
            }
        }
    }

    // One try at piece p; `credited`: its frames the progress bar has
    // counted (by an earlier try too).
    void makePiece(const Piece &p, const std::string &name, int64_t &credited)
    {
        const TimelineItem &item = t_.items[p.index];
        const size_t frameBytes = static_cast<size_t>(t_.width) * t_.height * 3;
        std::string stillFile;
        if (item.still && p.alone > 0) {
            stillFile = work_.file("still-" + std::to_string(p.index) + ".ppm");
            work_.write(stillFile, encodePpm(*still(p.index)), target_);
        }
        const double seek = pieceSeek(p);
        Process encoder(pieceArgs(t_, p, {pieceSound(), encoder_.video, threads_}, seek, stillFile, name), p.peel > 0,
                        true, target_, env_);
        Active active(*this, &encoder);
        EndSource tail, head;
        if (p.peel > 0) {
            growPipe(encoder.in(), frameBytes);
            const TimelineItem &next = t_.items[p.index + 1];
            tail.path = item.path;
            tail.part = "its end";
            head.path = next.path;
            head.part = "its start";
            tail.item = p.index;
            head.item = p.index + 1;
            if (item.still) {
                tail.still = still(p.index);
            } else {
                const double seek = seekOf(p.index, item.endSeek);
                tail.seeked = seek > 0;
                tail.child = decoder(p.index, item.frames - p.peel, item.frames, seek);
            }
            if (next.still)
                head.still = still(p.index + 1);
            else
                head.child = decoder(p.index + 1, 0, p.peel, 0);
        }

        std::exception_ptr failed;
        std::atomic<bool> peelFailed{false}, encoderGone{false};
        std::thread peel([&] {
            if (p.peel <= 0)
                return;
            try {
                Picture a(t_.width, t_.height), b(t_.width, t_.height), frame(t_.width, t_.height);
                if (!writeFully(encoder.in(), frame.rgb.data(), frameBytes)) {
                    encoderGone = true;
                    return;
                }
                const uint32_t flags = t_.gaps[p.index].flags;
                auto next = [](EndSource &s, Picture &into) -> const Picture & {
                    if (s.still)
                        return *s.still;
                    if (!readFrame(s.child->out(), into)) {
                        s.child->wait();
                        throw childFailure(*s.child, s.path, "ffmpeg cannot decode " + s.part, "decoding " + s.part);
                    }
                    return into;
                };
                for (int64_t k = 0; k < p.peel; ++k) {
                    const Picture &first = next(tail, a);
                    const Picture &second = next(head, b);
                    renderPicture(first, second, frame, t_.progress(k, p.peel), flags, t_.topDown);
                    if (!writeFully(encoder.in(), frame.rgb.data(), frameBytes)) {
                        encoderGone = true;
                        return;
                    }
                }
                encoder.closeIn();
                for (EndSource *s : {&tail, &head}) {
                    if (s->child && s->child->wait() != 0)
                        throw childFailure(*s->child, s->path, "ffmpeg cannot decode it", "decoding it");
                    // A decoder complains on standard error (its log
                    // level keeps only errors) when data is damaged.
                    // A file cut short ends with the demuxer's "partial
                    // file", which the plan has already warned about.
                    const std::string said = s->child ? s->child->errorLine() : std::string();
                    if (!said.empty() && said.find("partial file") == std::string::npos) {
                        if (s->seeked)
                            throw DecodeFromStart{s->item};
                        warnDamaged(*s);
                    }
                }
            } catch (...) {
                failed = std::current_exception();
                peelFailed = true;
                // The encoder waits for frames on a pipe we hold: closed,
                // and the encoder killed, so that its output ends now.
                encoder.closeIn();
                encoder.end();
                for (EndSource *s : {&tail, &head})
                    if (s->child)
                        s->child->end();
            }
        });

        followProgress(encoder, p.alone + p.peel, credited);
        const int status = encoder.wait();
        const bool peelFirst = peelFailed;
        if (status != 0 || encoderGone)
            for (EndSource *s : {&tail, &head})
                if (s->child)
                    s->child->end();
        peel.join();
        if (failed && (peelFirst || status == 0))
            std::rethrow_exception(failed);
        if (status != 0 || encoderGone)
            throw childFailure(encoder, item.path, "ffmpeg could not encode its part of " + target_,
                               "encoding a piece of it", target_);
        advance(p.alone + p.peel - credited);
        credited = p.alone + p.peel;
        if (!stillFile.empty())
            unlink(stillFile.c_str());
        if (item.still)
            release(p.index);
        if (p.peel > 0 && t_.items[p.index + 1].still)
            release(p.index + 1);
    }

    // Frames of the whole job done: each piece adds what it has done since
    // it last said.
    void advance(int64_t frames)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (bar_ && frames > 0)
            bar_->advance(frames);
        shown_ += frames;
    }

    void joinPieces(const std::string &listName)
    {
        std::vector<std::string> argv = ffmpegCommand();
        // Music is decoded here: an Ogg file's empty pre-roll packets
        // count as decoding errors (see pieceSoundArgs).
        if (!t_.music.empty())
            append(argv, {"-max_error_rate", "1"});
        append(argv, {"-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", ffmpegName(listName)});
        if (early_) {
            if (!soundEncoder_)
                throw fileError(target_, "ffmpeg could not encode the sound");
            if (soundEncoder_->wait() != 0)
                throw childFailure(*soundEncoder_, target_, "ffmpeg could not encode the sound", "encoding its sound",
                                   target_);
            append(argv, {"-i", ffmpegName(soundFile())});
        }
        const int64_t total = samplesFor(t_.frames(), t_.rate);
        if (!t_.music.empty()) {
            if (t_.musicLoops)
                append(argv, {"-stream_loop", "-1"});
            append(argv, inputOptions(t_.music));
            append(argv, {"-vn", "-i", ffmpegName(t_.music)});
        }
        std::string graph;
        if (gif())
            graph = "[0:v]" + gifPaletteFilter() + "[vout]";
        if (!t_.music.empty()) {
            const int64_t fade = std::min<int64_t>(total, std::llround(t_.fadeSeconds * AUDIO_RATE));
            if (!graph.empty())
                graph += ";";
            graph += "[1:a:0]" + DOWNMIX + ",aformat=sample_fmts=fltp:sample_rates=" +
                     std::to_string(AUDIO_RATE) + ":channel_layouts=stereo" + SAMPLE_TIMES + ",apad,atrim=end_sample=" +
                     std::to_string(total) + ",afade=t=out:start_sample=" + std::to_string(total - fade) +
                     ":nb_samples=" + std::to_string(fade) + "[aout]";
        }
        if (!graph.empty())
            append(argv, {"-filter_complex", graph});
        append(argv, {"-map", gif() ? "[vout]" : "0:v:0"});
        if (!gif())
            append(argv, {"-c:v", "copy"});
        if (t_.audio && !gif())
            append(argv, {"-map", early_ ? "1:a:0" : t_.music.empty() ? "0:a:0" : "[aout]"});
        if (early_)
            append(argv, {"-c:a", "copy"});
        else
            append(argv, encoder_.audio);
        append(argv, encoder_.rest);
        append(argv, {"-y", ffmpegName(temp_)});
        Process last(argv, false, false, target_, env_);
        if (last.wait() != 0) {
            // The music is the input ffmpeg names (#1 when the sound is not
            // encoded apart): it is the file to blame.
            const std::string said = last.errorLine();
            if (!t_.music.empty() && (said.find(ffmpegName(t_.music)) != std::string::npos ||
                                      said.find("stream #1:") != std::string::npos))
                throw childFailure(last, t_.music, "ffmpeg cannot decode it as music", "decoding it", target_, false);
            throw childFailure(last, target_, "ffmpeg could not join the pieces", "joining its pieces", target_);
        }
        // ffmpeg may end well after a write that failed for want of space,
        // leaving the file cut short: its words say so.
        const std::string storage = storageProblem(withoutName(last.errorLine()));
        if (!storage.empty())
            throw fileError(Reason::Space, target_, storage + " (ffmpeg could not write it)");
    }
};

} // namespace

void runSequence(const Timeline &t, const std::string &target, const std::string &tempPath, ProgressBar *bar)
{
    SequenceRunner(t, target, tempPath, bar).run();
}

void tellNotes(const Timeline &t, bool quiet)
{
    for (const std::string &warning : t.warnings)
        std::fprintf(stderr, "fourpeel: warning: %s\n", printable(warning).c_str());
    for (const std::string &note : t.notes)
        if (!quiet)
            std::fprintf(stderr, "fourpeel: note: %s\n", printable(note).c_str());
}

void checkInputs(const Timeline &t)
{
    for (const TimelineItem &item : t.items)
        checkUnchanged(item.info);
}

void makeTimeline(const Timeline &t, const std::string &out, const char *command, bool quiet)
{
    tellNotes(t, quiet);
    OutputFile file(out);
    ProgressBar bar(command, t.frames(), !quiet);
    // An input that changed under us explains any failure best.
    try {
        runSequence(t, out, file.tempPath(), &bar);
    } catch (...) {
        checkInputs(t);
        throw;
    }
    checkInputs(t);
    file.commit();
    bar.finish();
}

} // namespace cli
