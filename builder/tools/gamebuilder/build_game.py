#!/usr/bin/env python3
"""Builds the game library from the user's ROM: has the program extract the game's code,
translates it to C++, compiles the C++ in parallel and links the library.

    build_game.py ROM --program PATH --out LIBRARY [--stop-on-stdin-eof] [--jobs N]
                  [--compiler NAME] [--optimize LEVEL]

Steps are announced as "== N/M. name", progress as "[k/n]", failures as "error: ..." and the
result as "The game: ...". Everything printed also goes to build.log beside the library. The
library is written under a temporary name and moved into place, so that it is either whole or
not there; the exit status is 0 only then.
"""

from __future__ import annotations

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUILDER = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TRANSLATOR = os.path.join(BUILDER, "tools", "translator", "translate_game.py")
GLUE = os.path.join(BUILDER, "src", "runtime", "game_library_glue.cpp")
SHARED_FILES = ("game/contract.h", "runtime/arm/alu.h", "runtime/arm/classes.def")
sys.path.insert(0, os.path.join(BUILDER, "tools", "translator"))
from shared_files import shared_source_dir  # noqa: E402
STEPS = 5


class BuildFailed(Exception):
    """The build cannot go on; the message is one line for "error: "."""


class Stopped(Exception):
    """Standard input was closed while the build was asked to stop on that."""


class Terminated(Exception):
    """The builder was asked to end by a signal."""


def end_on_signal(number, frame) -> None:
    raise Terminated()


class Log:
    """Prints every line and keeps it in the build log."""

    def __init__(self, path: str | None):
        self.file = None
        if path:
            try:
                self.file = open(path, "w", encoding="utf-8")
            except OSError as failure:
                self.line(f"warning: no build log at {path}: {failure.strerror}")

    def line(self, text: str) -> None:
        print(text, flush=True)
        if self.file:
            self.file.write(text + "\n")
            self.file.flush()

    def close(self) -> None:
        if self.file:
            self.file.close()


class Children:
    """The running child processes, each in a process group of its own so that a stop ends
    the compilers' own children too."""

    def __init__(self, stop: threading.Event):
        self.stop = stop
        self.running: set[subprocess.Popen] = set()
        self.lock = threading.Lock()

    def start(self, words: list[str], **options) -> subprocess.Popen:
        if self.stop.is_set():
            raise Stopped()
        if os.name == "nt":
            options["creationflags"] = subprocess.CREATE_NEW_PROCESS_GROUP
        else:
            options["start_new_session"] = True
        try:
            process = subprocess.Popen(words, stdin=subprocess.DEVNULL, **options)
        except OSError as failure:
            raise BuildFailed(f"{words[0]} could not be started: {failure.strerror}") from None
        with self.lock:
            self.running.add(process)
        return process

    def finished(self, process: subprocess.Popen) -> None:
        with self.lock:
            self.running.discard(process)

    def kill_all(self) -> None:
        with self.lock:
            processes = list(self.running)
        for process in processes:
            kill_tree(process)

    def run(self, words: list[str], log: Log, relay: bool = True) -> tuple[int, list[str]]:
        """Runs a child to its end, relaying its output line by line (but its "error: " lines,
        which the build reports as its own); answers its exit status and its lines."""
        process = self.start(words, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines: list[str] = []

        def read() -> None:
            for raw in process.stdout:
                text = raw.decode("utf-8", errors="replace").rstrip("\r\n")
                lines.append(text)
                if relay and not text.startswith("error: "):
                    log.line(text)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        while process.poll() is None:
            if self.stop.is_set():
                kill_tree(process)
                process.wait()
                self.finished(process)
                raise Stopped()
            time.sleep(0.05)
        reader.join()
        self.finished(process)
        return process.returncode, lines


def kill_tree(process: subprocess.Popen) -> None:
    if process.poll() is not None:
        return
    try:
        if os.name == "nt":
            subprocess.run(["taskkill", "/F", "/T", "/PID", str(process.pid)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            os.killpg(process.pid, signal.SIGKILL)
    except OSError:
        process.kill()


def watch_stdin(stop: threading.Event) -> None:
    """Sets `stop` when standard input reaches its end."""
    def read() -> None:
        try:
            descriptor = sys.stdin.fileno()
            while os.read(descriptor, 4096):
                pass
        except (OSError, ValueError):
            pass
        stop.set()
    threading.Thread(target=read, daemon=True).start()


def shared_include_dir() -> str:
    """The folder holding the files shared with the program: shipped inside the builder, or the
    source tree's."""
    for name in SHARED_FILES:
        if shared_source_dir(name) is None:
            raise BuildFailed(f"the builder's files are incomplete: {name} was not found")
    directory = shared_source_dir(*SHARED_FILES)
    if directory is None:
        raise BuildFailed("the builder's files are incomplete: its shared files are in two places")
    return directory


def compiler_words(name: str | None) -> list[str]:
    if name:
        words = shlex.split(name, posix=os.name != "nt")
        if not words:
            raise BuildFailed("the compiler's name is empty")
        return words
    # Clang first: translated functions are long runs of code with many labels, which it
    # compiles as fast at -O2 as GCC does at -O1, into code that runs about a third faster.
    for candidate in ("clang++", "c++", "g++"):
        found = shutil.which(candidate)
        if found:
            return [found]
    raise BuildFailed("no C++ compiler was found: install one, or name one with --compiler")


def is_clang(compiler: list[str]) -> bool:
    try:
        answer = subprocess.run(compiler + ["--version"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return "clang" in answer.stdout.lower()


def optimisation_level(asked: str | None, compiler: list[str]) -> str:
    """The level asked for, or the compiler's best for translated code within a build time
    like GCC's at -O1 (GCC takes twice as long at -O2)."""
    if asked is not None:
        return asked
    return "2" if is_clang(compiler) else "1"


def targets_windows(compiler: list[str]) -> bool:
    """Whether the compiler makes Windows programs: on Windows, or a MinGW cross compiler."""
    if os.name == "nt":
        return True
    try:
        answer = subprocess.run(compiler + ["-dumpmachine"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return any(word in answer.stdout.lower() for word in ("mingw", "windows"))


def program_version(children: Children, log: Log, program: str) -> str:
    status, lines = children.run([program, "--version"], log, relay=False)
    for line in lines:
        if line.startswith("orvane "):
            return line[len("orvane "):].strip()
    raise BuildFailed(f"{program} --version did not give the program's version "
                      f"(exit status {status})")


def compile_all(children: Children, log: Log, compiler: list[str], sources: list[str],
                objects_dir: str, flags: list[str], jobs: int) -> list[str]:
    """Compiles the sources, `jobs` at a time; answers the object files."""
    queue = list(enumerate(sources))
    running: dict[subprocess.Popen, tuple[str, str, str]] = {}
    objects: list[str] = []
    suffix = ".obj" if os.name == "nt" else ".o"
    try:
        while queue or running:
            while queue and len(running) < jobs:
                number, source = queue.pop(0)
                name = f"{number:03d}_{os.path.splitext(os.path.basename(source))[0]}"
                target = os.path.join(objects_dir, name + suffix)
                messages = os.path.join(objects_dir, name + ".txt")
                with open(messages, "wb") as output:
                    process = children.start(compiler + flags + ["-c", source, "-o", target],
                                             stdout=output, stderr=subprocess.STDOUT)
                running[process] = (source, target, messages)
            if children.stop.is_set():
                raise Stopped()
            for process in [p for p in running if p.poll() is not None]:
                source, target, messages = running.pop(process)
                children.finished(process)
                with open(messages, "rb") as output:
                    for line in output.read().decode("utf-8", errors="replace").splitlines():
                        log.line(line)
                if process.returncode != 0:
                    raise BuildFailed(f"the compiler failed on {os.path.basename(source)} "
                                      f"(exit status {process.returncode})")
                objects.append(target)
                log.line(f"[{len(objects)}/{len(sources)}] compiled {os.path.basename(source)}")
            time.sleep(0.05)
    finally:
        for process in running:
            kill_tree(process)
            children.finished(process)
    return sorted(objects)


def build(args: argparse.Namespace, log: Log, children: Children, temporary: str) -> str:
    out = os.path.abspath(args.out)
    if os.path.isdir(out):
        raise BuildFailed(f"{out} is a folder, not a file for the game library")
    compiler = compiler_words(args.compiler)
    include = shared_include_dir()

    log.line(f"== 1/{STEPS}. Extracting the game's code")
    if args.code_dir:
        code_dir = args.code_dir
        log.line(f"the code is taken from {code_dir}")
    else:
        code_dir = os.path.join(temporary, "code")
        status, lines = children.run([args.program, "--extract-code", args.rom, code_dir], log)
        if status != 0:
            messages = [line[len("error: "):] for line in lines if line.startswith("error: ")]
            raise BuildFailed(messages[-1] if messages else
                              f"the program could not extract the code (exit status {status})")

    log.line(f"== 2/{STEPS}. Asking the program for its version")
    version = args.built_for if args.built_for is not None else \
        program_version(children, log, args.program)
    log.line(f"the game library is built for Orvane {version}")

    log.line(f"== 3/{STEPS}. Translating the code to C++")
    cpp_dir = os.path.join(temporary, "cpp")
    files = max(4, 4 * args.jobs)
    status, lines = children.run([sys.executable, "-B", TRANSLATOR, code_dir, cpp_dir,
                                  "--built-for", version, "--files", str(files)]
                                 + (["--simple"] if args.simple else []), log)
    if status != 0:
        messages = [line[len("error: "):] for line in lines if line.startswith("error: ")]
        raise BuildFailed(messages[-1] if messages else
                          f"the translation failed (exit status {status})")
    sources = sorted(os.path.join(cpp_dir, name) for name in os.listdir(cpp_dir)
                     if name.endswith(".cpp"))
    sources.append(GLUE)

    log.line(f"== 4/{STEPS}. Compiling {len(sources)} files, {args.jobs} at a time")
    windows = targets_windows(compiler)
    flags = ["-std=c++20", f"-O{optimisation_level(args.optimize, compiler)}",
             "-fno-strict-aliasing", "-I",
             os.path.join(BUILDER, "src"), "-I", include]
    if not windows:
        flags += ["-fPIC", "-fvisibility=hidden"]
    objects_dir = os.path.join(temporary, "objects")
    os.makedirs(objects_dir, exist_ok=True)
    objects = compile_all(children, log, compiler, sources, objects_dir, flags, args.jobs)

    log.line(f"== 5/{STEPS}. Linking the game library")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    partial = out + ".new"
    link = compiler + ["-shared", "-o", partial] + objects
    if windows:
        # The C++ run-time goes into the DLL, so that it needs nothing beside it.
        link.append("-static")
    elif sys.platform.startswith("linux"):
        link.append("-Wl,-z,defs")
    try:
        status, _ = children.run(link, log)
        if status != 0:
            raise BuildFailed(f"the library could not be linked (exit status {status})")
        os.replace(partial, out)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return out


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Build the game library from the ROM.")
    parser.add_argument("rom", nargs="?", help="the game's ROM image (.nds)")
    parser.add_argument("--program", help="the program that extracts the code")
    parser.add_argument("--out", required=True, help="where the game library is written")
    parser.add_argument("--stop-on-stdin-eof", action="store_true",
                        help="stop, writing nothing, when standard input is closed")
    parser.add_argument("--jobs", type=int, default=0,
                        help="compilers running at once (0: one per processor)")
    parser.add_argument("--compiler", default=None, help="the C++ compiler (default: the system's)")
    parser.add_argument("--optimize", default=None, choices=["0", "1", "2", "3", "s"],
                        help="the compiler's optimisation level (default: 2 with Clang, "
                             "otherwise 1)")
    # For tests and for working on the translator.
    parser.add_argument("--code-dir", help="translate this code directory instead of the ROM's")
    parser.add_argument("--built-for", help="the program version, instead of asking the program")
    parser.add_argument("--simple", action="store_true",
                        help="keep the registers in the processor model and resolve nothing")
    args = parser.parse_args(argv)
    if not args.code_dir and (not args.rom or not args.program):
        parser.error("a ROM and --program are needed (or --code-dir)")
    if args.built_for is None and not args.program:
        parser.error("--program or --built-for is needed")
    if args.jobs <= 0:
        args.jobs = os.cpu_count() or 1
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    # Ended from outside, the build still takes its children and its temporary folder along.
    for name in ("SIGTERM", "SIGHUP", "SIGBREAK"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), end_on_signal)
    stop = threading.Event()
    if args.stop_on_stdin_eof:
        watch_stdin(stop)
    out = os.path.abspath(args.out)
    log_dir = os.path.dirname(out)
    try:
        os.makedirs(log_dir, exist_ok=True)
    except OSError:
        pass
    log = Log(os.path.join(log_dir, "build.log"))
    children = Children(stop)
    started = time.monotonic()
    temporary = tempfile.mkdtemp(prefix="orvane-build-")
    status = 1
    try:
        library = build(args, log, children, temporary)
        seconds = int(time.monotonic() - started)
        log.line(f"The game: built into {library} in {seconds // 60} min {seconds % 60} s")
        status = 0
    except Stopped:
        log.line("error: the build was stopped: standard input was closed")
        status = 3
    except BuildFailed as failure:
        log.line(f"error: {failure}")
    except OSError as failure:
        log.line(f"error: {failure.filename or 'a file'}: {failure.strerror}")
    except (KeyboardInterrupt, Terminated):
        log.line("error: the build was interrupted")
        status = 130
    finally:
        children.kill_all()
        shutil.rmtree(temporary, ignore_errors=True)
        log.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
