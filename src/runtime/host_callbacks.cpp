/*
 * Gives translated game code its way into the runtime. Each static member of HostCallbacks
 * recovers the Runtime from the processor model it is passed. host_of_version packs those members
 * into a HostInterface stamped with a version and a size. The memory and coprocessor callbacks
 * first hand in the cycles counted so far. Reads that system_ does not call steady then disturb
 * the runtime, and writes are noted before the bus performs them. Three function-local statics
 * hold one interface for each version the runtime can answer with.
 */
#include "runtime/runtime.h"

// The game library's way into the runtime: the host interface's callbacks.
namespace orvane::runtime {

namespace {

// Requires model->runtime to hold a Runtime*; the static_cast checks nothing.
Runtime& runtime_of(game::ProcessorModel* model) {
    return *static_cast<Runtime*>(model->runtime);
}

}  // namespace

// The game library's callbacks: each finds its runtime through the processor model.
struct HostCallbacks {
    static std::uint32_t read8(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        // The value is taken before steady_read is asked, so a read that is not steady still
        // returns what the bus gave and only then marks the runtime disturbed.
        std::uint32_t value = runtime.bus_.read8(address);
        if (!runtime.system_.steady_read(address)) runtime.disturb();
        return value;
    }
    static std::uint32_t read16(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        std::uint32_t value = runtime.bus_.read16(address);
        if (!runtime.system_.steady_read(address)) runtime.disturb();
        return value;
    }
    static std::uint32_t read32(game::ProcessorModel* model, std::uint32_t address) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        std::uint32_t value = runtime.bus_.read32(address);
        if (!runtime.system_.steady_read(address)) runtime.disturb();
        return value;
    }
    static void write8(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        // The write is noted before the bus stores it, the same order the interpreter's own stores
        // keep.
        runtime.note_write(address);
        runtime.bus_.write8(address, value);
    }
    static void write16(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.note_write(address);
        runtime.bus_.write16(address, value);
    }
    static void write32(game::ProcessorModel* model, std::uint32_t address, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        runtime.note_write(address);
        runtime.bus_.write32(address, value);
    }
    // The control-flow callbacks forward straight to Runtime without handing in cycles first.
    static bool returned(game::ProcessorModel* model) { return runtime_of(model).returned(); }
    static void enter(game::ProcessorModel* model, std::uint32_t code_address) {
        runtime_of(model).enter(code_address);
    }
    static void jump(game::ProcessorModel* model, std::uint32_t code_address) {
        runtime_of(model).jump(code_address);
    }
    static bool swi(game::ProcessorModel* model, std::uint32_t number,
                    std::uint32_t return_address) {
        return runtime_of(model).swi(number, return_address);
    }
    static void coprocessor_write(game::ProcessorModel* model, std::uint32_t coprocessor,
                                  std::uint32_t opcode1, std::uint32_t crn, std::uint32_t crm,
                                  std::uint32_t opcode2, std::uint32_t value) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        // keep_pages_current runs after every coprocessor write, as it does after the
        // interpreter's coprocessor writes.
        runtime.system_.coprocessor_write(model, coprocessor, opcode1, crn, crm, opcode2, value);
        runtime.keep_pages_current();
    }
    static std::uint32_t coprocessor_read(game::ProcessorModel* model, std::uint32_t coprocessor,
                                          std::uint32_t opcode1, std::uint32_t crn,
                                          std::uint32_t crm, std::uint32_t opcode2) {
        Runtime& runtime = runtime_of(model);
        runtime.hand_in_cycles();
        return runtime.system_.coprocessor_read(model, coprocessor, opcode1, crn, crm, opcode2);
    }
    static void report(game::ProcessorModel* model, std::uint32_t address, const char* text) {
        // A null text is passed on as an empty string, so system_.report never receives null.
        runtime_of(model).system_.report(model, address, text ? text : "");
    }
    static bool interrupt_poll(game::ProcessorModel* model, std::uint32_t code_address) {
        return runtime_of(model).interrupt_poll(code_address);
    }
    static bool spin(game::ProcessorModel* model, std::uint32_t head, std::uint32_t passes) {
        return runtime_of(model).spin(head, passes);
    }
};

namespace {

// Positional aggregate initialization: the callbacks must stay in the order HostInterface declares
// its members, and only version and size differ between the interfaces made here.
constexpr game::HostInterface host_of_version(std::uint32_t version, std::uint32_t size) {
    return {
        version,
        size,
        &HostCallbacks::read8,
        &HostCallbacks::read16,
        &HostCallbacks::read32,
        &HostCallbacks::write8,
        &HostCallbacks::write16,
        &HostCallbacks::write32,
        &HostCallbacks::returned,
        &HostCallbacks::enter,
        &HostCallbacks::jump,
        &HostCallbacks::swi,
        &HostCallbacks::coprocessor_write,
        &HostCallbacks::coprocessor_read,
        &HostCallbacks::report,
        &HostCallbacks::interrupt_poll,
        &HostCallbacks::spin,
    };
}

}  // namespace

const game::HostInterface& Runtime::host_interface() {
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid for every caller.
    static const game::HostInterface host =
        host_of_version(game::ORVANE_INTERFACE_VERSION, game::ORVANE_HOST_INTERFACE_SIZE);
    return host;
}

// Older libraries check the size their glue knew; they never read past it.
const game::HostInterface& Runtime::host_interface_3() {
    static const game::HostInterface host =
        host_of_version(game::ORVANE_INTERFACE_VERSION_3, game::ORVANE_HOST_INTERFACE_SIZE_3);
    return host;
}

const game::HostInterface& Runtime::host_interface_2() {
    // Version 2 is answered with the version-3 size, so the library sees the same layout as
    // host_interface_3 under the older version number.
    static const game::HostInterface host =
        host_of_version(game::ORVANE_INTERFACE_VERSION_2, game::ORVANE_HOST_INTERFACE_SIZE_3);
    return host;
}

}  // namespace orvane::runtime
