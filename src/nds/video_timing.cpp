/*
 * Steps the display's scanline counter along the shared timeline, raising the HBlank, VBlank and
 * VCount-match interrupts and calling the display and DMA hooks as each line's blank and end go
 * by. The timeline asks next_event for the next time that matters and calls advance up to it.
 * Register reads and writes first catch the timeline up, so DISPSTAT and VCOUNT answer for the
 * current time. Anything that changes which events are needed (the DISPSTAT interrupt bits, the
 * VCount setting, the DMA arming) is followed by schedule_changed, so that the timeline asks
 * again.
 */
#include "nds/video_timing.h"

#include "nds/arm9_io.h"
#include "nds/interrupts.h"

namespace orvane::nds {

VideoTiming::VideoTiming(Timeline& timeline, Interrupts& interrupts)
    : timeline_(timeline), interrupts_(interrupts) {
    // From construction on, the timeline drives this unit through next_event and advance.
    timeline_.add_source(*this);
}

void VideoTiming::attach(Arm9Io& io) {
    io.add_register(
        dispstat_address, 2,
        [this] {
            bring_up_to_date();
            return std::uint32_t{dispstat()};
        },
        [this](std::uint32_t value, std::uint32_t mask) {
            bring_up_to_date();
            // The mask is narrowed to writable_dispstat (bits 3-5 and 7-15), so the status bits
            // 0-2 and bit 6 keep their stored value whatever is written.
            dispstat_ = static_cast<std::uint16_t>(
                merge_masked(dispstat_, value, mask & writable_dispstat));
            // The interrupt enables and the VCount setting decide which events next_event asks
            // for, so the timeline must ask again.
            timeline_.schedule_changed();
        });
    io.add_register(
        vcount_address, 2,
        [this] {
            bring_up_to_date();
            return std::uint32_t{line_};
        },
        nullptr);
}

void VideoTiming::bring_up_to_date() {
    timeline_.catch_up();
    // Already current when the console caught up; keeps the unit exact on its own as well.
    advance(timeline_.now());
}

std::uint16_t VideoTiming::dispstat() const {
    std::uint16_t value = dispstat_;
    if (line_ >= visible_lines && line_ < lines_per_frame - 1) value |= in_vblank;
    // Taken from the time rather than in_hblank_, because in_hblank_ changes only when advance
    // runs, and the blank's start may not be a scheduled event.
    if (timeline_.now() >= line_start_ + hblank_start) value |= in_hblank;
    if (line_ == vcount_setting()) value |= vcount_matches;
    return value;
}

void VideoTiming::set_hblank_dma_armed(bool armed) {
    if (armed == hblank_dma_armed_) return;
    // Catches up under the old arming, so blanks already passed are handled as they were armed.
    timeline_.catch_up();
    hblank_dma_armed_ = armed;
    timeline_.schedule_changed();
}

void VideoTiming::advance(std::uint64_t time) {
    // One call may cover several lines or frames; each pass handles at most this line's blank
    // start and its end.
    for (;;) {
        // in_hblank_ makes the blank fire once per line, even when advance is called again inside
        // it.
        if (!in_hblank_ && time >= line_start_ + hblank_start) {
            in_hblank_ = true;
            if (dispstat_ & hblank_irq) interrupts_.raise(irq::hblank);
            if (line_ < visible_lines) {
                if (on_line_hblank) on_line_hblank(line_);
                if (hblank_dma_armed_ && on_hblank_dma) on_hblank_dma();
            }
        }
        if (time < line_start_ + line_length) return;

        line_start_ += line_length;
        in_hblank_ = false;
        line_ = (line_ + 1) % lines_per_frame;
        if (on_line_start) on_line_start(line_);
        if (line_ == vcount_setting() && (dispstat_ & vcount_irq)) interrupts_.raise(irq::vcount);
        if (line_ == visible_lines) {
            ++frames_;
            if (dispstat_ & vblank_irq) interrupts_.raise(irq::vblank);
            if (on_vblank) on_vblank();
        }
    }
}

std::uint64_t VideoTiming::next_event() const {
    const bool hblank_needed = (dispstat_ & hblank_irq) ||
                               ((hblank_dma_armed_ || on_line_hblank) && line_ < visible_lines);
    // An event at the blank's start is given only when something needs it; otherwise the line's
    // end comes next. Example: with line_start_ at 0 and the HBlank interrupt enabled, the events
    // are 1536, then 2130.
    if (!in_hblank_ && hblank_needed) return line_start_ + hblank_start;
    return line_start_ + line_length;
}

}  // namespace orvane::nds
