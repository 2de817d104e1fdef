#!/usr/bin/python3
"""KV30's sound, measured from renders: Classic and Refined side by side with the targets.

  tests/sound/sound_table.py --probe build/linux/tests/sound/kv30-sound-probe [--check GROUP]
                             [--cost] [--keep DIR]

Without --check it prints the whole table. With --check GROUP (pitch, decay, hammer, evenness,
restrike, rate) it measures Refined only for that group's targets and exits 1 on any miss,
printing each figure beside its target. --cost adds callgrind instructions per second of audio on
bench/pieces/*.mid (slow).

Renders come from kv30-sound-probe (the whole engine, default program, Reverb Level 0, note on
at 1.0 s). Measurements:
  R1 pitch and B: Hann window, zero-padded 8x, parabolic peak on dB; partials tracked from partial
     1 (+-6 %), predicted from the running fit of (f_n/n)^2 = f0^2 + f0^2 B n^2.
  R2 partial T60: heterodyne at the partial, zero-phase 4th-order lowpass, line fit on dB.
  R2L, R3, R12 after-sound: a 10 s note's 20 ms RMS, late slope from 1.5 s to min(9.5 s, 40 dB under
     its level at 1.5 s), early slope over 0.1..1.0 s, level at 3 s re the peak, wander over 1.5..4 s.
  R3b beating: p95 - p5 of partials 2..6's envelopes around their lines over 1.5..4 s, median.
  R5 brightness: power-spectrum centroid 0..20 kHz over the first 50 ms.
  R6 evenness: K-weighted mean square over the first 400 ms, every key at v30 / v64 / v127.
  R7 restrike: the key struck at 3.0 s after a note-off at 2.99 s vs a fresh strike, 3.0..3.1 s.
  R8 rate: R1, R2, R5 at 44.1 / 48 / 96 / 192 kHz; spread = (max - min) / mean.
"""
import argparse
import glob
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ONSET = 1.0
TABLE_KEYS = [28, 40, 52, 60, 69, 76, 88, 100]
EXTRA_KEYS = [33, 45, 57, 64, 72, 81, 84, 93, 96]
FLOOR_DB = -120.0  # dBFS: the noise floor a partial's decay is measured down to
EQUAL_440 = 11  # the tuning option: equal temperament, A = 440 Hz
DEFAULT_TUNING = 4

# Targets Refined does not meet yet, shown in the table but not failing the checks (see
# docs/sound.md).
KNOWN_MISSES = set()

TARGET_B = {28: (1e-4, 2e-3), 40: (1e-4, 9e-4), 52: (1.1e-4, 5e-4), 60: (2.5e-4, 5e-4), 69: (4e-4, 1.0e-3),
            76: (1.0e-3, 3.5e-3), 88: (2.0e-3, 5.0e-3), 100: (0.6e-2, 1.5e-2)}


def equal_hz(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


# ---------------------------------------------------------------- rendering

class Probe:
    """Collects jobs, renders them in one run of kv30-sound-probe, hands back the signals."""

    def __init__(self, probe, folder):
        self.probe = probe
        self.folder = folder
        self.jobs = []
        self.cache = {}

    def note(self, model, key, velocity, rate=48000, seconds=5.0, tuning=EQUAL_440, events=None, parameters=()):
        events = events or [(ONSET, 0x90, key, velocity)]
        name = "%s_%d_%d_%d_%d_%s.f32" % (model, key, velocity, rate, tuning,
                                          abs(hash((seconds, tuple(events), tuple(parameters)))))
        path = os.path.join(self.folder, name)
        if path not in self.cache and all(j[0] != path for j in self.jobs):
            self.jobs.append((path, model, rate, tuning, seconds, events, parameters))
        return path, rate

    def run(self):
        if not self.jobs:
            return
        lines = []
        for path, model, rate, tuning, seconds, events, parameters in self.jobs:
            lines.append("job %s %s %d %d %g" % (path, model, rate, tuning, seconds))
            for index, value in parameters:
                lines.append("param %d %g" % (index, value))
            for t, status, d1, d2 in events:
                lines.append("ev %.6f %d %d %d" % (t, status, d1, d2))
            lines.append("end")
        subprocess.run([self.probe], input="\n".join(lines) + "\n", text=True, check=True)
        for job in self.jobs:
            self.cache[job[0]] = True
        self.jobs = []

    def signal(self, handle):
        path, rate = handle
        return np.fromfile(path, dtype=np.float32).astype(np.float64), rate


# ---------------------------------------------------------------- analysis

def peak_in(spectrum_db, freqs, low, high):
    i0 = max(1, int(np.searchsorted(freqs, low)))
    i1 = min(len(freqs) - 2, int(np.searchsorted(freqs, high)))
    if i1 <= i0:
        return None
    i = i0 + int(np.argmax(spectrum_db[i0:i1]))
    a, b, c = spectrum_db[i - 1], spectrum_db[i], spectrum_db[i + 1]
    denom = a - 2 * b + c
    shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
    step = freqs[1] - freqs[0]
    return freqs[i] + shift * step, b - 0.25 * (a - c) * shift, i


def fit_b(found):
    n = np.array([p[0] for p in found], dtype=float)
    y = np.array([(p[1] / p[0]) ** 2 for p in found])
    if len(found) == 1:
        return math.sqrt(y[0]), 0.0
    a = np.vstack([np.ones_like(n), n * n]).T
    (f0sq, slope), *_ = np.linalg.lstsq(a, y, rcond=None)
    f0sq = max(f0sq, 1e-9)
    return math.sqrt(f0sq), slope / f0sq


def measure_pitch_b(x, rate, key, expected_hz):
    """R1: (partial 1 in Hz, B, list of (n, f_n)) or None."""
    if key >= 96:
        start, end = 0.02, 1.35
    elif key >= 88:
        start, end = 0.15, 1.35
    else:
        start, end = 0.3, 3.8
    seg = x[int((ONSET + start) * rate):int((ONSET + end) * rate)]
    seg = seg * np.hanning(len(seg))
    size = 1 << int(math.ceil(math.log2(len(seg) * 8)))
    spectrum = np.abs(np.fft.rfft(seg, size)) + 1e-30
    db = 20 * np.log10(spectrum)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    first = peak_in(db, freqs, expected_hz * 0.94, expected_hz * 1.06)
    if first is None:
        return None
    found = [(1, first[0])]
    f0, b = first[0], 0.0
    top = min(18000.0, 0.48 * rate)
    for n in range(2, 13):
        predicted = n * f0 * math.sqrt(1 + b * n * n)
        if predicted > top:
            break
        half = 0.2 * f0
        p = peak_in(db, freqs, predicted - half, predicted + half)
        if p is None:
            break
        lo = np.searchsorted(freqs, predicted - f0)
        hi = np.searchsorted(freqs, predicted + f0)
        if p[1] < np.median(db[lo:hi]) + 25.0:
            continue
        found.append((n, p[0]))
        f0, b = fit_b(found)
    need = 3 if key >= 96 else 4
    if len(found) < need:
        return first[0], float("nan"), found
    f0, b = fit_b(found)
    return first[0], b, found


def envelope_db(x, rate, hz, cutoff):
    t = np.arange(len(x)) / rate
    base = x * np.exp(-2j * np.pi * hz * t)
    spectrum = np.fft.fft(base)
    f = np.fft.fftfreq(len(x), 1.0 / rate)
    spectrum *= 1.0 / (1.0 + (f / cutoff) ** 4)  # a 2nd-order Butterworth run both ways
    env = 2.0 * np.abs(np.fft.ifft(spectrum))
    return 20 * np.log10(env + 1e-30)


def fit_slope(t, y):
    if len(t) < 10:
        return float("nan")
    a = np.vstack([np.ones_like(t), t]).T
    (_, slope), *_ = np.linalg.lstsq(a, y, rcond=None)
    return slope


def partial_t60(x, rate, hz, first_hz, start=0.3, end=3.95, expected=None):
    """R2: T60 in seconds and the envelope (for the 0.5 s level rule). A partial expected to fall
    fast (T60 under 1.5 s; without an expectation, its first half second says so) is fitted from
    20 ms."""
    env = envelope_db(x, rate, hz, min(first_hz / 3.0, 15.0))
    step = max(1, int(rate / 1000))
    t = np.arange(0, len(x), step) / rate - ONSET
    e = env[::step]
    if expected is None:
        expected = fit_window(t, e, 0.02, 0.5)
    t60 = fit_window(t, e, 0.02, end) if expected < 1.5 else fit_window(t, e, start, end)
    return t60, t, e


def fit_window(t, e, start, end):
    """T60 from a line fit of the dB envelope over start..end, up to where it first comes within
    20 dB of the floor (renders are float: the floor is taken as FLOOR_DB)."""
    sel = (t >= start) & (t <= end)
    low = np.nonzero(sel & (e < FLOOR_DB + 20.0))[0]
    if len(low):
        sel &= np.arange(len(t)) < low[0]
    slope = fit_slope(t[sel], e[sel])
    return -60.0 / slope if slope < 0 else float("inf")


def level_at(t, e, seconds):
    return float(e[int(np.searchsorted(t, seconds))])


def rms_db_frames(x, rate, frame=0.02):
    n = int(frame * rate)
    count = len(x) // n
    frames = x[:count * n].reshape(count, n)
    return (np.arange(count) + 0.5) * frame - ONSET, 10 * np.log10(np.mean(frames ** 2, axis=1) + 1e-30)


def centroid(x, rate, start, end):
    seg = x[int((ONSET + start) * rate):int((ONSET + end) * rate)]
    power = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), 1 << 15)) ** 2
    f = np.fft.rfftfreq(1 << 15, 1.0 / rate)
    sel = f <= 20000.0
    return float(np.sum(f[sel] * power[sel]) / max(np.sum(power[sel]), 1e-30))


def k_weighting(size, rate):
    """The BS.1770 pre-filter's response on an rfft grid of `size` points (its 48 kHz coefficients)."""
    z = np.exp(-1j * 2 * np.pi * np.fft.rfftfreq(size, 1.0 / rate) / rate)

    def biquad(b, a):
        return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)

    return biquad([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585]) * \
        biquad([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])


def k_weighted_db(x, rate, start, end, onset=ONSET):
    """Mean square after the BS.1770 pre-filter (its 48 kHz coefficients; renders are at 48 kHz)."""
    assert rate == 48000
    seg = x[int((onset + start) * rate):int((onset + end) * rate)]
    size = 1 << int(math.ceil(math.log2(len(seg) * 4)))
    h = k_weighting(size, rate)
    y = np.fft.irfft(np.fft.rfft(seg, size) * h, size)
    return 10 * np.log10(np.mean(y[:len(seg)] ** 2) + 1e-30)


# ---------------------------------------------------------------- the table

class Table:
    def __init__(self, check):
        self.check = check
        self.rows = []
        self.misses = []

    def row(self, name, classic, refined, target, ok, grand=""):
        """One quantity: Classic's and Refined's figures, the sampled grand's (from its raw samples,
        where a grand can show it), Refined's target and whether Refined meets it."""
        if ok is False and name in KNOWN_MISSES:
            ok = None
            target += " (known miss)"
        self.rows.append((name, classic, refined, grand, target, ok))
        if ok is False:
            self.misses.append(name)

    def print(self):
        head = ("quantity", "Classic", "Refined", "sampled grand", "target")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(5)]
        print(" | ".join(h.ljust(w) for h, w in zip(head, widths)) + " | ok")
        for r in self.rows:
            mark = "" if r[5] is None else ("yes" if r[5] else "NO")
            print(" | ".join(str(v).ljust(w) for v, w in zip(r[:5], widths)) + " | " + mark)


def fmt(v, pattern="%.3g"):
    if v is None or (isinstance(v, float) and (math.isnan(v) or math.isinf(v))):
        return "-"
    return pattern % v


def models(check):
    return ["refined"] if check else ["classic", "refined"]


def table_pitch_b(probe, table, check):
    rates = [44100, 48000, 96000, 192000]
    keys = sorted(set(TABLE_KEYS + EXTRA_KEYS))
    # Every rate at a few keys (all of them for the full table), 48 kHz elsewhere.
    every_rate = keys if not check else [28, 60, 76, 88, 100]
    handles = {}
    for m in models(check):
        for k in keys:
            for r in rates if m == "refined" and k in every_rate else [48000]:
                # keys >= 88 need 1.35 s after the onset only
                handles[(m, k, r)] = probe.note(m, k, 110, rate=r, seconds=ONSET + (1.5 if k >= 88 else 4.0))
    probe.run()
    results = {}
    for (m, k, r), h in handles.items():
        x, rate = probe.signal(h)
        results[(m, k, r)] = measure_pitch_b(x, rate, k, equal_hz(k))
    for k in keys:
        got = {m: results.get((m, k, 48000)) for m in ("classic", "refined")}
        band = TARGET_B.get(k)
        lo_hi = band
        if band is None:
            # between table keys: the log-interpolated band of the neighbours
            below = max(t for t in TARGET_B if t < k) if k > 28 else 28
            above = min(t for t in TARGET_B if t > k) if k < 100 else 100
            f = (k - below) / (above - below)
            lo_hi = tuple(math.exp(math.log(TARGET_B[below][i]) * (1 - f) + math.log(TARGET_B[above][i]) * f)
                          for i in range(2))
        rb = got["refined"][1] if got["refined"] else float("nan")
        ok = lo_hi[0] <= rb <= lo_hi[1]
        cb = got["classic"][1] if got.get("classic") else None
        table.row("B key %d" % k, fmt(cb), fmt(rb), "%.2g..%.2g" % lo_hi, ok)
    for k in keys:
        cents = []
        for r in rates if k in every_rate else [48000]:
            res = results[("refined", k, r)]
            cents.append(1200 * math.log2(res[0] / equal_hz(k)) if res else float("nan"))
        worst = max(abs(c) for c in cents)
        cres = results.get(("classic", k, 48000))
        classic = 1200 * math.log2(cres[0] / equal_hz(k)) if cres else None
        table.row("pitch p1 key %d (cents, %s)" % (k, "44.1/48/96/192k" if len(cents) > 1 else "48k"),
                  fmt(classic, "%+.2f"),
                  "/".join("%+.2f" % c for c in cents), "+-1", worst <= 1.0)
    # B against the rate (R8)
    for k in [28, 60, 76, 88, 100]:
        bs = [results[("refined", k, r)][1] for r in rates]
        spread = (max(bs) - min(bs)) / np.mean(bs)
        table.row("B spread over rates key %d" % k, "", "%.1f%%" % (100 * spread), "<= 5%",
                  spread <= 0.05)


def partial_ratio_floor(key, n):
    """The lower bound of T60(p_n)/T60(p1) over the early decay, or None where none is set."""
    if n == 5 and 28 <= key <= 76:
        return 0.4
    if n == 10 and 28 <= key <= 45:
        return 0.2
    if n == 10 and 52 <= key <= 69:
        return 0.5
    return None


GRAND_P10 = {60: "1.04..1.19", 69: "0.64..0.68"}


def table_decay(probe, table, check):
    """R2 on the 4 s note: partial 5 and 10 against partial 1 over the early decay (lower bounds; from
    key 84 a partial that dies within half a second must lie 40 dB under partial 1 there), the
    bass's note T60 against the sampled grand's and the treble's tail of partial 1."""
    keys = [28, 33, 40, 45, 52, 57, 60, 64, 69, 72, 76, 84, 88, 93, 96, 100]
    handles = {(m, k): probe.note(m, k, 110, seconds=ONSET + 4.0) for m in models(check) for k in keys}
    probe.run()
    cells = {}
    for (m, k), h in handles.items():
        x, rate = probe.signal(h)
        res = measure_pitch_b(x, rate, k, equal_hz(k))
        f1, b = res[0], (res[1] if res and not math.isnan(res[1]) else 0.0)
        f0 = f1 / math.sqrt(1 + b)
        t1, t, e1 = partial_t60(x, rate, f1, f1, expected=5.0)
        vals = {"p1": t1, "tail": fit_window(t, e1, 1.0, 2.0), "at2": level_at(t, e1, 2.0) - float(e1[t >= 0].max())}
        for n in (5, 10):
            fn = n * f0 * math.sqrt(1 + b * n * n)
            if fn > 18000 or fn > 0.45 * rate:
                continue
            tn, _, en = partial_t60(x, rate, fn, f1)
            vals[n] = (tn / t1, tn, level_at(t, e1, 0.5) - level_at(t, en, 0.5))
        tr, db = rms_db_frames(x, rate)
        sel = (tr >= 0.3) & (tr <= 3.95)
        slope = fit_slope(tr[sel], db[sel])
        vals["note"] = -60.0 / slope if slope < 0 else float("inf")
        cells[(m, k)] = vals
    for k in keys:
        for n in (5, 10):
            floor = partial_ratio_floor(k, n)
            if floor is None and k < 84:
                continue
            texts = {}
            ok = True
            for m in models(check):
                v = cells[(m, k)].get(n)
                if v is None:
                    texts[m] = "-"
                    continue
                texts[m] = "%.2f" % v[0]
                if k >= 84:
                    texts[m] += " (%.0f dB under at 0.5 s)" % v[2]
                if m == "refined":
                    ok = v[2] >= 40.0 if k >= 84 and v[1] < 0.5 else (floor is None or v[0] >= floor)
            if k >= 84 and texts["refined"] == "-":
                continue
            target = ">= %.1f" % floor if floor is not None else "if dead within 0.5 s: >= 40 dB under p1 there"
            table.row("T60 p%d/p1 key %d (0.3..3.95 s)" % (n, k), texts.get("classic", ""), texts["refined"], target,
                      ok, GRAND_P10.get(k, "0.64..1.19" if n == 10 and 52 <= k <= 69 else "") if n == 10 else "")
    for k, grand in ((28, "13.2..14"), (33, ""), (40, "9.2..9.5"), (45, "")):
        lo = 9.0 + (6.5 - 9.0) * (k - 28) / 12.0
        hi = 21.0 + (14.0 - 21.0) * (k - 28) / 12.0
        r = cells[("refined", k)]["note"]
        c = cells.get(("classic", k), {}).get("note")
        table.row("note T60 key %d (0.3..3.95 s, s)" % k, fmt(c, "%.1f"), fmt(r, "%.1f"), "%.1f..%.1f" % (lo, hi),
                  lo <= r <= hi, grand)
    grand_tail = {88: ("2.9", "-58"), 96: ("1.9", "-81"), 100: ("2.2", "-81")}
    for k in (84, 88, 93, 96, 100):
        # 0.75x the grand's T60 and at most 8 dB under its level, interpolated between its keys
        if k <= 88:
            least, lowest = 2.2, -66.0
        elif k <= 96:
            f = (k - 88) / 8.0
            least, lowest = 2.2 + f * (1.4 - 2.2), -66.0 + f * (-89.0 + 66.0)
        else:
            least, lowest = 1.4 + (k - 96) / 4.0 * 0.2, -89.0
        r = cells[("refined", k)]
        c = cells.get(("classic", k))
        ctext = "%s s, %s dB" % (fmt(c["tail"], "%.2f"), fmt(c["at2"], "%.0f")) if c else ""
        g = grand_tail.get(k)
        table.row("treble tail key %d: p1 T60 1..2 s, p1 at 2 s re max" % k, ctext,
                  "%s s, %.0f dB" % (fmt(r["tail"], "%.2f"), r["at2"]), ">= %.1f s, >= %.0f dB" % (least, lowest),
                  r["tail"] >= least and r["at2"] >= lowest, "%s s, %s dB" % g if g else "")


def beating_pw(x, rate, key):
    """R3b: the median over partials 2..6 (those standing 30 dB over the floor between partials
    over 2.5..4 s) of p95 - p5 of the partial's dB envelope around its line over 1.5..4 s."""
    res = measure_pitch_b(x, rate, key, equal_hz(key))
    f1, b = res[0], (res[1] if res and not math.isnan(res[1]) else 0.0)
    f0 = f1 / math.sqrt(1 + b)
    seg = x[int((ONSET + 2.5) * rate):int((ONSET + 4.0) * rate)]
    seg = seg * np.hanning(len(seg))
    size = 1 << int(math.ceil(math.log2(len(seg) * 4)))
    db = 20 * np.log10(np.abs(np.fft.rfft(seg, size)) + 1e-30)
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    step = max(1, int(rate / 1000))
    t = np.arange(0, len(x), step) / rate - ONSET
    sel = (t >= 1.5) & (t <= 4.0)
    swings = []
    for n in range(2, 7):
        fn = n * f0 * math.sqrt(1 + b * n * n)
        if fn > 0.45 * rate:
            break
        peak = peak_in(db, freqs, 0.99 * fn - 1.0, 1.01 * fn + 1.0)
        lo, hi = np.searchsorted(freqs, fn - f0 / 2), np.searchsorted(freqs, fn + f0 / 2)
        if peak is None or peak[1] < np.median(db[lo:hi]) + 30.0:
            continue
        e = envelope_db(x, rate, peak[0], min(f1 / 3.0, 15.0))[::step]
        a = np.vstack([np.ones(int(sel.sum())), t[sel]]).T
        coef, *_ = np.linalg.lstsq(a, e[sel], rcond=None)
        residual = e[sel] - a @ coef
        swings.append(float(np.percentile(residual, 95) - np.percentile(residual, 5)))
    return float(np.median(swings)) if swings else float("nan")


def after_sound(x, rate):
    """R2L, R3 and R12 on a 10 s note's 20 ms RMS: (late T60 over 1.5 s to min(9.5 s, 40 dB under its
    level at 1.5 s), early slope over the late one, level at 3.0 s re the peak, wander over 1.5..4 s)."""
    t, db = rms_db_frames(x, rate)
    start = db[int(np.searchsorted(t, 1.5))]
    end = 9.5
    under = np.nonzero((t > 1.5) & (db < start - 40.0))[0]
    if len(under):
        end = min(end, t[under[0]])
    sel = (t >= 1.5) & (t <= end)
    late = fit_slope(t[sel], db[sel])
    early_sel = (t >= 0.1) & (t <= 1.0)
    early = fit_slope(t[early_sel], db[early_sel])
    at3 = db[int(np.searchsorted(t, 3.0))] - db[t >= 0].max()
    wander_sel = (t >= 1.5) & (t <= 4.0)
    a = np.vstack([np.ones(int(wander_sel.sum())), t[wander_sel]]).T
    coef, *_ = np.linalg.lstsq(a, db[wander_sel], rcond=None)
    residual = db[wander_sel] - a @ coef
    return (-60.0 / late if late < 0 else float("inf"), early / late if late < 0 else float("inf"), float(at3),
            float(np.percentile(residual, 95) - np.percentile(residual, 5)))


def table_beating(probe, table, check):
    """Keys 52..76: the beating of partials 2..6 at v64 and v110 (4 s notes), and the after-sound of
    a 10 s note at v110 (late T60, level at 3 s, two stages, wander)."""
    keys = list(range(52, 77))
    beats = {(m, k, v): probe.note(m, k, v, seconds=ONSET + 4.0) for m in models(check) for k in keys
             for v in (64, 110)}
    long = {(m, k): probe.note(m, k, 110, seconds=ONSET + 10.0) for m in models(check) for k in keys}
    probe.run()
    for k in keys:
        pw = {m: [beating_pw(*probe.signal(beats[(m, k, v)]), k) for v in (64, 110)] for m in models(check)}
        r = pw["refined"]
        c = pw.get("classic")
        table.row("beating PW key %d v64/v110 (dB)" % k, "%.1f / %.1f" % tuple(c) if c else "", "%.1f / %.1f" % tuple(r),
                  "4..20", all(4.0 <= v <= 20.0 for v in r), "5.2..16.9 (median 9.7)")
    for k in keys:
        got = {m: after_sound(*probe.signal(long[(m, k)])) for m in models(check)}
        r = got["refined"]
        c = got.get("classic")

        def text(v):
            return "%s s, %.1f dB" % (fmt(v[0], "%.1f"), v[2])

        table.row("after-sound key %d: late T60 (10 s note), level at 3 s" % k, text(c) if c else "", text(r),
                  "9..40 s, -22..-48 dB", 9.0 <= r[0] <= 40.0 and -48.0 <= r[2] <= -22.0,
                  "9..25 s or flatter, -28..-47 dB" + (" (-28.4)" if k == 60 else ""))
        table.row("two stages key %d: early/late slope (wander, dB)" % k,
                  "%.1f (%.1f)" % (c[1], c[3]) if c else "", "%.1f (%.1f)" % (r[1], r[3]), ">= 2 (wander reported)",
                  r[1] >= 2.0, "wander 1.3..7.2")


def band_db(x, rate, start, end, low, high):
    """R5b: the power in low..high Hz of onset+start..end over the window's whole power, in dB."""
    seg = x[int((ONSET + start) * rate):int((ONSET + end) * rate)]
    power = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), 1 << 15)) ** 2
    f = np.fft.rfftfreq(1 << 15, 1.0 / rate)
    sel = (f >= low) & (f < high)
    return 10 * np.log10(max(np.sum(power[sel]), 1e-30) / max(np.sum(power), 1e-30))


def onset_ms(x, rate):
    """R11: ms from the note-on until the 1 ms RMS first reaches -20 dB re its peak."""
    n = int(0.001 * rate)
    seg = x[int(ONSET * rate):]
    count = len(seg) // n
    rms = np.sqrt(np.mean(seg[:count * n].reshape(count, n) ** 2, axis=1))
    return float(np.argmax(rms >= 0.1 * rms.max()))


def table_attack(probe, table, check):
    """The bass's attack at v110: its 2..4 and 4..8 kHz bands (R5b) and how soon the strings speak
    (R11)."""
    band_keys = [28, 31, 33, 36, 38, 40, 43, 45]
    onset_keys = {28: 14, 40: 9, 52: 6}
    handles = {(m, k): probe.note(m, k, 110, seconds=ONSET + 0.3) for m in models(check)
               for k in sorted(set(band_keys) | set(onset_keys))}
    probe.run()
    for k in band_keys:
        texts = {}
        ok = True
        for m in models(check):
            x, rate = probe.signal(handles[(m, k)])
            b24, b48 = band_db(x, rate, 0.0, 0.05, 2000, 4000), band_db(x, rate, 0.0, 0.05, 4000, 8000)
            texts[m] = "%.1f / %.1f dB" % (b24, b48)
            if m == "refined":
                ok = b24 >= -22.0 and b48 >= -34.0
        table.row("bass attack key %d v110: 2..4 / 4..8 kHz re all" % k, texts.get("classic", ""), texts["refined"],
                  ">= -22 / >= -34 dB", ok, "2..4 kHz -10..-17 dB" if k == 40 else "")
    for k, limit in onset_keys.items():
        got = {m: onset_ms(*probe.signal(handles[(m, k)])) for m in models(check)}
        table.row("onset key %d v110: to -20 dB re peak (ms)" % k, fmt(got.get("classic"), "%.0f"),
                  "%.0f" % got["refined"], "<= %d" % limit, got["refined"] <= limit, "3..6")


def table_dampers(probe, table, check):
    """R7b: every damped key held 1 s at v110: the 20 ms RMS 0.2..0.4 s after the note-off against
    the 100 ms before it."""
    keys = list(range(28, 93))
    handles = {(m, k): probe.note(m, k, 110, seconds=ONSET + 1.5,
                                  events=[(ONSET, 0x90, k, 110), (ONSET + 1.0, 0x80, k, 0)])
               for m in models(check) for k in keys}
    probe.run()
    drops = {}
    for (m, k), h in handles.items():
        x, rate = probe.signal(h)
        off = int((ONSET + 1.0) * rate)
        before = np.mean(x[off - int(0.1 * rate):off] ** 2)
        after = x[off + int(0.2 * rate):off + int(0.4 * rate)]
        frames = after[:len(after) // int(0.02 * rate) * int(0.02 * rate)].reshape(-1, int(0.02 * rate))
        drops[(m, k)] = 10 * np.log10(np.max(np.mean(frames ** 2, axis=1)) / before + 1e-30)
    texts = {}
    ok = True
    for m in models(check):
        d = np.array([drops[(m, k)] for k in keys])
        worst = keys[int(np.argmax(d))]
        texts[m] = "%.0f..%.0f dB (key %d), adjacent %.0f dB" % (d.min(), d.max(), worst, np.abs(np.diff(d)).max())
        if m == "refined":
            ok = bool(d.max() <= -30.0 and np.abs(np.diff(d)).max() <= 10.0)
    table.row("dampers keys 28..92 v110: 0.2..0.4 s after the note-off", texts.get("classic", ""), texts["refined"],
              "<= -30 dB, adjacent within 10 dB", ok, "key 90 like its neighbours")


def rms_mean_difference(a, b, rate, start, end):
    ta, da = rms_db_frames(a, rate)
    _, db = rms_db_frames(b, rate)
    sel = (ta >= start) & (ta <= end)
    return float(np.mean(da[sel] - db[sel]))


def band_power_db(x, rate, start, end, hz):
    seg = x[int((ONSET + start) * rate):int((ONSET + end) * rate)]
    power = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) ** 2
    f = np.fft.rfftfreq(len(seg), 1.0 / rate)
    sel = (f >= 0.98 * hz) & (f <= 1.02 * hz)
    return 10 * np.log10(np.sum(power[sel]) / len(seg) ** 2 + 1e-30)


def table_sympathetic(probe, table, check):
    """R10: (a) a staccato chord under the sustain pedal against the same chord held without it;
    (b) C4 and G4 pressed silently (velocity 1), then C3 struck: C4's partial-1 band 2..4 s later."""
    chord = (60, 64, 67)
    pedalled = [(0.5, 0xB0, 64, 127)] + [(ONSET, 0x90, k, 90) for k in chord] + [(ONSET + 0.3, 0x80, k, 0) for k in chord]
    held = [(ONSET, 0x90, k, 90) for k in chord]
    silent = [(0.5, 0x90, 60, 1), (0.5, 0x90, 67, 1)]
    strike = [(ONSET, 0x90, 48, 110), (ONSET + 0.3, 0x80, 48, 0)]
    handles = {}
    for m in models(check):
        handles[(m, "pedalled")] = probe.note(m, 60, 90, seconds=ONSET + 6.0, events=pedalled)
        handles[(m, "held")] = probe.note(m, 60, 90, seconds=ONSET + 6.0, events=held)
        handles[(m, "silent+strike")] = probe.note(m, 48, 110, seconds=ONSET + 4.0, events=silent + strike)
        handles[(m, "strike")] = probe.note(m, 48, 110, seconds=ONSET + 4.0, events=strike)
        handles[(m, "silent")] = probe.note(m, 60, 1, seconds=ONSET + 4.0, events=silent)
    probe.run()
    texts_a, texts_b = {}, {}
    ok_a = ok_b = True
    c4 = equal_hz(60)
    for m in models(check):
        a, rate = probe.signal(handles[(m, "pedalled")])
        b, _ = probe.signal(handles[(m, "held")])
        early, late = rms_mean_difference(a, b, rate, 1.5, 2.5), rms_mean_difference(a, b, rate, 3.0, 5.0)
        texts_a[m] = "%+.1f / %+.1f dB" % (early, late)
        both, _ = probe.signal(handles[(m, "silent+strike")])
        alone, _ = probe.signal(handles[(m, "strike")])
        quiet, _ = probe.signal(handles[(m, "silent")])
        peak = 10 * np.log10(np.max(rms_db_frames(both, rate)[1] * 0 + 10 ** (rms_db_frames(both, rate)[1] / 10)))
        sung = band_power_db(both, rate, 2.0, 4.0, c4)
        without = band_power_db(alone, rate, 2.0, 4.0, c4)
        presses = band_power_db(quiet, rate, 2.0, 4.0, c4)
        texts_b[m] = "%.0f dB re peak, +%.0f dB over none, presses %.0f dB under" % (sung - peak, sung - without,
                                                                                   sung - presses)
        if m == "refined":
            ok_a = 1.0 <= early <= 6.0 and late >= 1.5
            ok_b = sung - peak >= -55.0 and sung - without >= 40.0 and sung - presses >= 20.0
    table.row("sympathetic: pedalled staccato C4 E4 G4 vs held, 1.5..2.5 / 3..5 s", texts_a.get("classic", ""),
              texts_a["refined"], "+1..+6 / >= +1.5 dB", ok_a)
    table.row("sympathetic: C4 G4 held silently, C3 struck: C4's band 2..4 s", texts_b.get("classic", ""),
              texts_b["refined"], ">= -55 re peak, >= +40 over none, presses >= 20 under", ok_b)


def integrated_lufs(x, rate):
    """BS.1770 integrated loudness of a mono render (its 48 kHz K-weighting, 400 ms blocks every
    100 ms, the absolute gate at -70 LUFS and the relative one 10 LU under the gated mean)."""
    assert rate == 48000
    size = 1 << int(math.ceil(math.log2(len(x) + rate)))
    h = k_weighting(size, rate)
    y = np.fft.irfft(np.fft.rfft(x, size) * h, size)[:len(x)]
    block, hop = int(0.4 * rate), int(0.1 * rate)
    sums = np.concatenate([[0.0], np.cumsum(y * y)])
    starts = np.arange(0, len(y) - block + 1, hop)
    power = (sums[starts + block] - sums[starts]) / block
    loud = -0.691 + 10 * np.log10(power + 1e-30)
    gated = power[loud > -70.0]
    if not len(gated):
        return float("-inf")
    relative = -0.691 + 10 * np.log10(np.mean(gated)) - 10.0
    return float(-0.691 + 10 * np.log10(np.mean(gated[-0.691 + 10 * np.log10(gated) > relative])))


LOUDNESS_PIECES = ["bench/pieces/hymn.mid", "bench/pieces/invention.mid", "bench/pieces/ragtime.mid",
                   "bench/pieces/sonata.mid", "resources/demo/demo.mid"]


def table_loudness(probe, table, check):
    """BS.1770 integrated loudness of Refined against Classic on the bench pieces and the demo
    (default program, Reverb Level 0): within 1 LU on average and 2.5 LU on each."""
    handles = {}
    for piece in LOUDNESS_PIECES:
        events = midi_events(os.path.join(ROOT, piece))
        seconds = (events[-1][0] if events else 0.0) + 2.0
        for m in ("classic", "refined"):
            handles[(m, piece)] = probe.note(m, 60, 0, seconds=seconds, tuning=DEFAULT_TUNING, events=events)
    probe.run()
    differences = []
    for piece in LOUDNESS_PIECES:
        got = {m: integrated_lufs(*probe.signal(handles[(m, piece)])) for m in ("classic", "refined")}
        d = got["refined"] - got["classic"]
        differences.append(d)
        table.row("loudness %s (LUFS, mono)" % os.path.basename(piece), "%.1f" % got["classic"],
                  "%.1f (%+.1f LU)" % (got["refined"], d), "within 2.5 LU of Classic", abs(d) <= 2.5)
    mean = float(np.mean(differences))
    table.row("loudness over the pieces, Refined - Classic", "", "%+.2f LU" % mean, "within 1 LU", abs(mean) <= 1.0)


MODEL_DECAY = 8  # parameter index


def table_model_decay(probe, table, check):
    """Model Decay scales the after-sound's late T60 (R2L) by the factor it gives Classic's: the
    ratio to the default (0.5) at 0, 0.25, 0.75 and 1, keys 40 / 60 / 76, within 10 %."""
    values = [0.0, 0.25, 0.5, 0.75, 1.0]
    keys = [40, 60, 76]
    handles = {(m, k, v): probe.note(m, k, 110, seconds=ONSET + 10.0, parameters=((MODEL_DECAY, v),))
               for m in ("classic", "refined") for k in keys for v in values}
    probe.run()
    for k in keys:
        ratios = {}
        for m in ("classic", "refined"):
            t60 = [after_sound(*probe.signal(handles[(m, k, v)]))[0] for v in values]
            ratios[m] = [t / t60[2] for t in t60]
        ok = all(abs(r / c - 1.0) <= 0.1 for r, c in zip(ratios["refined"], ratios["classic"]))
        table.row("Model Decay 0/.25/.5/.75/1 key %d: late T60 re default" % k,
                  "/".join("%.2f" % r for r in ratios["classic"]), "/".join("%.2f" % r for r in ratios["refined"]),
                  "Classic's factors +-10 %", ok)


def table_hammer(probe, table, check):
    keys = sorted(set(TABLE_KEYS + EXTRA_KEYS))
    velocities = [20, 30, 64, 110, 127]
    handles = {(m, k, v): probe.note(m, k, v, seconds=ONSET + 0.1)
               for m in models(check) for k in keys for v in velocities}
    probe.run()
    for k in keys:
        cells = {}
        oks = True
        for m in models(check):
            c = {v: centroid(*probe.signal(handles[(m, k, v)]), 0.0, 0.05) for v in velocities}
            cells[m] = c
        r = cells["refined"]
        rising = r[30] < r[64] < r[110] < r[127]
        above = all(r[v] >= equal_hz(k) for v in velocities)
        ratio = r[127] / r[30]
        lo, hi = (1.5, 3.5) if k <= 76 else (1.3, 2.5) if k >= 88 else (1.5 - 0.2 * (k - 76) / 12,
                                                                            3.5 - (k - 76) / 12)
        oks = rising and above and lo <= ratio <= hi
        ctext = ""
        if "classic" in cells:
            c = cells["classic"]
            ctext = "%.0f/%.0f/%.0f/%.0f Hz" % (c[30], c[64], c[110], c[127])
        table.row("centroid v30/64/110/127 key %d" % k, ctext,
                  "%.0f/%.0f/%.0f/%.0f Hz (x%.2f)" % (r[30], r[64], r[110], r[127], ratio),
                  "rising, >= f1, x%.1f..%.1f" % (lo, hi), oks)


BRILLIANCE = 4  # parameter index


def table_brilliance(probe, table, check):
    """Brilliance in Refined: 0 plays as without it; the attack's centroid (v64, 0..50 ms) rises
    with it, at 1 by 30..80 %, while the attack's K-weighted level (0..400 ms) moves at most 1.5 dB."""
    shares = [0.0, 0.25, 0.5, 0.75, 1.0]
    keys = [40, 60, 84]
    handles = {(k, b): probe.note("refined", k, 64, seconds=ONSET + 0.45, parameters=((BRILLIANCE, b),))
               for k in keys for b in shares}
    plain = {k: probe.note("refined", k, 64, seconds=ONSET + 0.45) for k in keys}
    probe.run()
    for k in keys:
        cs = [centroid(*probe.signal(handles[(k, b)]), 0.0, 0.05) for b in shares]
        levels = [k_weighted_db(*probe.signal(handles[(k, b)]), 0.0, 0.4) for b in shares]
        same = np.array_equal(probe.signal(handles[(k, 0.0)])[0], probe.signal(plain[k])[0])
        rise = cs[-1] / cs[0] - 1.0
        moved = max(abs(v - levels[0]) for v in levels)
        ok = same and all(a < b for a, b in zip(cs, cs[1:])) and 0.3 <= rise <= 0.8 and moved <= 1.5
        table.row("Brilliance 0/.25/.5/.75/1 key %d v64: centroid, level" % k, "(ignored)",
                  "/".join("%.0f" % c for c in cs) + " Hz (+%.0f%%), level within %.1f dB" % (100 * rise, moved),
                  "0 as without; rising, +30..80 %, level +-1.5 dB", ok)


def table_evenness(probe, table, check):
    keys = list(range(28, 101))
    velocities = [30, 64, 127]
    onset = 0.05  # only the first 400 ms count: no need for a second of silence first
    handles = {(m, k, v): probe.note(m, k, v, seconds=onset + 0.45, events=[(onset, 0x90, k, v)])
               for m in models(check) for k in keys for v in velocities}
    probe.run()
    level = {}
    for key, h in handles.items():
        level[key] = k_weighted_db(*probe.signal(h), 0.0, 0.4, onset)
    for v in velocities:
        texts = {}
        oks = True
        for m in models(check):
            y = np.array([level[(m, k, v)] for k in keys])
            steps = np.abs(np.diff(y))
            a = np.vstack([np.ones(len(keys)), np.array(keys, float)]).T
            coef, *_ = np.linalg.lstsq(a, y, rcond=None)
            residual = y - a @ coef
            spread = float(residual.max() - residual.min())
            texts[m] = "adjacent %.1f dB, spread %.1f dB" % (steps.max(), spread)
            if m == "refined":
                oks = steps.max() <= 1.5 and spread <= 3.0
        table.row("evenness v%d" % v, texts.get("classic", ""), texts["refined"], "adjacent <= 1.5, spread <= 3",
                  oks)
    for m in models(check):
        ranges = np.array([level[(m, k, 127)] - level[(m, k, 30)] for k in keys])
        level[(m, "range")] = ranges
    r = level[("refined", "range")]
    mid = r[keys.index(60)]
    ok = bool(np.all((r >= 20) & (r <= 35)) and np.all(np.abs(r - mid) <= 5))
    c = level.get(("classic", "range"))
    table.row("level range v30->v127", "%.0f..%.0f dB" % (c.min(), c.max()) if c is not None else "",
              "%.0f..%.0f dB (key 60 %.0f)" % (r.min(), r.max(), mid), "20..35, key 60 +-5", ok)


def table_restrike(probe, table, check):
    keys = [60, 64, 69, 72, 76, 80, 84, 88, 92, 96, 100]
    handles = {}
    for m in models(check):
        for k in keys:
            for v in (64, 110):
                fresh = [(3.0, 0x90, k, v)]
                again = [(1.0, 0x90, k, v), (2.99, 0x80, k, 0), (3.0, 0x90, k, v)]
                handles[(m, k, v)] = (probe.note(m, k, v, seconds=3.2, events=fresh),
                                      probe.note(m, k, v, seconds=3.2, events=again))
    probe.run()
    for k in keys:
        texts = {}
        ok = True
        for m in models(check):
            diffs = []
            for v in (64, 110):
                a, rate = probe.signal(handles[(m, k, v)][0])
                b, _ = probe.signal(handles[(m, k, v)][1])
                s, e = int(3.0 * rate), int(3.1 * rate)
                diffs.append(10 * np.log10(np.mean(b[s:e] ** 2) / np.mean(a[s:e] ** 2)))
            texts[m] = "%+.2f / %+.2f dB" % tuple(diffs)
            if m == "refined":
                ok = all(-1.0 <= d <= 1.5 for d in diffs)
        table.row("restrike v64/v110 key %d" % k, texts.get("classic", ""), texts["refined"], "-1..+1.5 dB", ok)


def table_rate(probe, table, check):
    rates = [44100, 48000, 96000, 192000]
    for k in (60, 88):
        handles = {(m, r): probe.note(m, k, 110, rate=r, seconds=ONSET + 1.5)
                   for m in models(check) for r in rates}
        probe.run()
        for what, span in (("centroid 0..50 ms", (0.0, 0.05)), ("centroid 0.5..0.6 s", (0.5, 0.6))):
            texts = {}
            ok = True
            for m in models(check):
                cs = [centroid(*probe.signal(handles[(m, r)]), *span) for r in rates]
                spread = (max(cs) - min(cs)) / np.mean(cs)
                texts[m] = "/".join("%.0f" % c for c in cs) + " (%.1f%%)" % (100 * spread)
                if m == "refined":
                    ok = spread <= 0.05
            table.row("%s key %d at 44.1/48/96/192k" % (what, k), texts.get("classic", ""), texts["refined"],
                      "spread <= 5%", ok)
        texts = {}
        ok = True
        for m in models(check):
            t60s = []
            for r in rates:
                x, rate = probe.signal(handles[(m, r)])
                res = measure_pitch_b(x, rate, k, equal_hz(k))
                t60s.append(partial_t60(x, rate, res[0], res[0], start=0.1, end=1.45)[0])
            spread = (max(t60s) - min(t60s)) / np.mean(t60s)
            texts[m] = "/".join("%.2f" % t for t in t60s) + " s (%.1f%%)" % (100 * spread)
            if m == "refined":
                ok = spread <= 0.05
        table.row("T60 p1 key %d at 44.1/48/96/192k" % k, texts.get("classic", ""), texts["refined"], "spread <= 5%",
                  ok)


def design_rows(probe, table, check):
    out = subprocess.run([probe.probe, "--design"], stdout=subprocess.PIPE, text=True, check=True).stdout
    worst = {"classic": (0.0, 99.0), "refined": (0.0, 99.0)}
    for line in out.splitlines():
        model, key, _, *cents = line.split()
        c = [float(v) for v in cents]
        diffs = [abs(a - b) for i, a in enumerate(c) for b in c[i + 1:]]
        hi, lo = worst[model]
        worst[model] = (max(hi, max(diffs)), min(lo, min(diffs)))
    r = worst["refined"]
    table.row("unison mistuning (designed, cents between strings)", "%.1f..%.1f" % worst["classic"][::-1],
              "%.1f..%.1f" % r[::-1], "0.3..2", 0.3 <= r[1] and r[0] <= 2.0)


def midi_events(path):
    """(seconds, status, d1, d2) of a Standard MIDI File's channel messages, merged over tracks."""
    data = open(path, "rb").read()
    division = int.from_bytes(data[12:14], "big")
    pos = 14
    raw = []
    while pos < len(data):
        size = int.from_bytes(data[pos + 4:pos + 8], "big")
        track = data[pos + 8:pos + 8 + size]
        pos += 8 + size
        i, tick, status = 0, 0, 0
        while i < len(track):
            delta = 0
            while True:
                byte = track[i]
                i += 1
                delta = (delta << 7) | (byte & 0x7F)
                if byte < 0x80:
                    break
            tick += delta
            if track[i] >= 0x80:
                status = track[i]
                i += 1
            if status == 0xFF:
                kind = track[i]
                length = track[i + 1]
                if kind == 0x51:
                    raw.append((tick, "tempo", int.from_bytes(track[i + 2:i + 5], "big")))
                i += 2 + length
                status = 0
            elif status in (0xF0, 0xF7):
                length = track[i]
                i += 1 + length
            else:
                count = 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
                raw.append((tick, "midi", (status, track[i], track[i + 1] if count == 2 else 0)))
                i += count
    raw.sort(key=lambda e: e[0])
    tempo, last_tick, seconds, events = 500000, 0, 0.0, []
    for tick, kind, value in raw:
        seconds += (tick - last_tick) * tempo / 1e6 / division
        last_tick = tick
        if kind == "tempo":
            tempo = value
        else:
            events.append((seconds,) + value)
    return events


def table_cost(probe, table, seconds_cap=10.0):
    pieces = sorted(glob.glob(os.path.join(ROOT, "bench", "pieces", "*.mid")))

    def instructions(lines):
        with tempfile.NamedTemporaryFile("w", suffix=".jobs", delete=False) as f:
            f.write("\n".join(lines) + "\n")
        out = os.path.join(probe.folder, "callgrind.out")
        with open(f.name) as jobs:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, probe.probe], stdin=jobs,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        os.unlink(f.name)
        summary = [l for l in open(out) if l.startswith("summary:") or l.startswith("totals:")]
        return int(summary[0].split()[1])

    for piece in pieces:
        events = midi_events(piece)
        seconds = min((events[-1][0] if events else 0) + 2.0, seconds_cap)
        events = [e for e in events if e[0] < seconds]
        cost = {}
        for m in ("classic", "refined"):
            body = ["job %s %s 48000 %d %g" % (os.path.join(probe.folder, "cost.f32"), m, DEFAULT_TUNING, seconds)]
            body += ["ev %.6f %d %d %d" % e for e in events] + ["end"]
            empty = ["job %s %s 48000 %d 0.001" % (os.path.join(probe.folder, "cost.f32"), m, DEFAULT_TUNING), "end"]
            cost[m] = (instructions(body) - instructions(empty)) / seconds
        ratio = cost["refined"] / cost["classic"]
        table.row("cost %s (instructions per audio second)" % os.path.basename(piece), "%.3g" % cost["classic"],
                  "%.3g (x%.2f)" % (cost["refined"], ratio), "<= x1.6", ratio <= 1.6)


GROUPS = {
    "pitch": table_pitch_b,
    "decay": table_decay,
    "beating": table_beating,
    "modeldecay": table_model_decay,
    "attack": table_attack,
    "dampers": table_dampers,
    "sympathetic": table_sympathetic,
    "loudness": table_loudness,
    "hammer": table_hammer,
    "brilliance": table_brilliance,
    "evenness": table_evenness,
    "restrike": table_restrike,
    "rate": table_rate,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--check", choices=sorted(GROUPS) + ["design"])
    parser.add_argument("--cost", action="store_true", help="add the cost rows (callgrind, slow)")
    parser.add_argument("--cost-only", action="store_true", help="only the cost rows")
    parser.add_argument("--keep")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="kv30-sound-")
    os.makedirs(folder, exist_ok=True)
    probe = Probe(os.path.abspath(args.probe), folder)
    table = Table(args.check)
    try:
        if args.cost_only:
            table_cost(probe, table)
        elif args.check == "design":
            design_rows(probe, table, True)
        elif args.check:
            GROUPS[args.check](probe, table, True)
        else:
            design_rows(probe, table, False)
            for group in GROUPS.values():
                group(probe, table, False)
            if args.cost:
                table_cost(probe, table)
    finally:
        if not args.keep:
            for f in glob.glob(os.path.join(folder, "*")):
                os.unlink(f)
            os.rmdir(folder)
    table.print()
    if args.check and table.misses:
        print("missed: " + ", ".join(table.misses))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
