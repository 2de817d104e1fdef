#!/usr/bin/env python3
"""Writes the historical temperaments as Scala scales on C, computed from their definitions.

Each temperament is a chain of eleven fifths from Eb to G# (the twelfth, G# to Eb, closes the
circle and takes what is left) with the fraction of a comma each fifth is narrowed by; just
intonation is its ratios. With the standard keyboard mapping (no .kbm: key 69 at 440 Hz, key 60
degree 0) every file sounds A4 at 440 Hz.  Run: python3 make_temperaments.py [FOLDER]
"""
import math
import os
import sys
from fractions import Fraction

PURE_FIFTH = 1200 * math.log2(3 / 2)
PYTHAGOREAN_COMMA = 1200 * math.log2(531441 / 524288)
SYNTONIC_COMMA = 1200 * math.log2(81 / 80)
SCHISMA = 1200 * math.log2(32805 / 32768)

# Note names on the chain of fifths, C at 0.
CHAIN = ["Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#", "G#"]
CHROMATIC = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"]


def from_fifths(narrowing):
    """Cents above C of the twelve notes, given {(lower note, upper note): cents narrowed}."""
    cents = {"C": 0.0}
    for direction in (1, -1):
        note = "C"
        while True:
            i = CHAIN.index(note) + direction
            if i < 0 or i >= len(CHAIN):
                break
            upper, lower = (CHAIN[i], note) if direction == 1 else (note, CHAIN[i])
            fifth = PURE_FIFTH - narrowing.get((lower, upper), 0.0)
            cents[CHAIN[i]] = cents[note] + direction * fifth
            note = CHAIN[i]
    return [cents[name] % 1200.0 for name in CHROMATIC]


def pairs(names):
    return [(names[i], names[i + 1]) for i in range(len(names) - 1)]


TEMPERAMENTS = [
    ("pythagorean", "Pythagorean tuning on C",
     ["Eleven pure fifths from Eb to G#; the wolf fifth G#-Eb is narrow by a Pythagorean comma."],
     {}),
    ("meantone-quarter-comma", "Quarter-comma meantone on C",
     ["Eleven fifths from Eb to G# each narrowed by 1/4 syntonic comma (81/80),",
      "so the major thirds C-E, G-B, D-F#, A-C#, E-G#, F-A, Bb-D, Eb-G are pure 5/4."],
     {p: SYNTONIC_COMMA / 4 for p in pairs(CHAIN)}),
    ("werckmeister-iii", "Werckmeister III (1691) on C",
     ["The fifths C-G, G-D, D-A and B-F# narrowed by 1/4 Pythagorean comma each,",
      "the other eight pure."],
     {p: PYTHAGOREAN_COMMA / 4 for p in [("C", "G"), ("G", "D"), ("D", "A"), ("B", "F#")]}),
    ("kirnberger-iii", "Kirnberger III (1779) on C",
     ["The fifths C-G, G-D, D-A, A-E narrowed by 1/4 syntonic comma each (C-E a pure 5/4),",
      "F#-C# narrowed by a schisma (32805/32768), the other seven pure."],
     dict([(p, SYNTONIC_COMMA / 4) for p in pairs(["C", "G", "D", "A", "E"])] + [(("F#", "C#"), SCHISMA)])),
    ("vallotti", "Vallotti on C",
     ["The six fifths F-C-G-D-A-E-B narrowed by 1/6 Pythagorean comma each, the other six pure."],
     {p: PYTHAGOREAN_COMMA / 6 for p in pairs(["F", "C", "G", "D", "A", "E", "B"])}),
    ("young", "Young's second temperament (1800) on C",
     ["The six fifths C-G-D-A-E-B-F# narrowed by 1/6 Pythagorean comma each, the other six pure."],
     {p: PYTHAGOREAN_COMMA / 6 for p in pairs(["C", "G", "D", "A", "E", "B", "F#"])}),
]

JUST = [Fraction(1), Fraction(16, 15), Fraction(9, 8), Fraction(6, 5), Fraction(5, 4), Fraction(4, 3),
        Fraction(45, 32), Fraction(3, 2), Fraction(8, 5), Fraction(5, 3), Fraction(9, 5), Fraction(15, 8)]


WRITTEN = []


def write(folder, key, description, comments, pitches):
    lines = [f"! {key}.scl", "!"] + [f"! {c}" for c in comments] + [
        "! Degree 0 is C (key 60); with the standard mapping A4 (key 69) sounds at 440 Hz.",
        "! Written by make_temperaments.py.", "!", description, " 12", "!"]
    lines += pitches + ["2/1"]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(folder, key + ".scl"), "w", newline="\n") as f:
        f.write(text)
    WRITTEN.append((key, description, text))


def write_embedded(folder):
    """temperaments.cpp: the same texts inside the program, so every face lists them."""
    out = ["// Written by make_temperaments.py from the .scl files beside it; do not edit.",
           '#include "resources/tunings/temperaments.h"', "", "namespace kv30 {", "",
           "namespace {", "const ShippedTuning kShipped[] = {"]
    for key, description, text in WRITTEN:
        out.append(f'    {{"{key}", "{description}",')
        out.append(f'     R"scl({text})scl"}},')
    out += ["};", "}  // namespace", "",
            "std::span<const ShippedTuning> shippedTunings() { return kShipped; }", "",
            "}  // namespace kv30", ""]
    with open(os.path.join(folder, "temperaments.cpp"), "w", newline="\n") as f:
        f.write("\n".join(out))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for key, description, comments, narrowing in TEMPERAMENTS:
        cents = from_fifths(narrowing)
        write(folder, key, description, comments,
              [f"{c:.6f}  ! {name}" for c, name in zip(cents[1:], CHROMATIC[1:])])
    write(folder, "just-c", "Just intonation on C (5-limit)",
          ["Ratios of 5-limit just intonation on C: 16/15 9/8 6/5 5/4 4/3 45/32 3/2 8/5 5/3 9/5 15/8."],
          [f"{r.numerator}/{r.denominator}  ! {name}" for r, name in zip(JUST[1:], CHROMATIC[1:])])
    write_embedded(folder)


if __name__ == "__main__":
    main()
