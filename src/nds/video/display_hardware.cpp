// The display's side of the graphics hardware's 2D renderer: which engines it draws, their line
// records with the palette and OAM copies, and the mirror of video memory with the pieces that
// change while the lines are drawn.
#include <algorithm>
#include <cstring>

#include "nds/video/display.h"

namespace orvane::nds {

namespace {

constexpr std::uint32_t kUnit = 0x2000;  // the mirror's page lists count in 8 KB units

// Whether a window of `pages` pages has none with more than one bank, and the blocks its
// pages read.
bool single_banked(const VideoWindow& window, unsigned pages, std::uint64_t& blocks) {
    // Stops at the first page mapped from two or more banks. Bits already set in blocks remain,
    // but the callers return on false without using them.
    for (unsigned p = 0; p < pages; ++p) {
        const VideoPage& page = window.page(p);
        if (page.count > 1) return false;
        // Each single-bank page sets the bit of the block holding its first offset, so block
        // numbers must stay below 64 for the shift.
        if (page.count == 1)
            blocks |= std::uint64_t{1} << (page.offsets[0] / VideoMemory::block_size);
    }
    return true;
}

template <std::size_t n>
void list_pages(const VideoWindow& window, std::array<std::int16_t, n>& out) {
    for (unsigned p = 0; p < n; ++p) {
        const VideoPage& page = window.page(p);
        // A page's first offset in 8 KB units, so 0x24000 lists as 18.
        out[p] = page.count == 0 ? VramMirror::unmapped
                                 : static_cast<std::int16_t>(page.offsets[0] / kUnit);
    }
}

}  // namespace

void Display::choose_2d_renderers() {
    engine_gpu_ = {false, false};
    hardware_blocks_ = 0;
    // Both engines stay with the processor when 2D hardware drawing is not wanted, when there is
    // no 3D device, or when a capture happened recently.
    if (!gpu_2d_wanted_ || !gpu_3d_ || capture_recent()) return;
    std::uint64_t blocks_a = 0, blocks_b = 0, blocks_lcd = 0;
    const VideoMemory& vram = video_memory_;
    // All seven windows, 32, 16, 5, 8, 8, 5 and 64 pages, must be single-banked, or no engine is
    // given to the hardware.
    const bool single = single_banked(vram.window(VideoMemory::kBackgroundsA), 32, blocks_a) &&
                        single_banked(vram.window(VideoMemory::kSpritesA), 16, blocks_a) &&
                        single_banked(vram.extended_palettes(0), 5, blocks_a) &&
                        single_banked(vram.window(VideoMemory::kBackgroundsB), 8, blocks_b) &&
                        single_banked(vram.window(VideoMemory::kSpritesB), 8, blocks_b) &&
                        single_banked(vram.extended_palettes(1), 5, blocks_b) &&
                        single_banked(vram.window(VideoMemory::kLcd), 64, blocks_lcd);
    if (!single) return;
    engine_gpu_[1] = true;
    // Engine A's wide sides and HUD plan are drawn by the processor only.
    engine_gpu_[0] = !(dispcapcnt_ & capture_enable) && !engine_a_.wide();
    // Engine A's display mode 2 reads the LCD-controller window.
    if (engine_gpu_[0]) hardware_blocks_ |= blocks_a | blocks_lcd;
    // hardware_blocks_ names the blocks whose changes during the frame record_vram_changes
    // reports.
    hardware_blocks_ |= blocks_b;
}

void Display::refresh_mirror() {
    mirror_.changes.clear();
    const std::uint8_t* storage = video_memory_.storage();
    // The first call copies all of storage and takes every counter as its baseline. Later calls
    // recopy only the blocks whose change counter moved since the last refresh.
    if (mirror_.start.empty()) {
        mirror_.start.assign(storage, storage + VideoMemory::storage_size);
        mirror_now_ = mirror_.start;
        for (unsigned block = 0; block < VideoMemory::block_count; ++block)
            frame_counters_[block] = video_memory_.change_counter(block);
    }
    for (unsigned block = 0; block < VideoMemory::block_count; ++block) {
        const std::uint32_t counter = video_memory_.change_counter(block);
        if (counter != frame_counters_[block]) {
            const std::size_t at = std::size_t{block} * VideoMemory::block_size;
            std::memcpy(mirror_.start.data() + at, storage + at, VideoMemory::block_size);
            std::memcpy(mirror_now_.data() + at, storage + at, VideoMemory::block_size);
            frame_counters_[block] = counter;
        }
        // Resetting the line counters makes record_vram_changes compare against this refresh.
        line_counters_[block] = counter;
    }
    VramMirror::Pages& pages = mirror_.pages;
    const VideoMemory& vram = video_memory_;
    // The page lists are rebuilt at every refresh because the bank mapping can change between
    // frames.
    list_pages(vram.window(VideoMemory::kBackgroundsA), pages.backgrounds_a);
    list_pages(vram.window(VideoMemory::kBackgroundsB), pages.backgrounds_b);
    list_pages(vram.window(VideoMemory::kSpritesA), pages.sprites_a);
    list_pages(vram.window(VideoMemory::kSpritesB), pages.sprites_b);
    list_pages(vram.window(VideoMemory::kLcd), pages.lcd);
    for (unsigned engine = 0; engine < 2; ++engine) {
        const VideoWindow slots = vram.extended_palettes(engine);
        for (unsigned slot = 0; slot < 5; ++slot) {
            const VideoPage& page = slots.page(slot);
            pages.extended[engine][slot] = page.count == 0
                                               ? VramMirror::unmapped
                                               : static_cast<std::int16_t>(page.offsets[0] / kUnit);
        }
    }
}

void Display::record_vram_changes(unsigned line) {
    const std::uint8_t* storage = video_memory_.storage();
    for (unsigned block = 0; block < VideoMemory::block_count; ++block) {
        const std::uint32_t counter = video_memory_.change_counter(block);
        // Blocks not drawn by the hardware are skipped without updating their line counter.
        if (counter == line_counters_[block] || !(hardware_blocks_ >> block & 1)) continue;
        line_counters_[block] = counter;
        bool beyond = false;
        const std::size_t first = std::size_t{block} * VideoMemory::block_size;
        for (std::size_t at = first; at < first + VideoMemory::block_size;
             at += VramMirror::piece_size) {
            if (std::memcmp(mirror_now_.data() + at, storage + at, VramMirror::piece_size) == 0)
                continue;
            std::memcpy(mirror_now_.data() + at, storage + at, VramMirror::piece_size);
            // Past max_changes, changed pieces still update mirror_now_ but are not recorded, and
            // the block counts once in blocks_beyond_.
            if (mirror_.changes.size() >= VramMirror::max_changes) {
                beyond = true;
                continue;
            }
            VramMirror::Change& change = mirror_.changes.emplace_back();
            change.piece = static_cast<std::uint32_t>(at / VramMirror::piece_size);
            change.line = line;
            std::memcpy(change.data.data(), storage + at, VramMirror::piece_size);
        }
        blocks_beyond_ += beyond;
    }
}

void Display::snapshot_line(unsigned engine, unsigned line) {
    Graphics2dPackage& package = packages_[engine];
    const std::size_t half = engine == 0 ? 0 : 1024;
    auto copy_index = [half](std::vector<std::array<std::uint8_t, 1024>>& copies,
                             std::span<const std::uint8_t, 2048> memory) {
        const std::uint8_t* bytes = memory.data() + half;
        if (copies.empty() || std::memcmp(copies.back().data(), bytes, 1024) != 0)
            std::memcpy(copies.emplace_back().data(), bytes, 1024);
        return static_cast<std::uint32_t>(copies.size() - 1);
    };
    const std::uint32_t palette = copy_index(package.palettes, palette_ram_);
    const std::uint32_t oam = copy_index(package.oams, oam_);
    LineRecord* next = line + 1 < height ? &package.lines[line + 1] : nullptr;
    // With check_2d_ the processor draws the line as well, so the snapshot must not advance the
    // reference points.
    this->engine(engine).snapshot_line(package.lines[line], next, palette, oam, !check_2d_);
}

void Display::finish_packages() {
    if (engine_gpu_[0] || engine_gpu_[1]) {
        // The sort is stable, so each piece's changes stay in line order.
        std::stable_sort(mirror_.changes.begin(), mirror_.changes.end(),
                         [](const VramMirror::Change& a, const VramMirror::Change& b) {
                             return a.piece < b.piece;
                         });
        if (blocks_beyond_ > 0) {
            not_done_
                ["video memory changed while the lines were drawn, beyond what the "
                 "graphics hardware is given (blocks)"] += blocks_beyond_;
        }
    }
    blocks_beyond_ = 0;
    for (unsigned engine = 0; engine < 2; ++engine) {
        packages_[engine].used = engine_gpu_[engine];
        // The package just filled becomes the shown one. The old shown package is reused, with its
        // copies cleared and its line records overwritten as lines are snapshotted.
        std::swap(packages_[engine], shown_packages_[engine]);
        packages_[engine].palettes.clear();
        packages_[engine].oams.clear();
    }
}

}  // namespace orvane::nds
