"""Helpers for the builder's tests: small ARM and Thumb programs, code directories, and stand-ins
for the program and the compiler."""

from __future__ import annotations

import os
import struct
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.dirname(HERE)
TRANSLATOR = os.path.join(BUILDER, "tools", "translator")
BUILD_GAME = os.path.join(BUILDER, "tools", "gamebuilder", "build_game.py")
sys.path.insert(0, TRANSLATOR)

LOAD = 0x02000000


def words(*values: int) -> bytes:
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def halves(*values: int) -> bytes:
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


def write_code_directory(directory: str, arm9: bytes, entry: int = LOAD,
                         overlays: list[tuple[int, int, bytes]] = (), bios: bytes | None = None,
                         extra_lines: str = "") -> None:
    """A code directory as --extract-code writes it; overlays are (id, load, bytes)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "arm9.bin"), "wb") as out:
        out.write(arm9)
    lines = ["# Orvane code manifest, version 1",
             f"arm9 load=0x{LOAD:08x} entry=0x{entry:08x} file=arm9.bin"]
    for overlay_id, load, data in overlays:
        name = f"overlay9_{overlay_id:04d}.bin"
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)
        lines.append(f"overlay9 id={overlay_id} load=0x{load:08x} size={len(data)} bss=0 "
                     f"init_start=0x{load:08x} init_end=0x{load:08x} file={name}")
    if bios is not None:
        with open(os.path.join(directory, "bios9.bin"), "wb") as out:
            out.write(bios)
        lines.append("bios9 load=0xffff0000 entry=0xffff0018 file=bios9.bin")
    with open(os.path.join(directory, "manifest.txt"), "w") as out:
        out.write("\n".join(lines) + "\n" + extra_lines)


def write_script(path: str, body: str) -> list[str]:
    """A Python script; answers the words that run it."""
    with open(path, "w") as out:
        out.write(textwrap.dedent(body))
    return [sys.executable, path]


# Stands in for the program: --version, and --extract-code that copies a prepared code
# directory, or fails with an error message when the "ROM" says so.
FAKE_PROGRAM = """
import os, shutil, sys
if sys.argv[1:] == ["--version"]:
    print("orvane 9.8.7")
    sys.exit(0)
if len(sys.argv) == 4 and sys.argv[1] == "--extract-code":
    rom, target = sys.argv[2], sys.argv[3]
    text = open(rom).read().strip()
    if text.startswith("fail:"):
        sys.stderr.write("error: " + text[5:] + "\\n")
        sys.exit(1)
    shutil.copytree(text, target)
    print("Wrote 3 file(s) to " + target)
    sys.exit(0)
sys.exit(2)
"""

# Stands in for the compiler: writes its output file; with `--hang` in the environment it
# starts a child that sleeps (the way a compiler driver runs its compiler) and waits.
FAKE_COMPILER = """
import os, subprocess, sys, time
arguments = sys.argv[1:]
if arguments == ["-dumpmachine"]:
    print(os.environ.get("FAKE_COMPILER_MACHINE", "x86_64-linux-gnu"))
    sys.exit(0)
if arguments == ["--version"]:
    print(os.environ.get("FAKE_COMPILER_VERSION", "g++ (Debian 12.2.0-14) 12.2.0"))
    sys.exit(0)
if os.environ.get("FAKE_COMPILER_HANG"):
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
    with open(os.environ["FAKE_COMPILER_HANG"], "a") as out:
        out.write(f"{os.getpid()} {child.pid}\\n")
    time.sleep(600)
if os.environ.get("FAKE_COMPILER_CALLS"):
    with open(os.environ["FAKE_COMPILER_CALLS"], "a") as out:
        out.write(" ".join(arguments) + "\\n")
if "-o" in arguments:
    with open(arguments[arguments.index("-o") + 1], "w") as out:
        out.write("built\\n")
sys.exit(int(os.environ.get("FAKE_COMPILER_STATUS", "0")))
"""

ARM_BX_LR = 0xE12FFF1E
THUMB_BX_LR = 0x4770
