/*
 * Boots a Console from the stored program, table, ROM image and settings, and rebuilds it when a
 * run stops for a reset. Before each console is dropped, its frame count is added to
 * frames_before_. That way frames_shown() and the frame limit span every console. boot() must
 * succeed before run() or console() is used, because both dereference console_.
 */
#include "nds/headless_runner.h"

namespace orvane::nds {

HeadlessRunner::HeadlessRunner(const Program& program, const game::TranslatedEntry* table,
                               std::span<const std::uint8_t> rom_image, UserSettings settings)
    : program_(program), table_(table), rom_image_(rom_image), settings_(std::move(settings)) {}

Result<> HeadlessRunner::boot() {
    console_ = std::make_unique<Console>(program_, table_, rom_image_);
    console_->user_settings = settings_;
    return console_->boot();
}

std::uint64_t HeadlessRunner::frames_shown() const {
    return frames_before_ + (console_ ? console_->frames() : 0);
}

StopReason HeadlessRunner::run(std::uint64_t frames, std::uint64_t instructions) {
    while (true) {
        // The console gets only what remains of the total. With frames 100 and 60 already shown on
        // earlier consoles, the new console runs at most 40. A frame limit of 0 stays unlimited,
        // and std::min keeps the subtraction from wrapping.
        std::uint64_t limit = frames == 0 ? 0 : frames - std::min(frames, frames_before_);
        StopReason reason = console_->run(instructions, limit);
        // Any stop other than a reset ends the run. So does a reset that comes after the frame
        // target was already met.
        if (reason.kind != StopReason::kReset || (frames != 0 && frames_shown() >= frames))
            return reason;
        // The kept word must be read before reset() destroys this console, and boot() then builds
        // a fresh one to receive it.
        std::uint32_t word = word_kept_across_reset(*console_);
        frames_before_ += console_->frames();
        console_.reset();
        if (auto booted = boot(); !booted) {
            return StopReason{StopReason::kStopped, 0, booted.error()};
        }
        restore_word_kept_across_reset(*console_, word);
        ++resets_;
    }
}

}  // namespace orvane::nds
