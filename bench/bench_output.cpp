// Linked into every bench: its standard output is line-buffered even into a
// pipe or a file, so each figure is out as soon as it is printed, and a
// bench stopped by a time-out has printed all it measured.
#include <cstdio>

namespace {

const int line_buffered = std::setvbuf(stdout, nullptr, _IOLBF, 0);

}  // namespace
