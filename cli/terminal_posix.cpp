// The terminal on POSIX systems: isatty, TERM and the window size the terminal tells.
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kDefaultColumns = 80;
}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool CanRedrawOn(std::FILE* stream)
{
    if (!IsTerminal(stream))
        return false;
    const char* term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

int TerminalColumns(std::FILE* stream)
{
    winsize size{};
    // The call can succeed and still report a width of 0, so both are checked before the size is
    // used.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        // atoi gives 0 for text that does not start with a number, so such a value falls through
        // to the default, as a negative one does.
        const int value = std::atoi(columns);
        if (value > 0)
            return value;
    }
    return kDefaultColumns;
}
