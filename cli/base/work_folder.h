// work_folder.h - a hidden folder beside the output for a run's own files
// (the sequence runner's pieces, the splicer's parts); removed afterwards,
// and by an interrupt.
#ifndef FOURPEEL_CLI_BASE_WORK_FOLDER_H
#define FOURPEEL_CLI_BASE_WORK_FOLDER_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/interrupt.h"
#include "base/output_file.h"

namespace cli {

class WorkFolder {
public:
    // Made beside NEAR as .fourpeel-KIND-OWNER-XXXXXX (debrisPattern),
    // after what killed runs left there is removed; a failure is said
    // against TARGET, the name the user gave.
    WorkFolder(const std::string &near, const std::string &target, const std::string &kind)
    {
        const size_t slash = near.find_last_of('/');
        const std::string parent =
            slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : near.substr(0, slash);
        removeStaleDebris(parent);
        std::string pattern = debrisPattern(parent, kind);
        const auto guard = outputGuard();
        if (!mkdtemp(pattern.data()))
            throw fileError(target, "cannot make a work folder beside it: " + std::string(std::strerror(errno)));
        path_ = pattern;
        id_ = registerDebris(Debris::Tree, path_);
    }
    ~WorkFolder()
    {
        const auto guard = outputGuard();
        removeTree(path_);
        forgetDebris(id_);
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Under the output guard, so that an interrupt never removes the folder
    // while a file appears in it.
    void write(const std::string &path, const std::vector<unsigned char> &bytes, const std::string &shown) const
    {
        const auto guard = outputGuard();
        writeWholeFile(path, bytes, shown);
    }

private:
    std::string path_;
    int id_ = 0;
};

} // namespace cli

#endif
