#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/gpu/compose_pass.h"
#include "app/gpu/engine_pass.h"
#include "app/gpu/gpu_scene.h"
#include "app/gpu/raster_pass.h"
#include "app/gpu/scene_pipelines.h"
#include "app/gpu/vulkan_context.h"
#include "base/result.h"
#include "nds/gpu3d/polygon_renderer.h"

namespace orvane::app::gpu {

// The scale and widescreen the targets are made for, and their size.
struct Targets {
    int scale = 0;
    bool wide = false;
    unsigned width = 0;
    unsigned height = 0;
};

// The graphics-hardware renderer: its own Vulkan device, the 3D passes and the targets at the
// scale in force. One object, owned by the game screen; every call from its thread.
class GpuRenderer {
public:
    // Sets the renderer up with the steps of its setup. `window_through_gpu`: the window is
    // drawn through the graphics hardware (false under the system's own renderer). Error: the
    // reason, for "the graphics hardware cannot draw 3D scenes, so the processor draws them: ".
    static Result<std::unique_ptr<GpuRenderer>> create(bool window_through_gpu);
    ~GpuRenderer();
    GpuRenderer(const GpuRenderer&) = delete;
    GpuRenderer& operator=(const GpuRenderer&) = delete;

    // The line the setup logs under "3d" on success.
    std::string ready_line() const;
    VkFormat depth_format() const { return depth_format_; }
    bool has_stencil() const { return has_stencil_; }

    // Makes the targets for the scale (clamped to 1-8) and widescreen when either changed; true
    // when they were made again (the caller logs `targets_line` unless `targets_line_logged`).
    // Error: "cannot make the 3D targets at " + s + " times: " + what failed.
    Result<bool> set_scale(int scale, bool wide);
    const Targets& targets() const { return targets_; }
    std::string targets_line() const;
    // Whether the scene pipelines logged `targets_line` themselves (above 1x, or wide).
    bool targets_line_logged() const { return through_pipelines(); }

    // Draws a prepared scene: at 1x unwide into the 256 x 192 picture (true); above 1x into the
    // scene pipelines' targets, leaving the DS picture to the processor (false: captures and the
    // game see the DS's own picture); wide (the wide frame, or the HUD analysis's transformed
    // one) into the wide targets (true: that frame is no DS picture, so the processor must not
    // draw it). Error: "cannot make the buffers for a 3D scene: ...", "cannot hand a 3D scene to
    // the graphics hardware: ..." or the scene pipelines' setup's.
    Result<bool> draw_scene(const nds::PolygonRenderer::SceneToDraw& scene,
                            std::span<std::uint32_t> picture);

    // Composes screen 0 (top) or 1 (Compose): for kind 1 engine A's flagged picture with the last
    // scene drawn here, then master brightness, into `out` as presented (0x00BBGGRR), of
    // `presented_pixels()` pixels: `presented_width()` x (192 s) at scale s. Wide, `sides` holds
    // engine A's 88 side pixels of each line, flagged as the picture is, and the screen is
    // composed as wide as the targets. Error: "cannot make the buffers for a 2D picture: " +
    // what failed.
    Result<> compose_screen(unsigned screen, std::span<const std::uint32_t> picture,
                            std::uint8_t kind, std::uint16_t master_bright,
                            std::span<std::uint32_t> out,
                            std::span<const std::uint32_t> sides = {});
    // Above 1x unwide: makes the frame's tracked display capture at the scale from the last
    // scene drawn here (`composed`: engine A's flagged picture as the capture took it), keeping
    // it under its stamp; false when it cannot be made here (no scene drawn here, or source B
    // is no capture kept here), which leaves the DS's capture to be shown. Error: "cannot make
    // the buffers for a display capture: " + what failed.
    Result<bool> make_capture(const nds::TrackedCapture& capture,
                              std::span<const std::uint32_t> composed);
    // The slot of the capture kept at the scale under `stamp`, if any.
    std::optional<unsigned> capture_slot(std::uint64_t stamp) const;
    // Composes a screen of kind 2 whose capture is kept here (`capture_slot`): the marked
    // pixels of `picture` show the capture at the scale, then master brightness; `out` as
    // `compose_screen`'s.
    Result<> compose_capture(unsigned screen, std::span<const std::uint32_t> picture,
                             const nds::ScreenRecord& record, std::span<std::uint32_t> out);
    // Draws the 2D picture of engine 0 (A) or 1 (B) from the display's package for it and the
    // frame's video memory (Layout/Engine) into `out` (256 x 192, as the processor's engine
    // leaves its picture: before master brightness for a screen of kind 1). `new_frame`: the
    // mirror is the one of a frame not handed over yet. Error: "cannot make the buffers for a
    // 2D picture: " + what failed.
    Result<> draw_2d(unsigned engine, const nds::Graphics2dPackage& package,
                     const nds::VramMirror& mirror, bool new_frame, bool pre_brightness,
                     std::span<std::uint32_t> out);
    std::size_t presented_pixels() const {
        return std::size_t{presented_width()} * 192u * static_cast<std::size_t>(presented_scale());
    }
    // The scale of the composed screens: the targets'.
    int presented_scale() const { return std::max(targets_.scale, 1); }
    // The composed screens' width: 256 s, or the wide targets' width.
    unsigned presented_width() const {
        return targets_.wide ? targets_.width : 256u * static_cast<unsigned>(presented_scale());
    }
    // Whether vertices above 1x go to the frame's 1/16-pixel positions.
    void set_fine_coordinates(bool fine) { fine_coordinates_ = fine; }
    // Whether the last scene handed over was drawn here (Compose blends it in).
    bool scene_drawn() const { return scene_drawn_; }

    // Counters of the last scene for the frame log.
    const RasterPass::Uploaded& uploaded() const { return raster_->uploaded(); }
    std::uint64_t last_raster_ns() const { return last_raster_ns_; }

    // For tests and the injected failure: the next submission fails as a lost device would.
    void fail_next_submission() { context_->fail_next_submission(); }
    VulkanContext& context() { return *context_; }

private:
    GpuRenderer() = default;
    // Above 1x or wide the scene pipelines draw; the compute Raster is for 1x unwide only.
    bool through_pipelines() const { return targets_.scale > 1 || targets_.wide; }
    // Captures are kept at the scale above 1x, unwide.
    bool keeps_captures() const;

    std::unique_ptr<VulkanContext> context_;
    std::optional<RasterPass> raster_;
    std::optional<ComposePass> compose_;
    std::optional<EnginePass> engines_;
    // Above 1x or wide: made on the first change to such a scale.
    std::unique_ptr<ScenePipelines> scenes_;
    std::optional<ComposePass> scaled_compose_;
    bool fine_coordinates_ = true;
    bool scene_drawn_ = false;
    // The stamps of the captures kept in the scaled Compose's slots (0: none).
    std::array<std::uint64_t, ComposePass::capture_slots> capture_stamps_{};
    std::array<std::uint32_t, ComposePass::capture_slots> capture_controls_{};  // DISPCAPCNT
    VkFormat depth_format_ = VK_FORMAT_UNDEFINED;
    bool has_stencil_ = false;
    Targets targets_;
    std::uint64_t last_raster_ns_ = 0;
};

}  // namespace orvane::app::gpu
