#!/usr/bin/env python3
"""Whole-process cost of kv30-render (Classic and Refined) beside FluidSynth, in one run.

Per bench piece: CPU seconds (user + system) per second of audio of each whole process, the
median of several rounds in which the three programs run one after another (so the machine's
load falls alike on all three), and their ratios to FluidSynth. FluidSynth renders with its
fast file renderer at 48 kHz, Debian's FluidR3_GM SoundFont, reverb and chorus on; the cost of
loading that SoundFont (a one-note file, the cheapest of several runs) is taken off. kv30-render
writes a float WAV with its default pre-roll and tail, as a user runs it; its audio seconds are
read from the file it wrote.

  bench/speed_table.py [--render PATH] [--rounds N] [--instructions] [--profile PIECE]
                       [--install] [FILE.mid ...]

--instructions adds instructions per second of audio of each whole process (callgrind; slow:
a minute or more per piece). --profile PIECE prints the top entries of a time profile of
kv30-render (Classic) on that piece: perf record -e cpu-clock where it works, else callgrind.
--install installs FluidSynth and its SoundFont with apt-get when they are missing. Without
files it takes bench/pieces/*.mid (bench/make_pieces.py).
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from side_by_side import RATE, SOUNDFONT, fluidsynth_command, one_note_file

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MODELS = ("classic", "refined")


def run_cpu(command):
    """CPU seconds (user + system) of one whole child process."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"speed_table: {' '.join(command)} failed:\n{error}")
    return usage.ru_utime + usage.ru_stime


def render_command(render, model, piece, output):
    return [render, piece, "-o", output, "--model", model]


def wav_seconds(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    # float WAV, which Python's wave module refuses: the data chunk's size
    at = header.find(b"data")
    if at < 0:
        sys.exit(f"speed_table: {path}: no data chunk")
    size = int.from_bytes(header[at + 4:at + 8], "little")
    if size == 0xFFFFFFFF:
        size = os.path.getsize(path) - (at + 8)
    return size / (RATE * 2 * 4)


def callgrind_instructions(command):
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    return int(match.group(1)) if match else float("nan")


def have_fluidsynth():
    return shutil.which("fluidsynth") is not None and os.path.exists(SOUNDFONT)


def install_fluidsynth():
    prefix = [] if os.geteuid() == 0 else ["sudo", "-n"]
    subprocess.run(prefix + ["apt-get", "install", "-y", "fluidsynth", "fluid-soundfont-gm"], check=False,
                   stdout=subprocess.DEVNULL)


def profile(render, piece, folder, top=15):
    output = os.path.join(folder, "profile.wav")
    data = os.path.join(folder, "perf.data")
    command = render_command(render, "classic", piece, output)
    recorded = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-o", data, "--"] + command,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 if shutil.which("perf") else False
    print(f"\ntime profile, kv30-render Classic, {os.path.basename(piece)}:")
    if recorded:
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--percent-limit", "0.5",
                                 "--sort", "dso,symbol"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        lines = [line.rstrip(" -") for line in report.splitlines() if line.strip() and not line.startswith("#")]
        print("\n".join(lines[:top]))
        return
    out = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["callgrind_annotate", out], stdout=subprocess.PIPE, text=True).stdout
    print("(perf record did not work here: callgrind instructions instead)")
    print("\n".join(report.splitlines()[:top + 20]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "linux", "render", "kv30-render"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--profile", metavar="PIECE")
    parser.add_argument("--install", action="store_true")
    parser.add_argument("--models", default=",".join(MODELS), help="classic,refined (default both)")
    parser.add_argument("pieces", nargs="*")
    args = parser.parse_args()
    pieces = args.pieces or sorted(glob.glob(os.path.join(HERE, "pieces", "*.mid")))
    models = [m for m in args.models.split(",") if m]
    if not os.path.exists(args.render):
        sys.exit(f"speed_table: {args.render} missing (cmake --build --preset linux)")
    if args.install and not have_fluidsynth():
        install_fluidsynth()
    fluid = have_fluidsynth()
    if not fluid:
        print("FluidSynth or its SoundFont is not installed (--install): KV30 figures only", file=sys.stderr)

    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "out.wav")
        raw = os.path.join(folder, "out.raw")
        startup = 0.0
        startup_ir = 0
        if fluid:
            note = one_note_file(folder)
            startup = min(run_cpu(fluidsynth_command(note, raw)) for _ in range(3))
            if args.instructions:
                startup_ir = callgrind_instructions(fluidsynth_command(note, raw))
        header = f"{'piece':<11}"
        for m in models:
            header += f" {m + ' ms/s':>13}"
        header += f" {'FS ms/s':>8}"
        for m in models:
            header += f" {m + '/FS':>11}"
        if args.instructions:
            for m in models:
                header += f" {m + ' Mi/s':>13}"
            header += f" {'FS Mi/s':>8}"
            for m in models:
                header += f" {m + ' i/FS':>12}"
        print(header, flush=True)
        for piece in pieces:
            name = os.path.splitext(os.path.basename(piece))[0]
            cpu = {m: [] for m in models + ["fs"]}
            audio = {}
            for _ in range(args.rounds):
                for m in models:
                    cpu[m].append(run_cpu(render_command(args.render, m, piece, wav)))
                    audio[m] = wav_seconds(wav)
                if fluid:
                    cpu["fs"].append(max(run_cpu(fluidsynth_command(piece, raw)) - startup, 0.0))
                    audio["fs"] = os.path.getsize(raw) / (RATE * 2 * 4)
            per = {k: statistics.median(v) / audio[k] for k, v in cpu.items() if v}
            line = f"{name:<11}"
            for m in models:
                line += f" {1000 * per[m]:>13.2f}"
            line += f" {1000 * per['fs']:>8.2f}" if fluid else f" {'-':>8}"
            for m in models:
                line += f" {per[m] / per['fs']:>11.2f}" if fluid else f" {'-':>11}"
            if args.instructions:
                ir = {}
                for m in models:
                    ir[m] = callgrind_instructions(render_command(args.render, m, piece, wav)) / audio[m]
                    line += f" {ir[m] / 1e6:>13.1f}"
                if fluid:
                    ir["fs"] = (callgrind_instructions(fluidsynth_command(piece, raw)) - startup_ir) / audio["fs"]
                    line += f" {ir['fs'] / 1e6:>8.1f}"
                    for m in models:
                        line += f" {ir[m] / ir['fs']:>12.2f}"
            print(line, flush=True)
        if args.profile:
            profile(args.render, args.profile, folder)


if __name__ == "__main__":
    main()
