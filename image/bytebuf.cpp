#include "image/bytebuf.h"

#include <algorithm>
#include <limits>
#include <utility>

CByteBuf::CByteBuf(CByteBuf&& other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}

CByteBuf& CByteBuf::operator=(CByteBuf&& other) noexcept
{
    if (this != &other)
        m_bytes = std::exchange(other.m_bytes, {});
    return *this;
}

void CByteBuf::SetData(const std::uint8_t* bytes, std::int32_t length)
{
    if (!bytes || length <= 0) {
        m_bytes.clear();
        return;
    }
    // Build the copy first: the bytes may lie inside this buffer.
    std::vector<std::uint8_t> copy(bytes, bytes + length);
    m_bytes.swap(copy);
}

bool CByteBuf::Append(const std::uint8_t* bytes, std::int32_t length)
{
    if (!bytes || length <= 0)
        return true;
    const std::size_t size = m_bytes.size();
    if (size + static_cast<std::size_t>(length) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const std::uint8_t* begin = m_bytes.data();
    if (bytes >= begin && bytes < begin + size) {
        // Growing may move the bytes we copy from: remember where they sit, copy after growing.
        const std::size_t from = static_cast<std::size_t>(bytes - begin);
        m_bytes.resize(size + static_cast<std::size_t>(length));
        std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(from) + length,
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    return true;
}

void CByteBuf::Reserve(std::int32_t length)
{
    if (length > 0)
        m_bytes.reserve(static_cast<std::size_t>(length));
}
