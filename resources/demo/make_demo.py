#!/usr/bin/env python3
"""Writes demo.mid: the demo piece of KV30, sequenced here note by note.

The piece is an arrangement of the opening of J. S. Bach's Prelude in C major (BWV 846, a
public-domain composition): bars 1-11 and 15-19 of the arpeggio pattern, with a crescendo to
the middle, a ritardando at the end, a low G1 in the dominant bar and a high pedalled coda
that climbs to E7 (the highest key, 100). The sustain pedal is changed at every bar.
Deterministic: the same file every time (standard library only).

usage: make_demo.py [OUT.mid]   (default: demo.mid beside this script)
"""
import os
import random
import struct
import sys

TICKS_PER_QUARTER = 480
SIXTEENTH = TICKS_PER_QUARTER // 4
BAR = 16 * SIXTEENTH

NOTE_NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6,
              "Gb": 6, "G": 7, "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}


def key(name):
    """'C4' -> 60 (middle C is C4)."""
    pitch, octave = name[:-1], int(name[-1])
    return 12 * (octave + 1) + NOTE_NAMES[pitch]


# Five voices per bar: bass, tenor, then the three notes of the figure.
BARS = [
    ("C3 E3 G3 C4 E4", 52), ("C3 D3 A3 D4 F4", 56), ("B2 D3 G3 D4 F4", 60),
    ("C3 E3 G3 C4 E4", 62), ("C3 E3 A3 E4 A4", 68), ("C3 D3 F#3 A3 D4", 74),
    ("B2 D3 G3 D4 G4", 78), ("B2 C3 E3 G3 C4", 72), ("A2 C3 E3 G3 C4", 66),
    ("D2 A2 D3 F#3 C4", 64), ("G2 B2 D3 G3 B3", 60),
    ("E2 G2 C3 G3 C4", 58), ("E2 F2 A2 C3 F3", 54), ("D2 F2 A2 C3 F3", 50),
    ("G1 D2 G2 B2 F3", 56), ("C2 E2 G2 C3 E3", 46),
]
CODA = "C5 E5 G5 C6 E6 G6 C7 E7"  # rising, pedalled, to the top key


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(out))


def track_chunk(events):
    """events: (tick, order, bytes); sorted and written with delta times."""
    data = bytearray()
    now = 0
    for tick, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        data += variable_length(tick - now) + message
        now = tick
    data += variable_length(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def tempo_event(tick, bpm):
    micros = round(60_000_000 / bpm)
    return (tick, 0, b"\xff\x51\x03" + micros.to_bytes(3, "big"))


def build():
    rng = random.Random(846)
    notes = []  # (tick, order, message)
    pedal = []

    def note(start, length, k, velocity):
        jitter = rng.randint(-6, 6)  # a few ticks of human timing
        velocity = max(1, min(127, velocity + rng.randint(-4, 4)))
        on = max(0, start + jitter)
        notes.append((on, 1, bytes([0x90, k, velocity])))
        notes.append((on + length, 0, bytes([0x80, k, 64])))

    for bar, (chord, loudness) in enumerate(BARS):
        start = bar * BAR
        voices = [key(n) for n in chord.split()]
        # Pedal: lifted just after the bar line, pressed again once the new bass sounds.
        pedal.append((start + 10, 2, bytes([0xB0, 64, 0])))
        pedal.append((start + 70, 2, bytes([0xB0, 64, 127])))
        for half in range(2):
            h = start + half * 8 * SIXTEENTH
            note(h, 8 * SIXTEENTH - 20, voices[0], loudness + 6)
            note(h + SIXTEENTH, 7 * SIXTEENTH - 20, voices[1], loudness)
            for step, voice in enumerate([2, 3, 4, 2, 3, 4]):
                arch = (4, 8, 10, 2, 6, 4)[step]
                note(h + (2 + step) * SIXTEENTH, SIXTEENTH - 10, voices[voice], loudness - 8 + arch)

    coda = len(BARS) * BAR
    pedal.append((coda + 10, 2, bytes([0xB0, 64, 0])))
    pedal.append((coda + 60, 2, bytes([0xB0, 64, 127])))
    note(coda, 2 * BAR, key("C2"), 50)
    note(coda, 2 * BAR, key("G2"), 40)
    for step, name in enumerate(CODA.split()):
        note(coda + SIXTEENTH + step * 2 * SIXTEENTH, BAR, key(name), 62 - step * 2)
    end = coda + 2 * BAR
    pedal.append((end, 2, bytes([0xB0, 64, 0])))

    tempos = [tempo_event(0, 80)]
    # Ritardando over the last two bars and into the coda.
    for i in range(12):
        tempos.append(tempo_event((len(BARS) - 2) * BAR + i * (BAR // 4), 80 - 3 * i))
    meta_name = (0, 0, b"\xff\x03" + variable_length(5) + b"Piano")
    conductor = [(0, 0, b"\xff\x03" + variable_length(9) + b"Conductor")] + tempos
    piano = [meta_name, (0, 0, bytes([0xC0, 0]))] + notes + pedal

    header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, TICKS_PER_QUARTER)
    return header + track_chunk(conductor) + track_chunk(piano)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.mid")
    with open(out, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
