#!/usr/bin/env python3
"""Writes the benchmark's MIDI pieces into bench/pieces/: our own music, made here, so the
side-by-side runs need nothing from outside. Deterministic: the same files on every run.

  invention.mid   two-part invention: running sixteenths over an eighth-note bass, no pedal
  ragtime.mid     ragtime: stride bass and syncopated right-hand chords, dense
  hymn.mid        four-part hymn with a legato pedal change on every chord
  sonata.mid      sonata-like movement: melody over an Alberti bass, scales, pedalled cadences
  held73.mid      all 73 keys struck once and held with the pedal for 30 s
  restrike73.mid  all 73 keys struck again every 2 s with the pedal, 30 s
  idle.mid        one note, then a minute of silence
"""
import os
import random
import struct

TICKS = 480  # per quarter note
HERE = os.path.dirname(os.path.abspath(__file__))


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Piece:
    def __init__(self, bpm):
        self.events = []  # (tick, order, bytes)
        self.bpm = bpm
        self.end = 0

    def note(self, start, length, key, velocity):
        key = max(21, min(108, key))
        velocity = max(1, min(127, velocity))
        self.events.append((start, 1, bytes([0x90, key, velocity])))
        self.events.append((start + length, 0, bytes([0x80, key, 64])))
        self.end = max(self.end, start + length)

    def pedal(self, tick, down):
        self.events.append((tick, 0 if not down else 2, bytes([0xB0, 64, 127 if down else 0])))
        self.end = max(self.end, tick)

    def write(self, name, tail_ticks=TICKS * 4):
        track = bytearray()
        tempo = 60_000_000 // self.bpm
        track += var_len(0) + bytes([0xFF, 0x51, 3]) + tempo.to_bytes(3, "big")
        last = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            track += var_len(tick - last) + data
            last = tick
        track += var_len(self.end + tail_ticks - last) + bytes([0xFF, 0x2F, 0])
        with open(os.path.join(HERE, "pieces", name), "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS))
            f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


MAJOR = [0, 2, 4, 5, 7, 9, 11]


def scale_key(tonic, degree):
    octave, step = divmod(degree, 7)
    return tonic + 12 * octave + MAJOR[step]


def invention():
    rng = random.Random(1)
    p = Piece(bpm=84)
    q = TICKS
    s = q // 4
    tonic = 60
    degree = 0
    bass = -7
    for bar in range(28):
        if bar % 4 == 3:
            tonic = [60, 67, 57, 65, 62, 60][bar // 4 % 6]
        for sixteenth in range(16):
            degree += rng.choice([-1, 1, 1, 2, -2, -1, 1])
            degree = max(-3, min(10, degree))
            p.note(bar * 4 * q + sixteenth * s, s - 10, scale_key(tonic, degree), 70 + rng.randint(-12, 12))
        for eighth in range(8):
            bass += rng.choice([-2, -1, 1, 2, 3, -3])
            bass = max(-14, min(-4, bass))
            p.note(bar * 4 * q + eighth * 2 * s, 2 * s - 20, scale_key(tonic, bass), 62 + rng.randint(-10, 10))
    p.write("invention.mid")


def ragtime():
    rng = random.Random(2)
    p = Piece(bpm=100)
    q = TICKS
    e = q // 2
    s = q // 4
    progression = [(48, [0, 4, 7]), (53, [5, 9, 12]), (48, [0, 4, 7]), (55, [7, 11, 14, 17]),
                   (45, [9, 12, 16]), (50, [2, 5, 9]), (43, [7, 11, 14]), (48, [0, 4, 7])]
    for bar in range(48):
        root, chord = progression[bar % len(progression)]
        start = bar * 4 * q
        for beat in range(4):
            t = start + beat * q
            if beat % 2 == 0:
                p.note(t, e - 20, root - 12, 92)
                p.note(t, e - 20, root - 24, 80)
            else:
                for c in chord:
                    p.note(t, e - 30, 55 + (c % 12), 72)
        # syncopated right hand: sixteenth patterns with chords on the off-beats
        pattern = rng.choice([[0, 3, 6, 8, 11, 14], [0, 2, 3, 6, 8, 10, 11, 14], [1, 3, 4, 7, 8, 11, 12, 15]])
        for at in pattern:
            top = 72 + chord[rng.randrange(len(chord))] % 12 + rng.choice([0, 12])
            length = s * rng.choice([1, 2, 3]) - 10
            p.note(start + at * s, length, top, 96 + rng.randint(-10, 10))
            p.note(start + at * s, length, top - rng.choice([3, 4, 5]), 84)
            if at % 3 == 0:
                p.note(start + at * s, length, top - rng.choice([7, 8, 9]), 80)
        if bar % 2 == 1:
            p.pedal(start + 2 * q + 10, True)
            p.pedal(start + 4 * q - 20, False)
    p.write("ragtime.mid")


def hymn():
    rng = random.Random(3)
    p = Piece(bpm=76)
    q = TICKS
    degrees = [0, 3, 4, 0, 5, 1, 4, 0, 3, 0, 1, 4, 5, 3, 4, 0]
    voicings = {0: [0, 4, 7, 12], 1: [2, 5, 9, 14], 3: [5, 9, 12, 17], 4: [7, 11, 14, 19], 5: [9, 12, 16, 21]}
    tick = 0
    for chord_index in range(240):
        degree = degrees[chord_index % len(degrees)]
        length = q if chord_index % 8 != 7 else 2 * q
        bass = 36 + voicings[degree][0] + (12 if rng.random() < 0.5 else 0)
        keys = [bass] + [55 + v + rng.choice([0, 0, 12]) for v in voicings[degree][1:]]
        for k in keys:
            p.note(tick, length - 8, k, 60 + rng.randint(-8, 14))
        # legato pedal: up just after the new chord sounds, down again a moment later
        p.pedal(tick + 20, False)
        p.pedal(tick + 90, True)
        if chord_index % 2 == 1:
            p.pedal(tick + length // 2, False)
            p.pedal(tick + length // 2 + 40, True)
        tick += length
    p.pedal(tick, False)
    p.write("hymn.mid")


def sonata():
    rng = random.Random(4)
    p = Piece(bpm=120)
    q = TICKS
    e = q // 2
    s = q // 4
    keys = [(60, [0, 4, 7]), (65, [0, 4, 7]), (67, [0, 4, 7, 10]), (60, [0, 4, 7]), (57, [0, 3, 7]),
            (62, [0, 3, 7]), (67, [0, 4, 7]), (60, [0, 4, 7])]
    melody = 76
    for bar in range(64):
        root, triad = keys[bar // 2 % len(keys)]
        start = bar * 4 * q
        low = root - 12
        alberti = [low + triad[0], low + triad[2], low + triad[1], low + triad[2]]
        for i in range(16):
            p.note(start + i * s, s - 15, alberti[i % 4], 56 + rng.randint(-6, 6))
        if bar % 8 in (2, 6):  # a running scale
            degree = rng.randint(0, 4)
            for i in range(16):
                p.note(start + i * s, s - 10, scale_key(root + 12, degree + (i if bar % 16 < 8 else -i)), 84)
        else:
            t = start
            while t < start + 4 * q:
                length = rng.choice([e, q, q, e + s, 2 * q])
                length = min(length, start + 4 * q - t)
                melody += rng.choice([-4, -3, -2, -1, 1, 2, 3, 4])
                melody = max(67, min(91, melody))
                p.note(t, length - 12, melody, 88 + rng.randint(-14, 14))
                t += length
        if bar % 4 == 3:  # pedalled cadence
            p.pedal(start + 10, True)
            p.pedal(start + 4 * q - 30, False)
    p.write("sonata.mid")


def held73():
    p = Piece(bpm=60)
    p.pedal(0, True)
    for k in range(28, 101):
        p.note(10, 30 * TICKS, k, 96)
    p.pedal(30 * TICKS, False)
    p.write("held73.mid", tail_ticks=0)


def restrike73():
    p = Piece(bpm=60)
    p.pedal(0, True)
    for strike in range(15):
        for k in range(28, 101):
            p.note(10 + strike * 2 * TICKS, 2 * TICKS - 20, k, 96)
    p.pedal(30 * TICKS, False)
    p.write("restrike73.mid", tail_ticks=0)


def idle():
    p = Piece(bpm=60)
    p.note(0, TICKS // 2, 72, 100)
    p.write("idle.mid", tail_ticks=60 * TICKS)


if __name__ == "__main__":
    os.makedirs(os.path.join(HERE, "pieces"), exist_ok=True)
    for make in (invention, ragtime, hymn, sonata, held73, restrike73, idle):
        make()
