// image_io.h - pictures on disk: PNG (libpng) and binary PPM read and written
// here, and outputs that appear only when complete.
#ifndef FOURPEEL_TOOLS_IMAGE_IO_H
#define FOURPEEL_TOOLS_IMAGE_IO_H

#include <string>
#include <vector>

#include "picture.h"

namespace cli {

enum class FileKind { Png, Ppm, Other };

// What a file holds, judged by its first bytes; fails when it cannot be read.
FileKind sniffFile(const std::string &path);
// What an output name asks for, judged by its extension.
FileKind kindForName(const std::string &path);
std::string lowerExtension(const std::string &path); // ".png", or "" without one

// Reads a PNG or PPM; any other content is reported as not a picture.
Picture readPicture(const std::string &path);

// PNG for frames, fast; compact takes the time to make a smaller file for
// pictures written once (the contact sheet).
std::vector<unsigned char> encodePng(const Picture &picture, bool compact = false);
std::vector<unsigned char> encodePpm(const Picture &picture);

// A file written under a temporary name beside its target and renamed over
// it by commit(); destroyed uncommitted (an error, an interrupt), it leaves
// nothing behind and the old target, if any, untouched.
class OutputFile {
public:
    explicit OutputFile(const std::string &target);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &tempPath() const { return temp_; }
    const std::string &target() const { return target_; }
    void write(const std::vector<unsigned char> &bytes); // replaces the temp file's contents
    void commit();

private:
    std::string target_;
    std::string temp_;
    int cleanupSlot_ = -1;
    bool committed_ = false;
};

// A folder of numbered frames, filled in a staging folder and moved into
// place by commit(): a new folder is renamed whole; into an existing one the
// finished files are moved, so a failed run leaves it as it was.
class OutputFolder {
public:
    explicit OutputFolder(const std::string &target);
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // Path of a file named `name` inside the staging folder.
    std::string stagedPath(const std::string &name) const { return staging_ + "/" + name; }
    void writeFile(const std::string &name, const std::vector<unsigned char> &bytes) const;
    void commit();

private:
    std::string target_;
    std::string staging_;
    bool inside_ = false; // staging folder lies inside an existing target
    bool committed_ = false;
    void removeStaging();
};

// Writes bytes to path in one go (used for files inside a staging folder).
void writeWholeFile(const std::string &path, const std::vector<unsigned char> &bytes);
// Makes a folder and its missing parents.
void makeFolders(const std::string &path);
// Installs the handlers that remove temporary outputs on SIGINT/SIGTERM/SIGHUP.
void installCleanupHandlers();

} // namespace cli

#endif
