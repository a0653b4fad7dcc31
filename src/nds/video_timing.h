#pragma once

#include <cstdint>
#include <functional>

#include "nds/timeline.h"

namespace orvane::nds {

class Arm9Io;
class Interrupts;

// Scanlines, blanking and the VCount match. Horizontal-blank events are scheduled only when
// something needs them: the HBlank interrupt, the HBlank DMA or the display's line hook.
class VideoTiming final : public Timeline::Source {
public:
    static constexpr std::uint32_t dispstat_address = 0x04000004;
    static constexpr std::uint32_t vcount_address = 0x04000006;

    static constexpr std::uint64_t line_length = 2130;
    static constexpr std::uint64_t hblank_start = 1536;
    static constexpr unsigned lines_per_frame = 263;
    static constexpr unsigned visible_lines = 192;

    // DISPSTAT bits.
    static constexpr std::uint16_t in_vblank = 1u << 0;
    static constexpr std::uint16_t in_hblank = 1u << 1;
    static constexpr std::uint16_t vcount_matches = 1u << 2;
    static constexpr std::uint16_t vblank_irq = 1u << 3;
    static constexpr std::uint16_t hblank_irq = 1u << 4;
    static constexpr std::uint16_t vcount_irq = 1u << 5;
    static constexpr std::uint16_t writable_dispstat = 0xFFB8;

    std::function<void()> on_vblank;
    std::function<void()> on_hblank_dma;
    std::function<void(unsigned line)> on_line_start;
    std::function<void(unsigned line)> on_line_hblank;

    VideoTiming(Timeline& timeline, Interrupts& interrupts);

    void attach(Arm9Io& io);

    std::uint64_t next_event() const override;
    void advance(std::uint64_t time) override;

    // Arms or disarms the HBlank DMA, which changes the schedule.
    void set_hblank_dma_armed(bool armed);
    bool hblank_dma_armed() const { return hblank_dma_armed_; }

    unsigned line() const { return line_; }
    std::uint64_t line_start() const { return line_start_; }
    std::uint64_t frames() const { return frames_; }
    // DISPSTAT as a read sees it at the timeline's current time.
    std::uint16_t dispstat() const;
    // Whether DISPSTAT as read now stays as it is until the next event: its horizontal-blank
    // bit, once set, holds to the line's end, and while clear it changes by itself only where
    // the blank's start is an event.
    bool dispstat_steady() const {
        return timeline_.now() >= line_start_ + hblank_start ||
               next_event() == line_start_ + hblank_start;
    }

private:
    // The 9-bit line of the VCount match: DISPSTAT bits 8-15 and bit 7 as its bit 8.
    unsigned vcount_setting() const { return (dispstat_ >> 8) | ((dispstat_ & 0x80u) << 1); }
    void bring_up_to_date();

    Timeline& timeline_;
    Interrupts& interrupts_;
    unsigned line_ = 0;
    std::uint64_t line_start_ = 0;
    bool in_hblank_ = false;
    bool hblank_dma_armed_ = false;
    std::uint16_t dispstat_ = 0;  // the stored bits only
    std::uint64_t frames_ = 0;
};

}  // namespace orvane::nds
