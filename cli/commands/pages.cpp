// pages.cpp - writes the manual pages and the bash completion of fourpeel
// from the command table and the option tables, the ones --help and the
// parser read: fourpeel_pages DIR writes DIR/fourpeel.1, one
// DIR/fourpeel-COMMAND.1 per command and DIR/fourpeel.bash-completion.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command.h"

namespace cli {
namespace {

// Text as roff reads it: backslashes printed, a line never taken for a
// request, and dashes as the minus signs a shell user types.
std::string roff(const std::string &text)
{
    std::string out;
    // True at the start because callers put the result at the start of a line too; ".gif" becomes
    // "\&.gif", where \& prints nothing but keeps the dot from being a request.
    bool lineStart = true;
    for (char ch : text) {
        if (lineStart && (ch == '.' || ch == '\''))
            out += "\\&";
        // Everything is escaped here, markup included, so callers pass plain text through roff()
        // first and put font changes such as \fB around the result.
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
        lineStart = ch == '\n';
    }
    return out;
}

// A paragraph of help text: its hard line breaks become spaces so that man
// fills it to the reader's width; an indented line stays a line of its own.
std::string paragraphs(const std::string &text)
{
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An empty line in the help text separates paragraphs, which .PP does in the page.
        if (line.empty()) {
            out += ".PP\n";
        } else if (line[0] == ' ') {
            // The indent is dropped because a line that starts with a space makes roff break
            // there; the .br on both sides keeps the line apart from the filled text around it.
            const size_t first = line.find_first_not_of(' ');
            out += ".br\n" + roff(line.substr(first)) + "\n.br\n";
        } else {
            out += roff(line) + "\n";
        }
    }
    return out;
}

// For render's output option this gives "\fB\-o\fR, \fB\-\-output\fR \fIOUT\fR". It has to stay on
// one line, since optionList uses it as the tag of a .TP entry.
std::string optionHead(const OptionRow &o)
{
    std::string head;
    if (o.letter)
        head += std::string("\\fB\\-") + o.letter + "\\fR, ";
    head.append("\\fB\\-\\-").append(roff(o.name)).append("\\fR");
    if (o.takesValue)
        head += " \\fI" + roff(o.valueName) + "\\fR";
    return head;
}

std::string optionList(const std::vector<OptionRow> &rows)
{
    std::string out;
    for (const OptionRow &o : rows) {
        // Works on a copy, as the line breaks in the table's text are meant for the fixed column
        // of optionHelp; here man fills the lines itself.
        std::string text = o.help;
        for (char &ch : text)
            if (ch == '\n')
                ch = ' ';
        // .TP takes the line after it as the tag and the lines after that as the indented text, so
        // the order and the line breaks matter.
        out += ".TP\n" + optionHead(o) + "\n" + roff(text) + "\n";
    }
    return out;
}

// Starts every page: .TH has to come before the sections, and the "name \- summary" line under
// NAME is the form that whatis and apropos index.
std::string header(const std::string &name, const std::string &summary)
{
    std::string upper;
    // Changes only a to z, whatever the locale; the dash in "fourpeel-render" passes through and
    // is escaped by roff() afterwards.
    for (char ch : name)
        upper += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    // The version macro has to be a string literal, as it is joined to its neighbours by the
    // compiler. The date field is left empty, so a page does not change with the day it is
    // written.
    return ".TH " + roff(upper) + " 1 \"\" \"fourpeel " FOURPEEL_PROGRAM_VERSION "\" \"fourpeel manual\"\n" +
           ".SH NAME\n" + roff(name) + " \\- " + roff(summary) + "\n";
}

// The examples block of a command's help: "examples:" and indented lines.
std::string examples(const std::string &text)
{
    // .nf turns filling off until .fi, so that each example command keeps its own line.
    std::string out = ".SH EXAMPLES\n.nf\n";
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        // Skips the "examples:" heading and blank lines: only indented lines are commands.
        if (first == std::string::npos || first == 0)
            continue;
        out += roff(line.substr(first)) + "\n";
    }
    return out + ".fi\n";
}

// The exit statuses from the table --help prints.
std::string exitStatusSection()
{
    std::string out = ".SH EXIT STATUS\n";
    for (const ExitStatus &s : exitStatuses()) {
        std::string text = s.help;
        for (char &ch : text)
            if (ch == '\n')
                ch = ' ';
        // An entry with an empty status is a remark on the table as a whole, so it becomes a plain
        // paragraph instead of a tagged item.
        if (*s.status) {
            out += ".TP\n\\fB";
            out += s.status;
            out += "\\fR\n";
        } else {
            out += ".PP\n";
        }
        out += roff(text);
        out += '\n';
    }
    return out;
}

// Puts together a command's page from its table entry. name, summary and usage go through roff()
// here, while about, the options and the examples are escaped by the functions they are handed to.
std::string commandPage(const CommandEntry &c)
{
    std::string page = header(std::string("fourpeel-") + c.name, c.summary);
    page += ".SH SYNOPSIS\n\\fBfourpeel " + roff(c.name) + "\\fR " + roff(c.usage) + "\n";
    page += ".SH DESCRIPTION\n" + paragraphs(c.about);
    // The shared options come last, in the same order in which parseArguments adds them to the
    // table.
    page += ".SH OPTIONS\n" + optionList(concat({c.options, sharedOptions()})) +
            ".PP\nOptions may also come before the command: \\fBfourpeel \\-y " + roff(c.name) + "\\fR ...\n";
    // A command with an empty examples text gets no EXAMPLES section.
    if (*c.examples)
        page += examples(c.examples);
    page += exitStatusSection();
    page += ".SH SEE ALSO\n\\fBfourpeel\\fR(1), \\fBffmpeg\\fR(1)\n";
    return page;
}

std::string mainPage()
{
    std::string page = header("fourpeel", "the four-piece page peel video transition");
    page += ".SH SYNOPSIS\n\\fBfourpeel\\fR \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n";
    // This text is roff already and does not pass through roff(), which would print its font
    // changes as text; a backslash or a leading dot added here has to be escaped by hand.
    page += ".SH DESCRIPTION\n"
            "The four-piece page peel transition, rendered from pictures or video clips: the first picture is "
            "cut into four quarters that roll up one after another along a 50\\-degree fold, showing the second "
            "picture underneath. Video is read and written through the \\fBffmpeg\\fR(1) program.\n";
    page += ".SH COMMANDS\n";
    for (const CommandEntry *c : commands())
        page += ".TP\n\\fB" + roff(c->name) + "\\fR\n" + roff(c->summary) + "; see \\fBfourpeel\\-" + roff(c->name) +
                "\\fR(1).\n";
    page += ".SH OPTIONS\n" + optionList(sharedOptions());
    // Written out by hand because --version is not a row of sharedOptions().
    page += ".TP\n\\fB\\-\\-version\\fR\nprint the version and exit\n";
    page += exitStatusSection();
    page += ".SH SEE ALSO\n";
    // Each name can end in a comma because ffmpeg and melt always follow.
    for (const CommandEntry *c : commands())
        page += "\\fBfourpeel\\-" + roff(c->name) + "\\fR(1), ";
    page += "\\fBffmpeg\\fR(1), \\fBmelt\\fR(1)\n";
    return page;
}

// Words for `complete -W`: the long and short forms of a table's options.
std::string optionWords(const std::vector<OptionRow> &rows, bool takingValue)
{
    // With takingValue only the options that need a value are listed. A jobs row gives "--jobs
    // -j".
    std::string words;
    for (const OptionRow &o : rows) {
        if (takingValue && !o.takesValue)
            continue;
        if (!words.empty())
            words += ' ';
        words.append("--").append(o.name);
        if (o.letter)
            words.append(" -").push_back(o.letter);
    }
    return words;
}

// The case arms that set `values` to the words an option's value is one of:
// its choices, or the words it offers.
std::string valueArms(const std::vector<OptionRow> &rows)
{
    std::string arms;
    for (const OptionRow &o : rows) {
        // choices go before offered, so a row with both completes to exactly what the parser
        // accepts.
        const std::vector<std::string> &words = o.choices.empty() ? o.offered : o.choices;
        // Without an arm the script's values stays empty, and completion() falls back to file
        // names for that option.
        if (!o.takesValue || words.empty())
            continue;
        std::string list;
        for (const std::string &w : words)
            list.append(list.empty() ? "" : " ").append(w);
        // For render's direction this writes "--direction|-d) values='forward reverse' ;;". The
        // words stand in single quotes and are split at spaces, so none of them may contain
        // either.
        arms += "        --" + o.name + (o.letter ? std::string("|-") + o.letter : "") + ") values='" + list + "' ;;\n";
    }
    return arms;
}

// Builds the script around two case blocks on the command: options sets words, the list of all its
// options, and values sets valued, the options that take a value, with an inner case on the word
// before the cursor.
std::string completion()
{
    std::string commandNames;
    for (const CommandEntry *c : commands())
        commandNames.append(commandNames.empty() ? "" : " ").append(c->name);
    std::string options = "    case $command in\n", values = "    case $command in\n";
    for (const CommandEntry *c : commands()) {
        std::vector<OptionRow> all = concat({c->options, sharedOptions()});
        options += "    " + std::string(c->name) + ") words='" + optionWords(all, false) + "' ;;\n";
        values += "    " + std::string(c->name) + ")\n        valued='" + optionWords(all, true) + "'\n" +
                  "        case $prev in\n" + valueArms(all) + "        esac ;;\n";
    }
    options += "    esac\n";
    values += "    esac\n";
    // The script first finds the command, the first word without a dash; until there is one it
    // offers only command names, --help and --version. Then the order of the tests decides: known
    // words for a value, file names after another option that takes one, options after a dash, and
    // otherwise file names. The spaces around $valued and $prev make the match one of whole words,
    // so that -c is not found inside --codec.
    return "# bash completion for fourpeel -*- shell-script -*-\n"
           "# Written from the program's own command and option tables.\n"
           "_fourpeel()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command='' words='' valued='' values='' i\n"
           // bash splits --name=value at the '=' (COMP_WORDBREAKS): the
           // option is then the word before the '='.
           "    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then\n"
           "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
           "    fi\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case ${COMP_WORDS[i]} in\n"
           "        -*) ;;\n"
           "        *) command=${COMP_WORDS[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W '" + commandNames + " --help --version' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n" +
           options + values +
           "    if [[ -n $values ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n"
           "    elif [[ $prev == -* && \" $valued \" == *\" $prev \"* ]]; then\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    elif [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "    else\n"
           "        compopt -o filenames 2>/dev/null\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "} &&\n"
           "    complete -F _fourpeel fourpeel\n";
}

bool write(const std::string &path, const std::string &text)
{
    // Binary, so that line ends stay "\n" on every platform. An existing file is replaced; a
    // missing folder is not created, and the open then fails.
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closed before the test because buffered text may reach the disk only now; a full disk would
    // otherwise go unnoticed. A failed open is caught by the same test.
    out.close();
    if (!out) {
        std::fprintf(stderr, "fourpeel_pages: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace
} // namespace cli

// Exits with 2 for a wrong call, 1 when at least one file could not be written and 0 otherwise.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fourpeel_pages DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = cli::write(dir + "/fourpeel.1", cli::mainPage());
    // write() stands to the left of && so that it still runs after an earlier failure: each file
    // is tried and each one that fails is reported.
    for (const cli::CommandEntry *c : cli::commands())
        ok = cli::write(dir + "/fourpeel-" + c->name + ".1", cli::commandPage(*c)) && ok;
    ok = cli::write(dir + "/fourpeel.bash-completion", cli::completion()) && ok;
    return ok ? 0 : 1;
}
