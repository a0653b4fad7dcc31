#pragma once

namespace orvane::app {

// The usage text, each line ending in a line feed.
extern const char* const kUsageText;

}  // namespace orvane::app
