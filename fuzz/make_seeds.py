#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small MIDI files that reach every branch of
the reader (formats 0 and 1, running status, tempo map, SMPTE, SysEx, meta, unknown chunks,
tracks without an end), and options files in their usual and odd shapes. Run from fuzz/."""
import os
import struct


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events, end=True):
    body = b"".join(vlq(delta) + bytes(data) for delta, data in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi(fmt, division, tracks, count=None):
    header = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks) if count is None else count, division)
    return header + b"".join(tracks)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


melody = [(0, [0x90, 60, 100]), (240, [64, 90]), (240, [60, 0]), (0, [0xC0, 5]), (0, [0xB0, 64, 127]),
          (480, [0xE0, 0, 64]), (0, [0xD0, 40]), (0, [0xA0, 60, 10]), (120, [0x80, 64, 0]), (0, [0xB0, 64, 0])]
tempo = [(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20]), (480, [0xFF, 0x51, 3, 0x03, 0xD0, 0x90]),
         (0, [0xFF, 0x58, 4, 4, 2, 24, 8]), (960, [0xFF, 0x51, 3, 0x0F, 0x42, 0x40])]
sysex = [(0, [0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7]), (10, [0xF7, 2, 0x90, 0x40]),
         (0, [0xFF, 0x03, 5, 80, 105, 97, 110, 111]), (0, [0x90, 30, 1])]
os.makedirs("corpus/midi", exist_ok=True)
write("corpus/midi/format0.mid", midi(0, 480, [track(melody)]))
write("corpus/midi/format1-tempo.mid", midi(1, 96, [track(tempo), track(melody), track(sysex)]))
write("corpus/midi/smpte.mid", midi(0, ((0x100 - 25) << 8) | 40, [track(melody)]))
write("corpus/midi/smpte-29.mid", midi(1, ((0x100 - 29) << 8) | 4, [track(tempo), track(melody)]))
write("corpus/midi/unknown-chunk-no-end.mid",
      midi(0, 96, []).replace(b"\x00\x00\x00\x60", b"\x00\x01\x00\x60") + b"XFIH\x00\x00\x00\x03abc" +
      track([(96, [0x90, 60, 10]), (0x0FFFFFFF, [0x80, 60, 0])], end=False))
write("corpus/midi/many-tracks.mid", midi(1, 1, [track([(i, [0x90 | i, 30 + i, 1])]) for i in range(16)]))
write("corpus/midi/truncated.mid", midi(0, 480, [track(melody)])[:-7])

options = ["Piano Volume=7", "Piano EQ Bass=0", "Piano EQ Middle=0", "Piano EQ Treble=0", "Piano EQ Brilliance=0",
           "Tremolo OnOff=46", "Tremolo Depth=1", "Tremolo Speed=0", "Model Decay=0", "Model Release=0",
           "Model Resonances=0", "Reverb Level=0", "Reverb Room Size=0", "Reverb Decay=0",
           "Reverb Stereo Spread=0", "Reverb Tone=0", "Tuning=4", "Dynamics=2", "WoodLevel=3", "PedalLevel=3",
           "TremoloMode=1"]
os.makedirs("corpus/options", exist_ok=True)
write("corpus/options/default.dat", ("\n".join(options) + "\n").encode())
write("corpus/options/crlf.dat", ("\r\n".join(options) + "\r\n").encode())
odd = list(options)
odd[16] = "Tuning:12"
odd[17] = "Dynamics=hard"
odd[0] = "Piano Volume=  -2147483649"
odd[5] = "Tremolo OnOff"
odd[1], odd[2] = odd[2], odd[1]
write("corpus/options/odd.dat", ("\r".join(odd) + "\nextra line=5\n").encode())
write("corpus/options/short.dat", b"Tuning=9\n")
