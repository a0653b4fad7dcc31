"""build_game.py as the program runs it: its steps and output lines, its exit status, the build
log, the library written whole or not at all, errors from the program and the compiler, and a
stop when its standard input closes. A stand-in program and compiler keep these fast; the real
compiler builds real libraries in the C++ tests."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import support
from support import ARM_BX_LR, write_code_directory

STEP = re.compile(r"^== (\d+)/(\d+)\. .+$")
PROGRESS = re.compile(r"^\[(\d+)/(\d+)\]")


class BuildGame(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        self.temporary = os.path.join(self.root, "tmp")
        os.makedirs(self.temporary)
        code = os.path.join(self.root, "code")
        write_code_directory(code, support.words(0xE3A00001, ARM_BX_LR))  # mov r0, #1; bx lr
        self.rom = os.path.join(self.root, "game.nds")
        with open(self.rom, "w") as out:
            out.write(code)
        self.program = support.write_script(os.path.join(self.root, "program.py"),
                                            support.FAKE_PROGRAM)
        self.compiler = support.write_script(os.path.join(self.root, "cc.py"),
                                             support.FAKE_COMPILER)
        self.out = os.path.join(self.root, "user", "game", "orvane-game.so")
        self.program_file = os.path.join(self.root, "program")
        with open(self.program_file, "w") as out:
            out.write("#!/bin/sh\nexec " + " ".join(self.program) + ' "$@"\n')
        os.chmod(self.program_file, 0o755)

    def tearDown(self):
        self.folder.cleanup()

    def arguments(self, *extra: str) -> list[str]:
        return [sys.executable, support.BUILD_GAME, self.rom, "--program", self.program_file,
                "--out", self.out, "--jobs", "2", "--compiler", " ".join(self.compiler), *extra]

    def run_builder(self, *extra: str, environment: dict[str, str] | None = None):
        env = dict(os.environ, TMPDIR=self.temporary, **(environment or {}))
        return subprocess.run(self.arguments(*extra), capture_output=True, text=True, env=env,
                              timeout=120)

    def test_a_build_announces_its_steps_and_writes_the_library_and_its_log(self):
        result = self.run_builder()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        steps = [STEP.match(line) for line in lines if line.startswith("== ")]
        self.assertTrue(steps and all(steps))
        self.assertEqual([int(s.group(1)) for s in steps], list(range(1, len(steps) + 1)))
        self.assertTrue(all(int(s.group(2)) == len(steps) for s in steps))
        compiled = [PROGRESS.match(line) for line in lines if " compiled " in line]
        self.assertEqual([int(p.group(1)) for p in compiled], list(range(1, len(compiled) + 1)))
        self.assertTrue(lines[-1].startswith("The game: "), lines[-1])
        self.assertIn("built for Orvane 9.8.7", result.stdout)
        with open(self.out) as library:
            self.assertEqual(library.read(), "built\n")
        with open(os.path.join(os.path.dirname(self.out), "build.log")) as log:
            self.assertEqual(log.read(), result.stdout)
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))),
                         ["build.log", "orvane-game.so"])
        self.assertEqual(os.listdir(self.temporary), [])

    def test_a_mingw_compiler_builds_a_windows_library_with_its_run_time_inside(self):
        for machine, windows in (("x86_64-w64-mingw32", True), ("x86_64-linux-gnu", False)):
            with self.subTest(machine=machine):
                calls = os.path.join(self.root, f"calls-{machine}")
                result = self.run_builder(environment={"FAKE_COMPILER_MACHINE": machine,
                                                       "FAKE_COMPILER_CALLS": calls})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(calls) as out:
                    lines = out.read().splitlines()
                compiles = [line.split() for line in lines if " -c " in line]
                links = [line.split() for line in lines if "-shared" in line.split()]
                self.assertTrue(compiles)
                self.assertEqual(len(links), 1)
                self.assertEqual(any("-fPIC" in words for words in compiles), not windows)
                self.assertEqual("-static" in links[0], windows)
                self.assertEqual("-Wl,-z,defs" in links[0], not windows)

    def test_the_optimisation_level_suits_the_compiler_unless_one_is_asked_for(self):
        cases = [("Debian clang version 14.0.6", (), "-O2"),
                 ("g++ (Debian 12.2.0-14) 12.2.0", (), "-O1"),
                 ("Debian clang version 14.0.6", ("--optimize", "1"), "-O1")]
        for number, (version, extra, level) in enumerate(cases):
            with self.subTest(version=version, extra=extra):
                calls = os.path.join(self.root, f"calls-{number}")
                result = self.run_builder(*extra, environment={"FAKE_COMPILER_VERSION": version,
                                                               "FAKE_COMPILER_CALLS": calls})
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(calls) as out:
                    compiles = [line.split() for line in out if " -c " in line]
                self.assertTrue(compiles)
                self.assertTrue(all(level in words for words in compiles), compiles)

    def test_the_programs_error_ends_the_build(self):
        with open(self.rom, "w") as out:
            out.write("fail:the ROM is not Vellmoor (game code ABCD)")
        result = self.run_builder()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("error: the ROM is not Vellmoor (game code ABCD)", result.stdout.splitlines())
        self.assertFalse(os.path.exists(self.out))
        self.assertEqual(os.listdir(self.temporary), [])

    def test_a_failed_compiler_leaves_the_library_that_was_there(self):
        os.makedirs(os.path.dirname(self.out))
        with open(self.out, "w") as old:
            old.write("the library built before\n")
        result = self.run_builder(environment={"FAKE_COMPILER_STATUS": "1"})
        self.assertNotEqual(result.returncode, 0)
        errors = [line for line in result.stdout.splitlines() if line.startswith("error: ")]
        self.assertEqual(len(errors), 1)
        self.assertIn("the compiler failed on", errors[0])
        with open(self.out) as library:
            self.assertEqual(library.read(), "the library built before\n")
        self.assertFalse(os.path.exists(self.out + ".new"))

    def stop_while_compiling(self, stop, *extra: str) -> tuple[int, str]:
        """Starts a build whose compilers hang, stops it once they run, and checks that it
        ends within seconds, leaving no library, no compiler and no temporary files."""
        started = os.path.join(self.root, "compilers")
        env = dict(os.environ, TMPDIR=self.temporary, FAKE_COMPILER_HANG=started)
        builder = subprocess.Popen(self.arguments(*extra), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(started), "no compiler was started")
            stop(builder)
            stopped = time.monotonic()
            status = builder.wait(timeout=10)
            self.assertLess(time.monotonic() - stopped, 5)
        finally:
            if builder.poll() is None:
                builder.kill()
        output = builder.stdout.read().decode()
        builder.stdout.close()
        builder.stdin.close()
        self.assertFalse(os.path.exists(self.out))
        self.assertFalse(os.path.exists(self.out + ".new"))
        time.sleep(0.2)
        with open(started) as pids:
            for pid in (int(p) for line in pids for p in line.split()):
                self.assertFalse(alive(pid), f"process {pid} still runs")
        self.assertEqual(os.listdir(self.temporary), [])
        return status, output

    def test_closing_standard_input_stops_the_build_and_its_compilers(self):
        status, output = self.stop_while_compiling(lambda builder: builder.stdin.close(),
                                                   "--stop-on-stdin-eof")
        self.assertNotEqual(status, 0)
        self.assertIn("error: ", output)

    def test_a_terminate_signal_ends_the_build_as_cleanly(self):
        status, output = self.stop_while_compiling(lambda builder: builder.terminate())
        self.assertNotEqual(status, 0)
        self.assertIn("error: the build was interrupted", output)

    def test_a_folder_as_the_output_is_refused(self):
        os.makedirs(self.out)
        result = self.run_builder()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("is a folder", result.stdout)

    def test_without_a_rom_the_command_line_is_refused(self):
        result = subprocess.run([sys.executable, support.BUILD_GAME, "--out", self.out],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertFalse(os.path.exists(os.path.dirname(self.out)))


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child that ended but was not waited for yet is a zombie: it runs no more.
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
