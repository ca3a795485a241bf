// main.cpp - the fourpeel command: finds the command in the table
// (command.cpp; each command is one file of commands/), parses its options with the
// same table its --help is made from, and reports errors on one line.
//
// Each command reads its inputs (media/), hands frames to the
// renderer through the frame loop (render_jobs) and writes its output under
// a temporary name that becomes the real one only when it is complete.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/interrupt.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text.h"
#include "commands/command.h"

#ifndef FOURPEEL_PROGRAM_VERSION
#define FOURPEEL_PROGRAM_VERSION "unknown"
#endif

namespace cli {
namespace {

const auto started = std::chrono::steady_clock::now();

double secondsSinceStart()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void printReport(const Outcome &outcome)
{
    const std::string line = reportJson(currentReport(), outcome, secondsSinceStart()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void reportInterrupt(int sig)
{
    Outcome o;
    o.status = STATUS_STOPPED;
    o.reason = Reason::Interrupted;
    o.interrupted = true;
    o.message = std::string("interrupted by ") + strsignal(sig);
    printReport(o);
}

// An error as the caller learns it: one line on standard error and, with
// --json, the object on standard output.
int reportError(const CommandEntry &c, const Error &e, bool json)
{
    if (e.status == STATUS_USAGE)
        std::fprintf(stderr, "fourpeel %s: %s (see fourpeel %s --help)\n", c.name, printable(e.what()).c_str(),
                     c.name);
    else
        std::fprintf(stderr, "fourpeel: %s\n", printable(e.what()).c_str());
    if (json) {
        Outcome o;
        o.status = e.status;
        o.reason = e.reason;
        o.message = e.what();
        o.file = e.file;
        printReport(o);
    }
    return e.status;
}

int run(int argc, char **argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fputs(mainHelp().c_str(), stderr);
        return STATUS_USAGE;
    }
    const std::string &first = words[0];
    if (first == "--help" || first == "-h" || first == "help") {
        if (first == "help" && words.size() > 1)
            for (const CommandEntry *c : commands())
                if (words[1] == c->name) {
                    std::fputs(commandHelp(*c).c_str(), stdout);
                    return 0;
                }
        std::fputs(mainHelp().c_str(), stdout);
        return 0;
    }
    if (first == "--version" || first == "-V") {
        std::printf("fourpeel %s\n", FOURPEEL_PROGRAM_VERSION);
        return 0;
    }
    // Options may come before the command (fourpeel -y join ...): they are
    // the command's, wherever they stand.
    std::vector<OptionRow> every = sharedOptions();
    for (const CommandEntry *c : commands())
        every.insert(every.end(), c->options.begin(), c->options.end());
    const size_t lead = leadingOptionWords(words, every);
    if (lead == words.size()) {
        std::fprintf(stderr, "fourpeel: no command after %s (see fourpeel --help)\n", printable(words[0]).c_str());
        return STATUS_USAGE;
    }
    const std::string &name = words[lead];
    std::vector<std::string> rest(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(lead));
    rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(lead) + 1, words.end());
    for (const CommandEntry *command : commands()) {
        const CommandEntry &c = *command;
        if (name != c.name)
            continue;
        // Seen before the parse, so that a usage error is reported as JSON too.
        const bool json = std::any_of(c.options.begin(), c.options.end(), [](const OptionRow &o) { return o.name == "json"; }) &&
                          std::find(rest.begin(), rest.end(), "--json") != rest.end();
        reportCommand(c.name);
        if (json)
            reportInterruptWith(reportInterrupt);
        try {
            const Arguments args = parseArguments(c.name, rest, c.options, c.usage);
            if (args.has("help")) {
                std::fputs(commandHelp(c).c_str(), stdout);
                return 0;
            }
            if (json && args.value("output") == "-")
                throw usageError("--json: the object goes to standard output, which -o - takes; name the output");
            // frame's --progress is the transition's; the others' says how to show it.
            if (c.name != std::string("frame") && args.value("progress") == "json")
                setJsonProgress(true);
            const int status = c.run(args);
            if (json) {
                Outcome o;
                o.status = status;
                printReport(o);
            }
            return status;
        } catch (const Error &e) {
            if (interrupted())
                awaitInterrupt();
            return reportError(c, e, json);
        } catch (const std::bad_alloc &) {
            if (interrupted())
                awaitInterrupt();
            return reportError(c, Error(Reason::Resource, "", "out of memory"), json);
        } catch (const std::exception &e) {
            if (interrupted())
                awaitInterrupt();
            return reportError(c, Error(Reason::Input, "", e.what()), json);
        }
    }
    // A name of a file where the command belongs: the user meant a command.
    const bool looksLikeFile = name.find('.') != std::string::npos || name.find('/') != std::string::npos;
    std::fprintf(stderr, "fourpeel: unknown command '%s'%s (see fourpeel --help)\n", printable(name).c_str(),
                 looksLikeFile ? ": the command comes first, as in fourpeel join a.mp4 b.mp4 -o ab.mp4" : "");
    return STATUS_USAGE;
}

} // namespace
} // namespace cli

int main(int argc, char **argv)
{
    cli::installInterruptHandling();
    // Whichever way the command ends, no child outlives it.
    struct EndChildren {
        ~EndChildren() { cli::endChildren(); }
    } endChildren;
    try {
        return cli::run(argc, argv);
    } catch (const std::bad_alloc &) {
        if (cli::interrupted())
            cli::awaitInterrupt();
        std::fprintf(stderr, "fourpeel: out of memory\n");
        return cli::STATUS_RESOURCE;
    } catch (const std::exception &e) {
        if (cli::interrupted())
            cli::awaitInterrupt();
        std::fprintf(stderr, "fourpeel: %s\n", cli::printable(e.what()).c_str());
    }
    return cli::STATUS_FAILURE;
}
