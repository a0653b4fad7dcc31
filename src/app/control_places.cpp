/*
 * At debug level, logs where the last drawn Dear ImGui item is, under a name. A static map keeps
 * the last rectangle for each name, so only controls that are new or have moved are logged.
 */
#include "app/control_places.h"

#include <imgui.h>

#include <array>
#include <cmath>
#include <map>

#include "app/log.h"

namespace orvane::app {

void note_control(const std::string& name) {
    // Returns before touching ImGui or the map when debug logging is off.
    if (!log_wants(LogLevel::kDebug)) return;
    // The interface runs on the main thread alone.
    static std::map<std::string, std::array<int, 4>, std::less<>> known;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // Rounded to whole pixels, so a move of under half a pixel logs nothing.
    const std::array<int, 4> place = {
        static_cast<int>(std::lround(min.x)), static_cast<int>(std::lround(min.y)),
        static_cast<int>(std::lround(max.x - min.x)), static_cast<int>(std::lround(max.y - min.y))};
    auto [at, added] = known.try_emplace(name, place);
    if (!added && at->second == place) return;
    at->second = place;
    log_printf(LogLevel::kDebug, "launcher", "\"%s\" is at %d,%d, %d by %d", name.c_str(), place[0],
               place[1], place[2], place[3]);
}

}  // namespace orvane::app
