// fuzz_read_picture.cpp - the CLI's picture reader (our PPM parser, and our
// glue around libpng) on any file contents.
//
// The reader takes a path, so each input is written to a temporary file. A
// file it refuses must be refused with the CLI's own error (cli::Error),
// nothing else; a picture it accepts must be consistent (size within its
// limits, one 3-byte pixel per position) and must come back unchanged
// through the CLI's PPM and PNG writers and the reader.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "media/picture_files.h"

namespace {

// One pair of temporary files per process, removed at exit.
struct TempFiles {
    std::string input, again;
    TempFiles()
    {
        const char *dir = std::getenv("TMPDIR");
        const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/fourpeel-fuzz-XXXXXX";
        input = make(base);
        again = make(base);
    }
    ~TempFiles()
    {
        std::remove(input.c_str());
        std::remove(again.c_str());
    }
    static std::string make(const std::string &pattern)
    {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        FUZZ_CHECK(fd >= 0, "cannot create a temporary file");
        close(fd);
        return name.data();
    }
};

// Writes over the file in place and then cuts it to the new size. Opening
// with O_TRUNC instead would cut it to nothing first, which makes ext4 write
// the file out to the disk at every close (it guards files replaced that
// way): most of an execution's time, in the kernel.
void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write %s", path.c_str());
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0, "cannot write %s", path.c_str());
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(size)) == 0, "cannot write %s", path.c_str());
    close(fd);
}

void checkRoundTrip(const TempFiles &files, const cli::Picture &pic, const std::vector<unsigned char> &encoded,
                    const char *format)
{
    writeFile(files.again, encoded.data(), encoded.size());
    const cli::Picture back = cli::readPicture(files.again);
    FUZZ_CHECK(back.width == pic.width && back.height == pic.height && back.rgb == pic.rgb,
               "a %dx%d picture changed through the %s writer and the reader", pic.width, pic.height, format);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TempFiles files;
    writeFile(files.input, data, size);
    cli::Picture pic;
    try {
        pic = cli::readPicture(files.input);
    } catch (const cli::Error &) {
        return 0; // refused, as it should be, with a message for the user
    }
    FUZZ_CHECK(pic.width > 0 && pic.height > 0 && pic.width <= 32768 && pic.height <= 32768,
               "accepted a %dx%d picture", pic.width, pic.height);
    FUZZ_CHECK(pic.rgb.size() == static_cast<size_t>(pic.width) * pic.height * 3,
               "a %dx%d picture holds %zu bytes", pic.width, pic.height, pic.rgb.size());
    checkRoundTrip(files, pic, cli::encodePpm(pic), "PPM");
    if (pic.rgb.size() <= 3 * 4096) // PNG encoding is slow; small pictures say as much
        checkRoundTrip(files, pic, cli::encodePng(pic), "PNG");
    return 0;
}
