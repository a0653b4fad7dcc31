"""Files the builder shares with the program: shipped in the builder's own "src" folder, or read
from the source tree's "src" when the builder runs from there."""

from __future__ import annotations

import os

BUILDER = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_CANDIDATES = (os.path.join(BUILDER, "src"), os.path.join(os.path.dirname(BUILDER), "src"))


def shared_source_dir(*relative_paths: str) -> str | None:
    """The first folder that holds every one of the files, or None."""
    for candidate in _CANDIDATES:
        if all(os.path.isfile(os.path.join(candidate, path)) for path in relative_paths):
            return candidate
    return None
