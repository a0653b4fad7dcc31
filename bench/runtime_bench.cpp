// The translated-code runtime's hot paths: finding the translation for an address, a guest
// call and return between the host and translated code, and between translated functions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/runtime.h"
#include "support/idle_system.h"

namespace {

using namespace orvane;
using game::ProcessorModel;

constexpr std::uint32_t kMain = 0x02000000;
constexpr std::uint32_t kOverlay = 0x02200000;
constexpr std::uint32_t kHostReturn = 0xFFFF0000;

class FlatBus : public runtime::Bus {
public:
    std::uint32_t read8(std::uint32_t a) override { return in(a) ? main_[a - kMain] : 0; }
    std::uint32_t read16(std::uint32_t a) override { return read32(a & ~3u) >> (8 * (a & 2)); }
    std::uint32_t read32(std::uint32_t a) override {
        std::uint32_t v = 0;
        if (in(a)) std::memcpy(&v, &main_[(a & ~3u) - kMain], 4);
        return v;
    }
    void write8(std::uint32_t a, std::uint32_t v) override {
        if (in(a)) main_[a - kMain] = std::uint8_t(v);
    }
    void write16(std::uint32_t a, std::uint32_t v) override {
        write8(a & ~1u, v);
        write8((a & ~1u) + 1, v >> 8);
    }
    void write32(std::uint32_t a, std::uint32_t v) override {
        if (in(a)) std::memcpy(&main_[(a & ~3u) - kMain], &v, 4);
    }
    bool is_memory(std::uint32_t a) override { return in(a); }
    std::uint8_t* at(std::uint32_t a) { return &main_[a - kMain]; }

private:
    static bool in(std::uint32_t a) { return a - kMain < 0x400000; }
    std::vector<std::uint8_t> main_ = std::vector<std::uint8_t>(0x400000);
};

const game::HostInterface& host = runtime::Runtime::host_interface();

// BX LR.
void leaf(ProcessorModel* m) {
    m->pending_cycles += 1;
    m->next = m->r[14];
}

// Calls the leaf r0 times the way translated code makes a guest call, then returns.
void caller(ProcessorModel* m) {
    for (std::uint32_t i = m->r[0]; i != 0; --i) {
        constexpr std::uint32_t kReturn = kMain + 8;
        m->r[14] = kReturn;
        if (m->depth < game::ORVANE_CALL_RECORDS) m->calls[m->depth] = {kReturn, m->r[13]};
        ++m->depth;
        host.enter(m, kMain + 0x100);
        --m->depth;
        if ((m->let_go != 0 || m->next != kReturn) && host.returned(m)) return;
        m->pending_cycles += 2;
    }
    m->next = m->r[14];
}

// A game-sized table: static functions every 64 bytes over 1 MiB of main memory with their bytes
// registered, and overlay functions at one address range in two overlays.
struct Game {
    static constexpr std::uint32_t kStaticFunctions = 16384;
    static constexpr std::uint32_t kOverlayFunctions = 1024;

    Game() {
        for (std::uint32_t i = 0; i < 0x100000; ++i) *bus.at(kMain + i) = std::uint8_t(i * 13);
        std::memcpy(image.data(), bus.at(kMain), image.size());
        std::memcpy(overlay.data(), bus.at(kOverlay), overlay.size());
        ranges.reserve(kStaticFunctions + 2 * kOverlayFunctions);
        for (std::uint32_t i = 0; i < kStaticFunctions; ++i) add(kMain + i * 64, -1);
        for (std::int32_t id : {7, 8})
            for (std::uint32_t i = 0; i < kOverlayFunctions; ++i) add(kOverlay + i * 64, id);
        entries[0].function = caller;
        entries[4].function = leaf;
        entries.push_back(game::TranslatedEntry{});

        runtime = std::make_unique<runtime::Runtime>(bus, system, entries.data());
        runtime->add_static_region(kMain, image.data(), image.size());
        runtime->add_overlay(7, kOverlay, overlay.data(), overlay.size());
        runtime->add_overlay(8, kOverlay, overlay.data(), overlay.size());
        runtime->model().r[13] = kMain + 0x3FF000;
    }
    void add(std::uint32_t address, std::int32_t overlay_id) {
        ranges.push_back({address, 48});
        entries.push_back(
            {address, 0, leaf, overlay_id, 0, &ranges.back(), 1, 0, &stale[entries.size() % 64]});
    }

    FlatBus bus;
    testing::IdleSystem system;
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x100000);
    std::vector<std::uint8_t> overlay = std::vector<std::uint8_t>(kOverlayFunctions * 64);
    std::vector<game::CodeRange> ranges;
    std::vector<game::TranslatedEntry> entries;
    std::uint8_t stale[64] = {};
    std::unique_ptr<runtime::Runtime> runtime;
};

Game& game_instance() {
    static Game game;
    return game;
}

// Arg 0: static functions in the registered program; 1: overlay functions (the first overlay's
// entry accepted); 2: addresses where no function begins.
void BM_FindTranslated(benchmark::State& state) {
    Game& game = game_instance();
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        std::uint32_t n = (i * 2654435761u) >> 20;
        if (state.range(0) == 0) addresses.push_back(kMain + (n % Game::kStaticFunctions) * 64);
        if (state.range(0) == 1) addresses.push_back(kOverlay + (n % Game::kOverlayFunctions) * 64);
        if (state.range(0) == 2) addresses.push_back(kMain + (n % Game::kStaticFunctions) * 64 + 4);
    }
    for (std::uint32_t address : addresses) game.runtime->find_translated(address);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(game.runtime->find_translated(addresses[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_FindTranslated)->Arg(0)->Arg(1)->Arg(2);

// A store as the bus reports it: outside translated code, and into translated code.
void BM_NoteWrite(benchmark::State& state) {
    Game& game = game_instance();
    std::uint32_t address = state.range(0) ? kMain + 0x1000 : kMain + 0x300000;
    for (auto _ : state) {
        game.runtime->note_write(address);
        address ^= 4;
    }
}
BENCHMARK(BM_NoteWrite)->Arg(0)->Arg(1);

// The console's call of a translated function that returns at once.
void BM_GuestCallFromHost(benchmark::State& state) {
    Game& game = game_instance();
    for (auto _ : state) game.runtime->call(kMain + 0x100, kHostReturn);
}
BENCHMARK(BM_GuestCallFromHost);

// Guest calls from translated code into another translated function through the runtime.
void BM_GuestCallBetweenTranslations(benchmark::State& state) {
    Game& game = game_instance();
    constexpr std::uint32_t kCalls = 1000;
    for (auto _ : state) {
        game.runtime->model().r[0] = kCalls;
        game.runtime->call(kMain, kHostReturn);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCalls);
}
BENCHMARK(BM_GuestCallBetweenTranslations);

}  // namespace
