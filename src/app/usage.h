#pragma once

#include <string>
#include <string_view>

namespace orvane::app {

// The usage text, each line ending in a line feed.
extern const char* const kUsageText;

// A command-line error as shown: the message, two line feeds and the usage text, without its
// last line feed (show_error adds one).
std::string with_usage(std::string_view message);

}  // namespace orvane::app
