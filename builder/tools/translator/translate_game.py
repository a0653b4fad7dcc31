#!/usr/bin/env python3
"""Translates the game's ARM9 code in a code directory (written by the program's
--extract-code) to C++ files for the game library: one C++ function per guest function, and a
table of entries with their code ranges, overlay ids and stale flags.

    translate_game.py CODE_DIR OUT_DIR [--built-for TEXT] [--files N] [--simple]
"""

from __future__ import annotations

import argparse
import os
import sys

# The builder's folder sits next to the program and may be read-only: no bytecode caches there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from codedir import STATIC, CodeDirectoryError, read_code_directory  # noqa: E402
from codegen import Callee, FunctionTranslator, Options, hexa  # noqa: E402
from discovery import Function, discover  # noqa: E402

FILE_SIZE = 1_500_000  # bytes of C++ in one file, about

PRELUDE = """// Translated from the game's ARM9 code by translate_game.py; do not edit.
#include "runtime/translated.h"

namespace translated {
"""

SYNC_MACROS = """#define SYNC_IN() do { r0 = m->r[0]; r1 = m->r[1]; r2 = m->r[2]; r3 = m->r[3]; \\
    r4 = m->r[4]; r5 = m->r[5]; r6 = m->r[6]; r7 = m->r[7]; r8 = m->r[8]; r9 = m->r[9]; \\
    r10 = m->r[10]; r11 = m->r[11]; r12 = m->r[12]; r13 = m->r[13]; r14 = m->r[14]; \\
    n_ = m->n; z_ = m->z; c_ = m->c; v_ = m->v; } while (0)
"""


def function_name(function: Function, taken: set[str]) -> str:
    tag = "s" if function.overlay == STATIC else f"o{function.overlay}"
    name = f"f_{tag}_{function.entry & ~1:08x}_{'t' if function.thumb else 'a'}"
    base, count = name, 1
    while name in taken:
        count += 1
        name = f"{base}_{count}"
    taken.add(name)
    return name


def translate(code_dir: str, out_dir: str, built_for: str, files: int, options: Options,
              report=print) -> list[str]:
    """Writes the C++ files; answers their paths."""
    directory = read_code_directory(code_dir)
    functions = discover(directory)
    report(f"{len(functions)} functions, "
           f"{sum(len(f.body) for f in functions)} instructions")

    taken: set[str] = set()
    names = [function_name(f, taken) for f in functions]
    # Direct calls need exactly one translation for the (overlay, address) they go to.
    counts: dict[tuple[int, int], int] = {}
    for function in functions:
        key = (function.overlay, function.entry)
        counts[key] = counts.get(key, 0) + 1
    callees = {(f.overlay, f.entry): Callee(i, names[i]) for i, f in enumerate(functions)
               if counts[(f.overlay, f.entry)] == 1}

    translations = []
    step = max(1, len(functions) // 20)
    for index, function in enumerate(functions):
        translations.append(FunctionTranslator(function, index, names[index], callees,
                                               options).translate())
        if (index + 1) % step == 0 or index + 1 == len(functions):
            report(f"[{index + 1}/{len(functions)}] translated")

    os.makedirs(out_dir, exist_ok=True)
    paths = []
    # At least that many files, and none much larger than FILE_SIZE: a compiler's time and
    # memory grow faster than the size of what it compiles.
    total = sum(len(t.code) for t in translations)
    files = max(1, min(max(files, -(-total // FILE_SIZE)), len(translations) or 1))
    # Files of about the same amount of code, so that they compile in about the same time.
    groups: list[list[int]] = [[] for _ in range(files)]
    sizes = [0] * files
    for index in sorted(range(len(translations)), key=lambda i: -len(translations[i].code)):
        smallest = sizes.index(min(sizes))
        groups[smallest].append(index)
        sizes[smallest] += len(translations[index].code)
    # Every entry: the functions' own, then the continuations after their calls.
    entries = [(f.entry, i, names[i]) for i, f in enumerate(functions)]
    for index, translation in enumerate(translations):
        entries += [(address, index, name) for address, name in translation.continuations]
    declarations = "".join(f"void {name}(ProcessorModel* m);\n" for _, _, name in entries)
    for number, group in enumerate(groups):
        path = os.path.join(out_dir, f"functions_{number:03d}.cpp")
        # Each file declares only the functions it defines and those they call.
        named = set()
        for index in group:
            named |= translations[index].referenced
            named.add(translations[index].name)
            named.update(name for _, name in translations[index].continuations)
        with open(path, "w", encoding="utf-8") as out:
            out.write(PRELUDE)
            out.write(SYNC_MACROS)
            out.write("".join(f"void {name}(ProcessorModel* m);\n" for name in sorted(named)))
            for index in sorted(group):
                out.write("\n")
                out.write(translations[index].code)
            out.write("\n}  // namespace translated\n")
        paths.append(path)

    path = os.path.join(out_dir, "table.cpp")
    with open(path, "w", encoding="utf-8") as out:
        out.write(PRELUDE)
        out.write(declarations)
        out.write(f"\nu8 stale[{max(1, len(functions))}];\n")
        out.write(f"u8 verified[{max(1, len(functions))}];\n")
        out.write(f"extern const u32 entry_count = {len(entries)};\n")
        out.write(f"extern const u32 function_count = {len(functions)};\n")
        escaped = built_for.replace("\\", "\\\\").replace('"', '\\"')
        out.write(f'extern const char built_for[] = "{escaped}";\n')
        out.write(f'extern const char code_digest[] = "sha256:{directory.digest()}";\n\n')
        out.write("namespace {\n")
        # The runtime enters through these: the function is then known to match memory.
        for number, (_, index, name) in enumerate(entries):
            out.write(f"void e{number}(ProcessorModel* m) {{ entered(m, {index}); {name}(m); }}\n")
        for index, translation in enumerate(translations):
            ranges = ", ".join(f"{{{hexa(start)}, {length}u}}" for start, length in translation.ranges)
            out.write(f"const orvane::game::CodeRange ranges{index}[] = {{{ranges}}};\n")
        out.write("}  // namespace\n\n")
        out.write("extern const Target targets[] = {\n")
        for number in sorted(range(len(entries)), key=lambda n: (entries[n][0], n)):
            out.write(f"    {{{hexa(entries[number][0])}, {number}, {entries[number][1]}}},\n")
        out.write("    {},\n};\n")
        out.write("extern const TranslatedFunction entry_functions[] = {\n")
        out.write("".join(f"    {name},\n" for _, _, name in entries))
        out.write("    nullptr,\n};\n\n")
        # Entries of one function share its code ranges and its stale flag: accepting any of
        # them accepts the same bytes.
        out.write("extern const orvane::game::TranslatedEntry entries[] = {\n")
        for number, (address, index, _) in enumerate(entries):
            function, translation = functions[index], translations[index]
            out.write(f"    {{{hexa(address)}, 0, e{number}, {function.overlay}, 0, ranges{index}, "
                      f"{len(translation.ranges)}u, 0, &stale[{index}]}},\n")
        out.write("    {},\n};\n\n}  // namespace translated\n")
    paths.append(path)
    return paths


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Translate the game's ARM9 code to C++.")
    parser.add_argument("code_dir")
    parser.add_argument("out_dir")
    parser.add_argument("--built-for", default="", help="the program version the library is for")
    parser.add_argument("--files", type=int, default=8, help="how many C++ files to write")
    parser.add_argument("--simple", action="store_true",
                        help="keep registers in the processor model and resolve nothing")
    args = parser.parse_args(argv)
    options = Options(locals=not args.simple, fold=not args.simple)
    try:
        paths = translate(args.code_dir, args.out_dir, args.built_for, args.files, options,
                          report=lambda text: print(text, flush=True))
    except CodeDirectoryError as failure:
        print(f"error: {failure}", flush=True)
        return 1
    print(f"wrote {len(paths)} files to {args.out_dir}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
