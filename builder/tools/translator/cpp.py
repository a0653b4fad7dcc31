"""Pieces of the C++ that translations are written in: literals, the flags, layout."""

from __future__ import annotations

FLAGS = ("n", "z", "c", "v")
ALL_FLAGS = frozenset(FLAGS)
CONDITION_FLAGS = {0: "z", 1: "z", 2: "c", 3: "c", 4: "n", 5: "n", 6: "v", 7: "v", 8: "cz",
                   9: "cz", 10: "nv", 11: "nv", 12: "znv", 13: "znv"}
FLAGS_SLOT = 16  # the four flags, in the sets of registers that may differ from the model
CONDITIONS = {
    0x0: "z_", 0x1: "!z_", 0x2: "c_", 0x3: "!c_", 0x4: "n_", 0x5: "!n_", 0x6: "v_",
    0x7: "!v_", 0x8: "(c_ && !z_)", 0x9: "(!c_ || z_)", 0xA: "(n_ == v_)", 0xB: "(n_ != v_)",
    0xC: "(!z_ && n_ == v_)", 0xD: "(z_ || n_ != v_)",
}

def indented(lines) -> list[str]:
    """Lines indented by their braces; labels stand out by half a step."""
    result, depth = [], 0
    for line in lines:
        closes_first = line.startswith("}")
        level = depth - 1 if closes_first else depth
        if line.startswith(("L_", "dispatch_:", "exit_:", "jump_:")) or line.startswith("case "):
            result.append("  " * (2 * level - 1) + line if level > 0 else line)
        else:
            result.append("    " * level + line)
        depth += line.count("{") - line.count("}")
    return result


def hexa(value: int) -> str:
    return f"0x{value & 0xFFFFFFFF:08X}u"
