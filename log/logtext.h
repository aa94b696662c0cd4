// Log lines that name a path: the log pane takes at most 199 characters a text, so a long
// path is shortened in its middle, where "..." stands for what was cut.
#pragma once

#include <string>
#include <string_view>

constexpr std::size_t kLogLineLimit = 199;  // characters of one text, its line feed included

// before + path + after, with the path cut in the middle so that the whole text fits
// kLogLineLimit. A cut never splits a UTF-8 sequence.
std::string logline(std::string_view before, std::string_view path, std::string_view after);
