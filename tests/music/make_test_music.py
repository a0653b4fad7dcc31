#!/usr/bin/env python3
"""Writes the replacement-music test files into OUTDIR: WAVs of tones, each 0.1 s at a frequency
of its own (so that a position can be read back from the sound), encoded by oggenc with a fixed
serial number and loop comments, and decoded again by oggdec as the reference the decoder is
checked against."""
import math
import os
import struct
import subprocess
import sys
import wave

# name, rate, channels, tones, comments
FILES = [
    ("tones_48000_stereo", 48000, 2, 30, ["LOOPSTART=48000", "LOOPEND=96000"]),
    ("tones_44100_stereo", 44100, 2, 20, ["LOOPSTART=4410", "LOOPLENGTH=44100"]),
    ("tones_32000_mono", 32000, 1, 20, ["LOOPSTART=1000"]),
    ("tones_96000_stereo", 96000, 2, 10, []),
]


def frequency(tone):
    return 300.0 + 150.0 * tone


def write_tones(path, rate, channels, tones):
    span = rate // 10
    frames = bytearray()
    for n in range(span * tones):
        tone = n // span
        t = n / rate
        left = 0.5 * math.sin(2 * math.pi * frequency(tone) * t)
        # The right channel differs, so that swapped or copied channels show.
        right = 0.3 * math.sin(2 * math.pi * 1.5 * frequency(tone) * t)
        values = [left] if channels == 1 else [left, right]
        for v in values:
            frames += struct.pack("<h", int(round(v * 32767)))
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for index, (name, rate, channels, tones, comments) in enumerate(FILES):
        source = os.path.join(outdir, name + ".source.wav")
        encoded = os.path.join(outdir, name + ".ogg")
        decoded = os.path.join(outdir, name + ".oggdec.wav")
        write_tones(source, rate, channels, tones)
        command = ["oggenc", "-Q", "-q", "6", "-s", str(1000 + index), "-o", encoded]
        for comment in comments:
            command += ["-c", comment]
        subprocess.run(command + [source], check=True)
        subprocess.run(["oggdec", "-Q", "-o", decoded, encoded], check=True)
    with open(os.path.join(outdir, "not_vorbis.ogg"), "wb") as out:
        out.write(b"OggS but not really: a text file with an .ogg name\n")


if __name__ == "__main__":
    main()
