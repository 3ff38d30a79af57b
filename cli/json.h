// A tiny JSON writer for ferrow-cli's --json output: objects, arrays, strings, numbers, booleans
// and null, written compactly into one string. The caller keeps the nesting right; keys and
// commas are placed by the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CJsonWriter {
public:
    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    // The key of the next value inside an object.
    CJsonWriter& Key(const std::string& key);

    CJsonWriter& String(const std::string& value);
    CJsonWriter& Number(std::int64_t value);
    CJsonWriter& Number(std::uint64_t value);
    CJsonWriter& Number(std::uint32_t value) { return Number(static_cast<std::uint64_t>(value)); }
    CJsonWriter& Number(int value) { return Number(static_cast<std::int64_t>(value)); }
    // Finite values with up to three decimals; not-a-number and infinities become null.
    CJsonWriter& Number(double value);
    CJsonWriter& Bool(bool value);
    CJsonWriter& Null();
    // A string, or null when the text is empty.
    CJsonWriter& StringOrNull(const std::string& value);

    const std::string& Text() const { return m_strText; }

    // The text as a JSON string literal with its quotes. Control characters are escaped, valid
    // UTF-8 passes through and every byte that is not valid UTF-8 becomes U+FFFD.
    static std::string Quote(const std::string& text);

private:
    void BeforeValue();

    std::string m_strText;
    // Per open object or array: whether it holds a value yet.
    std::vector<bool> m_HasValue;
    bool m_bAfterKey = false;
};
