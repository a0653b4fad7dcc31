"""The code directory that the program's --extract-code writes: the manifest, the ARM9 program,
its overlays and the BIOS image, and the regions of memory the game's code runs from."""

from __future__ import annotations

import hashlib
import os
import re
import struct
from dataclasses import dataclass, field

MAX_FILE_SIZE = 64 * 1024 * 1024
STATIC = -1  # the overlay id of the static program, its autoload blocks and the BIOS

STARTUP_SIGNATURE_LOW = 0x2106C0DE
STARTUP_SIGNATURE_HIGH = 0xDEC00621
STARTUP_SIGNATURE_OFFSET = 28


class CodeDirectoryError(Exception):
    """The code directory cannot be read; the message is one line of plain English."""


@dataclass
class Overlay:
    id: int
    load: int
    bss: int
    init_start: int
    init_end: int
    data: bytes


@dataclass
class Region:
    """Bytes of the game's code as they lie in memory when they run."""

    overlay: int  # STATIC or the overlay id
    address: int
    data: bytes
    name: str

    @property
    def end(self) -> int:
        return self.address + len(self.data)

    def contains(self, address: int, length: int = 1) -> bool:
        return self.address <= address and address + length <= self.end

    def u8(self, address: int) -> int:
        return self.data[address - self.address]

    def u16(self, address: int) -> int:
        offset = address - self.address
        return self.data[offset] | (self.data[offset + 1] << 8)

    def u32(self, address: int) -> int:
        return struct.unpack_from("<I", self.data, address - self.address)[0]


@dataclass
class CodeDirectory:
    arm9: bytes
    load: int
    entry: int
    overlays: list[Overlay] = field(default_factory=list)
    bios: bytes | None = None
    bios_load: int = 0xFFFF0000
    bios_entry: int = 0xFFFF0018

    def digest(self) -> str:
        """SHA-256 of the code a library is made from: the ARM9 program, then every overlay in
        manifest order as its id (u32, little-endian) and its bytes."""
        sha = hashlib.sha256(self.arm9)
        for overlay in self.overlays:
            sha.update(struct.pack("<I", overlay.id))
            sha.update(overlay.data)
        return sha.hexdigest()

    def regions(self) -> list[Region]:
        """The static part at its load address and each autoload block at its destination (the
        way the start-up code places them), every overlay with its id, and the BIOS image."""
        regions = [Region(STATIC, address, self.arm9[offset:offset + size], name)
                   for address, offset, size, name in code_regions(self.arm9, self.load)]
        for overlay in self.overlays:
            regions.append(Region(overlay.id, overlay.load, overlay.data, f"overlay {overlay.id}"))
        if self.bios:
            regions.append(Region(STATIC, self.bios_load, self.bios, "BIOS"))
        return regions


def parse_number(text: str) -> int | None:
    """An unsigned number in C notation: decimal, 0x hexadecimal or a leading 0 for octal."""
    if re.fullmatch(r"0[xX][0-9a-fA-F]+", text):
        value = int(text[2:], 16)
    elif re.fullmatch(r"0[0-7]*", text):
        value = int(text, 8)
    elif re.fullmatch(r"[1-9][0-9]*", text):
        value = int(text)
    else:
        return None
    return value if value <= 0xFFFFFFFF else None


def read_code_file(path: str) -> bytes:
    try:
        size = os.path.getsize(path)
    except OSError:
        raise CodeDirectoryError(f"cannot open {path}") from None
    if size > MAX_FILE_SIZE:
        raise CodeDirectoryError(f"{path} is too large to be program code")
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        raise CodeDirectoryError(f"cannot read {path}") from None


def read_code_directory(directory: str) -> CodeDirectory:
    manifest_path = os.path.join(directory, "manifest.txt")
    try:
        with open(manifest_path, "rb") as file:
            text = file.read()
    except OSError:
        raise CodeDirectoryError(f"cannot open {manifest_path}") from None

    result: CodeDirectory | None = None
    overlays: list[Overlay] = []
    bios: bytes | None = None
    bios_load, bios_entry = 0xFFFF0000, 0xFFFF0018
    for number, raw in enumerate(text.split(b"\n"), start=1):
        line = raw[:-1] if raw.endswith(b"\r") else raw
        tokens = line.decode("utf-8", errors="replace").split()
        if not tokens or tokens[0].startswith("#"):
            continue
        kind, fields = tokens[0], {}
        for token in tokens[1:]:
            if token.find("=") < 1:
                raise CodeDirectoryError(
                    f"manifest line {number}: expected key=value, found '{token}'")
            key, value = token.split("=", 1)
            fields[key] = value

        def numeric(key: str) -> int:
            value = parse_number(fields.get(key, ""))
            if value is None:
                raise CodeDirectoryError(
                    f"manifest line {number}: '{kind}' needs a numeric field '{key}'")
            return value

        def named_file() -> str:
            name = fields.get("file", "")
            if not name or any(c in name for c in "/\\:") or name in (".", ".."):
                raise CodeDirectoryError(f"manifest line {number}: '{kind}' needs a field 'file' "
                                         "naming a file in the same directory")
            return os.path.join(directory, name)

        if kind == "arm9":
            if result is not None:
                raise CodeDirectoryError(f"manifest line {number}: a second 'arm9'")
            load, entry = numeric("load"), numeric("entry")
            result = CodeDirectory(read_code_file(named_file()), load, entry)
        elif kind == "overlay9":
            values = [numeric(key) for key in ("id", "load", "size", "bss", "init_start", "init_end")]
            path = named_file()
            data = read_code_file(path)
            if len(data) != values[2]:
                raise CodeDirectoryError(
                    f"{path} is {len(data)} bytes, but the manifest says {values[2]}")
            overlays.append(Overlay(values[0], values[1], values[3], values[4], values[5], data))
        elif kind == "bios9":
            bios_load, bios_entry = numeric("load"), numeric("entry")
            bios = read_code_file(named_file())
    if result is None:
        raise CodeDirectoryError(f"{manifest_path} has no 'arm9' line")
    result.overlays = overlays
    result.bios, result.bios_load, result.bios_entry = bios, bios_load, bios_entry
    return result


def find_startup_parameters(arm9: bytes) -> tuple[int, list[int]] | None:
    """The SDK start-up parameter block: its offset and its seven words."""
    if len(arm9) <= 35:
        return None
    for offset in range(STARTUP_SIGNATURE_OFFSET, len(arm9) - 7, 4):
        first, second = struct.unpack_from("<II", arm9, offset)
        if {first, second} == {STARTUP_SIGNATURE_LOW, STARTUP_SIGNATURE_HIGH} and first != second:
            block = offset - STARTUP_SIGNATURE_OFFSET
            return block, list(struct.unpack_from("<7I", arm9, block))
    return None


def code_regions(arm9: bytes, load: int) -> list[tuple[int, int, int, str]]:
    """(guest address, offset in the program, size, name) of the static part and of each autoload
    block, checked the way the program checks them before it registers them."""
    size = len(arm9)
    whole = [(load, 0, size, "static program")]
    found = find_startup_parameters(arm9)
    if found is None:
        return whole
    list_start, list_end, autoload_start = found[1][0], found[1][1], found[1][2]
    static_size = (autoload_start - load) & 0xFFFFFFFF
    if (autoload_start == load or static_size > size or list_start < load or list_end < list_start
            or list_end - load > size):
        return whole
    regions = [(load, 0, static_size, "static program")]
    offset = static_size
    entry = list_start - load
    while entry + 12 <= list_end - load:
        destination, block_size = struct.unpack_from("<II", arm9, entry)
        if block_size > size - offset:
            break
        regions.append((destination, offset, block_size, f"autoload block at 0x{destination:08x}"))
        offset += block_size
        entry += 12
    return regions


def merge_spans(spans) -> list[tuple[int, int]]:
    """(start, end) spans joined where they touch or overlap, in address order."""
    merged: list[list[int]] = []
    for start, end in sorted(spans):
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], end)
        else:
            merged.append([start, end])
    return [(start, end) for start, end in merged]
