// Stands in on Windows for a test program whose tests need what only POSIX systems have: ctest
// lists its tests from their sources, and should one be run, it is reported as skipped.
#include <cstdio>

int main()
{
    std::puts("These tests need a POSIX system; skipped.");
    return 77;
}
