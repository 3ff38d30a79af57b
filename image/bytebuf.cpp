/*
 * Keeps a byte block on the malloc heap, with a used size that never passes the allocated
 * capacity. Replacing the content discards the old bytes, while appending and reserving go through
 * one realloc step that keeps them. Emptying the buffer only resets the size, so the block is
 * reused by later writes until it is moved away, outgrown or destroyed.
 */
#include "image/bytebuf.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

CByteBuf::~CByteBuf() { std::free(m_pData); }

CByteBuf::CByteBuf(const CByteBuf& other) { SetData(other.GetData(), other.GetSize()); }

CByteBuf& CByteBuf::operator=(const CByteBuf& other)
{
    if (this != &other)
        SetData(other.GetData(), other.GetSize());
    return *this;
}

CByteBuf::CByteBuf(CByteBuf&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)), m_Size(std::exchange(other.m_Size, 0)),
      m_Capacity(std::exchange(other.m_Capacity, 0))
{
}

CByteBuf& CByteBuf::operator=(CByteBuf&& other) noexcept
{
    if (this != &other) {
        std::free(m_pData);
        m_pData = std::exchange(other.m_pData, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
    }
    return *this;
}

void CByteBuf::SetData(const std::uint8_t* bytes, std::int32_t length)
{
    if (!bytes || length <= 0) {
        m_Size = 0;
        return;
    }
    // Tested before any allocation, because freeing the old block first would destroy the source
    // bytes.
    if (bytes >= m_pData && bytes < m_pData + m_Size) {
        // Bytes of this buffer move to its start: no room is needed.
        std::memmove(m_pData, bytes, static_cast<std::size_t>(length));
    } else {
        if (length > m_Capacity) {
            // The old content is not kept: a fresh allocation copies nothing.
            void* fresh = std::malloc(static_cast<std::size_t>(length));
            // Thrown while the old block is still owned, so a failed allocation leaves the content
            // unchanged.
            if (!fresh)
                throw std::bad_alloc();
            std::free(m_pData);
            m_pData = static_cast<std::uint8_t*>(fresh);
            m_Capacity = length;
        }
        std::memcpy(m_pData, bytes, static_cast<std::size_t>(length));
    }
    m_Size = length;
}

bool CByteBuf::AppendGrowing(const std::uint8_t* bytes, std::int32_t length)
{
    if (!bytes || length <= 0)
        return true;
    constexpr std::int32_t kMaxSize = std::numeric_limits<std::int32_t>::max();
    // Written as a subtraction because m_Size + length could overflow a signed 32-bit value.
    if (length > kMaxSize - m_Size)
        return false;
    const std::int32_t needed = m_Size + length;
    const bool inside = bytes >= m_pData && bytes < m_pData + m_Size;
    // Growing may move the bytes we copy from: remember where they sit, copy after growing.
    const std::ptrdiff_t from = inside ? bytes - m_pData : 0;
    // Doubling keeps repeated appends cheap: with 60 of 64 bytes used, adding 10 needs 70 and
    // grows to 128. Past half the maximum, doubling would overflow, so the maximum is taken.
    if (needed > m_Capacity)
        Grow(std::max(needed, m_Capacity > kMaxSize / 2 ? kMaxSize : std::max(2 * m_Capacity, 64)));
    std::memmove(m_pData + m_Size, inside ? m_pData + from : bytes, static_cast<std::size_t>(length));
    m_Size = needed;
    return true;
}

void CByteBuf::Reserve(std::int32_t length)
{
    if (length > m_Capacity)
        Grow(length);
}

void CByteBuf::Grow(std::int32_t capacity)
{
    void* grown = std::realloc(m_pData, static_cast<std::size_t>(capacity));
    // A failed realloc leaves the old block valid, and m_pData still points to it.
    if (!grown)
        throw std::bad_alloc();
    m_pData = static_cast<std::uint8_t*>(grown);
    m_Capacity = capacity;
}
