// command.cpp - the pieces every command shares, and the help texts made
// from the command table.
#include "commands/command.h"

#include "base/errors.h"
#include "base/option_values.h"
#include "base/text.h"
#include "run/render_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

// Commands pass their parsed Arguments to the readers here, which turn option words into plain
// values and throw a usage error for a word outside the choices. The help builders walk the
// command table, the option rows and the exit status list instead, so a row made by one of the
// functions here supplies both a command's option table and its help text. The only state kept
// between calls is two constant lists. Results that go to standard output and the closing line
// that goes to standard error have separate writers, so the two never mix.
const std::vector<const CommandEntry *> &commands()
{
    // The list stores addresses, so an entry has to outlive it; a function that returned a
    // reference to a temporary would leave a dangling pointer here.
    static const std::vector<const CommandEntry *> list = {&demoCommand(), &frameCommand(), &renderCommand(),
                                                          &joinCommand(), &slideshowCommand(),
                                                          &infoCommand(), &batchCommand()};
    return list;
}

std::string commandHelp(const CommandEntry &c)
{
    std::string text = "usage: fourpeel ";
    text += c.name;
    // Tests the first character, so usage and examples may be "" but not null. An empty usage
    // leaves no trailing space after the name.
    if (*c.usage) {
        text += ' ';
        text += c.usage;
    }
    text += "\n\n";
    text += c.about;
    text += "\noptions:\n";
    text += optionHelp(concat({c.options, sharedOptions()}));
    if (*c.examples) {
        text += '\n';
        text += c.examples;
    }
    return text;
}

std::string mainHelp()
{
    std::string text = "usage: fourpeel COMMAND [OPTIONS]\n\n"
                       "The four-piece page peel transition, rendered from pictures or video clips.\n\n"
                       "commands:\n";
    // The summaries start two columns after the longest name.
    size_t width = 0;
    for (const CommandEntry *c : commands())
        width = std::max(width, std::strlen(c->name));
    for (const CommandEntry *c : commands()) {
        std::string line = std::string("  ") + c->name;
        // Pads the name to a fixed column: with a longest name of 9 characters the line becomes 2
        // + 9 + 2 = 13 wide and the summary starts right after. resize would cut a longer line,
        // which is why width has to be the maximum over the same list.
        line.resize(2 + width + 2, ' ');
        text += line + c->summary + "\n";
    }
    // The version row is added for this text alone, so commandHelp does not list it under a
    // command.
    text += "\noptions:\n" +
            optionHelp(concat({sharedOptions(), {{"version", 0, false, "", "print the version and exit"}}})) +
            "\n'fourpeel COMMAND --help' lists a command's options; they may also come\n"
            "before the command (fourpeel -y join ...).\n"
            "Memory: frames, pictures and encoders are held within half of the memory\n"
            "fourpeel may use, the least of the machine's memory, its address-space\n"
            "limit (ulimit -v) and its control group's limit (memory.max, or\n"
            "memory.limit_in_bytes under cgroup v1); larger ones are refused up front.\n"
            "\nexit status (and the class --json names):\n";
    for (const ExitStatus &s : exitStatuses()) {
        // Continued lines under the text, past the status.
        const std::string indent = *s.status ? "     " : "  ";
        std::string help = s.help;
        // Indents the lines after the first. The search resumes past the inserted spaces: with a
        // newline at 10 and an indent of 5, the spaces go in at 11 and the next search starts at
        // 16. The indent of 5 matches two spaces, a one-character status and two more, so a longer
        // status would need a wider indent.
        for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += indent.size() + 1)
            help.insert(at + 1, indent);
        text += *s.status ? std::string("  ") + s.status + "  " : indent;
        text += help;
        text += '\n';
    }
    return text;
}

// Line breaks inside a help text carry no indentation, since mainHelp adds it. A closing line has
// the status "", never null, because its first character is read.
const std::vector<ExitStatus> &exitStatuses()
{
    static const std::vector<ExitStatus> list = {
        {"0", "done"},
        {"1", "bad input (input: a file missing, unreadable or not what it\n"
              "should be, ffmpeg failed on it) or refused (refused: an output\n"
              "exists, a size too large); the same again would fail again"},
        {"2", "usage error (usage)"},
        {"3", "interrupted (interrupted) or a child killed by a signal\n"
              "(killed); it may work again. Without --json an interrupted\n"
              "command dies of the signal, as shells expect (128 + N)"},
        {"4", "out of space (space: a full disk, a quota, a file size limit)\n"
              "or another resource (resource: memory or its budget,\n"
              "descriptors, processes); it may work elsewhere"},
        {"", "batch exits 0 when every job is done; else 4 if a job ran out\n"
             "of a resource, else 3 if one was interrupted or killed, else 1"},
    };
    return list;
}

// The words listed as choices for fit have to stay in step with those lookOptions compares
// against, or the help would offer a word that is refused.
std::vector<OptionRow> lookOptionRows(const char *first, bool background)
{
    std::vector<OptionRow> rows = {
        {"size", 0, true, "WxH",
         std::string("output size, e.g. 1280x720 (default: ") + first +
             "'s); in a\nvideo, sides the pixel format needs even are rounded up"},
        {"fit", 0, true, "MODE",
         "how an input of another shape fills the output: pad\n(default: whole, on black bars), crop (fills it, the\n"
         "overflow cut) or stretch",
         {"pad", "crop", "stretch"}},
        {"ease", 0, true, "CURVE",
         "linear (default), in, out or in-out: cubic easing of\nthe progress over the transition's frames",
         {"linear", "in", "out", "in-out"}},
        {"start", 0, true, "CORNER",
         "top-left (default), top-right, bottom-left or\nbottom-right: the corner the peel begins in. The whole\n"
         "transition is mirrored, so from top-right and\nbottom-left the quarters follow anticlockwise",
         {"top-left", "top-right", "bottom-left", "bottom-right"}},
    };
    // The list that holds the choices in the rows above stays empty here, as #RRGGBB is taken
    // besides the names; the names go in the next field.
    if (background)
        rows.push_back({"background", 0, true, "COLOR",
                         "what transparent pixels of a picture are composited\nover (default black): black, white, "
                         "grey, red, green,\nblue or #RRGGBB",
                         {},
                         colorNames()});
    return rows;
}

// Keeps the order given and does not drop duplicates. The rows are copied, because the elements of
// an initializer_list are const and cannot be moved from.
std::vector<OptionRow> concat(std::initializer_list<std::vector<OptionRow>> tables)
{
    std::vector<OptionRow> all;
    for (const std::vector<OptionRow> &t : tables)
        all.insert(all.end(), t.begin(), t.end());
    return all;
}

// An option that is not given leaves the default of its Look field. sizeGiven records that the
// size came from the user, which the size alone could not tell.
Look lookOptions(const Arguments &args)
{
    Look look;
    if (args.has("size")) {
        look.size = parseSize(args.value("size"));
        look.sizeGiven = true;
    }
    if (args.has("fit")) {
        const std::string fit = args.value("fit");
        if (fit == "pad")
            look.fit = Fit::Pad;
        else if (fit == "crop")
            look.fit = Fit::Crop;
        else if (fit == "stretch")
            look.fit = Fit::Stretch;
        else
            throw usageError("--fit: must be pad, crop or stretch, not '" + fit + "'");
    }
    if (args.has("ease"))
        look.ease = parseEase(args.value("ease"));
    if (args.has("start"))
        look.start = parseStart(args.value("start"));
    if (args.has("background"))
        look.background = parseColor(args.value("background"));
    return look;
}

OptionRow deinterlaceOption()
{
    return {"deinterlace", 0, true, "MODE",
            "auto (default): interlaced clips are deinterlaced\n(bwdif, one frame per frame) before the peel;\noff: their frames are taken as they are",
            {"auto", "off"}};
}

// True means that deinterlacing is allowed, not that a clip is interlaced. Without the option the
// mode reads as auto.
bool parseDeinterlace(const Arguments &args)
{
    const std::string mode = args.value("deinterlace", "auto");
    if (mode != "auto" && mode != "off")
        throw usageError("--deinterlace: must be auto or off, not '" + mode + "'");
    return mode == "auto";
}

OptionRow overwriteOption(const std::string &what)
{
    return {"overwrite", 'y', false, "",
            "replace " + what + "\n(without -y an existing output stops the command\nbefore any work)"};
}

Common commonOptions(const Arguments &args)
{
    Common c;
    c.overwrite = args.has("overwrite");
    c.quiet = args.has("quiet");
    c.topDown = args.has("top-down");
    // The limits 1 to 1024 let the count fit an int. batch reads -j again for itself, as there it
    // bounds child processes.
    c.jobs = args.has("jobs") ? static_cast<int>(parseCount("-j", args.value("jobs"), 1, 1024)) : defaultJobs();
    return c;
}

// The count is exact, so too many names are refused as well as too few; names completes the
// sentence, as in "expected one JOBS file, got 0 names".
void expectInputs(const Arguments &args, size_t count, const char *names)
{
    if (args.positional.size() != count)
        throw usageError(std::string("expected ") + names + ", got " + std::to_string(args.positional.size()) +
                         " name" + (args.positional.size() == 1 ? "" : "s"));
}

// An empty name counts as a missing one. "-" passes, so a caller that cannot stream has to refuse
// it itself, as batch does for its jobs.
std::string requireOutput(const Arguments &args)
{
    if (!args.has("output") || args.value("output").empty())
        throw usageError("missing -o OUT");
    return args.value("output");
}

bool toStandardOutput(const std::string &out, const char *command, const char *why)
{
    if (out != "-")
        return false;
    // Tested before the terminal, so a command that cannot stream gives its own reason wherever
    // standard output leads. With why set, the function therefore either returns false or throws.
    if (why)
        throw usageError(std::string("-o -: ") + command + " cannot write to standard output: it " + why +
                         "; name the output (frame writes PNG and render Matroska to standard output)");
    if (isatty(STDOUT_FILENO))
        throw usageError("-o -: standard output is a terminal; send it to a file or a program (... -o - | ...)");
    return true;
}

void writeStandardOutput(const std::vector<unsigned char> &bytes)
{
    // The flush belongs to the check: fwrite may only fill the buffer, and a full disk or a closed
    // pipe then shows up when the buffer is written out.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        throw failure(std::string("standard output: cannot write: ") + std::strerror(errno));
}

// stat follows symbolic links, so a link to a folder counts as one. A path that is missing or
// cannot be examined gives false.
bool isFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void printPlanText(const std::string &text) { std::fputs(text.c_str(), stdout); }

void summary(const Common &c, const std::string &line)
{
    // Goes to standard error, which keeps it out of a picture or video streamed with -o -. The
    // line break is added after printable, which would escape it.
    if (!c.quiet)
        std::fprintf(stderr, "%s\n", printable(line).c_str());
}

} // namespace cli
