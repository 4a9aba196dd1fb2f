"""The two birds as parametric vector parts, drawn with cairo.

A bird is drawn facing right around its feet point (the middle of its toes on the perch line).
Every part hangs off a few pose numbers, so a clip is just a curve of poses over time and the
measurements can be made from the very same drawing.
"""
import math
from contextlib import contextmanager
from dataclasses import dataclass

import cairo


def rgb(hexcode):
    h = hexcode.lstrip("#")
    return tuple(int(h[i:i + 2], 16) / 255 for i in (0, 2, 4))


@dataclass(frozen=True)
class Look:
    """One bird's colours and proportions; isane is a little brighter than emane."""
    name: str
    cap: str
    back: str
    breast: str
    cheek: str
    belly: str
    wing: str
    wing_shade: str
    wing_bar: str
    tail: str
    beak: str
    feet: str
    eye: str = "#1b1d24"
    rim: str = "#d0d0d0"     # the lit edge toward the upper left
    blush: str = "#f2a08e"
    size: float = 1.0       # overall scale
    crest: float = 0.0      # height of the small tuft on the crown, in head radii
    lash: bool = False


LOOKS = {
    "isane": Look(
        name="isane",
        cap="#363c4d", back="#5d6880",
        breast="#e57a58", cheek="#ec8c69", belly="#f3e9df",
        wing="#3b4252", wing_shade="#272c38", wing_bar="#e9e5dd", tail="#353c4b",
        beak="#2b2c33", feet="#b09690", rim="#c9d2de", crest=0.16),
    "emane": Look(
        name="emane",
        cap="#454450", back="#76645a",
        breast="#d3b098", cheek="#dcbda6", belly="#f3ece4",
        wing="#46404c", wing_shade="#302c36", wing_bar="#ece6db", tail="#3f3a46",
        beak="#34333a", feet="#b39a91", rim="#ddd3c8", blush="#e9a99a", size=0.97, crest=0.0, lash=True),
}


@dataclass(frozen=True)
class Pose:
    """Pose numbers; the rest picture is every field at its default."""
    breath: float = 0.0      # -1..1, chest swell
    bx: float = 0.0          # whole bird offset along the perch (px, + forward)
    hop: float = 0.0         # feet lifted off the perch (px)
    crouch: float = 0.0      # body lowered toward the feet (px)
    lean: float = 0.0        # body tilt about the feet (rad, + toward the beak)
    fluff: float = 0.0       # feathers puffed (share of body size)
    head_x: float = 0.0      # head offset from the neck (px)
    head_y: float = 0.0      # (px, + down)
    head_tilt: float = 0.0   # head roll (rad, + beak up)
    yaw: float = 0.0         # head turn (rad): 0 profile, pi/2 toward the viewer, pi back
    eye_open: float = 1.0    # 1 open, 0 shut
    eye_smile: float = 0.0   # shut eye curves up (content) rather than down (asleep)
    look: float = 0.0        # pupil offset (-1 back .. 1 forward)
    beak_open: float = 0.0   # 0..1
    wing_lift: float = 0.0   # wing turned up about the shoulder (rad)
    wing_out: float = 0.0    # wing spread (0..1)
    tail_tilt: float = 0.0   # tail raised (rad, + up)
    tail_fan: float = 0.0    # tail spread (0..1)
    book: float = 0.0        # emane's little book: 0 tucked away, 1 held open
    page: float = 0.0        # page turn 0..1


REST = Pose()
# The one shade's colour, warm so that it deepens the colours rather than greys them.
SHADE = "#40282a"

# Picture geometry, shared with the data files.
WIDTH, HEIGHT, FOOT_ROW, PX_PER_PT = 736, 424, 245, 2
# The clips are encoded at about the size they are shown, so that a page decodes no more than it
# draws; the tables keep the drawing's finer pixels.
VIDEO_PX_PER_PT = 1
MIRROR_PX = WIDTH // 2
BASE_SCALE = 1.28


def _rot(x, y, a):
    c, s = math.cos(a), math.sin(a)
    return x * c - y * s, x * s + y * c


def _ellipse(ctx, cx, cy, rx, ry, angle=0.0):
    ctx.save()
    ctx.translate(cx, cy)
    ctx.rotate(angle)
    ctx.scale(rx, ry)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()


def _fill(ctx, colour, alpha=1.0):
    r, g, b = rgb(colour)
    ctx.set_source_rgba(r, g, b, alpha)
    ctx.fill()


@dataclass
class Parts:
    """Which parts to draw: the whole bird, or only the feet or the head (for the measurements)."""
    body: bool = True
    feet: bool = True
    head: bool = True

    @staticmethod
    def only(name):
        return Parts(body=name == "body", feet=name == "feet", head=name == "head")


@dataclass(frozen=True)
class Figure:
    """Where one pose puts the parts, in the bird's units around its feet point."""
    lean: float
    body: tuple     # centre x, centre y, radius x, radius y
    head: tuple     # centre x, centre y, radius
    shoulder: tuple


def _figure(pose):
    breath = pose.breath
    fluff = 1.0 + pose.fluff
    # Body: an egg tilted rear-down; the feet point sits under its front half.
    body_cx, body_cy = _rot(-4, -64 + pose.crouch * 0.6, pose.lean * 0.5)
    body = (body_cx, body_cy, 49 * fluff * (1 + 0.012 * breath), 52 * fluff * (1 + 0.022 * breath))
    neck_x, neck_y = _rot(15, -112 + pose.crouch, pose.lean)
    head = (neck_x + pose.head_x, neck_y + pose.head_y - 0.6 * breath, 33 * (1 + 0.5 * pose.fluff))
    return Figure(-0.30 + pose.lean, body, head, _rot(6, -92 + pose.crouch * 0.8, pose.lean))


def draw(ctx, look, pose, parts=None, mono=False):
    """Draws the bird with its feet point at the current origin (y grows downward).

    mono paints the given parts (all by default) opaque white: the measuring masks use it.
    In colour the bird is one silhouette, tail, body, wing and head, with the parts' colours
    inside it and one shade and one lit edge along its outline only; the feet go under it, the
    eyes, the beak and the book on it.
    """
    s = BASE_SCALE * look.size
    ctx.save()
    ctx.translate(pose.bx, -pose.hop)
    ctx.scale(s, s)
    f = _figure(pose)
    if mono:
        _mono(ctx, look, pose, f, parts or Parts())
        ctx.restore()
        return
    behind = math.sin(pose.yaw) < -0.05  # turned away: the beak shows behind the head
    ctx.push_group()
    _feet(ctx, look, pose, _painter(ctx, False), False)
    if behind:
        with _head_frame(ctx, f, pose):
            _beak(ctx, look, pose, f.head[2])
    _colours(ctx, look, pose, f)
    _light(ctx, look, pose, f)
    with _head_frame(ctx, f, pose):
        _face(ctx, look, pose, f.head[2])
        if not behind:
            _beak(ctx, look, pose, f.head[2])
    if pose.book > 0.001:
        _book(ctx, pose, _painter(ctx, False), False)
    ctx.pop_group_to_source()
    ctx.paint()
    ctx.restore()


def _painter(ctx, mono):
    def paint(colour, alpha=1.0):
        if mono:
            ctx.set_source_rgba(1, 1, 1, 1)
            ctx.fill()
        else:
            _fill(ctx, colour, alpha)
    return paint


def _mono(ctx, look, pose, f, parts):
    paint = _painter(ctx, True)
    if parts.body:
        for add in (_tail_path, _body_path, _wing_path):
            add(ctx, look, pose, f)
            paint(None)
        if pose.book > 0.001:
            _book(ctx, pose, paint, True)
    if parts.feet:
        _feet(ctx, look, pose, paint, True)
    if parts.head:
        with _head_frame(ctx, f, pose):
            _head_shapes(ctx, look, pose, f.head[2], paint)
            _beak(ctx, look, pose, f.head[2], mono=True)


@contextmanager
def _head_frame(ctx, f, pose):
    """The head's own frame: its centre at the origin, turned with its tilt."""
    ctx.save()
    ctx.translate(f.head[0], f.head[1])
    ctx.rotate(-pose.head_tilt)
    yield
    ctx.restore()


def _tail_path(ctx, look, pose, f):
    base_x, base_y = _rot(-32, -36, pose.lean * 0.4)
    angle = math.radians(122) - pose.tail_tilt + pose.lean * 0.4  # pointing down and back
    length = 62
    half0, half1 = 11, 13 + 9 * pose.tail_fan
    dx, dy = math.cos(angle), math.sin(angle)
    nx, ny = -dy, dx
    tip_x, tip_y = base_x + dx * length, base_y + dy * length
    ctx.move_to(base_x + nx * half0, base_y + ny * half0)
    ctx.line_to(tip_x + nx * half1, tip_y + ny * half1)
    # A shallow notch at the tip.
    ctx.line_to(tip_x + dx * -6, tip_y + dy * -6)
    ctx.line_to(tip_x - nx * half1, tip_y - ny * half1)
    ctx.line_to(base_x - nx * half0, base_y - ny * half0)
    ctx.close_path()


def _body_path(ctx, look, pose, f):
    cx, cy, rx, ry = f.body
    _ellipse(ctx, cx, cy, rx, ry, f.lean)


@contextmanager
def _wing_frame(ctx, pose, f):
    """The wing's frame: the shoulder at the origin, the wing turned up by its lift; yields how
    far it is spread."""
    ctx.save()
    ctx.translate(*f.shoulder)
    ctx.rotate(-pose.wing_lift + pose.lean * 0.3)
    yield 1 + 0.35 * pose.wing_out
    ctx.restore()


def _wing_shape(ctx, spread):
    # A long teardrop from the shoulder back and down to the primaries.
    ctx.move_to(4, -4)
    ctx.curve_to(-18 * spread, -22, -58 * spread, 12, -72 * spread, 54)
    ctx.curve_to(-52 * spread, 48, -12, 32, 10, 10)
    ctx.close_path()


def _wing_path(ctx, look, pose, f):
    with _wing_frame(ctx, pose, f) as spread:
        _wing_shape(ctx, spread)


def _tuft_path(ctx, look, pose, r):
    """On a crested bird, the tuft toward the back of the crown; it turns with the head."""
    tuft = look.crest * r
    if tuft <= 0:
        return False
    c = math.cos(pose.yaw)
    ctx.move_to(-r * 0.55 * c, -r * 0.72)
    ctx.curve_to(-r * 0.45 * c, -r - tuft * 1.4, -r * 0.05 * c, -r - tuft * 1.1, r * 0.2 * c, -r * 0.9)
    ctx.close_path()
    return True


def _head_shapes(ctx, look, pose, r, paint):
    """The head disc in the back's colour and the tuft in the cap's, each painted on its own."""
    ctx.arc(0, 0, r, 0, 2 * math.pi)
    paint(look.back)
    if _tuft_path(ctx, look, pose, r):
        paint(look.cap)


def _outline(ctx, look, pose, f, dx=0.0, dy=0.0):
    """Fills the whole silhouette, moved by (dx, dy), with the current source: one part at a
    time, so that where parts overlap they are filled once, not cut away."""
    ctx.save()
    ctx.translate(dx, dy)
    for add in (_tail_path, _body_path, _wing_path):
        add(ctx, look, pose, f)
        ctx.fill()
    with _head_frame(ctx, f, pose):
        _head_shapes(ctx, look, pose, f.head[2], lambda colour: ctx.fill())
    ctx.restore()


def _colours(ctx, look, pose, f):
    """The parts' colours, back to front; each part's colour lies inside the silhouette."""
    _tail_path(ctx, look, pose, f)
    _fill(ctx, look.tail)
    cx, cy, rx, ry = f.body
    _body_path(ctx, look, pose, f)
    _fill(ctx, look.back)
    ctx.save()
    _body_path(ctx, look, pose, f)
    ctx.clip()
    # Breast and belly on the front of the egg.
    _ellipse(ctx, cx + 22, cy + 10, rx * 0.78, ry * 0.95, f.lean)
    _fill(ctx, look.breast)
    _ellipse(ctx, cx + 12, cy + 42, rx * 0.62, ry * 0.42, f.lean)
    _fill(ctx, look.belly)
    # The head's soft shadow on the breast below it.
    hx, hy, hr = f.head
    ctx.arc(hx + 2, hy + 6, hr, 0, 2 * math.pi)
    _fill(ctx, SHADE, 0.12)
    ctx.restore()
    with _wing_frame(ctx, pose, f) as spread:
        _wing_shape(ctx, spread)
        _fill(ctx, look.wing)
        # Pale bar across the coverts, darker primaries at the tip.
        ctx.move_to(-18 * spread, 6)
        ctx.curve_to(-26 * spread, 3, -34 * spread, 11, -37 * spread, 20)
        ctx.curve_to(-31 * spread, 21, -23 * spread, 18, -15 * spread, 13)
        ctx.close_path()
        _fill(ctx, look.wing_bar, 0.95)
        ctx.move_to(-48 * spread, 30)
        ctx.curve_to(-58 * spread, 34, -66 * spread, 44, -72 * spread, 54)
        ctx.curve_to(-60 * spread, 50, -48 * spread, 44, -40 * spread, 38)
        ctx.close_path()
        _fill(ctx, look.wing_shade)
    with _head_frame(ctx, f, pose):
        r = f.head[2]
        cos_y = math.cos(pose.yaw)
        _head_shapes(ctx, look, pose, r, lambda colour: _fill(ctx, colour))
        ctx.save()
        ctx.arc(0, 0, r, 0, 2 * math.pi)
        ctx.clip()
        # Cheek and throat take the breast colour; the cap is dark over the crown and the eye.
        ctx.arc(r * 0.35 * cos_y + 2, r * 0.75, r * 0.85, 0, 2 * math.pi)
        _fill(ctx, look.cheek)
        # The cap's lower edge dips toward the beak, whichever way the head is turned.
        front, back = -0.3 * r, 0.05 * r
        toward_right = 0.5 + 0.5 * cos_y
        y_right = back + (front - back) * toward_right
        y_left = front + (back - front) * toward_right
        ctx.move_to(-r * 1.2, y_left)
        ctx.curve_to(-r * 0.4, (y_left - 0.25 * r), r * 0.4, (y_right - 0.25 * r), r * 1.2, y_right)
        ctx.line_to(r * 1.3, -r * 1.3)
        ctx.line_to(-r * 1.3, -r * 1.3)
        ctx.close_path()
        _fill(ctx, look.cap)
        ctx.restore()


def _light(ctx, look, pose, f):
    """The one soft shade on the lower right and the one lit edge on the upper left: each the
    silhouette less itself moved toward (or away from) the light, so that they follow its
    outline and never a part's own edge inside it."""
    for colour, alpha, shift in ((SHADE, 0.22, (-7, -11)), (look.rim, 0.22, (2.5, 2.5))):
        ctx.push_group()
        ctx.set_source_rgb(*rgb(colour))
        _outline(ctx, look, pose, f)
        ctx.set_operator(cairo.OPERATOR_DEST_OUT)
        _outline(ctx, look, pose, f, *shift)
        ctx.pop_group_to_source()
        # Over the bird's own pixels only: its outline keeps its coverage.
        ctx.save()
        ctx.set_operator(cairo.OPERATOR_ATOP)
        ctx.paint_with_alpha(alpha)
        ctx.restore()


def _feet(ctx, look, pose, paint, mono):
    ctx.save()
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    colour = (1, 1, 1) if mono else rgb(look.feet)
    ctx.set_source_rgba(*colour, 1)
    for fx in (-7.0, 7.0):
        top_y = -20 + pose.crouch * 0.5
        ctx.move_to(fx - 1, top_y)
        ctx.line_to(fx, -1)
        ctx.set_line_width(4.2)
        ctx.stroke()
        # Three toes forward round the perch and one back.
        ctx.move_to(fx, -1)
        ctx.curve_to(fx + 5, -2, fx + 9, 0, fx + 10, 4)
        ctx.move_to(fx, -1)
        ctx.line_to(fx - 8, 2)
        ctx.set_line_width(3.0)
        ctx.stroke()
    ctx.restore()


def _page(ctx, edge_x, lift, h):
    """One page from the spine to its outer edge at edge_x, raised by lift."""
    ctx.move_to(0, -h / 2)
    ctx.line_to(edge_x, -h / 2 + 2 - lift)
    ctx.line_to(edge_x, h / 2 - lift)
    ctx.line_to(0, h / 2 - 2)
    ctx.close_path()


def _book(ctx, pose, paint, mono):
    ctx.save()
    # Propped open on the perch in front of her feet; it tips up from lying flat.
    w, h = 17, 22
    ctx.translate(34, 0)
    ctx.scale(1.15, 1.15 * pose.book)
    ctx.translate(0, -h / 2 - 2)
    # Cover.
    ctx.rectangle(-w - 2, -h / 2 - 2, 2 * w + 4, h + 4)
    paint("#6a8f7a")
    if not mono:
        ink = rgb("#b9ad9c")
        for side in (-1, 1):
            _page(ctx, side * w, 0, h)
            _fill(ctx, "#f4efe4")
        for row in range(4):
            y = -h / 2 + 6 + row * 5
            for side in (-1, 1):
                ctx.move_to(side * 4, y)
                ctx.line_to(side * (w - 4), y + 1)
        ctx.set_line_width(1.2)
        ctx.set_source_rgba(*ink, 1)
        ctx.stroke()
        if 0.02 < pose.page < 0.98:
            # The turning page, narrowing as it stands up.
            _page(ctx, w * math.cos(math.pi * pose.page), 3 * math.sin(math.pi * pose.page), h)
            ctx.set_source_rgba(*rgb("#fbf8f1"), 1)
            ctx.fill_preserve()
            ctx.set_line_width(0.8)
            ctx.set_source_rgba(*ink, 1)
            ctx.stroke()
    ctx.restore()


def _beak(ctx, look, pose, r, mono=False):
    """In the head's frame: the beak leaves the head along the yaw direction; toward the viewer
    it shortens."""
    paint = _painter(ctx, mono)
    cos_y = math.cos(pose.yaw)
    length = 15 * (0.35 + 0.65 * abs(cos_y))
    base_x = r * 0.86 * cos_y
    tip_x = base_x + length * cos_y
    half = 8.5
    gape = pose.beak_open * 7
    ctx.move_to(base_x - 2 * cos_y, -half + 1)
    ctx.curve_to(base_x + (tip_x - base_x) * 0.5, -half + 1, tip_x, -2 - gape * 0.4, tip_x, 1 - gape * 0.4)
    ctx.line_to(base_x, 0 - gape * 0.2)
    ctx.close_path()
    paint(look.beak)
    ctx.move_to(base_x - 2 * cos_y, half - 1)
    ctx.curve_to(base_x + (tip_x - base_x) * 0.5, half - 1, tip_x - 2 * cos_y, 3 + gape, tip_x - 2 * cos_y, 2 + gape)
    ctx.line_to(base_x, 0 + gape * 0.2)
    ctx.close_path()
    paint(look.beak)
    if pose.beak_open > 0.05 and not mono:
        ctx.move_to(base_x, -gape * 0.2)
        ctx.line_to(tip_x - 2 * cos_y, 1 - gape * 0.4)
        ctx.line_to(tip_x - 3 * cos_y, 2 + gape)
        ctx.line_to(base_x, gape * 0.2)
        ctx.close_path()
        _fill(ctx, "#c9777b")


def _face(ctx, look, pose, r):
    """In the head's frame: eyes on the head's sphere, 62 degrees either side of the beak."""
    for side in (1, -1):
        a = pose.yaw + side * math.radians(62)
        z = math.sin(a)
        if z < 0.05:
            continue
        ex = r * 0.58 * math.cos(a)
        ey = -r * 0.12
        squash = min(1.0, 1.6 * z)  # an eye turning into view grows from a sliver
        # A faint warm blush below the eye.
        _ellipse(ctx, ex - 2 * math.cos(a), ey + r * 0.36, r * 0.2 * squash, r * 0.13)
        _fill(ctx, look.blush, 0.45)
        _eye(ctx, look, pose, ex, ey, squash)


def _eye(ctx, look, pose, ex, ey, squash):
    er = 6.2
    open_ = max(0.0, min(1.0, pose.eye_open))
    if open_ > 0.12:
        _ellipse(ctx, ex, ey, er * squash, er * open_)
        _fill(ctx, look.eye)
        # A small highlight toward the light (upper left).
        hx = ex - 1.6 * squash + pose.look * 1.2
        _ellipse(ctx, hx, ey - 2.2 * open_, 1.7 * squash, 1.7 * min(1, open_ * 1.4))
        _fill(ctx, "#ffffff", 0.92)
    else:
        # A shut eye: an arc, drooping when asleep, curving up when content.
        bend = 3.5 * (1 - 2 * pose.eye_smile)
        ctx.move_to(ex - er * squash, ey)
        ctx.curve_to(ex - er * squash * 0.4, ey + bend, ex + er * squash * 0.4, ey + bend, ex + er * squash, ey)
        ctx.set_line_width(2.3)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_source_rgba(*rgb(look.eye), 1)
        ctx.stroke()
    if look.lash and open_ > 0.12:
        ctx.move_to(ex + er * squash * 0.9, ey - er * open_ * 0.6)
        ctx.line_to(ex + er * squash * 1.5, ey - er * open_ * 1.0)
        ctx.set_line_width(1.6)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.set_source_rgba(*rgb(look.eye), 1)
        ctx.stroke()
