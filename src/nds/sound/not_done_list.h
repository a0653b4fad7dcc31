#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orvane::nds {

// What the sound units were asked and do not do, by message, with how often.
using NotDoneList = std::map<std::string, std::uint64_t, std::less<>>;

// Counting a message again allocates nothing: the sound units count from inside the mixer.
inline void count_not_done(NotDoneList& list, std::string_view message) {
    auto found = list.find(message);
    if (found != list.end()) {
        ++found->second;
    } else {
        list.emplace(std::string(message), 1);
    }
}

}  // namespace orvane::nds
