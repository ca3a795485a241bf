// output_file.h - outputs that appear only when complete, and the rules for
// replacing what is already there.
#ifndef FOURPEEL_CLI_BASE_OUTPUT_FILE_H
#define FOURPEEL_CLI_BASE_OUTPUT_FILE_H

#include <string>
#include <vector>

#include "base/errors.h"

namespace cli {

// Whether target may be written: when it is missing, always; an existing
// file (or, for a folder output, a folder that holds anything) only with
// overwrite, or when the user says yes on a terminal. Otherwise a one-line
// error naming target, before any work is done. A folder that holds
// anything but frames the program writes is never replaced. The answer is
// kept for commit(): an output not allowed to replace is never put over
// anything that appears at its name during the run.
void checkOverwrite(const std::string &target, bool overwrite, bool folder);
// frame-NNNN.png: the names of the frames a folder output holds.
bool isFrameFileName(const std::string &name);

// The name of a run's own file or folder in `dir`: .fourpeel-[KIND-]OWNER-
// XXXXXX[EXT], for mkstemps or mkdtemp, where OWNER names this process
// (its pid and pid namespace) so that a later run can tell the files of
// one that was killed.
std::string debrisPattern(const std::string &dir, const std::string &kind, const std::string &ext = "");
// Removes from `dir` what runs killed before they could clean up left
// there: only names of debrisPattern's form, only this user's, and only
// those whose owner process is gone (a pid of this namespace that no
// process has). Anything else, and any failure, is left alone.
void removeStaleDebris(const std::string &dir);

// Whether the file `path` lies somewhere inside the existing folder `folder`.
bool isInsideFolder(const std::string &path, const std::string &folder);

// A file written under a temporary name beside its target and renamed over
// it by commit(), keeping the permissions of the file it replaces;
// destroyed uncommitted (an error) or interrupted, it leaves nothing behind
// and the old target, if any, untouched.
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
    int cleanupId_ = 0;
    bool committed_ = false;
};

// A folder of numbered frames, filled in a staging folder beside it and
// swapped in whole by commit(): afterwards the folder holds exactly the new
// frames, with the old folder's permissions. A failed or interrupted run
// leaves the old folder as it was and removes any folder made for it.
class OutputFolder {
public:
    explicit OutputFolder(const std::string &target);
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    // Path of a file named `name` inside the staging folder.
    std::string stagedPath(const std::string &name) const { return staging_ + "/" + name; }
    // Writes a frame; an error names it inside the target, not the staging folder.
    void writeFile(const std::string &name, const std::vector<unsigned char> &bytes) const;
    void commit();

private:
    std::string target_;
    std::string staging_;
    std::vector<std::string> created_; // parents made for the target
    std::vector<int> createdIds_;
    int stagingId_ = 0;
    bool committed_ = false;
    void removeCreated();
};

// The missing folders of a path, made now and removed again (when empty)
// on an error or an interrupt unless keep() was called.
class MadeFolders {
public:
    explicit MadeFolders(const std::string &path);
    ~MadeFolders();
    MadeFolders(const MadeFolders &) = delete;
    MadeFolders &operator=(const MadeFolders &) = delete;
    void keep() { kept_ = true; }

private:
    std::vector<std::string> made_;
    std::vector<int> ids_;
    bool kept_ = false;
};

// Writes bytes to path in one go; errors name `shown` (the user's name for
// the file) when given.
void writeWholeFile(const std::string &path, const std::vector<unsigned char> &bytes, const std::string &shown = "");
// Makes a folder and its missing parents; those it made are added to created.
void makeFolders(const std::string &path, std::vector<std::string> *created = nullptr);

} // namespace cli

#endif
