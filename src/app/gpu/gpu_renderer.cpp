/*
 * Draws the DS's 3D scenes and 2D engine pictures on its own Vulkan device and composes the
 * screens from them. At 1x unwide a scene goes through RasterPass into fixed buffers that
 * ComposePass reads. Above 1x or wide, ScenePipelines draw into targets of the scale and a scaled
 * ComposePass reads them. `set_scale` switches between the two paths and forgets the drawn scene
 * and the kept captures. `draw_scene` sets `scene_drawn_`, which `compose_screen` and
 * `make_capture` rely on. Captures made at the scale live in slots found by their stamp, which
 * `compose_capture` looks up later, and every step adds its byte counts to `profile_state`.
 */
#include "app/gpu/gpu_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/profile.h"

namespace orvane::app::gpu {

// Each step either moves its object into the renderer or returns its error, so the half-made
// renderer is dropped with the unique_ptr.
Result<std::unique_ptr<GpuRenderer>> GpuRenderer::create(bool window_through_gpu) {
    // (1) The window's drawing.
    if (!window_through_gpu) return error("the window is not drawn through SDL's GPU API");
    // The constructor is private, so `std::make_unique` cannot reach it and the object is made
    // with `new` here.
    std::unique_ptr<GpuRenderer> renderer(new GpuRenderer());
    auto context = VulkanContext::create();
    if (!context) return std::move(context).take_error();
    renderer->context_ = std::move(*context);
    // (2) What the shaders need of the device: SPIR-V, which every Vulkan device takes, and
    // 64-bit integers for the rasterizer's exact arithmetic.
    const DeviceFacts& facts = renderer->context_->facts();
    if (!facts.int64) {
        return error("the graphics device (" + facts.name +
                     ") does not take SPIR-V shaders with 64-bit integers");
    }
    // (3) Shaders, pipelines and fixed buffers.
    auto raster = RasterPass::create(*renderer->context_);
    if (!raster) return error("cannot make the 3D pipelines: " + raster.error());
    renderer->raster_.emplace(std::move(*raster));
    // Compose is handed the raster pass's finished output, so `raster_` has to be in place before
    // this line.
    auto compose = ComposePass::create(*renderer->context_, renderer->raster_->finished());
    if (!compose) return error("cannot make the 3D pipelines: " + compose.error());
    renderer->compose_.emplace(std::move(*compose));
    auto engines = EnginePass::create(*renderer->context_);
    if (!engines) return error("cannot make the 2D pipeline: " + engines.error());
    renderer->engines_.emplace(std::move(*engines));
    // (4) The depth format: the first the device can draw into.
    struct Candidate {
        VkFormat format;
        bool stencil;
    };
    // Formats with stencil come first: the first one supported sets `has_stencil_`, and
    // `ready_line` uses it to say whether polygon numbers and shadows are drawn.
    constexpr Candidate kDepthFormats[] = {{VK_FORMAT_D24_UNORM_S8_UINT, true},
                                           {VK_FORMAT_D32_SFLOAT_S8_UINT, true},
                                           {VK_FORMAT_D32_SFLOAT, false},
                                           {VK_FORMAT_X8_D24_UNORM_PACK32, false},
                                           {VK_FORMAT_D16_UNORM, false}};
    for (const Candidate& candidate : kDepthFormats) {
        if (renderer->context_->supports_format(candidate.format,
                                                VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
            renderer->depth_format_ = candidate.format;
            renderer->has_stencil_ = candidate.stencil;
            break;
        }
    }
    // `depth_format_` starts as VK_FORMAT_UNDEFINED and only changes when a candidate matched, so
    // this detects that none did.
    if (renderer->depth_format_ == VK_FORMAT_UNDEFINED)
        return error("the graphics device has no depth buffer format");
    return renderer;
}

GpuRenderer::~GpuRenderer() {
    // The passes go before the device they were made on.
    scaled_compose_.reset();
    scenes_.reset();
    engines_.reset();
    compose_.reset();
    raster_.reset();
}

std::string GpuRenderer::ready_line() const {
    char line[256];
    // `snprintf` cuts the line at 255 characters if the device name is long.
    std::snprintf(
        line, sizeof line, "the graphics hardware draws 3D scenes (%s, depth buffer format %d, %s)",
        context_->facts().name.c_str(), static_cast<int>(depth_format_),
        has_stencil_ ? "with polygon numbers and shadows" : "without polygon numbers or shadows");
    return line;
}

Result<bool> GpuRenderer::set_scale(int scale, bool wide) {
    // Out-of-range scales are clamped (12 becomes 8), so a request that clamps to the current
    // scale and keeps the same widescreen setting makes nothing.
    const int s = clamp_scale_3d(scale);
    if (s == targets_.scale && wide == targets_.wide) return false;
    // The 1x path keeps its pixel layers in fixed buffers; above it or wide, the scene pipelines
    // draw into targets of the scale and the scaled Compose reads them.
    scene_drawn_ = false;
    // The last scene and the kept captures belong to the old targets, so Compose must neither
    // blend them nor look them up at the new size.
    capture_stamps_ = {};
    if (s > 1 || wide) {
        auto failed = [s](const std::string& why) {
            return error("cannot make the 3D targets at " + std::to_string(s) + " times: " + why);
        };
        // Once made, the scene pipelines stay even after a return to 1x, and they are reused on
        // the next scaled setting.
        if (!scenes_) {
            auto made = ScenePipelines::create(*context_);
            if (!made) return failed(made.error());
            scenes_ = std::move(*made);
        }
        if (auto set = scenes_->set_scale(s, wide); !set) return std::move(set).take_error();
        // The scaled Compose is made for one scale and widescreen setting, so it is made again
        // whenever either one differs.
        if (!scaled_compose_ || scaled_compose_->scale() != s || scaled_compose_->wide() != wide) {
            scaled_compose_.reset();
            auto made = ComposePass::create_scaled(*context_, s, wide);
            if (!made) return failed(made.error());
            scaled_compose_.emplace(std::move(*made));
        }
    }
    const TargetSize size = target_size(s, wide);
    // `targets_` is only written once every step has succeeded. After an error the old values
    // remain, so calling again with the same arguments tries again rather than returning false.
    targets_ = {s, wide, size.width, size.height};
    return true;
}

std::string GpuRenderer::targets_line() const {
    char line[128];
    std::snprintf(line, sizeof line, "3D scenes drawn at %d times the DS's resolution (%u by %u%s)",
                  targets_.scale, targets_.width, targets_.height, targets_.wide ? ", wide" : "");
    return line;
}

Result<bool> GpuRenderer::draw_scene(const nds::PolygonRenderer::SceneToDraw& scene,
                                     std::span<std::uint32_t> picture) {
    // This is cleared first so that a failed draw leaves Compose without a stale scene to blend.
    scene_drawn_ = false;
    if (through_pipelines()) {
        ZoneScope zone(kZoneScenePass);
        auto drawn = scenes_->draw(scene.frame, scene.prepared, scene.registers, scene.memory,
                                   fine_coordinates_, scene.edge_marking);
        if (!drawn) return std::move(drawn).take_error();
        const ScenePipelines::Counters& counters = scenes_->counters();
        profile_state.counters.gpu_vertices += counters.vertices;
        profile_state.counters.scene_textures += counters.textures;
        profile_state.counters.textures_uploaded += counters.textures_uploaded;
        profile_state.counters.texture_bytes += counters.texture_bytes;
        profile_state.counters.vertex_bytes += counters.vertex_bytes;
        scene_drawn_ = true;
        // Scaled unwide gives false, so the processor still draws the DS picture. Wide gives true.
        return targets_.wide;
    }
    // The timing covers only the 1x compute path, and it is stored even when the draw failed.
    const auto start = std::chrono::steady_clock::now();
    ZoneScope zone(kZoneRaster1x);
    auto drawn = raster_->draw(scene, picture);
    profile_state.counters.raster_bytes += raster_->uploaded().raster_bytes;
    profile_state.counters.video_bytes += raster_->uploaded().video_bytes;
    profile_state.counters.gpu_vertices += scene.frame.vertices.size();
    last_raster_ns_ =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    if (!drawn) return error("cannot hand a 3D scene to the graphics hardware: " + drawn.error());
    scene_drawn_ = true;
    return true;
}

Result<> GpuRenderer::compose_screen(unsigned screen, std::span<const std::uint32_t> picture,
                                     std::uint8_t kind, std::uint16_t master_bright,
                                     std::span<std::uint32_t> out,
                                     std::span<const std::uint32_t> sides) {
    ZoneScope zone(screen == 0 ? kZoneComposeTop : kZoneComposeBottom);
    // Only a screen of kind 1 blends in the scene, and only if the last draw succeeded.
    const bool with_scene = kind == 1 && scene_drawn_;
    auto composed = through_pipelines()
                        ? scaled_compose_->compose_scaled(picture, kind, master_bright,
                                                          with_scene ? &scenes_->colour() : nullptr,
                                                          &scenes_->outline(), out, sides,
                                                          &scenes_->fog_marks(), scenes_->fog())
                        : compose_->compose(picture, kind, master_bright, with_scene, out);
    // The bytes are counted before the result is checked, so a failed compose is counted too.
    profile_state.counters.screen_bytes += picture.size_bytes() + sides.size_bytes();
    if (!composed) return error("cannot make the buffers for a 2D picture: " + composed.error());
    return {};
}

namespace {
// The halfwords a capture of DISPCAPCNT `cnt` writes, and where its write offset puts them.
std::uint32_t capture_area(std::uint32_t cnt) {
    // Bits 20-21 of DISPCAPCNT select the size: for example, a value of 2 gives 256 x 128 = 32768
    // halfwords.
    static constexpr std::uint32_t areas[4] = {128 * 128, 256 * 64, 256 * 128, 256 * 192};
    return areas[cnt >> 20 & 3];
}

// Whether the capture of DISPCAPCNT `written` wrote all `count` halfwords of its bank from
// offset `offset` (in steps of 0x4000 halfwords) on, wrapping at the bank's end.
bool capture_covers(std::uint32_t written, std::uint32_t offset, std::uint32_t count) {
    // `from` is the write offset in bits 18-19, counted in 0x4000-halfword steps. The mask wraps
    // at the 0x10000-halfword bank. Example: written at offset 0 with size 3 (0xC000) and read
    // from offset 1 for 0x4000 gives start 0x4000, and 0x8000 <= 0xC000, so it is covered. Written
    // at offset 1 and read from 0 gives start 0xC000, which is not covered.
    const std::uint32_t from = (written >> 18 & 3) * 0x4000;
    const std::uint32_t start = (offset * 0x4000 - from) & 0xFFFF;
    return start + count <= capture_area(written);
}
}  // namespace

bool GpuRenderer::keeps_captures() const {
    return targets_.scale > 1 && !targets_.wide && scaled_compose_ && scenes_;
}

std::optional<unsigned> GpuRenderer::capture_slot(std::uint64_t stamp) const {
    // Stamp 0 marks an empty slot, so it never finds a slot.
    if (stamp == 0 || !keeps_captures()) return std::nullopt;
    for (unsigned slot = 0; slot < capture_stamps_.size(); ++slot)
        if (capture_stamps_[slot] == stamp) return slot;
    return std::nullopt;
}

Result<bool> GpuRenderer::make_capture(const nds::TrackedCapture& capture,
                                       std::span<const std::uint32_t> composed) {
    // These cases return false rather than an error, and the DS's own capture is then shown.
    if (!capture.active || !keeps_captures() || !scene_drawn_) return false;
    // Bits 29-30 select the capture source. Any value other than 0 reads source B, and its read
    // offset comes from bits 26-27.
    const unsigned source = (capture.dispcapcnt >> 29) & 3;
    unsigned source_slot = 0;
    if (source != 0) {
        // Source B is a capture kept here, or this one cannot be made at the scale.
        const auto found = capture_slot(capture.source_stamp);
        if (!found) return false;
        source_slot = *found;
        // Only what that capture wrote is kept here: source B must read nothing else.
        if (!capture_covers(capture_controls_[source_slot], capture.dispcapcnt >> 26 & 3,
                            capture_area(capture.dispcapcnt)))
            return false;
    }
    // The oldest slot other than source B's takes it.
    int chosen = -1;
    // Empty slots hold stamp 0 and are taken before any kept capture. On equal stamps the lower
    // index wins.
    for (unsigned i = 0; i < capture_stamps_.size(); ++i) {
        if (source != 0 && i == source_slot) continue;
        if (chosen < 0 || capture_stamps_[i] < capture_stamps_[static_cast<unsigned>(chosen)])
            chosen = static_cast<int>(i);
    }
    const auto slot = static_cast<unsigned>(chosen);
    ZoneScope zone(kZoneCaptureGpu);
    // The stamp is cleared before the slot is overwritten, so a failed make leaves an empty slot
    // and no old stamp pointing at partly replaced contents.
    capture_stamps_[slot] = 0;
    auto made = scaled_compose_->make_capture(composed, capture.dispcapcnt, slot, source_slot,
                                              &scenes_->colour(), &scenes_->outline(),
                                              &scenes_->fog_marks(), scenes_->fog());
    if (!made) return error("cannot make the buffers for a display capture: " + made.error());
    capture_stamps_[slot] = capture.stamp;
    // The control value is kept so that a later capture reading this one as source B can be
    // checked with `capture_covers`.
    capture_controls_[slot] = capture.dispcapcnt;
    ++profile_state.counters.gpu_captures;
    return true;
}

Result<> GpuRenderer::compose_capture(unsigned screen, std::span<const std::uint32_t> picture,
                                      const nds::ScreenRecord& record,
                                      std::span<std::uint32_t> out) {
    ZoneScope zone(screen == 0 ? kZoneComposeTop : kZoneComposeBottom);
    const auto slot = capture_slot(record.capture_stamp);
    // Callers are expected to have found the slot with `capture_slot`, and a missing stamp is an
    // error here.
    if (!slot) return error("no capture kept at the scale has the stamp shown");
    auto composed =
        scaled_compose_->compose_capture(picture, record.master_bright, *slot, record.lines, out);
    profile_state.counters.screen_bytes += picture.size_bytes();
    if (!composed) return error("cannot make the buffers for a 2D picture: " + composed.error());
    return {};
}

}  // namespace orvane::app::gpu

namespace orvane::app::gpu {

Result<> GpuRenderer::draw_2d(unsigned engine, const nds::Graphics2dPackage& package,
                              const nds::VramMirror& mirror, bool new_frame, bool pre_brightness,
                              std::span<std::uint32_t> out) {
    ZoneScope zone(kZone2dGpu);
    // Video memory is shared by both engines and handed over once per frame. The second engine's
    // draw of the same frame passes false and reuses it.
    if (new_frame) engines_->set_video(mirror);
    auto drawn = engines_->draw(engine, package, mirror.pages, pre_brightness, out);
    profile_state.counters.screen_bytes += engines_->package_bytes();
    // The bank and video counts describe the last `set_video`, so they are only added for the draw
    // that made that call.
    if (new_frame) {
        profile_state.counters.bank_bytes += engines_->bank_bytes();
        profile_state.counters.video_bytes += engines_->video_bytes();
    }
    if (!drawn) return error("cannot make the buffers for a 2D picture: " + drawn.error());
    return {};
}

}  // namespace orvane::app::gpu
