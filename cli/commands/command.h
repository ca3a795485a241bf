// command.h - what the commands (one file each in commands/) share: their
// entry in the command table and the options every command takes. Each
// command file includes the wings below for what it uses itself.
#ifndef FOURPEEL_CLI_COMMANDS_COMMAND_H
#define FOURPEEL_CLI_COMMANDS_COMMAND_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "commands/options.h"
#include "plan/batch_plan.h"
#include "plan/look.h"

namespace cli {

// A command as the dispatcher and --help see it. The help text is made from
// these fields and the option table, so it cannot list an option the parser
// does not take, nor miss one it does.
struct CommandEntry {
    const char *name;
    const char *summary; // one line for `fourpeel --help`
    const char *usage;   // what follows "usage: fourpeel NAME "
    const char *about;   // paragraphs before the options
    std::vector<OptionRow> options;
    const char *examples; // lines after the options, or ""
    int (*run)(const Arguments &);
};

const CommandEntry &demoCommand();
const CommandEntry &frameCommand();
const CommandEntry &renderCommand();
const CommandEntry &joinCommand();
const CommandEntry &slideshowCommand();
const CommandEntry &infoCommand();
const CommandEntry &batchCommand();

// What a job's planner says of it, for a batch's memory budget: the
// command's own reading of its options and its own plan (probing its
// inputs), not run.
JobShape joinShape(const Arguments &args);
JobShape slideshowShape(const Arguments &args);

// Every command, in the order `fourpeel --help` lists them.
const std::vector<const CommandEntry *> &commands();
std::string commandHelp(const CommandEntry &command);
// The exit statuses, for --help and the manual pages: a status ("" for a
// closing line) and what it means, in lines of --help's width.
struct ExitStatus {
    const char *status;
    const char *help;
};
const std::vector<ExitStatus> &exitStatuses();
std::string mainHelp();

// The options that fill a Look (plan/look.h).
std::vector<OptionRow> lookOptionRows(const char *first, bool background);
// Option tables one after the other.
std::vector<OptionRow> concat(std::initializer_list<std::vector<OptionRow>> tables);
Look lookOptions(const Arguments &args);
// The options of every command, read once.
struct Common {
    bool quiet = false;
    bool topDown = false;
    bool overwrite = false; // -y
    int jobs = 1;
};

// -y, --overwrite, worded for what the command writes (`what` may hold
// line breaks; it follows "replace ").
OptionRow overwriteOption(const std::string &what);

// --deinterlace auto|off: interlaced clips (as their stream says) are
// deinterlaced before the peel unless it is off.
OptionRow deinterlaceOption();
bool parseDeinterlace(const Arguments &args);

Common commonOptions(const Arguments &args);
void expectInputs(const Arguments &args, size_t count, const char *names);
std::string requireOutput(const Arguments &args);
// -o -: standard output, for the outputs that stream (frame's PNG, render's
// Matroska); refused when it is a terminal. Throws for a command whose
// output cannot stream, saying why (`why` follows "it ").
bool toStandardOutput(const std::string &out, const char *command, const char *why = nullptr);
// Writes bytes to standard output; an error names it.
void writeStandardOutput(const std::vector<unsigned char> &bytes);
bool isFolder(const std::string &path);
// --dry-run: the plan's text (its describe()) on standard output, the same
// for every command that has a plan; true when it was printed and the
// command stops there.
void printPlanText(const std::string &text);
template <typename Plan> bool printedPlan(bool dryRun, const Plan &plan)
{
    if (dryRun)
        printPlanText(plan.describe());
    return dryRun;
}

// The line a command prints when it is done, unless -q.
void summary(const Common &c, const std::string &line);

} // namespace cli

#endif
