"""The one description of the bird world that every data file is written from.

The tables are the world's rules; the clips are ours: their lengths, poses at both ends, where
their rest pictures fall, and what they sound like. Junctions are not typed in here: the build
measures every cut between two clips and writes what it finds.
"""
from dataclasses import dataclass

FPS = 30  # pictures a second of every clip; every frame number of the room data counts these
BIRDS = ("isane", "emane")
ROOT = "1-oks"
WORLD = "velutarn"


@dataclass(frozen=True)
class Clip:
    name: str
    frames: int
    starts: str = "perch"
    ends: str = "perch"
    loop: bool = False
    rest: int = 0          # the frame that shows the rest picture at the start (elab: its self join)
    rest_end: int = -1     # the frame that shows it at the end (-1: the last frame)
    sound: str = "silent"  # the sound's recipe in sound.py


# Frame numbers below are pictures at FPS. Awake one-shots are a whole number of 45-picture breaths
# long plus one, so that both ends are the rest picture on the same breath.
def _shared():
    """The clips both birds have, alike in length (the doze clips must be: they share sounds)."""
    return [
        Clip("hiirUle", 181, sound="peep_up"),
        Clip("kuulatab", 226, sound="listen"),
        Clip("rahul", 226, sound="content"),
        Clip("sitSleep", 120, starts="doze", ends="doze", loop=True),
        Clip("sitSleepIn", 121, ends="doze"),
        Clip("sitWake", 91, starts="doze"),
        Clip("sugamine", 271, sound="rustle"),
        Clip("tants", 226, sound="dance"),
        Clip("valvab", 226, sound="alarm"),
    ]


def _clips(*rows):
    return {c.name: c for c in sorted(rows, key=lambda c: c.name)}


CLIPS = {
    "isane": _clips(
        Clip("elab", 233, rest=6, rest_end=231, sound="breath"),
        Clip("nihkubParemale", 91, sound="hops"),
        Clip("nihkubVasakule", 91, sound="hops"),
        Clip("tukub", 226, sound="drowse"),
        *_shared()),
    "emane": _clips(
        Clip("elab", 232, rest=4, rest_end=230, sound="breath"),
        Clip("haigutab", 181, sound="yawn"),
        Clip("loeb", 271, sound="pages"),
        *_shared()),
}

# How far a sidestep carries the body inside the picture (px, facing as filmed).
TRAVEL = {"nihkubParemale": (0.0, 61.0), "nihkubVasakule": (61.0, 0.0)}

# A cut counts as invisible when the silhouettes on both sides of it differ by at most this many
# pixels (a breath's swell is about 100).
JOIN_LIMIT_PX = 400

# A bird reads as solid when at most this share of its upper outline (back, nape and crown) is
# near the tone of the stage behind it, on every stage by day and by night.
WEAK_BACK_LIMIT = 0.1

# The world tables (world.json's engine and stage blocks).
ENGINE = {
    "poseAliases": {"perch": "sit"},
    "entry": "appear",
    "restClips": {"isane": ["elab", "kuulatab"], "emane": ["elab"]},
    "breaths": {"isane": ["elab"], "emane": ["elab"]},
    "sidestep": {"isane": ["nihkubParemale", "nihkubVasakule"],
                 "emane": ["nihkubParemale", "nihkubVasakule"]},
    "stepGapS": [60, 180],
    "stepMoods": ["ready", "normal", "stale"],
    "dozeNames": ["sitSleepIn", "sitSleep", "sitWake"],
    "lookPrefixes": ["vaatab", "look", "hiirule"],
    "hoverLook": ["isane", "emane"],
    "special": ["sugamine"],
    # "allowed24" and "selfJoins" are written by the build from CLIPS.
    "excluded": {},
    "standActions": {},
    "stops": {},
    "badJoins": {},
    "onlyInMoods": {
        "valvab": ["low", "critical"],
        "loeb": ["low", "critical"],
        "kuulatab": ["low", "stale"],
        "tukub": ["empty", "stale"],
        "rahul": ["ready", "normal"],
        "haigutab": ["ready", "normal", "low"],
        "tants": ["ready"],
    },
    "moodPrefs": {
        "isane": {"ready": ["rahul"], "normal": ["rahul"], "low": ["valvab", "kuulatab"],
                  "critical": ["valvab"], "empty": [], "stale": ["kuulatab", "tukub"]},
        "emane": {"ready": ["rahul", "haigutab"], "normal": ["haigutab", "rahul"],
                  "low": ["loeb", "kuulatab"], "critical": ["valvab", "loeb"], "empty": [],
                  "stale": ["kuulatab"]},
    },
    "rareGapS": {"tants": 900, "haigutab": 300},
    "clickLadder": {"isane": ["hiirUle", "rahul", "tukub"],
                    "emane": ["sugamine", "hiirUle", "haigutab"]},
    "resetActions": {"isane": ["rahul"], "emane": ["rahul"]},
    "moodFillerS": {"ready": [4, 10], "normal": [5, 12], "low": [4, 10], "critical": [8, 14],
                    "empty": [10, 20], "stale": [6, 12]},
    "reportFrames": True,
}

STAGE = {
    "homes": {"isane": 0.36, "emane": 0.64},
    "facing": {"isane": 1, "emane": -1},
    "front": ["isane", "emane"],
    "sizeShare": 0.2316,
}

ACTORS = {
    "order": ["isane", "emane"],
    "list": [
        {"uiId": "a", "engineName": "isane", "provider": "quota", "packName": "Isane"},
        {"uiId": "b", "engineName": "emane", "provider": "quota", "packName": "Emane"},
    ],
    "greetingActor": "emane",
}

# Informational: the program takes these from its world definition.
UI = {
    "perchRow": {"loodus": 0.55, "talveaed": 0.5592},
    "birdShare": 0.41121,
    "awayBouts": {"sleep": [120000, 240000], "wake": [240000, 480000]},
}

# The scenery pack.
PACK = "velutarn-maailm"
STAGE_SIZE = {"width": 380, "height": 214, "shelfRow": 214}
PACK_BEHAVIOURS = [
    ("p-elab-a", 7833), ("p-elab-b", 7833), ("p-loeb-a", 7833), ("p-loeb-b", 7833),
    ("p-haigutab-a", 7833), ("p-haigutab-b", 7833), ("p-tukub-a", 7833), ("p-tukub-b", 7833),
    ("pair-haigutus", 9833), ("pair-raputavad", 9333), ("p-taastus-a", 7833),
    ("p-taastus-b", 7833), ("p-vaatab-a", 7833), ("p-vaatab-b", 7833), ("p-sugamine-a", 7833),
    ("p-sugamine-b", 7833), ("p-saputab-a", 7833), ("p-saputab-b", 7833), ("p-tants-a", 7833),
    ("p-tants-b", 7833), ("p-kuulatab-a", 7833), ("p-kuulatab-b", 7833), ("p-valvab-a", 7833),
    ("p-valvab-b", 7833), ("p-elevil-b", 7833), ("p-rahul-a", 7833), ("p-rahul-b", 7833),
    ("p-kaib-a", 15375),
]
TALVEAED_CLIPS = ("p-haigutab-a", "pair-haigutus", "p-saputab-b")
LAYERS = [
    {"id": "lamp", "file": "talveaed/lamp.webp", "lit": "talveaed/lamp-lit.webp",
     "box": [0.85921, 0, 0.10263, 0.38318], "motion": "sway", "pivot": [0.91095, 0],
     "glow": [0.90338, 0.25379, 0.11]},
    {"id": "fern", "file": "talveaed/fern.webp", "box": [0, 0.49065, 0.20789, 0.41822],
     "motion": "gust", "pivot": [0.09934, 0.88785]},
    {"id": "perch-front", "file": "talveaed/perch-front.webp",
     "box": [0.16447, 0.55841, 0.67105, 0.03271], "front": True},
]


def manifest():
    ms = dict(PACK_BEHAVIOURS)
    return {
        "schemaVersion": 2,
        "id": "brimwick.velutarn-maailm",
        "version": "0.1.2",
        "displayName": "Velutarn",
        "rendering": "alpha-video",
        "stage": dict(STAGE_SIZE),
        "actors": [{"id": "a", "name": "Isane"}, {"id": "b", "name": "Emane"}],
        "still": "still.png",
        "backdrop": "backdrop.webp",
        "behaviours": [{"id": i, "clip": {"ms": m, "vp9": i + ".webm"}} for i, m in PACK_BEHAVIOURS],
        "stages": [
            {"id": "loodus", "backdrop": "backdrop.webp"},
            {"id": "talveaed", "backdrop": "talveaed/backdrop.webp", "layers": LAYERS,
             "clips": {i: {"ms": ms[i], "vp9": "talveaed/" + i + ".webm"} for i in TALVEAED_CLIPS}},
        ],
    }
