/* The binary contract between the program and the game library.
 *
 * The builder generates translated code against exactly these layouts and its glue code
 * includes this header, so it stays valid C as well as C++. Every offset and size is fixed:
 * a library built against another layout is refused when it is loaded. All multi-byte values
 * are little-endian and pointers are 64-bit. Code addresses carry the Thumb state in bit 0. */
#ifndef ORVANE_GAME_CONTRACT_H
#define ORVANE_GAME_CONTRACT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define ORVANE_CONTRACT_ASSERT(condition, what) static_assert(condition, what)
namespace orvane::game {
extern "C" {
#else
#define ORVANE_CONTRACT_ASSERT(condition, what) _Static_assert(condition, what)
#endif

enum {
    ORVANE_INTERFACE_VERSION = 4,
    ORVANE_PROCESSOR_MODEL_SIZE = 0x80F0,
    /* The interface before the spin callback: the same processor model, a host interface
     * that ends at interrupt_poll. Libraries built to it still load and never call `spin`. */
    ORVANE_INTERFACE_VERSION_3 = 3,
    /* The interface before the page tables: the same layout up to 0x80E0, and nothing after.
     * Libraries built to it still load; they go through the callbacks for every access. */
    ORVANE_INTERFACE_VERSION_2 = 2,
    ORVANE_PROCESSOR_MODEL_SIZE_2 = 0x80E0,
    ORVANE_CALL_DEPTH_OFFSET = 0x80D0,
    ORVANE_TRANSLATED_ENTRY_SIZE = 48,
    ORVANE_HOST_INTERFACE_SIZE = 128,
    ORVANE_HOST_INTERFACE_SIZE_3 = 120, /* of versions 2 and 3 */
    /* Depths at or beyond this push no record, but the depth still counts them. */
    ORVANE_CALL_RECORDS = 4096,
    /* The overlay id of the static program and of code outside every overlay. */
    ORVANE_STATIC_PROGRAM = -1,
    /* The page tables of the processor model: 4 KiB pages from address 0 up to 0x10000000,
     * where every memory of the ARM9 that can be plain lies. */
    ORVANE_PAGE_SHIFT = 12,
    ORVANE_PAGE_SIZE = 1 << ORVANE_PAGE_SHIFT,
    ORVANE_FAST_PAGES = 0x10000
};

/* Mode slots of the banked registers; any other mode value uses the User/System slot. */
enum {
    ORVANE_SLOT_USER = 0,
    ORVANE_SLOT_FIQ = 1,
    ORVANE_SLOT_IRQ = 2,
    ORVANE_SLOT_SUPERVISOR = 3,
    ORVANE_SLOT_ABORT = 4,
    ORVANE_SLOT_UNDEFINED = 5,
    ORVANE_MODE_SLOTS = 6
};

/* One guest call the runtime can unwind to: where it returns and the stack it had. */
typedef struct CallRecord {
    uint32_t return_address;
    uint32_t r13;
} CallRecord;

/* The ARM9 processor as translated code sees it; the runtime owns it. */
typedef struct ProcessorModel {
    uint32_t r[16];        /* r0-r15 of the current mode */
    uint8_t n, z, c, v, q; /* flags, each 0 or 1 */
    uint8_t flags_padding[3];
    uint32_t mode;                          /* bits 0-4 mode, bit 6 FIQ off, bit 7 IRQ off */
    uint32_t spsr;                          /* SPSR of the current mode */
    uint32_t banked_r13[ORVANE_MODE_SLOTS]; /* of the modes that are not current */
    uint32_t banked_r14[ORVANE_MODE_SLOTS];
    uint32_t banked_spsr[ORVANE_MODE_SLOTS];
    uint32_t r8_r12_other[5]; /* non-FIQ r8-r12 while FIQ mode is current */
    uint32_t r8_r12_fiq[5];   /* FIQ r8-r12 while another mode is current */
    uint32_t next;            /* where execution continues after a return */
    uint32_t reset_marker;    /* 9 after every reset */
    void* runtime;
    CallRecord calls[ORVANE_CALL_RECORDS];
    uint32_t depth;            /* records pushed, also beyond the stored ones */
    uint32_t let_go;           /* native frames still to unwind */
    uint8_t interrupt_pending; /* IME on and IE & IF != 0 */
    uint8_t stopping;          /* 1 once the run stops: every loop of translated code returns */
    uint8_t pending_padding[2];
    uint32_t pending_cycles; /* counted by translated code, not handed in */
    /* From interface version 3 on. Per page below 0x10000000 the host memory that the whole
     * page reads (or is written) as, without side effects; null where an access must take
     * the callback. The write table is null wherever a store could make translated code
     * stale, so that every such store brings its write notice. Kept current by the runtime
     * whenever the map changes; translated code only reads them. */
    uint8_t* const* read_pages;
    uint8_t* const* write_pages;
} ProcessorModel;

typedef void (*TranslatedFunction)(ProcessorModel* model);

/* The guest bytes a translated function was made from. */
typedef struct CodeRange {
    uint32_t start;
    uint32_t length;
} CodeRange;

typedef struct TranslatedEntry {
    uint32_t address; /* code address where the function begins */
    uint32_t address_padding;
    TranslatedFunction function; /* null ends the table */
    int32_t overlay;             /* ORVANE_STATIC_PROGRAM for the static program */
    uint32_t overlay_padding;
    const CodeRange* ranges;
    uint32_t range_count;
    uint32_t ranges_padding;
    uint8_t* stale; /* may be null; 1 once a range was written */
} TranslatedEntry;

typedef struct LibraryDescriptor {
    uint32_t interface_version;     /* ORVANE_INTERFACE_VERSION */
    uint32_t processor_model_size;  /* ORVANE_PROCESSOR_MODEL_SIZE */
    uint32_t call_depth_offset;     /* ORVANE_CALL_DEPTH_OFFSET */
    uint32_t translated_entry_size; /* ORVANE_TRANSLATED_ENTRY_SIZE */
    const char* built_for;          /* program version, NUL-terminated; may be null */
    const TranslatedEntry* entries;
} LibraryDescriptor;

/* The program's callbacks. A bool answer of true tells the calling translated function to
 * return at once: the runtime is unwinding or stopping. */
typedef struct HostInterface {
    uint32_t version; /* ORVANE_INTERFACE_VERSION */
    uint32_t size;    /* ORVANE_HOST_INTERFACE_SIZE */
    uint32_t (*read8)(ProcessorModel* model, uint32_t address);
    uint32_t (*read16)(ProcessorModel* model, uint32_t address);
    uint32_t (*read32)(ProcessorModel* model, uint32_t address);
    void (*write8)(ProcessorModel* model, uint32_t address, uint32_t value);
    void (*write16)(ProcessorModel* model, uint32_t address, uint32_t value);
    void (*write32)(ProcessorModel* model, uint32_t address, uint32_t value);
    bool (*returned)(ProcessorModel* model);
    void (*enter)(ProcessorModel* model, uint32_t code_address);
    void (*jump)(ProcessorModel* model, uint32_t code_address);
    bool (*swi)(ProcessorModel* model, uint32_t number, uint32_t return_address);
    void (*coprocessor_write)(ProcessorModel* model, uint32_t coprocessor, uint32_t opcode1,
                              uint32_t crn, uint32_t crm, uint32_t opcode2, uint32_t value);
    uint32_t (*coprocessor_read)(ProcessorModel* model, uint32_t coprocessor, uint32_t opcode1,
                                 uint32_t crn, uint32_t crm, uint32_t opcode2);
    void (*report)(ProcessorModel* model, uint32_t address, const char* text);
    bool (*interrupt_poll)(ProcessorModel* model, uint32_t code_address);
    /* From interface version 4 on. At the back edge of a loop that only loads and computes,
     * with every register and flag in the model and the cycles handed in: the loop at the
     * code address `head` has run `passes` passes since control last came into it. The
     * runtime may move the cycle count ahead by whole passes when the loop is seen to repeat
     * itself until the next event; registers and memory are left as they are. */
    bool (*spin)(ProcessorModel* model, uint32_t head, uint32_t passes);
} HostInterface;

/* The library's one export, named ORVANE_GAME_LIBRARY_EXPORT. It keeps the host interface
 * to call back and answers its descriptor. */
#define ORVANE_GAME_LIBRARY_EXPORT "orvane_game_library"
typedef const LibraryDescriptor* (*GameLibraryExport)(const HostInterface* host);

/* The second export, named ORVANE_CODE_DIGEST_EXPORT: the code the library was translated
 * from, "sha256:" and 64 hexadecimal digits. The program runs a library only on that code. */
#define ORVANE_CODE_DIGEST_EXPORT "orvane_game_code_digest"
typedef const char* (*CodeDigestExport)(void);

ORVANE_CONTRACT_ASSERT(sizeof(CallRecord) == 8, "CallRecord size");
ORVANE_CONTRACT_ASSERT(offsetof(CallRecord, return_address) == 0, "CallRecord layout");
ORVANE_CONTRACT_ASSERT(offsetof(CallRecord, r13) == 4, "CallRecord layout");

ORVANE_CONTRACT_ASSERT(sizeof(ProcessorModel) == ORVANE_PROCESSOR_MODEL_SIZE,
                       "ProcessorModel size");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, r) == 0x00, "ProcessorModel r0-r15");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, n) == 0x40, "ProcessorModel N");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, z) == 0x41, "ProcessorModel Z");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, c) == 0x42, "ProcessorModel C");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, v) == 0x43, "ProcessorModel V");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, q) == 0x44, "ProcessorModel Q");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, mode) == 0x48, "ProcessorModel mode");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, spsr) == 0x4C, "ProcessorModel SPSR");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, banked_r13) == 0x50, "ProcessorModel r13s");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, banked_r14) == 0x68, "ProcessorModel r14s");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, banked_spsr) == 0x80, "ProcessorModel SPSRs");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, r8_r12_other) == 0x98,
                       "ProcessorModel non-FIQ r8-r12");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, r8_r12_fiq) == 0xAC, "ProcessorModel FIQ r8-r12");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, next) == 0xC0, "ProcessorModel next");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, reset_marker) == 0xC4, "ProcessorModel marker");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, runtime) == 0xC8, "ProcessorModel runtime");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, calls) == 0xD0, "ProcessorModel call records");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, depth) == ORVANE_CALL_DEPTH_OFFSET,
                       "ProcessorModel call depth");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, let_go) == 0x80D4, "ProcessorModel let_go");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, interrupt_pending) == 0x80D8,
                       "ProcessorModel interrupt pending");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, stopping) == 0x80D9, "ProcessorModel stopping");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, pending_cycles) == 0x80DC,
                       "ProcessorModel pending cycles");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, read_pages) == ORVANE_PROCESSOR_MODEL_SIZE_2,
                       "ProcessorModel read pages");
ORVANE_CONTRACT_ASSERT(offsetof(ProcessorModel, write_pages) == 0x80E8,
                       "ProcessorModel write pages");

ORVANE_CONTRACT_ASSERT(sizeof(CodeRange) == 8, "CodeRange size");
ORVANE_CONTRACT_ASSERT(offsetof(CodeRange, start) == 0, "CodeRange start");
ORVANE_CONTRACT_ASSERT(offsetof(CodeRange, length) == 4, "CodeRange length");

ORVANE_CONTRACT_ASSERT(sizeof(TranslatedEntry) == ORVANE_TRANSLATED_ENTRY_SIZE,
                       "TranslatedEntry size");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, address) == 0, "TranslatedEntry address");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, function) == 8, "TranslatedEntry function");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, overlay) == 16, "TranslatedEntry overlay");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, ranges) == 24, "TranslatedEntry ranges");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, range_count) == 32, "TranslatedEntry count");
ORVANE_CONTRACT_ASSERT(offsetof(TranslatedEntry, stale) == 40, "TranslatedEntry stale flag");

ORVANE_CONTRACT_ASSERT(sizeof(LibraryDescriptor) == 32, "LibraryDescriptor size");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, interface_version) == 0,
                       "LibraryDescriptor version");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, processor_model_size) == 4,
                       "LibraryDescriptor model size");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, call_depth_offset) == 8,
                       "LibraryDescriptor depth offset");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, translated_entry_size) == 12,
                       "LibraryDescriptor entry size");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, built_for) == 16, "LibraryDescriptor text");
ORVANE_CONTRACT_ASSERT(offsetof(LibraryDescriptor, entries) == 24, "LibraryDescriptor table");

ORVANE_CONTRACT_ASSERT(sizeof(HostInterface) == ORVANE_HOST_INTERFACE_SIZE, "HostInterface size");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, version) == 0, "HostInterface version");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, size) == 4, "HostInterface size field");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, read8) == 8 + 0 * 8, "HostInterface read8");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, read16) == 8 + 1 * 8, "HostInterface read16");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, read32) == 8 + 2 * 8, "HostInterface read32");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, write8) == 8 + 3 * 8, "HostInterface write8");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, write16) == 8 + 4 * 8, "HostInterface write16");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, write32) == 8 + 5 * 8, "HostInterface write32");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, returned) == 8 + 6 * 8, "HostInterface returned");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, enter) == 8 + 7 * 8, "HostInterface enter");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, jump) == 8 + 8 * 8, "HostInterface jump");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, swi) == 8 + 9 * 8, "HostInterface swi");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, coprocessor_write) == 8 + 10 * 8,
                       "HostInterface coprocessor_write");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, coprocessor_read) == 8 + 11 * 8,
                       "HostInterface coprocessor_read");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, report) == 8 + 12 * 8, "HostInterface report");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, interrupt_poll) == 8 + 13 * 8,
                       "HostInterface interrupt_poll");
ORVANE_CONTRACT_ASSERT(offsetof(HostInterface, spin) == ORVANE_HOST_INTERFACE_SIZE_3,
                       "HostInterface spin");

#ifdef __cplusplus
}  // extern "C"
}  // namespace orvane::game
#endif

#endif /* ORVANE_GAME_CONTRACT_H */
