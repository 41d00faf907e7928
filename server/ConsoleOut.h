// Console lines of the worker: each line is written whole, so that lines of different
// threads never mix, and all lines reach standard output in the order they were given.
//
// WriteConsoleLine returns once the line (and every line given before it) has been
// written and flushed. PostConsoleLine, for the line logged per request, hands the line
// to a writer thread and returns at once: under load the writer puts many lines into one
// write, so a host reading the console through a pipe is woken once per batch rather
// than once per request. A posted line reaches standard output promptly, at the latest
// with the next WriteConsoleLine or FlushConsole, or at the end of the process.
#pragma once

#include <string_view>

void WriteConsoleLine(std::string_view Line);
void PostConsoleLine(std::string_view Line);
// Writes every posted line that is still waiting.
void FlushConsole();
