"""How each clip moves: a pose for every moment.

The curves are keyed in ticks, 60ths of a second, finer than the clips' pictures: a clip at
world.FPS shows every (KEY_RATE / FPS)th tick, and a motion function takes the tick and the
clip's length in ticks (see ticks_of in render.py).

Every awake clip breathes on one clock (a 90-tick breath, phase 0 at the rest picture) and
eases every other pose number out of the rest picture and back, so that the first and last
pictures are the rest picture and any clip can follow any other without a visible cut.
"""
import math
from dataclasses import replace

from bird import Pose

KEY_RATE = 60      # ticks a second
BREATH = 90        # ticks per awake breath
DOZE_BREATH = 120  # ticks per sleeping breath


def ease(t):
    t = min(1.0, max(0.0, t))
    return 0.5 - 0.5 * math.cos(math.pi * t)


def keys(f, points):
    """Eased curve through (tick, value) points, flat outside them."""
    if f <= points[0][0]:
        return points[0][1]
    for (f0, v0), (f1, v1) in zip(points, points[1:]):
        if f <= f1:
            return v0 + (v1 - v0) * ease((f - f0) / (f1 - f0)) if f1 > f0 else v1
    return points[-1][1]


def bump(f, start, length):
    """0 → 1 → 0 over [start, start + length], smooth at both ends."""
    if f <= start or f >= start + length:
        return 0.0
    return math.sin(math.pi * (f - start) / length) ** 2


def blinks(f, at, length=9):
    shut = 0.0
    for a in at:
        shut = max(shut, bump(f, a, length))
    return 1.0 - shut


def window(f, start, end, edge=30):
    """1 inside [start, end], easing to 0 over `edge` ticks outside it."""
    return ease((f - start + edge) / edge) * ease((end + edge - f) / edge)


def wave(f, period, phase=0.0):
    return math.sin(2 * math.pi * (f / period + phase))


def awake_breath(f):
    return wave(f, BREATH)


DOZE = dict(head_x=-7.0, head_y=15.0, head_tilt=-0.32, yaw=0.55, eye_open=0.0, fluff=0.1,
            crouch=4.0, tail_tilt=-0.06)


def doze_mix(m, **extra):
    """The pose part-way (m) into the doze."""
    values = {k: v * m for k, v in DOZE.items() if k != "eye_open"}
    values["eye_open"] = 1 - m
    values.update(extra)
    return values


# --- the clips; each takes (tick, ticks) and answers a Pose ----------------------------------

def elab(f, n, rest, rest_end):
    # Breathing at rest, a blink or two and a small drift of the head. The rest picture comes at
    # `rest` and again at `rest_end`, five breaths later, where the clip cuts back into itself.
    w = window(f, 50, 420, 35)
    settle = ease(f / rest) * ease((n - 1 - f) / (n - 1 - rest_end + 1))
    return Pose(breath=wave((f - rest) / ((rest_end - rest) / 5), 1) * settle,
                eye_open=blinks(f, [120, 318]),
                head_tilt=0.05 * w * wave(f - 50, 370),
                yaw=0.16 * bump(f, 190, 140),
                look=0.6 * bump(f, 190, 140))


def hiirUle(f, n):
    up = keys(f, [(0, 0), (45, 1), (150, 1), (175, 0.8), (250, 0.8), (310, 0), (n, 0)])
    return Pose(breath=awake_breath(f), head_tilt=0.55 * up, yaw=0.55 * up, head_y=-4 * up,
                crouch=-2 * up, look=0.9 * up, eye_open=blinks(f, [100, 212]),
                tail_tilt=0.05 * up)


def kuulatab(f, n):
    cock = keys(f, [(0, 0), (40, 1), (160, 1), (190, -0.7), (300, -0.7), (340, 0.5), (390, 0.5), (430, 0), (n, 0)])
    still = window(f, 30, 410)
    return Pose(breath=awake_breath(f) * (1 - 0.5 * still), head_tilt=0.3 * cock,
                yaw=0.7 * abs(cock) + 0.2 * still, head_x=2 * cock, crouch=-2.5 * still,
                eye_open=blinks(f, [250]), look=-0.5 * cock, fluff=-0.04 * still)


def rahul(f, n):
    glow = window(f, 50, 380, 40)
    wiggle = glow * wave(f, 60)
    chirp = bump(f, 150, 18) + bump(f, 176, 18) + 0.7 * bump(f, 300, 16)
    return Pose(breath=awake_breath(f), fluff=0.09 * glow, eye_open=1 - glow, eye_smile=1.0,
                head_tilt=0.1 * glow + 0.05 * wiggle, head_x=1.5 * wiggle, yaw=0.3 * glow,
                beak_open=0.55 * chirp, tail_tilt=0.08 * glow * wave(f, 30))


def sugamine(f, n):
    # Preening: head turns back to the wing, nibbles, then a ruffle and back to rest.
    back = keys(f, [(0, 0), (60, 1), (300, 1), (350, 0), (n, 0)])
    nib = back * (0.5 + 0.5 * wave(f, 24))
    ruffle = bump(f, 360, 90)
    shake = ruffle * wave(f, 12)
    return Pose(breath=awake_breath(f), yaw=math.pi * 0.88 * back, head_x=-20 * back,
                head_y=10 * back + 4 * nib * back, head_tilt=-0.5 * back + 0.08 * shake,
                wing_lift=0.22 * back + 0.05 * shake, wing_out=0.4 * back,
                eye_open=1 - 0.6 * back * nib, fluff=0.12 * ruffle, bx=1.5 * shake,
                tail_fan=0.5 * ruffle, tail_tilt=0.06 * shake)


def tants(f, n):
    on = window(f, 40, 400, 35)
    beat = wave(f, 40)
    side = wave(f, 80)
    return Pose(breath=awake_breath(f), crouch=4 * on * (0.5 + 0.5 * beat), bx=7 * on * side,
                hop=3 * on * max(0.0, beat), head_tilt=0.16 * on * side,
                wing_out=0.8 * on * (0.5 + 0.5 * wave(f, 20)), wing_lift=0.12 * on * (0.5 + 0.5 * wave(f, 20)),
                tail_fan=on, tail_tilt=0.1 * on * side, eye_open=1 - 0.5 * on, eye_smile=1.0,
                beak_open=0.35 * on * (0.5 + 0.5 * wave(f, 40, 0.25)))


def tukub(f, n):
    # Nodding off: eyes droop, the head sinks, a start awake, a shake, and rest.
    drowse = keys(f, [(0, 0), (120, 0.75), (200, 0.5), (280, 1), (305, 1), (318, 0), (n, 0)])
    jolt = bump(f, 305, 40)
    values = doze_mix(drowse * 0.8, eye_open=1 - drowse * 0.95)
    values["head_tilt"] += 0.15 * jolt
    values["fluff"] += 0.06 * jolt
    return Pose(breath=awake_breath(f), **values)


def valvab(f, n):
    # Watching: sleek and tall, looking left and right.
    alert = window(f, 30, 410)
    turn = keys(f, [(0, 0), (50, 0), (90, 1.0), (170, 1.0), (215, -0.35), (300, -0.35), (345, 0.5), (395, 0.5), (440, 0), (n, 0)])
    return Pose(breath=awake_breath(f) * (1 - 0.4 * alert), crouch=-5 * alert, fluff=-0.06 * alert,
                yaw=1.1 * max(0.0, turn), head_tilt=0.12 * min(0.0, turn) * -1, look=turn,
                eye_open=blinks(f, [200, 380]), tail_tilt=0.04 * alert)


def haigutab(f, n):
    gape = keys(f, [(0, 0), (60, 0), (120, 1), (185, 1), (235, 0), (n, 0)])
    stretch = keys(f, [(0, 0), (60, 0.3), (120, 1), (200, 1), (260, 0), (n, 0)])
    return Pose(breath=awake_breath(f), beak_open=1.4 * gape, head_tilt=0.45 * stretch, head_y=-4 * stretch,
                eye_open=1 - stretch, crouch=-3 * stretch, wing_lift=0.1 * stretch,
                wing_out=0.3 * stretch, fluff=0.05 * bump(f, 240, 70), yaw=0.15 * stretch)


def loeb(f, n):
    book = keys(f, [(0, 0), (20, 0), (80, 1), (460, 1), (520, 0), (n, 0)])
    read = window(f, 90, 450, 30)
    scan = wave(f, 70)
    return Pose(breath=awake_breath(f), book=book, page=keys(f, [(0, 0), (260, 0), (300, 1), (n, 1)]),
                head_tilt=-0.5 * read + 0.04 * read * scan, head_x=7 * read, head_y=7 * read,
                yaw=0.2 * read, look=0.6 * read * scan, lean=0.12 * read, eye_open=blinks(f, [200, 390]) * (1 - 0.35 * read))


def _hops(f, starts, x0, x1, length=45, height=14):
    """Hops from x0 to x1 in equal steps, one per start tick."""
    step = (x1 - x0) / len(starts)
    x, lift, squat = x0, 0.0, 0.0
    for i, s in enumerate(starts):
        t = (f - s) / length
        if t >= 1:
            x = x0 + step * (i + 1)
        elif t > 0:
            x = x0 + step * (i + ease(t))
            lift = height * math.sin(math.pi * t)
        squat = max(squat, bump(f, s - 12, 24) + bump(f, s + length - 10, 22))
    return x, lift, squat


def nihkubParemale(f, n):
    x, lift, squat = _hops(f, [30, 95], 0.0, 61.0)
    return Pose(breath=awake_breath(f), bx=x, hop=lift, crouch=5 * squat,
                wing_out=0.5 * (lift / 14), tail_tilt=0.1 * lift / 14)


def nihkubVasakule(f, n):
    x, lift, squat = _hops(f, [30, 95], 61.0, 0.0)
    return Pose(breath=awake_breath(f), bx=x, hop=lift, crouch=5 * squat,
                wing_out=0.5 * (lift / 14), tail_tilt=0.1 * lift / 14)


def sitSleepIn(f, n):
    m = ease(f / (n - 1))
    b = awake_breath(f) * (1 - m) + wave(f - (n - 1), DOZE_BREATH) * 1.3 * m
    return Pose(breath=b, **doze_mix(m, eye_open=min(1 - m, blinks(f, [40], 14))))


def sitSleep(f, n):
    return Pose(breath=1.3 * wave(f, DOZE_BREATH), **doze_mix(1.0, head_y=DOZE["head_y"] + 0.8 * wave(f, n)))


def sitWake(f, n):
    m = 1 - keys(f, [(0, 0), (20, 0), (110, 1), (n, 1)])
    shake = bump(f, 115, 40)
    b = awake_breath(f - (n - 1)) * (1 - m) + wave(f, DOZE_BREATH) * 1.3 * m
    pose = Pose(breath=b, **doze_mix(m, eye_open=min(1 - m, blinks(f, [125], 10))))
    return replace(pose, fluff=pose.fluff + 0.08 * shake, head_tilt=pose.head_tilt + 0.06 * shake * wave(f, 14))


MOTIONS = {fn.__name__: fn for fn in (
    elab, hiirUle, kuulatab, rahul, sugamine, tants, tukub, valvab, haigutab, loeb,
    nihkubParemale, nihkubVasakule, sitSleepIn, sitSleep, sitWake)}
