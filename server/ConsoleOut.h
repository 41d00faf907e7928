// Console lines of the worker: each line is written whole and flushed at once, so that
// lines of different threads never mix and a host reading a pipe sees them as they come.
#pragma once

#include <string_view>

void WriteConsoleLine(std::string_view Line);
