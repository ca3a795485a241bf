// info.cpp - `fourpeel info`: what the effect module tells a host about
// itself.
#include "commands/command.h"

#include "base/errors.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include "fourpeel.h"

namespace cli {

namespace {

// What the module's texts describe, for a reader of English.
const char *const EFFECT_IN_ENGLISH =
    "a four-piece page peel: the first picture is cut into four quarters that roll up one after another along a "
    "50-degree fold (quarter 1 at the top left first, the others clockwise; reverse curls the second picture in "
    "instead), showing the second picture underneath";

#ifdef FOURPEEL_HAVE_MODULE
// Stops at the array's size, so a text that fills its array without a closing zero is not read
// past its end.
std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }
#endif

int cmdInfo(const Arguments &args)
{
    // The result is dropped, since nothing printed here depends on the common options.
    commonOptions(args);
    if (!args.positional.empty())
        throw usageError("info takes no arguments");
#ifdef FOURPEEL_HAVE_MODULE
    // The module converts its texts to the locale's character set; ask for
    // UTF-8 whatever the terminal's locale says.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "C.utf8"))
        std::setlocale(LC_CTYPE, "");
    FourpeelInfo info;
    // Zeroed first, so a text the module leaves unset prints as empty instead of as stray memory.
    std::memset(&info, 0, sizeof info);
    // Has to follow the locale calls above, which decide the character set of the texts it fills
    // in.
    kuDLLGetEffInfo(&info);
    std::printf("name:        %s\n", field(info.effectName, sizeof info.effectName).c_str());
    std::printf("category:    %s\n", field(info.category, sizeof info.category).c_str());
    std::printf("description: %s\n", field(info.description, sizeof info.description).c_str());
    std::printf("directions:  forward 0x%X, reverse 0x%X (mask 0x%X)\n", info.forwardFlag, info.reverseFlag,
                info.directionMask);
    // This line is the program's own text, not something the module returned.
    std::printf("effect:      %s\n", EFFECT_IN_ENGLISH);
    return 0;
#else
    // The command stays in the table in such a build and fails with this message.
    throw failure("info: this build has no effect description (the module library was not built)");
#endif
}

} // namespace

const CommandEntry &infoCommand()
{
    // With no option rows there is no json row, so main does not print a JSON object for this
    // command.
    static const CommandEntry entry = {
        "info",
        "show the effect's name, category, description and directions",
        "",
        "Prints what the effect module tells a host about itself (kuDLLGetEffInfo):\n"
        "its display name, category, description (UTF-8, in the module's own\n"
        "language) and direction values, then a line in English of what the\n"
        "effect does.\n",
        {},
        "",
        cmdInfo,
    };
    return entry;
}

} // namespace cli
