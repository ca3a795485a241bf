// json.cpp - the JSON writer and parser.
#include "base/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF refused).
size_t utf8Length(const std::string &text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t n;
    uint32_t cp;
    // C0 and C1 could begin only overlong two-byte forms, so leads start at C2 and the range check
    // at the end needs no case for n == 2.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // This comes before the loop so that byte(i + k) stays inside the text when a sequence is cut
    // off at its end.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The lead byte alone does not exclude these: E0 80 80 gives 0 (overlong), ED A0 80 gives
    // 0xD800 (a surrogate) and F4 90 80 80 gives 0x110000.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// Expects a code point up to 0x10FFFF that is no surrogate; string() joins or refuses surrogates
// before it calls this. The top bits go in the lead byte and six bits in each byte after it: 0xE9
// becomes C3 A9.
void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A recursive descent with a single cursor, at_. Each rule starts with at_ on its first character
// and leaves it just past its last one on success. On failure at_ stays where reading stopped, and
// false travels up through every caller. at_ is not rewound, so one Parser serves one parse.
class Parser {
public:
    explicit Parser(const std::string &text) : s_(text) {}

    bool parse(JsonValue &out, std::string &why)
    {
        space();
        if (!value(out, 0)) {
            // The position counts bytes from 0: "[1 2]" is refused at byte 3, where the 2 stands
            // instead of a comma or bracket.
            why = "at byte " + std::to_string(at_) + ": " + why_;
            return false;
        }
        space();
        if (at_ != s_.size()) {
            why = "at byte " + std::to_string(at_) + ": text after the value";
            return false;
        }
        return true;
    }

private:
    // Keeps the pointer, not a copy, so `why` must outlive the parse; the callers pass string
    // literals. The constant false lets a rule fail in one return statement.
    bool fail(const char *why)
    {
        why_ = why;
        return false;
    }
    void space()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
            ++at_;
    }
    bool literal(const char *word)
    {
        // at_ advances with k, so the error points at the first wrong letter: byte 3 for "trux".
        for (size_t k = 0; word[k]; ++k, ++at_)
            if (at_ >= s_.size() || s_[at_] != word[k])
                return fail("not a JSON value");
        return true;
    }
    bool value(JsonValue &v, int depth)
    {
        // The outermost value has depth 0, so 64 levels pass, a scalar counting as one: 64 nested
        // arrays are accepted only if the innermost is empty. The bound keeps a long run of
        // brackets from exhausting the stack through recursion.
        if (depth >= 64)
            return fail("nested too deeply");
        if (at_ >= s_.size())
            return fail("the text ends where a value should be");
        const char c = s_[at_];
        if (c == '{')
            return object(v, depth);
        if (c == '[')
            return array(v, depth);
        if (c == '"') {
            v.type = JsonValue::Type::String;
            return string(v.string);
        }
        if (c == 't' || c == 'f') {
            v.type = JsonValue::Type::Bool;
            // Set before the word is checked, so `v` means something only when the parse succeeds.
            v.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.type = JsonValue::Type::Null;
            return literal("null");
        }
        // Any other character lands here too, and number() refuses what starts no number.
        return number(v);
    }
    bool digits()
    {
        const size_t from = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9')
            ++at_;
        return at_ > from;
    }
    bool number(JsonValue &v)
    {
        const size_t from = at_;
        if (s_[at_] == '-')
            ++at_;
        // A leading zero stands alone, as JSON requires: "012" ends after the 0, and the caller
        // then refuses the 1 as stray text.
        if (at_ < s_.size() && s_[at_] == '0')
            ++at_;
        else if (!digits())
            return fail("not a JSON value");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits())
                return fail("a number needs digits after its point");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-'))
                ++at_;
            if (!digits())
                return fail("a number needs digits in its exponent");
        }
        v.type = JsonValue::Type::Number;
        // The grammar is checked above because strtod by itself would also take forms JSON lacks,
        // such as "inf" or hexadecimal.
        v.number = std::strtod(s_.substr(from, at_ - from).c_str(), nullptr);
        // 1e999 overflows to infinity and is refused, while 1e-999 underflows to a finite value
        // and passes.
        if (!std::isfinite(v.number))
            return fail("a number out of range");
        return true;
    }
    bool hex4(uint32_t &cp)
    {
        // One check covers all four digits, so the loop can read without testing the end again.
        if (at_ + 4 > s_.size())
            return fail("a \\u escape needs four hex digits");
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[at_++];
            cp <<= 4;
            if (c >= '0' && c <= '9')
                cp |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                cp |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                cp |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return fail("a \\u escape needs four hex digits");
        }
        return true;
    }
    // Reads keys as well as values, and replaces what `out` held with the decoded text.
    bool string(std::string &out)
    {
        ++at_; // the opening quote
        out.clear();
        for (;;) {
            if (at_ >= s_.size())
                return fail("a string without its closing quote");
            const unsigned char c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return fail("a control character in a string");
            if (c == '\\') {
                if (++at_ >= s_.size())
                    return fail("a string without its closing quote");
                const char e = s_[at_++];
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp))
                        return false;
                    // A low surrogate that follows a high one is consumed below, so one met here
                    // stands alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail("a low surrogate without its high one");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low;
                        if (at_ + 2 > s_.size() || s_[at_] != '\\' || s_[at_ + 1] != 'u')
                            return fail("a high surrogate without its low one");
                        at_ += 2;
                        if (!hex4(low))
                            return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail("a high surrogate without its low one");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: return fail("an unknown escape in a string");
                }
                continue;
            }
            // ASCII passes here too, with a length of 1. Malformed bytes are refused, whereas
            // jsonString() replaces them.
            const size_t n = utf8Length(s_, at_);
            if (n == 0)
                return fail("a string that is not valid UTF-8");
            out.append(s_, at_, n);
            at_ += n;
        }
    }
    bool array(JsonValue &v, int depth)
    {
        v.type = JsonValue::Type::Array;
        ++at_;
        space();
        // The empty array is settled here because the loop demands a value each time round; that
        // is also why "[1,]" fails.
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            // The element is parsed in place. The reference from back() stays valid because the
            // nested call grows only the element's own lists, not this one.
            v.array.emplace_back();
            space();
            if (!value(v.array.back(), depth + 1))
                return false;
            space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') {
                ++at_;
                return true;
            }
            return fail("an array needs ',' or ']' here");
        }
    }
    // Members are kept as two parallel lists: keys[i] names array[i]. A repeated name is stored
    // again rather than refused.
    bool object(JsonValue &v, int depth)
    {
        v.type = JsonValue::Type::Object;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            if (at_ >= s_.size() || s_[at_] != '"')
                return fail("an object's key must be a string");
            std::string name;
            if (!string(name))
                return false;
            space();
            if (at_ >= s_.size() || s_[at_] != ':')
                return fail("an object needs ':' after a key");
            ++at_;
            space();
            JsonValue member;
            if (!value(member, depth + 1))
                return false;
            // Both lists grow together, and only after the member has parsed, so their lengths
            // agree even when a later member fails.
            v.keys.push_back(std::move(name));
            v.array.push_back(std::move(member));
            space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') {
                ++at_;
                return true;
            }
            return fail("an object needs ',' or '}' here");
        }
    }

    const std::string &s_;
    size_t at_ = 0;
    const char *why_ = "";
};

} // namespace

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            static const char *const named[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
            if (c >= 8 && c <= 13 && named[c - 8]) {
                out += named[c - 8];
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
            ++i;
        } else {
            const size_t n = utf8Length(text, i);
            if (n == 0) {
                // U+FFFD stands in for one bad byte, so the output remains valid UTF-8. A sequence
                // cut off after E2 82 yields two of them, one per byte.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonNumber(double value)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
        return "null";
    // Below 2^53 every whole double is exact and fits an int64_t, so 3.0 is written as "3",
    // without a point or exponent.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return std::to_string(static_cast<int64_t>(value));
    // The shortest of %.15g, %.16g, %.17g that reads back exactly.
    char buf[32];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, value);
        // 0.1 stops at 15 digits, while 0.1 + 0.2 goes on to 17 (0.30000000000000004). 17 digits
        // identify any double, so buf is right even when the loop runs out.
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    return buf;
}

// The comma goes before a key, not after a value, so none is left trailing. Every add function
// calls this first and then appends exactly one value. Repeated keys are not detected.
void JsonObject::key(const std::string &k)
{
    if (!body_.empty())
        body_ += ',';
    body_ += jsonString(k);
    body_ += ':';
}

JsonObject &JsonObject::add(const std::string &k, const std::string &value)
{
    key(k);
    body_ += jsonString(value);
    return *this;
}

JsonObject &JsonObject::add(const std::string &k, int64_t value)
{
    key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::add(const std::string &k, double value)
{
    key(k);
    // A NaN or an infinity becomes null here, through jsonNumber().
    body_ += jsonNumber(value);
    return *this;
}

JsonObject &JsonObject::add(const std::string &k, bool value)
{
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

// An empty list gives [], not null.
JsonObject &JsonObject::add(const std::string &k, const std::vector<std::string> &values)
{
    key(k);
    body_ += '[';
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i)
            body_ += ',';
        body_ += jsonString(values[i]);
    }
    body_ += ']';
    return *this;
}

JsonObject &JsonObject::addNull(const std::string &k)
{
    key(k);
    body_ += "null";
    return *this;
}

// `json` goes in unescaped and unchecked, so it must already be one complete JSON value, or the
// whole object is spoiled.
JsonObject &JsonObject::addRaw(const std::string &k, const std::string &json)
{
    key(k);
    body_ += json;
    return *this;
}

// Null means either that this is no object or that the name is absent. With repeated names the
// first wins. The pointer leads into this value's own array, so it must not be used after that
// array changes or is destroyed.
const JsonValue *JsonValue::member(const std::string &name) const
{
    if (type != Type::Object)
        return nullptr;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == name)
            return &array[i];
    return nullptr;
}

bool parseJson(const std::string &text, JsonValue &out, std::string &why)
{
    // array() and object() append to what they are given, so a reused `out` must be emptied first.
    // After a failure it may hold the part already parsed; `why` is written only then.
    out = JsonValue();
    return Parser(text).parse(out, why);
}

} // namespace cli
