// SPDX-License-Identifier: Apache-2.0
// A strict JSON reader (RFC 8259) for the fuzz targets, written apart from
// any printer it checks: the whole text must be one value with white space
// around it, strings must be well-formed UTF-8 with no raw control
// character, escapes must be the standard ones (a \u surrogate only as a
// pair), numbers must follow the grammar, and an object must not name a
// member twice. Values are kept, so a target can compare them.
#ifndef REFERENCE_JSON_H
#define REFERENCE_JSON_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// Left out of the fuzzer's coverage: the reader's own branches would send
// it after the reader's paths rather than the printer's, and cost time.
#ifndef REFERENCE_NO_COVERAGE
#if defined(__clang__)
#define REFERENCE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define REFERENCE_NO_COVERAGE
#endif
#endif

namespace reference
{

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0; left bytes are readable.
REFERENCE_NO_COVERAGE inline size_t utf8_length(const unsigned char *p, size_t left)
{
    if (left == 0)
        return 0;
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    size_t length;
    uint32_t code;
    // The lead byte's high bits give the length and its low bits start the code point. A
    // continuation byte (0x80 to 0xBF) or 0xF8 and above matches no case and yields 0.
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // Checked before the loop, so that a sequence cut off by the end of the text is refused
    // without reading past it.
    if (length > left)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3F);
    }
    // Indexed by length: the least code point that needs that many bytes. C0 AF decodes to 0x2F,
    // below the 0x80 a two-byte sequence must reach, so it is refused as overlong.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

REFERENCE_NO_COVERAGE inline bool is_utf8(const std::string &text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8_length(p + i, text.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Checks nothing itself: the caller must pass a code point up to 0x10FFFF that is no surrogate.
// U+20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the last six 0x2C.
REFERENCE_NO_COVERAGE inline void append_utf8(std::string &out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// type says which of the other fields holds the value; those that do not belong to it keep their
// defaults. Arrays and objects own their children, in the order of the text.
struct JsonValue {
    enum Type { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    bool boolean = false;
    std::string text; // a string's UTF-8, or a number as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member named name of an object, or NULL.
    REFERENCE_NO_COVERAGE const JsonValue *member(const std::string &name) const
    {
        // A linear search. The pointer points into members, so adding a member afterwards may
        // invalidate it.
        for (const std::pair<std::string, JsonValue> &one : members) {
            if (one.first == name)
                return &one.second;
        }
        return NULL;
    }
};

// A recursive descent over text it neither copies nor owns, which must outlive the reader. Each
// value's reader starts with p on the value's first character and, on success, leaves it just past
// the last one. After a failure p and the value stay as far as they got, so the result is usable
// only when read returns true.
class JsonReader
{
public:
    JsonReader(const char *text, size_t size) : p(text), end(text + size) {}

    // The one value the whole text holds; false when it is no strict JSON.
    REFERENCE_NO_COVERAGE bool read(JsonValue &value)
    {
        skipSpace();
        if (!readValue(value, 0))
            return false;
        skipSpace();
        // Anything left after the value, as in "1 2", makes the text invalid.
        return p == end;
    }

private:
    const char *p;
    const char *end;

    REFERENCE_NO_COVERAGE void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // Does not look at what follows the word: for "truex" it succeeds and leaves the x, which the
    // caller then refuses.
    REFERENCE_NO_COVERAGE bool literal(const char *word)
    {
        for (; *word != '\0'; ++word, ++p) {
            if (p == end || *p != *word)
                return false;
        }
        return true;
    }

    REFERENCE_NO_COVERAGE bool readValue(JsonValue &value, int depth)
    {
        // The outermost value has depth 0 and each array or object adds one, so 65 nested arrays
        // are read and a 66th is refused. This bounds the recursion, and with it the stack, on
        // hostile nesting.
        if (p == end || depth > 64)
            return false;
        switch (*p) {
        case '{':
            value.type = JsonValue::OBJECT;
            return readObject(value, depth);
        case '[':
            value.type = JsonValue::ARRAY;
            return readArray(value, depth);
        case '"':
            value.type = JsonValue::STRING;
            return readString(value.text);
        case 't':
            value.type = JsonValue::BOOLEAN;
            value.boolean = true;
            return literal("true");
        case 'f':
            // boolean is left alone and is false because a new JsonValue starts that way; read
            // therefore needs a fresh value.
            value.type = JsonValue::BOOLEAN;
            return literal("false");
        case 'n':
            value.type = JsonValue::NUL;
            return literal("null");
        // Any other character lands here too; readNumber refuses it unless it is a minus sign or a
        // digit.
        default:
            value.type = JsonValue::NUMBER;
            return readNumber(value.text);
        }
    }

    REFERENCE_NO_COVERAGE bool readObject(JsonValue &value, int depth)
    {
        ++p; // {
        skipSpace();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        // The empty object has returned already, so each pass must find a member. That is what
        // refuses the trailing comma in {"a":1,}.
        for (;;) {
            std::string name;
            skipSpace();
            if (p == end || *p != '"' || !readString(name) || value.member(name) != NULL)
                return false;
            skipSpace();
            if (p == end || *p++ != ':')
                return false;
            skipSpace();
            // The member is added first and its value read in place. The reference stays good
            // because nested reads grow only the new value's own vectors, not this one.
            value.members.push_back(std::make_pair(name, JsonValue()));
            if (!readValue(value.members.back().second, depth + 1))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == '}') {
                ++p;
                return true;
            }
            if (*p++ != ',')
                return false;
        }
    }

    REFERENCE_NO_COVERAGE bool readArray(JsonValue &value, int depth)
    {
        ++p; // [
        skipSpace();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        for (;;) {
            skipSpace();
            // After a comma another item must follow: in [1,] the closing bracket reaches
            // readValue, which finds no value there and fails.
            value.items.push_back(JsonValue());
            if (!readValue(value.items.back(), depth + 1))
                return false;
            skipSpace();
            if (p == end)
                return false;
            if (*p == ']') {
                ++p;
                return true;
            }
            if (*p++ != ',')
                return false;
        }
    }

    // Reads exactly four hex digits in either case, leaving p after them; 00e9 gives 0xE9.
    REFERENCE_NO_COVERAGE bool hex4(uint32_t &code)
    {
        code = 0;
        for (int i = 0; i < 4; ++i, ++p) {
            if (p == end)
                return false;
            const char c = *p;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            code = code << 4 | unsigned(digit);
        }
        return true;
    }

    REFERENCE_NO_COVERAGE bool readString(std::string &out)
    {
        ++p; // "
        for (;;) {
            if (p == end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            // A raw multi-byte character is checked and copied whole, so its continuation bytes
            // are never taken for characters of their own.
            if (c >= 0x80) {
                const size_t length =
                    utf8_length(reinterpret_cast<const unsigned char *>(p), size_t(end - p));
                if (length == 0)
                    return false;
                out.append(p, length);
                p += length;
                continue;
            }
            ++p;
            if (c != '\\') {
                out += char(c);
                continue;
            }
            if (p == end)
                return false;
            const char escape = *p++;
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code;
                // A low surrogate is valid only as the second half of a pair, which the branch
                // below consumes, so one met here stands alone.
                if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low;
                    // The length is tested first, so that the two characters of the next escape
                    // can be looked at without passing the end.
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                        return false;
                    p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    // Needs at least one digit, which is how "-", "1." and "1e+" are refused.
    REFERENCE_NO_COVERAGE bool digits()
    {
        const char *start = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > start;
    }

    REFERENCE_NO_COVERAGE bool readNumber(std::string &out)
    {
        const char *start = p;
        if (p < end && *p == '-')
            ++p;
        // A leading zero stands alone: from "01" only the 0 is taken, and the 1 left over makes
        // the caller fail.
        if (p < end && *p == '0')
            ++p;
        else if (!digits())
            return false;
        if (p < end && *p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return false;
        }
        // Kept as written, with no conversion, so nothing overflows or is rounded; 1 and 1.0
        // remain different texts.
        out.assign(start, p);
        return true;
    }
};

} // namespace reference

#endif
