// json.h - JSON as the program writes it (--json, --progress json, batch
// results) and reads it (a batch's JSON-lines manifest): one writer that
// always yields valid JSON, one parser that trusts nothing.
#ifndef FOURPEEL_CLI_BASE_JSON_H
#define FOURPEEL_CLI_BASE_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A string as a JSON string, quotes included: '"', '\' and the control
// characters escaped, UTF-8 kept; a byte that is not part of valid UTF-8
// (a file name is any bytes) becomes U+FFFD, so the result always parses.
std::string jsonString(const std::string &text);
// A number as JSON has it: shortest exact form of a double, never NaN or
// infinite (those are null).
std::string jsonNumber(double value);

// One JSON object, its members in the order they are added.
class JsonObject {
public:
    JsonObject &add(const std::string &key, const std::string &value);
    JsonObject &add(const std::string &key, const char *value) { return add(key, std::string(value)); }
    JsonObject &add(const std::string &key, int64_t value);
    JsonObject &add(const std::string &key, int value) { return add(key, static_cast<int64_t>(value)); }
    JsonObject &add(const std::string &key, double value);
    JsonObject &add(const std::string &key, bool value);
    JsonObject &add(const std::string &key, const std::vector<std::string> &values);
    JsonObject &addNull(const std::string &key);
    JsonObject &addRaw(const std::string &key, const std::string &json); // json: valid JSON already
    std::string text() const { return "{" + body_ + "}"; }

private:
    void key(const std::string &k);
    std::string body_;
};

// A parsed JSON value.
struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    // An array's items; an object's values, keys[i] naming array[i], in the
    // text's order (two vectors: a pair would need this type complete).
    std::vector<JsonValue> array;
    std::vector<std::string> keys;
    const JsonValue *member(const std::string &name) const;
};

// Parses one JSON text (RFC 8259: any value, whitespace around it, nothing
// after it). Strings must be valid UTF-8; \u escapes, surrogate pairs
// included, become UTF-8; nesting deeper than 64 is refused. Returns false
// with `why` set on the first problem ("at byte 12: ...").
bool parseJson(const std::string &text, JsonValue &out, std::string &why);

} // namespace cli

#endif
