#!/usr/bin/env python3
"""KV30 beside FluidSynth on the same MIDI files at 48 kHz, in one run.

For every piece: CPU seconds per second of audio for KV30 (kv30-bench-pieces, the engine as the
plug-in drives it) and for FluidSynth (its fast file renderer with its default General MIDI
SoundFont, reverb and chorus on; the cost of loading the SoundFont is measured on a one-note
file and taken off), their ratio, KV30's serial floor (the shared voice lowpass for the piece's
listed voices plus the master chain) and how far KV30 is above it. With --instructions, both
also run under callgrind and the instructions per second of audio are added (slow).

  bench/side_by_side.py [--kv30 PATH] [--instructions] [--seconds S] [FILE.mid ...]

Without files it takes bench/pieces/*.mid (made by bench/make_pieces.py).
"""
import argparse
import glob
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 48000


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_timed(command):
    before = child_cpu()
    subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return child_cpu() - before


def kv30_figures(kv30, piece, seconds):
    command = [kv30, "--repeat", "2", piece]
    if seconds:
        command[1:1] = ["--seconds", str(seconds)]
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout.splitlines()
    fields = out[-1].split()
    return {"audio": float(fields[1]), "cpu_per_audio": float(fields[3]), "listed": float(fields[4]),
            "floor": float(fields[5])}


def fluidsynth_command(piece, output):
    return ["fluidsynth", "-ni", "-q", "-r", str(RATE), "-T", "raw", "-O", "float", "-F", output, SOUNDFONT, piece]


def one_note_file(folder):
    path = os.path.join(folder, "one_note.mid")
    track = bytes([0, 0x90, 60, 1, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0])
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") + (480).to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)
    return path


def fluidsynth_figures(piece, folder, startup):
    output = os.path.join(folder, "out.raw")
    cpu = run_timed(fluidsynth_command(piece, output)) - startup
    audio = os.path.getsize(output) / (RATE * 2 * 4)
    return {"audio": audio, "cpu_per_audio": max(cpu, 0.0) / audio}


def callgrind_instructions(command, toggle):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                             "--toggle-collect=" + toggle] + command,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    return int(match.group(1)) if match else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kv30", default=os.path.join(ROOT, "build", "linux", "bench", "kv30-bench-pieces"))
    parser.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    parser.add_argument("--seconds", type=float, default=0, help="KV30 renders only the first S seconds")
    parser.add_argument("pieces", nargs="*")
    args = parser.parse_args()
    pieces = args.pieces or sorted(glob.glob(os.path.join(HERE, "pieces", "*.mid")))
    if not os.path.exists(args.kv30):
        sys.exit(f"side_by_side: {args.kv30} missing (cmake --build --preset linux --target kv30-bench-pieces)")
    have_fluidsynth = shutil.which("fluidsynth") is not None and os.path.exists(SOUNDFONT)
    if not have_fluidsynth:
        print("FluidSynth or its SoundFont is not installed: KV30 figures only", file=sys.stderr)

    header = f"{'piece':<12} {'KV30 cpu/s':>10} {'FS cpu/s':>9} {'KV30/FS':>7} {'floor':>8} {'x floor':>7} {'listed':>6}"
    if args.instructions:
        header += f" {'KV30 Minstr/s':>13} {'FS Minstr/s':>11} {'ratio':>6}"
    print(header)
    with tempfile.TemporaryDirectory() as folder:
        startup = 0.0
        if have_fluidsynth:
            note = one_note_file(folder)
            startup = min(run_timed(fluidsynth_command(note, os.path.join(folder, "out.raw"))) for _ in range(2))
        for piece in pieces:
            name = os.path.splitext(os.path.basename(piece))[0]
            kv = kv30_figures(args.kv30, piece, args.seconds)
            fs = fluidsynth_figures(piece, folder, startup) if have_fluidsynth else None
            line = f"{name:<12} {kv['cpu_per_audio']:>10.5f}"
            if fs:
                line += f" {fs['cpu_per_audio']:>9.5f} {kv['cpu_per_audio'] / fs['cpu_per_audio']:>7.2f}"
            else:
                line += f" {'-':>9} {'-':>7}"
            line += f" {kv['floor']:>8.5f} {kv['cpu_per_audio'] / kv['floor']:>7.2f} {kv['listed']:>6.1f}"
            if args.instructions:
                seconds = ["--seconds", str(args.seconds)] if args.seconds else []
                kv_ir = callgrind_instructions([args.kv30, "--no-floor"] + seconds + [piece], "*PianoEngine::process*")
                line += f" {kv_ir / kv['audio'] / 1e6:>13.1f}"
                if fs:
                    fs_ir = callgrind_instructions(fluidsynth_command(piece, os.path.join(folder, "out.raw")),
                                                   "fluid_file_renderer_process_block")
                    line += f" {fs_ir / fs['audio'] / 1e6:>11.1f} {kv_ir / kv['audio'] / (fs_ir / fs['audio']):>6.2f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
