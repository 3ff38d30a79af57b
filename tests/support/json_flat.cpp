/*
 * Parses JSON by recursive descent in a single pass and stores each scalar in a flat map under its
 * path. FlattenJson sets a reader on the caller's text and map, and Document reads one value and
 * then insists on the end of the text. Value calls itself for members and elements and leaves the
 * rest to String and Scalar, all of them advancing the one position m_at. Errors are thrown by
 * Fail, and FlattenJson turns them into a false result.
 */
#include "support/json_flat.h"

#include <cstdint>
#include <stdexcept>

namespace {

class CReader {
public:
    CReader(const std::string& text, std::map<std::string, std::string>& values) : m_text(text), m_values(values) {}

    void Document()
    {
        Value("");
        Blanks();
        if (m_at != m_text.size())
            Fail("text after the document");
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error(what + " at byte " + std::to_string(m_at));
    }

    void Blanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                        m_text[m_at] == '\r'))
            ++m_at;
    }

    // Skips blanks but does not consume the character. The '\0' at the end of the text matches
    // nothing the callers look for, so they need no bounds check of their own.
    char Peek()
    {
        Blanks();
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }

    void Expect(char c)
    {
        if (Peek() != c)
            Fail(std::string("expected '") + c + "'");
        ++m_at;
    }

    // Paths grow on the way down: {"a":{"b":[1]}} stores "1" under "a.b[0]", and a lone scalar is
    // stored under "". Empty objects and arrays store nothing. If a path occurs twice, the later
    // value replaces the earlier one.
    void Value(const std::string& path)
    {
        const char c = Peek();
        if (c == '{') {
            ++m_at;
            if (Peek() == '}') {
                ++m_at;
                return;
            }
            do {
                // String steps over its first character unseen, so the quote must be checked here.
                // This also refuses {"a":1,}, where '}' follows the comma.
                if (Peek() != '"')
                    Fail("expected a name");
                const std::string name = String();
                Expect(':');
                Value(path.empty() ? name : path + "." + name);
            } while (Peek() == ',' && ++m_at);
            Expect('}');
        } else if (c == '[') {
            ++m_at;
            if (Peek() == ']') {
                ++m_at;
                return;
            }
            int index = 0;
            do
                Value(path + "[" + std::to_string(index++) + "]");
            while (Peek() == ',' && ++m_at);
            Expect(']');
        } else if (c == '"') {
            m_values[path] = Quoted(String());
        } else {
            m_values[path] = Scalar();
        }
    }

    // Returns the source text itself, so 1.50 stays "1.50". What follows is left to the caller: in
    // "truex" the word is taken and the x is refused afterwards.
    std::string Scalar()
    {
        for (const char* word : {"true", "false", "null"})
            if (m_text.compare(m_at, std::string(word).size(), word) == 0) {
                m_at += std::string(word).size();
                return word;
            }
        const size_t start = m_at;
        auto digits = [&] {
            const size_t from = m_at;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')
                ++m_at;
            return m_at - from;
        };
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        const size_t first = m_at;
        // A leading zero must stand alone: "01" has two digits from first and fails, while "-0.5"
        // has one before the point and passes.
        if (digits() == 0 || (m_text[first] == '0' && m_at - first > 1))
            Fail("not a value");
        // The comma operator steps past the point before the digits are counted, so "1." counts
        // none and fails.
        if (m_at < m_text.size() && m_text[m_at] == '.' && (++m_at, digits() == 0))
            Fail("no digits after the point");
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (digits() == 0)
                Fail("no digits in the exponent");
        }
        return m_text.substr(start, m_at - start);
    }

    // Each digit shifts the value by four bits: "00b0" goes 0, 0, 11, 176, which is 0xB0.
    unsigned Hex4()
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i, ++m_at) {
            const char c = m_at < m_text.size() ? m_text[m_at] : '\0';
            const int digit = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                Fail("a \\u escape without four hex digits");
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    }

    // The first byte carries the length mark and the top bits, each further byte six more bits:
    // 0xB0 becomes C2 B0.
    static void Utf8(std::string& out, std::uint32_t c)
    {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // The string's characters in UTF-8, its escapes undone.
    std::string String()
    {
        ++m_at;  // the opening quote
        std::string out;
        while (true) {
            if (m_at >= m_text.size())
                Fail("an unclosed string");
            const unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                Fail("a control character in a string");
            if (c >= 0x80) {
                // One UTF-8 sequence, checked.
                const int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
                if (more < 0 || c >= 0xF5)
                    Fail("a byte that is not UTF-8");
                out += static_cast<char>(c);
                for (int i = 0; i < more; ++i) {
                    if (m_at >= m_text.size() || (static_cast<unsigned char>(m_text[m_at]) & 0xC0) != 0x80)
                        Fail("a byte that is not UTF-8");
                    out += m_text[m_at++];
                }
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_at >= m_text.size())
                Fail("a cut escape");
            const char e = m_text[m_at++];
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
                std::uint32_t code = Hex4();
                if (code >= 0xD800 && code < 0xDC00 && m_text.compare(m_at, 2, "\\u") == 0) {
                    m_at += 2;
                    const std::uint32_t low = Hex4();
                    // Each half of a surrogate pair brings ten bits: D83D and DE00 give 0x10000 +
                    // 0xF400 + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(out, code);
                break;
            }
            default: Fail("an unknown escape");
            }
        }
    }

    // As json.dumps(text, ensure_ascii=False) writes it.
    static std::string Quoted(const std::string& text)
    {
        std::string out = "\"";
        for (const char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, UTF-8 bytes are negative; without the cast they would be
                // taken for control characters and escaped.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char digits[] = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[(c >> 4) & 0xF];
                    out += digits[c & 0xF];
                } else {
                    out += c;
                }
            }
        }
        return out + "\"";
    }

    const std::string& m_text;
    std::map<std::string, std::string>& m_values;
    // Offset of the next unread byte, at most m_text.size(); Fail reports it.
    size_t m_at = 0;
};

}  // namespace

// Values are stored while reading, so a late error leaves some behind; the second clear removes
// them. On success, why is left untouched.
bool FlattenJson(const std::string& text, std::map<std::string, std::string>& values, std::string* why)
{
    values.clear();
    try {
        CReader(text, values).Document();
        return true;
    } catch (const std::exception& e) {
        if (why)
            *why = e.what();
        values.clear();
        return false;
    }
}
