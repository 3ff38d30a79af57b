// A byte source for tests and fuzz targets: hands out a text in pieces of at most a fixed size,
// counts what it gave, and may say that it failed once the whole text is out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "image/file_io.h"

class CPieceSource : public IByteSource {
public:
    CPieceSource(std::string_view text, std::size_t piece) : m_Text(text), m_Piece(piece) {}
    std::size_t Read(char* buffer, std::size_t size) override
    {
        const std::size_t count = std::min({size, m_Piece, m_Text.size() - given});
        std::copy_n(m_Text.data() + given, count, buffer);
        given += count;
        return count;
    }
    bool Failed() const override { return failsAtEnd && given == m_Text.size(); }

    std::size_t given = 0;
    bool failsAtEnd = false;

private:
    std::string_view m_Text;
    std::size_t m_Piece;
};
