// Cutting the line end off a line read from a text-lines work file or a log text.
#pragma once

#include <cstddef>

#include "os2/os2def.h"

// The length stripcr leaves of the n characters at s: each of the last two positions, counted
// from the original length, ends the string when it holds a line feed or a carriage return.
std::size_t strippedlength(const char* s, std::size_t n);

// Cuts a trailing line feed / carriage return (up to two characters) off s in place. Returns 0.
LONG stripcr(char* s);
