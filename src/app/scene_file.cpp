/*
 * Writes the polygon renderer's last scene to a file. The scene, two renderer settings and each
 * screen's record and picture are gathered into a scene dump, which is turned into bytes and
 * written in one go; the result says whether there was no scene, the file failed, or it was
 * written.
 */
#include "app/scene_file.h"

#include <fstream>

#include "nds/console.h"
#include "nds/gpu3d/scene_dump.h"

namespace orvane::app {

SceneFileOutcome write_scene_file(const std::filesystem::path& path, const nds::Console& console) {
    const nds::PolygonRenderer& renderer = console.polygon_renderer();
    const nds::Scene3d* scene = renderer.scene();
    if (!scene || scene->frame.polygons.empty()) return SceneFileOutcome::kNoScene;

    nds::SceneDump dump;
    dump.edge_marking = renderer.settings().edge_marking;
    dump.fine_coordinates = renderer.settings().fine_coordinates ? 1 : 0;
    dump.scale = 1;  // the processor draws at the DS's own resolution
    dump.scene = *scene;
    for (unsigned screen = 0; screen < 2; ++screen) {
        const nds::ScreenRecord& record = console.display().screen_record(screen);
        auto pixels = console.display().picture(screen);
        dump.screens[screen].kind = record.kind;
        dump.screens[screen].master_bright = record.master_bright;
        dump.screens[screen].pixels.assign(pixels.begin(), pixels.end());
    }
    const std::vector<std::uint8_t> bytes = nds::write_scene_dump(dump);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return SceneFileOutcome::kCannotWrite;
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a failed write or flush shows in the state tested on the next
    // line.
    file.close();
    return file ? SceneFileOutcome::kWritten : SceneFileOutcome::kCannotWrite;
}

}  // namespace orvane::app
