// A growable byte buffer, the currency in which blocks of bytes move through the program: the
// data of one HEX record, a region read from the board, the bytes of one image block.
#pragma once

#include <cstdint>
#include <cstring>

class CByteBuf {
public:
    CByteBuf() = default;
    CByteBuf(const std::uint8_t* bytes, std::int32_t length) { SetData(bytes, length); }
    virtual ~CByteBuf();

    // Copies are deep and independent; a moved-from buffer is empty.
    CByteBuf(const CByteBuf& other);
    CByteBuf& operator=(const CByteBuf& other);
    CByteBuf(CByteBuf&& other) noexcept;
    CByteBuf& operator=(CByteBuf&& other) noexcept;

    // Replaces the content with a copy of the given bytes. Null bytes or a length of 0 or less
    // empty the buffer. The bytes may lie inside this buffer.
    void SetData(const std::uint8_t* bytes, std::int32_t length);
    // Adds a copy of the given bytes after the current content, in amortised time proportional
    // to length. The bytes may lie inside this buffer. Returns false, changing nothing, when the
    // result would not fit a signed 32-bit size.
    bool Append(const std::uint8_t* bytes, std::int32_t length)
    {
        // Appending within the room at hand is the common case (a block growing record by
        // record) and stays inline.
        if (bytes && length > 0 && length <= m_Capacity - m_Size) {
            std::memmove(m_pData + m_Size, bytes, static_cast<std::size_t>(length));
            m_Size += length;
            return true;
        }
        return AppendGrowing(bytes, length);
    }
    // Keeps room for at least length bytes without changing the content.
    void Reserve(std::int32_t length);
    void Clear() { m_Size = 0; }

    // The bytes, null when the buffer is empty. Any change may move them.
    const std::uint8_t* GetData() const { return m_Size > 0 ? m_pData : nullptr; }
    std::uint8_t* GetData() { return m_Size > 0 ? m_pData : nullptr; }
    std::int32_t GetSize() const { return m_Size; }

    bool operator==(const CByteBuf& other) const
    {
        return m_Size == other.m_Size &&
               (m_Size == 0 || std::memcmp(m_pData, other.m_pData, static_cast<std::size_t>(m_Size)) == 0);
    }

private:
    bool AppendGrowing(const std::uint8_t* bytes, std::int32_t length);
    // Makes room for capacity bytes, keeping the content.
    void Grow(std::int32_t capacity);

    // Held with malloc and grown with realloc, which moves a large buffer by remapping its pages
    // instead of copying them, so that a block loaded record by record never holds two copies.
    std::uint8_t* m_pData = nullptr;
    std::int32_t m_Size = 0;
    std::int32_t m_Capacity = 0;
};
