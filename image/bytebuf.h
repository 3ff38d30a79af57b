// A growable byte buffer, the currency in which blocks of bytes move through the program: the
// data of one HEX record, a region read from the board, the bytes of one image block.
#pragma once

#include <cstdint>
#include <vector>

class CByteBuf {
public:
    CByteBuf() = default;
    CByteBuf(const std::uint8_t* bytes, std::int32_t length) { SetData(bytes, length); }
    virtual ~CByteBuf() = default;

    // Copies are deep and independent; a moved-from buffer is empty.
    CByteBuf(const CByteBuf& other) = default;
    CByteBuf& operator=(const CByteBuf& other) = default;
    CByteBuf(CByteBuf&& other) noexcept;
    CByteBuf& operator=(CByteBuf&& other) noexcept;

    // Replaces the content with a copy of the given bytes. Null bytes or a length of 0 or less
    // empty the buffer. The bytes may lie inside this buffer.
    void SetData(const std::uint8_t* bytes, std::int32_t length);
    // Adds a copy of the given bytes after the current content, in amortised time proportional
    // to length. The bytes may lie inside this buffer. Returns false, changing nothing, when the
    // result would not fit a signed 32-bit size.
    bool Append(const std::uint8_t* bytes, std::int32_t length);
    // Keeps room for at least length bytes without changing the content.
    void Reserve(std::int32_t length);
    void Clear() { m_bytes.clear(); }

    // The bytes, null when the buffer is empty. Any change may move them.
    const std::uint8_t* GetData() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::uint8_t* GetData() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::int32_t GetSize() const { return static_cast<std::int32_t>(m_bytes.size()); }

    bool operator==(const CByteBuf& other) const { return m_bytes == other.m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};
