// fuzz_json.cpp - the CLI's JSON parser on any bytes, and its writer on
// what the parser returns. The parser must end, say yes or no with a reason
// on "at byte N", and give the same answer twice; every string it returns is
// valid UTF-8, so the writer gives it back unchanged when re-parsed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"

namespace {

// The value written again with the writer: strings by jsonString, numbers
// by jsonNumber, then read back, must be the same value.
std::string write(const cli::JsonValue &v)
{
    switch (v.type) {
    case cli::JsonValue::Type::Null: return "null";
    case cli::JsonValue::Type::Bool: return v.boolean ? "true" : "false";
    case cli::JsonValue::Type::Number: return cli::jsonNumber(v.number);
    case cli::JsonValue::Type::String: return cli::jsonString(v.string);
    case cli::JsonValue::Type::Array: {
        std::string s = "[";
        for (size_t i = 0; i < v.array.size(); ++i) {
            if (i)
                s += ',';
            s += write(v.array[i]);
        }
        s += ']';
        return s;
    }
    case cli::JsonValue::Type::Object: {
        std::string s = "{";
        for (size_t i = 0; i < v.keys.size(); ++i) {
            if (i)
                s += ',';
            s += cli::jsonString(v.keys[i]);
            s += ':';
            s += write(v.array[i]);
        }
        s += '}';
        return s;
    }
    }
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    cli::JsonValue v, again;
    std::string why, why2;
    const bool ok = cli::parseJson(text, v, why);
    if (ok != cli::parseJson(text, again, why2) || why != why2)
        std::abort();
    if (!ok) {
        if (why.rfind("at byte ", 0) != 0)
            std::abort();
        // Any bytes as a string: always valid JSON.
        if (!cli::parseJson(cli::jsonString(text), again, why))
            std::abort();
        return 0;
    }
    const std::string written = write(v);
    if (!cli::parseJson(written, again, why) || write(again) != written)
        std::abort();
    return 0;
}
