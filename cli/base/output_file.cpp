// output_file.cpp - outputs that appear only when complete: written under a
// temporary name beside their target and renamed over it, folders of frames
// swapped in whole, and what an interrupt leaves behind.
#include "base/output_file.h"
#include "base/errors.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

bool isEmptyFolder(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent *e = readdir(d))
        empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
    closedir(d);
    return empty;
}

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
mode_t defaultFileMode() { return 0666 & ~currentUmask(); }
mode_t defaultFolderMode() { return 0777 & ~currentUmask(); }

void writeAll(int fd, const std::vector<unsigned char> &bytes, const std::string &path)
{
    if (!writeFully(fd, bytes.data(), bytes.size()))
        throw errnoError(path, "cannot write");
}

// The outputs checkOverwrite let replace (-y, or yes on a terminal); every
// other output is put in place only where nothing is.
std::mutex replaceableLock;
std::set<std::string> replaceable;

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool mayReplace(const std::string &target)
{
    const std::lock_guard<std::mutex> lock(replaceableLock);
    return replaceable.count(withoutTrailingSlashes(target)) != 0;
}

// rename() that never replaces: renameat2's RENAME_NOREPLACE, or where the
// file system does not take the flag, a hard link (which fails on an
// existing name) and the unlink of the old name; only where neither is
// possible (a folder there, or a file system without links), a check and
// a rename, whose window is the rename's own.
int renameNoReplace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

// Puts a finished output that found its name taken under the first free
// "NAME-2.EXT", "NAME-3.EXT", ... beside it; returns that name.
std::string keepBeside(const std::string &from, const std::string &target, bool folder)
{
    const std::string ext = folder ? std::string() : lowerExtension(target);
    const std::string stem = target.substr(0, target.size() - ext.size());
    for (int n = 2; n < 1000; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + target.substr(target.size() - ext.size());
        if (renameNoReplace(from, name) == 0)
            return name;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    return "";
}

// Throws the one line that says so; kept() is called once the new output
// is in its place beside the target (it is then the user's file).
[[noreturn]] void keptBeside(const std::string &from, const std::string &target, bool folder, const std::string &what,
                             const std::function<void()> &kept)
{
    const std::string name = keepBeside(from, target, folder);
    if (!name.empty())
        kept();
    if (name.empty())
        throw fileError(target, what + ", so it was kept and the new " + (folder ? "frames" : "output") +
                                    " could not be put beside it");
    throw fileError(target, what + ", so it was kept; the new " + (folder ? "frames are in " : "output is ") + name);
}

// The first entry of a folder that is not a frame the program writes (a
// folder, a link, any other name), or "" when it holds only such frames.
std::string firstNonFrame(const std::string &folder, bool &isFolder)
{
    std::string found;
    isFolder = false;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st;
            const bool stated = lstat((folder + "/" + name).c_str(), &st) == 0;
            if (stated && S_ISREG(st.st_mode) && isFrameFileName(name))
                continue;
            found = name;
            isFolder = stated && S_ISDIR(st.st_mode);
            break;
        }
        closedir(d);
    }
    return found;
}

// Removes the frames of a folder swapped out, then the folder; false when
// something else has appeared in it, which then stays.
bool removeFrames(const std::string &folder)
{
    std::vector<std::string> frames;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (isFrameFileName(e->d_name))
                frames.push_back(e->d_name);
        closedir(d);
    }
    for (const std::string &f : frames)
        unlink((folder + "/" + f).c_str());
    return rmdir(folder.c_str()) == 0;
}

} // namespace

bool isFrameFileName(const std::string &name)
{
    // frame-NNNN.png, four digits or more (FolderSink).
    const std::string head = "frame-", tail = ".png";
    if (name.size() < head.size() + 4 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (size_t i = head.size(); i < name.size() - tail.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

void writeWholeFile(const std::string &path, const std::vector<unsigned char> &bytes, const std::string &shown)
{
    const std::string &name = shown.empty() ? path : shown;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw errnoError(name, "cannot create");
    try {
        writeAll(fd, bytes, name);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw errnoError(name, "cannot write");
}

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
    if (parent != path)
        makeFolders(parent, created);
    if (mkdir(path.c_str(), 0777) != 0) {
        if (errno != EEXIST)
            throw errnoError(path, "cannot create folder");
    } else if (created) {
        created->push_back(path);
    }
}

void checkOverwrite(const std::string &target, bool overwrite, bool folder)
{
    const auto allow = [&target] {
        const std::lock_guard<std::mutex> lock(replaceableLock);
        replaceable.insert(withoutTrailingSlashes(target));
    };
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (overwrite)
            allow();
        return;
    }
    std::string what;
    if (S_ISDIR(st.st_mode)) {
        if (!folder)
            throw fileError(target, "is a folder; give a file name");
        // The folder is replaced whole, so it must hold nothing but frames
        // a run of ours wrote: never the place of anything else the user
        // keeps.
        bool inner = false;
        const std::string other = firstNonFrame(target, inner);
        if (inner)
            throw fileError(target, "holds a folder (" + other + "); only a folder of frames is replaced");
        if (!other.empty())
            throw fileError(target, "holds " + other +
                                        ", which is not a frame fourpeel writes; only a folder of frames is replaced");
        bool empty = true;
        if (DIR *d = opendir(target.c_str())) {
            while (const dirent *e = readdir(d))
                empty = empty && (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
            closedir(d);
        }
        if (empty) {
            if (overwrite)
                allow();
            return;
        }
        what = "is not empty";
    } else {
        if (folder)
            throw fileError(target, "exists and is not a folder");
        what = "already exists";
    }
    if (overwrite) {
        allow();
        return;
    }
    // On a terminal, ask as ffmpeg does; anywhere else, refuse.
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "fourpeel: %s %s. Replace it%s? [y/N] ", printable(target).c_str(), what.c_str(),
                     folder ? " with the new frames" : "");
        std::fflush(stderr);
        char answer[16] = "";
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) {
            allow();
            return;
        }
        throw fileError(Reason::Refused, target, what + "; not replaced");
    }
    throw fileError(Reason::Refused, target, what + "; give -y to replace it");
}

MadeFolders::MadeFolders(const std::string &path)
{
    const auto guard = outputGuard();
    try {
        makeFolders(path, &made_);
    } catch (...) {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            rmdir(it->c_str());
        throw;
    }
    for (const std::string &folder : made_)
        ids_.push_back(registerDebris(Debris::Folder, folder));
}

MadeFolders::~MadeFolders()
{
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
    char *file = realpath(path.c_str(), nullptr), *dir = realpath(folder.c_str(), nullptr);
    bool inside = false;
    if (file && dir) {
        const std::string f = file, d = std::string(dir) == "/" ? "/" : std::string(dir) + "/";
        inside = f.compare(0, d.size(), d) == 0;
    }
    std::free(file);
    std::free(dir);
    return inside;
}

// ---- A killed run's files -------------------------------------------------

namespace {

// This process as debris names say it: p<pid>.<pid namespace>.
std::string ownerTag(pid_t pid)
{
    static const std::string ns = [] {
        char link[64] = {0};
        const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
        std::string digits;
        for (ssize_t i = 0; i < n; ++i)
            if (link[i] >= '0' && link[i] <= '9')
                digits += link[i];
        return digits.empty() ? std::string("0") : digits;
    }();
    std::string tag = "p";
    tag += std::to_string(pid);
    tag += '.';
    tag += ns;
    return tag;
}

} // namespace

std::string debrisPattern(const std::string &dir, const std::string &kind, const std::string &ext)
{
    std::string name = dir;
    name += "/.fourpeel-";
    if (!kind.empty()) {
        name += kind;
        name += '-';
    }
    name += ownerTag(getpid());
    name += "-XXXXXX";
    name += ext;
    return name;
}

void removeStaleDebris(const std::string &dir)
{
    const std::string ours = ownerTag(getpid());
    const std::string nsPart = ours.substr(ours.find('.'));
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(".fourpeel-", 0) != 0)
            continue;
        // .fourpeel-[KIND-]p<pid>.<ns>-XXXXXX[.ext]: words split at '-'
        // (a kind is letters, mkstemp's six characters none of them '-').
        std::vector<std::string> words;
        for (size_t from = 10;;) {
            const size_t dash = name.find('-', from);
            words.push_back(name.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
            if (dash == std::string::npos)
                break;
            from = dash + 1;
        }
        if (words.size() == 3 && (words[0].empty() || !std::all_of(words[0].begin(), words[0].end(),
                                                                    [](char c) { return c >= 'a' && c <= 'z'; })))
            continue;
        if (words.size() != 2 && words.size() != 3)
            continue;
        const std::string &owner = words[words.size() - 2], &tail = words.back();
        const size_t dot = owner.find('.');
        if (owner.size() < 2 || owner[0] != 'p' || dot == std::string::npos || owner.substr(dot) != nsPart ||
            owner == ours)
            continue;
        const std::string pidText = owner.substr(1, dot - 1);
        if (pidText.empty() || pidText.size() > 9 ||
            !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Six characters of mkstemps/mkdtemp, then nothing or an extension.
        if (tail.size() < 6 || (tail.size() > 6 && tail[6] != '.'))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(pidText));
        if (pid <= 1 || kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        stale.push_back(name);
    }
    closedir(d);
    for (const std::string &name : stale) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != getuid())
            continue;
        const auto guard = outputGuard();
        if (S_ISDIR(st.st_mode))
            removeTree(path);
        else if (S_ISREG(st.st_mode))
            unlink(path.c_str());
    }
}

// ---- OutputFile ----------------------------------------------------------

OutputFile::OutputFile(const std::string &target) : target_(target)
{
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw fileError(target, "is a folder; give a file name");
    const std::string dir = parentOf(target);
    removeStaleDebris(dir);
    std::string pattern = debrisPattern(dir, "", lowerExtension(target));
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const auto guard = outputGuard();
    const int fd = mkstemps(buf.data(), static_cast<int>(lowerExtension(target).size()));
    if (fd < 0)
        throw errnoError(target, "cannot create output in " + dir);
    fchmod(fd, defaultFileMode());
    ::close(fd);
    temp_ = buf.data();
    cleanupId_ = registerDebris(Debris::File, temp_);
}

OutputFile::~OutputFile()
{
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
    if (!mayReplace(target_)) {
        // Nothing was there at the start: whatever is there now (a file
        // another program saved, a second run's output) stays.
        if (renameNoReplace(temp_, target_) == 0) {
            committed_ = true;
            return;
        }
        if (errno != EEXIST)
            throw errnoError(target_, "cannot create");
        keptBeside(temp_, target_, false, "appeared during the run", [this] { committed_ = true; });
    }
    // A replaced file keeps its permissions (and owner, where we may).
    struct stat st;
    if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        chmod(temp_.c_str(), st.st_mode & 07777);
        if (chown(temp_.c_str(), st.st_uid, st.st_gid) != 0)
            chmod(temp_.c_str(), st.st_mode & 0777);
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw errnoError(target_, "cannot replace");
    committed_ = true;
}

// ---- OutputFolder --------------------------------------------------------

OutputFolder::OutputFolder(const std::string &target) : target_(target)
{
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
        removeStaleDebris(parentOf(target_));
        std::string pattern = debrisPattern(parentOf(target_), "");
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            const int err = errno;
            removeCreated();
            throw errnoError(target_, "cannot create the folder", err);
        }
        staging_ = buf.data();
        stagingId_ = registerDebris(Debris::Tree, staging_);
    }
}

OutputFolder::~OutputFolder()
{
    if (!committed_) {
        const auto guard = outputGuard();
        removeTree(staging_);
        removeCreated();
    }
    forgetDebris(stagingId_);
    for (int id : createdIds_)
        forgetDebris(id);
}

void OutputFolder::removeCreated()
{
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        rmdir(it->c_str());
}

void OutputFolder::writeFile(const std::string &name, const std::vector<unsigned char> &bytes) const
{
    const auto guard = outputGuard();
    writeWholeFile(stagedPath(name), bytes, target_ + "/" + name);
}

void OutputFolder::commit()
{
    const auto guard = outputGuard();
    // Once the staging folder holds anything of the user's, or is the
    // user's output, an interrupt must not remove it.
    const auto done = [this] {
        committed_ = true;
        forgetDebris(stagingId_);
    };
    chmod(staging_.c_str(), defaultFolderMode());
    // Where nothing is, the frames simply go in; over an empty folder too
    // (rename() replaces only an empty one, atomically), with its
    // permissions.
    struct stat st;
    if (renameNoReplace(staging_, target_) == 0) {
        done();
        return;
    }
    int why = errno;
    if ((why == EEXIST || why == ENOTEMPTY) && isEmptyFolder(target_) && stat(target_.c_str(), &st) == 0) {
        chmod(staging_.c_str(), st.st_mode & 07777);
        if (rename(staging_.c_str(), target_.c_str()) == 0) {
            done();
            return;
        }
        why = errno;
    }
    if (why != EEXIST && why != ENOTEMPTY && why != ENOTDIR) {
        errno = why;
        throw errnoError(target_, "cannot create the folder");
    }
    if (!mayReplace(target_) || stat(target_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        keptBeside(staging_, target_, true, "appeared during the run", done);
    }
    // Checked again now: a file saved into the folder during the run makes
    // it the user's again.
    bool inner = false;
    std::string other = firstNonFrame(target_, inner);
    if (!other.empty()) {
        keptBeside(staging_, target_, true, "holds " + other + ", which is not a frame fourpeel writes", done);
    }
    // Swapped for the staged one in one step, so that it holds either its
    // old frames or exactly the new ones; the old folder, now at the
    // staging name, is checked once more and swapped back if anything but
    // frames reached it before the swap.
    chmod(staging_.c_str(), st.st_mode & 07777);
    const std::string old = staging_ + "-old";
    bool exchanged = true;
    if (renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            throw errnoError(target_, "cannot replace");
        // A file system without the exchange: two renames, the old folder
        // kept aside until the new one is in place.
        exchanged = false;
        if (rename(target_.c_str(), old.c_str()) != 0)
            throw errnoError(target_, "cannot replace");
        if (rename(staging_.c_str(), target_.c_str()) != 0) {
            const int err = errno;
            rename(old.c_str(), target_.c_str());
            throw errnoError(target_, "cannot replace", err);
        }
    }
    const std::string &aside = exchanged ? staging_ : old;
    other = firstNonFrame(aside, inner);
    if (other.empty() && removeFrames(aside)) {
        done();
        return;
    }
    if (other.empty())
        other = firstNonFrame(aside, inner);
    // Back as it was (what is left of it), the new frames beside it.
    const bool back = exchanged
                          ? renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0
                          : rename(target_.c_str(), staging_.c_str()) == 0 && rename(old.c_str(), target_.c_str()) == 0;
    if (!back) {
        done();
        throw fileError(target_, "changed during the run (" + other + " appeared); what it held is in " + aside);
    }
    keptBeside(staging_, target_, true, other + " appeared in it during the run", done);
}

} // namespace cli
