/*
 * Builds JSON text by appending to one string, so the order of the caller's calls is the structure
 * of the document. A stack holds one flag per open object or array, saying whether a comma is due
 * there, and a separate mark ties a key to the value after it. Each End call needs its own Begin,
 * and a key needs exactly one value next. Strings and keys are escaped on the way in, with bytes
 * that are not UTF-8 replaced.
 */
#include "cli/json.h"

#include <cmath>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    std::uint32_t code = 0;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, so leaving them out here spares that
    // length a check below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Six bits come from each continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string CJsonWriter::Quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    out += '"';
    return out;
}

void CJsonWriter::BeforeValue()
{
    // The comma, if one was due, went before the key; the value must not add another.
    if (m_bAfterKey) {
        m_bAfterKey = false;
        return;
    }
    if (!m_HasValue.empty()) {
        if (m_HasValue.back())
            m_strText += ',';
        m_HasValue.back() = true;
    }
}

CJsonWriter& CJsonWriter::BeginObject()
{
    BeforeValue();
    m_strText += '{';
    // Pushed after BeforeValue, which has to mark the enclosing level and not this new one.
    m_HasValue.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject()
{
    m_strText += '}';
    m_HasValue.pop_back();
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray()
{
    BeforeValue();
    m_strText += '[';
    m_HasValue.push_back(false);
    return *this;
}

CJsonWriter& CJsonWriter::EndArray()
{
    m_strText += ']';
    m_HasValue.pop_back();
    return *this;
}

CJsonWriter& CJsonWriter::Key(const std::string& key)
{
    // Takes the comma for the whole pair, before the mark is set.
    BeforeValue();
    m_strText += Quote(key);
    m_strText += ':';
    m_bAfterKey = true;
    return *this;
}

CJsonWriter& CJsonWriter::String(const std::string& value)
{
    BeforeValue();
    m_strText += Quote(value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(std::int64_t value)
{
    BeforeValue();
    m_strText += std::to_string(value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(std::uint64_t value)
{
    BeforeValue();
    m_strText += std::to_string(value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(double value)
{
    // JSON has no NaN or infinity. This comes before BeforeValue because Null makes that call
    // itself; a second one would put in a stray comma.
    if (!std::isfinite(value))
        return Null();
    BeforeValue();
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    m_strText += text;
    return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value)
{
    BeforeValue();
    m_strText += value ? "true" : "false";
    return *this;
}

CJsonWriter& CJsonWriter::Null()
{
    BeforeValue();
    m_strText += "null";
    return *this;
}

CJsonWriter& CJsonWriter::StringOrNull(const std::string& value) { return value.empty() ? Null() : String(value); }
