"""The clips' own sounds, synthesised: soft chirps, breaths, a yawn, rustles.

Each sound runs on its clip's clock (picture k at k / world.FPS s) and is as long as the clip, so
a late start plays from the right place. The recipes place their sounds on the motion curves'
ticks, where the moves they go with are keyed. Written as AAC in .m4a.
"""
import subprocess
import tempfile
import wave
from pathlib import Path

import numpy as np

import world
from motion import KEY_RATE

RATE = 44100
# emane sings a little lower than isane.
PITCH = {"isane": 1.0, "emane": 0.9}
_pitch = 1.0


def _t(seconds):
    return np.arange(int(seconds * RATE)) / RATE


def _at(tick):
    return int(tick / KEY_RATE * RATE)


def _place(buf, sound, tick, gain=1.0):
    i = _at(tick)
    j = min(len(buf), i + len(sound))
    if j > i:
        buf[i:j] += gain * sound[:j - i]


def chirp(f0, f1, seconds, bend=1.0):
    """A clear little note sliding from f0 to f1, with a soft attack and a rounded tail."""
    t = _t(seconds)
    x = t / seconds
    freq = (f0 + (f1 - f0) * x ** bend) * _pitch
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    env = np.minimum(1.0, t / 0.006) * np.sin(np.pi * x) ** 0.6
    return env * (np.sin(phase) + 0.18 * np.sin(2 * phase) + 0.05 * np.sin(3 * phase))


def _noise(seconds, seed):
    return np.random.default_rng(seed).standard_normal(len(_t(seconds)))


def _lowpass(x, alpha):
    y = np.empty_like(x)
    acc = 0.0
    for i, v in enumerate(x):
        acc += alpha * (v - acc)
        y[i] = acc
    return y


def _band(x, lo_alpha, hi_alpha):
    """A crude band-pass: the difference of two one-pole low-passes."""
    return _lowpass(x, hi_alpha) - _lowpass(x, lo_alpha)


def rustle(seconds, seed, grain=0.012):
    """Feathers or paper: band-passed noise in small irregular grains."""
    n = _noise(seconds, seed)
    rng = np.random.default_rng(seed + 1)
    grains = np.repeat(rng.random(int(seconds / grain) + 1) ** 3, int(grain * RATE))[:len(n)]
    grains = np.convolve(grains, np.ones(200) / 200, mode="same")
    t = _t(seconds) / seconds
    return _band(n, 0.08, 0.45) * grains * np.sin(np.pi * t) ** 0.5


def breath(seconds, seed):
    n = _noise(seconds, seed)
    t = _t(seconds) / seconds
    return _lowpass(_band(n, 0.01, 0.12), 0.5) * np.sin(np.pi * t) ** 2


def tap(seed):
    t = _t(0.05)
    return _lowpass(_noise(0.05, seed), 0.3) * np.exp(-t / 0.008)


# --- recipes, one per clip kind, given the clip's length in ticks ------------------------------

def r_silent(n):
    return np.zeros(_at(n))


def r_breath(n):
    buf = r_silent(n)
    for k, start in enumerate(range(20, n - 60, 90)):
        _place(buf, breath(0.6, 10 + k), start, 0.05)
    _place(buf, chirp(3600, 4200, 0.07), 240, 0.08)
    return buf


def r_peep_up(n):
    buf = r_silent(n)
    _place(buf, chirp(3000, 4300, 0.09), 40, 0.22)
    _place(buf, chirp(3300, 4700, 0.08), 52, 0.18)
    _place(buf, chirp(4200, 3600, 0.1), 260, 0.1)
    return buf


def r_listen(n):
    buf = r_silent(n)
    _place(buf, chirp(3400, 4600, 0.12, bend=2.0), 186, 0.16)
    _place(buf, chirp(3800, 3900, 0.05), 335, 0.08)
    return buf


def r_hops(n):
    buf = r_silent(n)
    for k, land in enumerate((75, 140)):
        _place(buf, rustle(0.35, 40 + k, 0.008), land - 30, 0.12)
        _place(buf, tap(50 + k), land, 0.25)
    return buf


def r_content(n):
    buf = r_silent(n)
    for k, start in enumerate((150, 176, 300)):
        for j in range(4):
            _place(buf, chirp(3900 + 120 * j, 4300 + 80 * j, 0.045), start + j * 3.2, 0.13 - 0.02 * k)
    return buf


def r_rustle(n):
    buf = r_silent(n)
    for k, start in enumerate(range(70, 290, 48)):
        _place(buf, rustle(0.5, 60 + k), start, 0.14)
    _place(buf, rustle(1.4, 70, 0.006), 362, 0.3)
    return buf


def r_dance(n):
    buf = r_silent(n)
    for k, beat in enumerate(range(50, 400, 40)):
        up = k % 2 == 0
        _place(buf, chirp(3600 if up else 4300, 4500 if up else 3700, 0.07), beat, 0.12)
        _place(buf, rustle(0.2, 80 + k, 0.006), beat + 10, 0.06)
    return buf


def r_drowse(n):
    buf = r_silent(n)
    _place(buf, breath(1.2, 90), 100, 0.09)
    _place(buf, breath(1.0, 91), 230, 0.07)
    _place(buf, chirp(4600, 3800, 0.06), 306, 0.18)
    _place(buf, rustle(0.7, 92, 0.006), 312, 0.16)
    return buf


def r_alarm(n):
    buf = r_silent(n)
    for k, at in enumerate((92, 100, 215, 348)):
        _place(buf, chirp(4800, 4400, 0.03), at, 0.1 - 0.01 * k)
    return buf


def r_yawn(n):
    buf = r_silent(n)
    t = _t(1.6)
    x = t / t[-1]
    freq = 1900 - 700 * x
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    tone = (np.sin(phase) + 0.3 * np.sin(2 * phase)) * np.sin(np.pi * x) ** 1.5
    air = breath(1.6, 100)
    _place(buf, 0.05 * tone + 0.12 * air / (np.abs(air).max() + 1e-9), 75, 1.0)
    _place(buf, chirp(3200, 3000, 0.05), 245, 0.07)
    return buf


def r_pages(n):
    buf = r_silent(n)
    _place(buf, rustle(1.0, 110, 0.02), 20, 0.12)
    _place(buf, rustle(0.7, 111, 0.01), 258, 0.16)
    _place(buf, rustle(1.0, 112, 0.02), 460, 0.12)
    return buf


def render(recipe, ticks):
    buf = globals()["r_" + recipe](ticks)
    peak = np.abs(buf).max()
    if peak > 0.9:
        buf *= 0.9 / peak
    return buf


def encode(samples, path):
    with tempfile.TemporaryDirectory() as tmp:
        wav = Path(tmp) / "s.wav"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), "-c:a", "aac", "-b:a", "48k",
                        "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1",
                        str(path)], check=True)


def write_all(out):
    global _pitch
    made = {}  # the same sound is one file, copied byte for byte (the silent doze sounds)
    for name in world.BIRDS:
        _pitch = PITCH[name]
        folder = out / name
        folder.mkdir(parents=True, exist_ok=True)
        for clip in world.CLIPS[name].values():
            path = folder / (clip.name + ".m4a")
            key = (clip.sound, clip.frames, None if clip.sound == "silent" else name)
            if key in made:
                path.write_bytes(made[key].read_bytes())
                continue
            # As long as its clip: frames / FPS seconds.
            encode(render(clip.sound, clip.frames * KEY_RATE // world.FPS), path)
            made[key] = path
