// image_io.cpp - PNG through libpng, binary PPM by hand, and outputs that
// appear only when complete.
#include "image_io.h"
#include "interrupt.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Pictures larger than this are refused before anything is allocated: a
// damaged header must not ask for gigabytes, and stride arithmetic stays in
// 32 bits.
constexpr uint32_t MAX_SIDE = 32768;
// 2^28 is 16384 x 16384 pixels, or 805306368 bytes of RGB, which still fits a signed 32-bit
// number. A picture can pass the side limit and fail this one: 32768 x 32768 is 2^30 pixels.
constexpr uint64_t MAX_PIXELS = 1ull << 28;

// Call it before anything else that may set errno; cleanup that runs in between can replace the
// reason with its own.
std::string errnoText() { return std::strerror(errno); }

// unique_ptr skips its deleter when it holds null, so fclose is not reached for a file that failed
// to open.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openForReading(const std::string &path)
{
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw fileError(path, "cannot open: " + errnoText());
    struct stat st;
    // On Linux, fopen in read mode succeeds on a folder and the failure comes with the first read.
    // Asking here gives a clear message instead of a "damaged" one.
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        throw fileError(path, "is a folder, not a picture");
    return f;
}

// Takes 64-bit sides because header numbers can reach 2^32 - 1. The product is evaluated after
// both sides have passed the limit, so it cannot overflow.
void checkSize(const std::string &path, uint64_t w, uint64_t h)
{
    if (w == 0 || h == 0)
        throw fileError(path, "picture has no pixels");
    if (w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_PIXELS)
        throw fileError(path, "picture too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
}

// ---- PNG -----------------------------------------------------------------

struct PngError {
    // Filled by setjmp in the reading or encoding function. That function must still be running
    // when pngError jumps, since a jump into a function that has returned is undefined.
    std::jmp_buf jump;
    char message[256] = "";
};

// libpng requires that an error handler does not return. The text is copied first, cut to fit 256
// bytes, because the caller destroys the png struct before it reports the message.
void pngError(png_structp png, png_const_charp message)
{
    auto *err = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

// Warnings are dropped: libpng carries on after them, and the picture is still decoded.
void pngWarning(png_structp, png_const_charp) {}

// Reads with all C++ objects owned by the caller, so that a longjmp out of
// libpng skips no destructor.
bool readPngInto(FILE *f, Picture &out, std::vector<png_bytep> &rows, std::vector<unsigned char> &rgba,
                 uint32_t background, PngError &err, std::string &problem)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png) {
        problem = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when set up and 1 when pngError jumps back, so later libpng errors land in
    // this branch. png and info are assigned before it and left alone until they are destroyed,
    // which keeps their values defined after the jump. If info could not be made, the message is
    // empty.
    if (!info || setjmp(err.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        problem = std::string("damaged or truncated PNG (") + err.message + ")";
        return false;
    }
    // libpng checks each side itself while reading the header and ends in pngError if one is too
    // long. It has no limit on the product, hence the test further down.
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (static_cast<uint64_t>(w) * h > MAX_PIXELS) {
        png_destroy_read_struct(&png, &info, nullptr);
        problem = "picture too large";
        return false;
    }
    // Everything becomes 8-bit RGB: palettes and grey expanded, 16-bit
    // samples scaled to 8 with rounding; a picture with transparency is read
    // with its alpha and composited over the background (the renderer's
    // pixels are opaque).
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // From here the getters describe the converted rows, not the file. A palette picture with a
    // transparency chunk therefore counts as having alpha, although its own colour type has none.
    png_read_update_info(png, info);
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    // The row pointers below step by 3 or 4 bytes a pixel, so a row 100 pixels wide must be
    // exactly 300 or 400 bytes. Any other layout would make libpng write past a row.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * (alpha ? 4 : 3)) {
        png_destroy_read_struct(&png, &info, nullptr);
        problem = "unsupported PNG pixel format";
        return false;
    }
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    out.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    rgba.assign(alpha ? static_cast<size_t>(w) * h * 4 : 0, 0);
    // An opaque picture is decoded straight into its final place; one with alpha goes through
    // rgba, which stays empty otherwise.
    unsigned char *pixels = alpha ? rgba.data() : out.rgb.data();
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels + static_cast<size_t>(y) * w * (alpha ? 4 : 3);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (alpha)
        compositeOver(rgba.data(), background, out);
    return true;
}

Picture readPng(const std::string &path, uint32_t background)
{
    // The file and the buffers live in this frame, below which the longjmp stays, so they are
    // released normally on success and on failure.
    FilePtr f = openForReading(path);
    Picture pic;
    std::vector<png_bytep> rows;
    std::vector<unsigned char> rgba;
    PngError err;
    std::string problem;
    if (!readPngInto(f.get(), pic, rows, rgba, background, err, problem))
        throw fileError(path, problem);
    return pic;
}

// Stands in for writing to a file: libpng hands over the PNG in pieces, in order, and each is
// appended to the vector given to png_set_write_fn.
void pngWriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flushing, but passing null instead would make libpng fall back on its own flush,
// which treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// Follows the same pattern as readPngInto: the caller owns the buffers, and a libpng error comes
// back as false with its text in err. After a failure, out may hold part of a PNG.
bool encodePngInto(const Picture &pic, bool compact, std::vector<unsigned char> &out,
                   std::vector<png_const_bytep> &rows, PngError &err)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(err.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWriteBytes, pngFlush);
    // Fast compression: frames are written by the hundred. Level 1 with the
    // "sub" filter alone encodes a 1080p frame 2 to 4 times faster than the
    // defaults (level 6, a filter chosen per row) for files a quarter to a
    // half larger.
    if (!compact) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    rows.resize(static_cast<size_t>(pic.height));
    for (int32_t y = 0; y < pic.height; ++y)
        rows[static_cast<size_t>(y)] = pic.pixel(0, y);
    // libpng's interface takes non-const rows although writing leaves the pixels unchanged, so the
    // cast does not endanger the const picture.
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- PPM -----------------------------------------------------------------

// Reads one header number, skipping white space and # comments.
bool ppmNumber(FILE *f, uint64_t &value)
{
    int c = std::fgetc(f);
    // White space and comments may alternate, so both are skipped until neither follows. In "\n#
    // made by hand\n640 " the comment ends at its newline, which the next round skips before
    // stopping at the 6.
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            c = std::fgetc(f);
        if (c != '#')
            break;
        while (c != '\n' && c != EOF)
            c = std::fgetc(f);
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value is below 2^32 before it is multiplied by ten and the
        // 64-bit arithmetic cannot wrap.
        if (value > 0xFFFFFFFFull)
            return false;
        c = std::fgetc(f);
    }
    // Exactly one white-space byte ends the number (and, after maxval, the header).
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Picture readPpm(const std::string &path)
{
    FilePtr f = openForReading(path);
    char magic[2];
    uint64_t w = 0, h = 0, maxval = 0;
    if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] != '6')
        throw fileError(path, "not a binary PPM (P6) picture");
    if (!ppmNumber(f.get(), w) || !ppmNumber(f.get(), h) || !ppmNumber(f.get(), maxval))
        throw fileError(path, "damaged PPM header");
    if (maxval == 0 || maxval > 65535)
        throw fileError(path, "damaged PPM header (maximum value " + std::to_string(maxval) + ")");
    // Has to come before the sample count: with both sides limited, w * h * 3 is small enough for
    // size_t and the casts to int32_t.
    checkSize(path, w, h);
    // A short header can announce a huge picture: make sure the file holds
    // the pixels before the picture is allocated (pipes cannot tell; they
    // are read and fail as they run dry).
    const size_t width = maxval < 256 ? 1 : 2;
    const uint64_t samples64 = w * h * 3;
    struct stat st;
    // ppmNumber has taken exactly one byte after the maximum, so this is the offset of the first
    // sample. A 2 x 2 picture with maximum 255 then needs 12 more bytes; extra bytes after them
    // are accepted. On a pipe ftell gives -1 and the test is skipped.
    const long here = std::ftell(f.get());
    if (here >= 0 && ::fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(here) < samples64 * width)
        throw fileError(path, "truncated PPM: fewer pixels than its header announces");
    Picture pic(static_cast<int32_t>(w), static_cast<int32_t>(h));
    const size_t samples = pic.bytes();
    if (maxval == 255) {
        if (std::fread(pic.rgb.data(), 1, samples, f.get()) != samples)
            throw fileError(path, "truncated PPM: fewer pixels than its header announces");
        return pic;
    }
    // Other depths are scaled to 0..255, rounding to nearest, a block at a time.
    unsigned char raw[1 << 16];
    // Counted in samples, not bytes: 65536 of one byte or 32768 of two, so a block does not end in
    // the middle of a sample.
    const size_t perBlock = sizeof raw / width;
    for (size_t done = 0; done < samples;) {
        const size_t n = std::min(perBlock, samples - done);
        if (std::fread(raw, width, n, f.get()) != n)
            throw fileError(path, "truncated PPM: fewer pixels than its header announces");
        for (size_t i = 0; i < n; ++i) {
            // Two-byte samples have the high byte first: 0x01 0x02 is 258.
            const uint64_t v = width == 1 ? raw[i] : (static_cast<uint64_t>(raw[2 * i]) << 8 | raw[2 * i + 1]);
            if (v > maxval)
                throw fileError(path, "damaged PPM: a sample exceeds the maximum value");
            // Adding half the maximum rounds to nearest. With maximum 31, sample 13 gives (3315 +
            // 15) / 31 = 107, where plain division would give 106. The test above keeps v within
            // maxval, so the result stays within 255.
            pic.rgb[done + i] = static_cast<unsigned char>((v * 255 + maxval / 2) / maxval);
        }
        done += n;
    }
    return pic;
}

// "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out". A trailing slash counts as a
// separator: "out/" gives "out", so OutputFolder strips it first.
std::string parentOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// New outputs get the permissions the user's umask allows, as open() and
// mkdir() would give them (mkstemp and mkdtemp make them private).
mode_t currentUmask()
{
    // Read once: umask() can only be read by setting it, and other threads
    // create files meanwhile.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}
// With a umask of 022, files get 0644 and folders 0755.
mode_t defaultFileMode() { return 0666 & ~currentUmask(); }
mode_t defaultFolderMode() { return 0777 & ~currentUmask(); }

void writeAll(int fd, const std::vector<unsigned char> &bytes, const std::string &path)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than offered, so the loop continues from where it stopped.
        // A call interrupted by a signal before writing anything is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw fileError(path, "cannot write: " + errnoText());
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string lowerExtension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder. "Clip.MP4" gives ".mp4", while
    // "dir.v2/clip" and "clip." give an empty string.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return "";
    std::string ext = path.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Decides by content alone. A file shorter than eight bytes can still be a PPM or Other, but an
// empty one throws, as do a folder and a file that cannot be opened.
FileKind sniffFile(const std::string &path)
{
    FilePtr f = openForReading(path);
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0)
        return FileKind::Png;
    if (n >= 2 && head[0] == 'P' && head[1] == '6')
        return FileKind::Ppm;
    if (n == 0)
        throw fileError(path, "file is empty");
    return FileKind::Other;
}

// Decides by name alone and does not touch the disk, so it also works for a file that does not
// exist yet.
FileKind kindForName(const std::string &path)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".png")
        return FileKind::Png;
    if (ext == ".ppm" || ext == ".pnm")
        return FileKind::Ppm;
    return FileKind::Other;
}

// background is 0xRRGGBB. The picture must already have its size and pixel storage, and rgba must
// hold four bytes for each of its pixels.
void compositeOver(const unsigned char *rgba, uint32_t background, Picture &picture)
{
    const unsigned bg[3] = {background >> 16 & 0xFF, background >> 8 & 0xFF, background & 0xFF};
    const size_t n = static_cast<size_t>(picture.width) * picture.height;
    unsigned char *out = picture.rgb.data();
    for (size_t i = 0; i < n; ++i, rgba += 4, out += 3) {
        const unsigned a = rgba[3];
        // Adding 127 rounds to nearest. A value of 200 with alpha 128 over 255 gives (25600 +
        // 32385 + 127) / 255 = 227. Alpha 255 returns the pixel unchanged and alpha 0 the
        // background.
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<unsigned char>((rgba[c] * a + bg[c] * (255 - a) + 127) / 255);
    }
}

Picture readPicture(const std::string &path, uint32_t background)
{
    switch (sniffFile(path)) {
    case FileKind::Png:
        return readPng(path, background);
    case FileKind::Ppm:
        return readPpm(path);
    case FileKind::Other:
        break;
    }
    throw fileError(path, "not a PNG or PPM picture");
}

std::vector<unsigned char> encodePng(const Picture &picture, bool compact)
{
    std::vector<unsigned char> out;
    // Half the raw size is a starting guess that saves regrowing; the vector still grows when a
    // picture compresses badly.
    out.reserve(picture.bytes() / 2 + 1024);
    std::vector<png_const_bytep> rows;
    PngError err;
    if (!encodePngInto(picture, compact, out, rows, err))
        throw failure(std::string("cannot encode PNG: ") + err.message);
    return out;
}

std::vector<unsigned char> encodePpm(const Picture &picture)
{
    // Maximum 255 means one byte a sample, so the pixels follow unchanged and readPpm reads them
    // back without scaling.
    const std::string header = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<unsigned char> out(header.begin(), header.end());
    out.insert(out.end(), picture.rgb.begin(), picture.rgb.end());
    return out;
}

void writeWholeFile(const std::string &path, const std::vector<unsigned char> &bytes, const std::string &shown)
{
    // Staged files have temporary names the user did not choose, so messages use the name in shown
    // when there is one.
    const std::string &name = shown.empty() ? path : shown;
    // Mode 0666, less the umask, applies when the file is created here. An existing file, such as
    // OutputFile's temporary one, is emptied and keeps its permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw fileError(name, "cannot create: " + errnoText());
    try {
        writeAll(fd, bytes, name);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write as late as close(), so its result decides whether
    // the file counts as written.
    if (::close(fd) != 0)
        throw fileError(name, "cannot write: " + errnoText());
}

// Works from the outermost missing folder inwards, and created lists them in that order. Cleanup
// has to walk the list backwards.
void makeFolders(const std::string &path, std::vector<std::string> *created)
{
    if (path.empty())
        return;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw fileError(path, "exists and is not a folder");
        return;
    }
    const std::string parent = parentOf(path);
    // parentOf("/") and parentOf(".") return their argument, which ends the recursion.
    if (parent != path)
        makeFolders(parent, created);
    if (mkdir(path.c_str(), 0777) != 0) {
        // EEXIST means the name appeared after the stat above. It is then left out of created, so
        // that cleanup does not remove what this call did not make.
        if (errno != EEXIST)
            throw fileError(path, "cannot create folder: " + errnoText());
    } else if (created) {
        created->push_back(path);
    }
}

void checkOverwrite(const std::string &target, bool overwrite, bool folder)
{
    struct stat st;
    if (stat(target.c_str(), &st) != 0)
        return;
    std::string what;
    if (S_ISDIR(st.st_mode)) {
        if (!folder)
            throw fileError(target, "is a folder; give a file name");
        bool empty = true;
        if (DIR *d = opendir(target.c_str())) {
            // The scan goes on after the first entry has shown the folder is not empty, because a
            // subfolder may come later. lstat looks at the entry itself, so a link to a folder
            // does not count as one.
            while (const dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    empty = false;
                    // The folder is replaced whole, so it must not be the
                    // place of anything else the user keeps.
                    struct stat inner;
                    const std::string path = target + "/" + e->d_name;
                    if (lstat(path.c_str(), &inner) == 0 && S_ISDIR(inner.st_mode)) {
                        const std::string name = e->d_name; // the entry dies with the stream
                        closedir(d);
                        throw fileError(target, "holds a folder (" + name + "); only a folder of files is replaced");
                    }
                }
            closedir(d);
        }
        if (empty)
            return;
        what = "is not empty";
    } else {
        if (folder)
            throw fileError(target, "exists and is not a folder");
        what = "already exists";
    }
    // Comes after the tests of kind, so -y does not permit replacing a folder with a file, a file
    // with a folder, or a folder that holds subfolders.
    if (overwrite)
        return;
    // On a terminal, ask as ffmpeg does; anywhere else, refuse.
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "fourpeel: %s %s. Replace it%s? [y/N] ", printable(target).c_str(), what.c_str(),
                     folder ? " with the new frames" : "");
        std::fflush(stderr);
        char answer[16] = "";
        // Enter alone, end of input and anything not starting with y or Y count as no.
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y'))
            return;
        throw failure(target + ": " + what + "; not replaced");
    }
    throw failure(target + ": " + what + "; give -y to replace it");
}

MadeFolders::MadeFolders(const std::string &path)
{
    // Held from the first mkdir until each folder is registered, so that code taking the same
    // guard does not find a folder that exists but is not yet on record.
    const auto guard = outputGuard();
    try {
        makeFolders(path, &made_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the folders made so far are
        // removed here, innermost first, since rmdir refuses a folder that is not empty.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            rmdir(it->c_str());
        throw;
    }
    for (const std::string &folder : made_)
        ids_.push_back(registerDebris(Debris::Folder, folder));
}

MadeFolders::~MadeFolders()
{
    // Unless the folders are to be kept, they are removed innermost first. One that has gained
    // other content stays, because rmdir fails on it.
    if (!kept_) {
        const auto guard = outputGuard();
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            rmdir(it->c_str());
    }
    for (int id : ids_)
        forgetDebris(id);
}

bool isInsideFolder(const std::string &path, const std::string &folder)
{
    // Resolves links and ".." on both sides so that the text can be compared. A path that does not
    // exist gives null, and the answer is then false.
    char *file = realpath(path.c_str(), nullptr), *dir = realpath(folder.c_str(), nullptr);
    bool inside = false;
    if (file && dir) {
        // The added slash keeps "/a/bc" from counting as inside "/a/b". The root already ends in
        // one.
        const std::string f = file, d = std::string(dir) == "/" ? "/" : std::string(dir) + "/";
        inside = f.compare(0, d.size(), d) == 0;
    }
    std::free(file);
    std::free(dir);
    return inside;
}

// ---- OutputFile ----------------------------------------------------------

OutputFile::OutputFile(const std::string &target) : target_(target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw fileError(target, "is a folder; give a file name");
    const std::string dir = parentOf(target);
    // The temporary file sits in the target's folder because rename() cannot cross file systems,
    // and it keeps the extension for writers that choose a format by name.
    std::string pattern = dir + "/.fourpeel-XXXXXX" + lowerExtension(target);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const auto guard = outputGuard();
    // The suffix length tells mkstemps where the six X characters end: 4 for ".mp4", 0 without an
    // extension.
    const int fd = mkstemps(buf.data(), static_cast<int>(lowerExtension(target).size()));
    if (fd < 0)
        throw fileError(target, "cannot create output in " + dir + ": " + errnoText());
    fchmod(fd, defaultFileMode());
    ::close(fd);
    temp_ = buf.data();
    cleanupId_ = registerDebris(Debris::File, temp_);
}

OutputFile::~OutputFile()
{
    // Also covers a commit() that threw, since committed_ is set after the rename has succeeded.
    if (!committed_) {
        const auto guard = outputGuard();
        unlink(temp_.c_str());
    }
    forgetDebris(cleanupId_);
}

void OutputFile::write(const std::vector<unsigned char> &bytes)
{
    const auto guard = outputGuard();
    writeWholeFile(temp_, bytes, target_);
}

void OutputFile::commit()
{
    const auto guard = outputGuard();
    // A replaced file keeps its permissions (and owner, where we may).
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Set before the rename, so the new file does not appear under the target's name with
        // other permissions.
        chmod(temp_.c_str(), st.st_mode & 07777);
        if (chown(temp_.c_str(), st.st_uid, st.st_gid) != 0)
            chmod(temp_.c_str(), st.st_mode & 0777);
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw fileError(target_, "cannot replace: " + errnoText());
    committed_ = true;
}

// ---- OutputFolder --------------------------------------------------------

OutputFolder::OutputFolder(const std::string &target) : target_(target)
{
    // "frames///" becomes "frames", while "/" stays. With the slash left on, parentOf would return
    // the target itself and staging would land inside the folder to be replaced.
    while (target_.size() > 1 && target_.back() == '/')
        target_.pop_back();
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw fileError(target_, "exists and is not a folder");
    // The frames are staged beside the target and swapped in whole.
    std::vector<std::string> created;
    {
        const auto guard = outputGuard();
        makeFolders(parentOf(target_), &created);
        for (const std::string &folder : created)
            createdIds_.push_back(registerDebris(Debris::Folder, folder));
        created_ = created;
        std::string pattern = parentOf(target_) + "/.fourpeel-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            // Saved first because the rmdir calls in removeCreated can change errno. The cleanup
            // is explicit because the destructor does not run when a constructor throws.
            const std::string why = errnoText();
            removeCreated();
            throw fileError(target_, "cannot create the folder: " + why);
        }
        staging_ = buf.data();
        stagingId_ = registerDebris(Debris::Tree, staging_);
    }
}

OutputFolder::~OutputFolder()
{
    if (!committed_) {
        const auto guard = outputGuard();
        // The staging tree goes first: it lies inside the innermost created folder, which rmdir
        // could not remove while it is there.
        removeTree(staging_);
        removeCreated();
    }
    forgetDebris(stagingId_);
    for (int id : createdIds_)
        forgetDebris(id);
}

void OutputFolder::removeCreated()
{
    // The list runs from outermost to innermost, so it is walked backwards. A folder that holds
    // something else by now is left in place.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        rmdir(it->c_str());
}

void OutputFolder::writeFile(const std::string &name, const std::vector<unsigned char> &bytes) const
{
    const auto guard = outputGuard();
    // The bytes go to the staging folder, but an error names the place where the user expects the
    // file.
    writeWholeFile(stagedPath(name), bytes, target_ + "/" + name);
}

void OutputFolder::commit()
{
    const auto guard = outputGuard();
    struct stat st;
    // With no target yet, one rename is enough. mkdtemp made the folder private, so it then gets
    // the permissions an ordinary mkdir would have given.
    if (stat(target_.c_str(), &st) != 0) {
        if (rename(staging_.c_str(), target_.c_str()) != 0)
            throw fileError(target_, "cannot create the folder: " + errnoText());
        chmod(target_.c_str(), defaultFolderMode());
        committed_ = true;
        return;
    }
    // An existing folder is swapped for the staged one in one step, so it
    // holds either its old files or exactly the new frames; the old ones
    // then go with the staging folder.
    chmod(staging_.c_str(), st.st_mode & 07777);
    if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
        // EINVAL comes from a file system that does not know the exchange flag, ENOSYS from a
        // kernel without the call. Other errors are real failures, and the two folders are still
        // where they were.
        if (errno != EINVAL && errno != ENOSYS)
            throw fileError(target_, "cannot replace: " + errnoText());
        // A file system without the exchange: two renames, the old folder
        // kept aside until the new one is in place.
        const std::string aside = staging_ + "-old";
        if (rename(target_.c_str(), aside.c_str()) != 0)
            throw fileError(target_, "cannot replace: " + errnoText());
        if (rename(staging_.c_str(), target_.c_str()) != 0) {
            const std::string why = errnoText();
            // Puts the old folder back under its name; the reason was saved beforehand because
            // this rename may change errno.
            rename(aside.c_str(), target_.c_str());
            throw fileError(target_, "cannot replace: " + why);
        }
        removeTree(aside);
        committed_ = true;
        return;
    }
    // After the exchange this path holds the old files, so removing it deletes those and not the
    // new frames.
    removeTree(staging_);
    committed_ = true;
}

} // namespace cli
