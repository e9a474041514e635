"""Reads the description frames of saved MP3 files with two readers that are not ours, as a user's player
would: Debian's mutagen and eyeD3. Prints for each file, per reader, the lyrics (USLT) and comments (COMM)
as [language, description, text], the user-defined texts (TXXX) by description, and the language (TLAN).
Usage: read_descriptions.py FILE..."""
import json
import sys

import eyed3
from mutagen.id3 import ID3


def joined(text):
    return text if isinstance(text, str) else "\u0000".join(str(t) for t in text)


def with_mutagen(path):
    tag = ID3(path)
    out = {"lyrics": [], "comments": [], "user": {}, "language": ""}
    for f in tag.values():
        if f.FrameID == "USLT":
            out["lyrics"].append([f.lang, f.desc, joined(f.text)])
        elif f.FrameID == "COMM":
            out["comments"].append([f.lang, f.desc, joined(f.text)])
        elif f.FrameID == "TXXX":
            out["user"][f.desc] = joined(f.text)
        elif f.FrameID == "TLAN":
            out["language"] = joined(f.text)
    return out


def lang(v):
    return v.decode("latin-1") if isinstance(v, bytes) else str(v)


def with_eyed3(path):
    tag = eyed3.load(path).tag
    language = tag.frame_set[b"TLAN"][0].text if b"TLAN" in tag.frame_set else ""
    return {
        "lyrics": [[lang(l.lang), l.description, l.text] for l in tag.lyrics],
        "comments": [[lang(c.lang), c.description, c.text] for c in tag.comments],
        "user": {t.description: t.text for t in tag.user_text_frames},
        "language": language,
    }


eyed3.log.setLevel("ERROR")
print(json.dumps([{"mutagen": with_mutagen(p), "eyed3": with_eyed3(p)} for p in sys.argv[1:]]))
