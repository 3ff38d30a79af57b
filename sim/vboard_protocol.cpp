// Helpers of the virtual board server's wire protocol, shared by the server and its clients.
#include "sim/vboard_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int VBoardStatusToErrno(EVBoardStatus status)
{
    switch (status) {
    case EVBoardStatus::Ok: return 0;
    case EVBoardStatus::TimedOut: return ETIMEDOUT;
    case EVBoardStatus::NoDevice: return ENODEV;
    case EVBoardStatus::Busy: return EBUSY;
    case EVBoardStatus::BadHandle: return EBADF;
    case EVBoardStatus::InvalidArgument: return EINVAL;
    case EVBoardStatus::Overflow: return EOVERFLOW;
    case EVBoardStatus::IoError: break;
    }
    return EIO;
}

std::string VBoardDefaultSocketPath()
{
    if (const char* env = std::getenv(kVBoardSocketEnv); env && *env)
        return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/ferrow-vboard.sock";
    return "/tmp/ferrow-vboard-" + std::to_string(getuid()) + ".sock";
}

std::string VBoardInstanceId(std::uint16_t productId, std::uint32_t boardId)
{
    char text[64];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\VBOARD-%u", unsigned(kBoardVendorId),
                  unsigned(productId), unsigned(boardId));
    return text;
}

std::vector<std::uint8_t> CVBoardWriter::Frame() const
{
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + m_bytes.size());
    const auto n = std::uint32_t(m_bytes.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(std::uint8_t(n >> (8 * i)));
    frame.insert(frame.end(), m_bytes.begin(), m_bytes.end());
    return frame;
}

bool CVBoardReader::U8(std::uint8_t& v)
{
    if (m_body.size() - m_pos < 1)
        return false;
    v = m_body[m_pos++];
    return true;
}

bool CVBoardReader::U16(std::uint16_t& v)
{
    if (m_body.size() - m_pos < 2)
        return false;
    v = std::uint16_t(m_body[m_pos] | m_body[m_pos + 1] << 8);
    m_pos += 2;
    return true;
}

bool CVBoardReader::U32(std::uint32_t& v)
{
    if (m_body.size() - m_pos < 4)
        return false;
    v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | m_body[m_pos + std::size_t(i)];
    m_pos += 4;
    return true;
}

bool CVBoardReader::I32(std::int32_t& v)
{
    std::uint32_t u;
    if (!U32(u))
        return false;
    v = std::int32_t(u);
    return true;
}

bool CVBoardReader::Bytes(std::size_t n, std::span<const std::uint8_t>& out)
{
    if (m_body.size() - m_pos < n)
        return false;
    out = m_body.subspan(m_pos, n);
    m_pos += n;
    return true;
}
