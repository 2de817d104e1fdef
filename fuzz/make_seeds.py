#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small MIDI files that reach every branch of
the reader (formats 0 and 1, running status, tempo map, SMPTE, SysEx, meta, unknown chunks,
tracks without an end), options files in their usual and odd shapes, and the faces' inputs:
CLAP state streams and event lists, LV2 state values and control sequences (each in the
shape its target's opening comment describes). Run from fuzz/."""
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


# --- The faces ---

state = "\n".join(options[:16]).replace("=7", "=0.5").replace("=46", "=1") + \
    "\nTuning=2\nDynamics=3\nWoodLevel=1\nPedalLevel=5\nTremoloMode=2\nProgram=Seed\n"
os.makedirs("corpus/clap_state", exist_ok=True)
write("corpus/clap_state/whole.txt", b"\x00" + state.encode())
write("corpus/clap_state/small-reads.txt", b"\x05" + state.encode())
write("corpus/clap_state/claims-more.txt", b"\x40" + state.encode())
write("corpus/clap_state/fails.txt", b"\x80" + state.encode())
write("corpus/clap_state/odd.txt", b"\x00Tuning=4294967298\nWoodLevel=-1\nProgram=\nPiano Volume=nan\n")

CORE = 0
NOTE_ON, NOTE_OFF, CHOKE, PARAM_VALUE, MIDI = 0, 1, 2, 5, 10


def clap_header(size, time, kind, space=CORE):
    return struct.pack("<IIHHI", size, time, space, kind, 0)


def clap_note(time, kind, key, velocity=0.8, note_id=-1):
    return clap_header(40, time, kind) + struct.pack("<ihhh6xd", note_id, 0, 0, key, velocity)


def clap_midi(time, data):
    return clap_header(24, time, MIDI) + struct.pack("<H3B3x", 0, *data)


def clap_value(time, param, value):
    return clap_header(56, time, PARAM_VALUE) + struct.pack("<I4xQihhh6xd", param, 0, -1, -1, -1, -1, value)


os.makedirs("corpus/clap_events", exist_ok=True)
# Byte 0: frames - 1; byte 1: the outputs (0: stereo; 8: flush too).
write("corpus/clap_events/notes.bin", bytes([255, 0]) + clap_note(0, NOTE_ON, 60) + clap_note(10, NOTE_ON, 64) +
      clap_note(20, NOTE_ON, 67) + clap_note(200, NOTE_OFF, 60) + clap_note(210, CHOKE, 64))
write("corpus/clap_events/midi.bin", bytes([127, 0]) + clap_midi(0, [0x90, 60, 100]) + clap_midi(5, [0xB0, 64, 127]) +
      clap_midi(6, [0xE0, 0, 64]) + clap_midi(90, [0x80, 60, 0]))
write("corpus/clap_events/values.bin", bytes([63, 8]) + clap_value(0, 0, 0.25) + clap_value(30, 5, 1.0) +
      clap_value(31, 99, 0.5))
write("corpus/clap_events/short.bin", bytes([63, 0]) + clap_header(16, 0, NOTE_ON) + clap_header(39, 0, NOTE_ON) +
      clap_note(1, NOTE_ON, 61))
write("corpus/clap_events/no-right.bin", bytes([63, 6]) + clap_note(0, NOTE_ON, 60))

os.makedirs("corpus/lv2_state", exist_ok=True)
# Byte 0: the type (0: atom:String, 2: atom:Int, 3: no value).
write("corpus/lv2_state/string.txt", b"\x00" + state.encode() + b"\x00")
write("corpus/lv2_state/no-nul.txt", b"\x00" + state.encode())
write("corpus/lv2_state/int.txt", b"\x02" + state.encode() + b"\x00")
write("corpus/lv2_state/odd.txt", b"\x00Tuning=18446744073709551618\nDynamics=0\nProgram=x\x00y\x00")

# The fixed URIDs of fuzz/lv2_fuzzing.h.
OBJECT, URID, INT, LONG, FLOAT, DOUBLE, MIDI_EVENT = 2, 4, 5, 6, 7, 8, 12
PATCH_SET, PATCH_GET, PROPERTY, VALUE = 13, 14, 15, 16
TUNING, DYNAMICS, FIRST_PARAMETER = 17, 18, 22


def pad8(data):
    return data + b"\x00" * (-len(data) % 8)


def atom(kind, body):
    return struct.pack("<II", len(body), kind) + body


def lv2_event(frame, kind, body):
    return pad8(struct.pack("<q", frame) + atom(kind, body))


def lv2_object(otype, properties):
    body = struct.pack("<II", 0, otype)
    for key, value in properties:
        body += pad8(struct.pack("<II", key, 0) + value)
    return body


def lv2_set(key, value):
    return lv2_object(PATCH_SET, [(PROPERTY, atom(URID, struct.pack("<I", key))), (VALUE, value)])


os.makedirs("corpus/lv2_messages", exist_ok=True)
# Byte 0: frames - 1; bytes 1 .. 4: the free-wheeling port (a float).
real_time, free_wheeling = bytes([255]) + struct.pack("<f", 0.0), bytes([255]) + struct.pack("<f", 1.0)
write("corpus/lv2_messages/midi.bin", real_time + lv2_event(0, MIDI_EVENT, bytes([0x90, 60, 100])) +
      lv2_event(100, MIDI_EVENT, bytes([0xB0, 64, 127])) + lv2_event(200, MIDI_EVENT, bytes([0x80, 60])))
write("corpus/lv2_messages/options.bin", real_time +
      lv2_event(0, OBJECT, lv2_set(TUNING, atom(INT, struct.pack("<i", 2)))) +
      lv2_event(10, OBJECT, lv2_set(DYNAMICS, atom(DOUBLE, struct.pack("<d", 3.0)))) +
      lv2_event(20, OBJECT, lv2_set(FIRST_PARAMETER, atom(FLOAT, struct.pack("<f", 0.25)))))
write("corpus/lv2_messages/tuning-free-wheeling.bin", free_wheeling +
      lv2_event(5, OBJECT, lv2_set(TUNING, atom(LONG, struct.pack("<q", 3)))))
write("corpus/lv2_messages/get.bin", real_time + lv2_event(0, OBJECT, lv2_object(PATCH_GET, [])) +
      lv2_event(1, OBJECT, lv2_object(PATCH_GET, [(PROPERTY, atom(URID, struct.pack("<I", TUNING)))])))
