// fuzz_cli_options.cpp - the CLI's command-line parsers on any argument
// vector. Input: arguments separated by zero bytes.
//
// A rejected argument must be rejected with the CLI's own usage error
// (cli::Error with the usage status), nothing else; what is accepted must
// hold what the parser promises: four region values, a finite progress, a
// count within its range, a hexadecimal word that reads back the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fourpeel.h"
#include "fuzz_support.h"
#include "commands/options.h"
#include "base/errors.h"

namespace {

template <typename F> void expectUsageErrorOrValue(F parse)
{
    try {
        parse();
    } catch (const cli::Error &e) {
        FUZZ_CHECK(e.status == cli::STATUS_USAGE, "a parser failed with status %d: %s", e.status, e.what());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args;
    std::string current;
    for (size_t k = 0; k < size; ++k) {
        if (data[k] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[k]));
        }
    }
    args.push_back(current);

    // The options of the frame command, roughly; the shared ones are added by the parser.
    const std::vector<cli::OptionRow> rows = {
        {"progress", 'p', true, "P", ""}, {"direction", 'd', true, "D", ""}, {"flags", 0, true, "HEX", ""},
        {"region", 0, true, "R", ""},     {"dest", 0, true, "BASE", ""},     {"output", 'o', true, "OUT", ""}};
    expectUsageErrorOrValue([&] {
        const cli::Arguments parsed = cli::parseArguments("frame", args, rows);
        for (const auto &[name, value] : parsed.values) {
            bool known = name == "help" || name == "quiet" || name == "jobs" || name == "top-down";
            for (const cli::OptionRow &option : rows)
                known = known || option.name == name;
            FUZZ_CHECK(known, "parsed an option nobody declared: '%s'", name.c_str());
            (void)value;
        }
    });

    // Each text once, and at most four of them: a rejected value costs a
    // thrown exception per parser, and an input of many short arguments
    // would otherwise spend its time unwinding rather than parsing.
    std::vector<std::string> texts;
    for (const std::string &text : args)
        if (texts.size() < 4 && std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(text);
    for (const std::string &text : texts) {
        expectUsageErrorOrValue([&] {
            const double v = cli::parseNumber("--rate", text);
            FUZZ_CHECK(std::isfinite(v), "'%s' gave a number that is not finite", text.c_str());
        });
        expectUsageErrorOrValue([&] {
            const float p = cli::parseProgress(text);
            FUZZ_CHECK(std::isfinite(p), "'%s' gave a progress that is not finite", text.c_str());
        });
        expectUsageErrorOrValue([&] {
            const int64_t n = cli::parseCount("-j", text, 1, 256);
            FUZZ_CHECK(n >= 1 && n <= 256, "'%s' gave a count of %lld", text.c_str(), static_cast<long long>(n));
        });
        expectUsageErrorOrValue([&] {
            const uint32_t h = cli::parseHex("--flags", text);
            char again[16];
            std::snprintf(again, sizeof again, "%x", h);
            FUZZ_CHECK(cli::parseHex("--flags", again) == h, "'%s' does not read back", text.c_str());
        });
        expectUsageErrorOrValue([&] {
            const std::vector<int32_t> r = cli::parseRegion(text);
            FUZZ_CHECK(r.size() == 4, "'%s' gave %zu region values", text.c_str(), r.size());
        });
        expectUsageErrorOrValue([&] {
            const uint32_t d = cli::parseDirection(text, true);
            FUZZ_CHECK(d == 0 || d == EFF_DIR_FORWARD || d == EFF_DIR_REVERSE, "'%s' gave direction %x",
                       text.c_str(), d);
        });
        expectUsageErrorOrValue([&] {
            const cli::Size z = cli::parseSize(text);
            FUZZ_CHECK(z.width >= 1 && z.height >= 1 && z.width <= 32768 && z.height <= 32768, "'%s' gave %dx%d",
                       text.c_str(), z.width, z.height);
        });
        expectUsageErrorOrValue([&] {
            const uint32_t c = cli::parseColor(text);
            FUZZ_CHECK(c <= 0xFFFFFF, "'%s' gave colour %x", text.c_str(), c);
        });
        expectUsageErrorOrValue([&] {
            const uint32_t start = cli::parseStart(text);
            FUZZ_CHECK(start <= 3, "'%s' gave corner %u", text.c_str(), start);
        });
        expectUsageErrorOrValue([&] {
            const cli::Ease e = cli::parseEase(text);
            // Every curve keeps 0 and 1 and stays in between.
            for (double t = 0; t <= 1; t += 0.125) {
                const double v = cli::eased(e, t);
                FUZZ_CHECK(v >= 0 && v <= 1, "'%s' eases %g to %g", text.c_str(), t, v);
            }
            FUZZ_CHECK(cli::eased(e, 0) == 0 && cli::eased(e, 1) == 1, "'%s' moves the ends", text.c_str());
        });
    }
    return 0;
}
