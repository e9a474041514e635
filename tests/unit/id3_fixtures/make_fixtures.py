"""Writes the ID3 fixtures of store_id3_read_test with two taggers that are not ours, mutagen and eyeD3
(Debian's python3-mutagen and eyed3), and expected.json: what mutagen reads back from each file, checked
against what eyeD3 reads. Run it with Debian's python from this folder's parent's parent's parent:
/usr/bin/python3 tests/unit/id3_fixtures/make_fixtures.py
The MP3s are a few frames of silence behind each tag; the files are committed, so the suite needs neither
tagger to run."""
import json
import os
import sys

import eyed3
from eyed3.id3 import ID3_V2_3, ID3_V2_4
from mutagen.id3 import APIC, COMM, ID3, TCON, TIT2, TLAN, TLEN, TXXX, USLT, TALB, TPE1

HERE = os.path.dirname(os.path.abspath(__file__))
ID_DESC = "Veltrino track id"

# MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames; zeros decode as silence.
FRAME = b"\xff\xfb\x90\x00" + bytes(413)
AUDIO = FRAME * 4


def fresh(name):
    path = os.path.join(HERE, name)
    with open(path, "wb") as f:
        f.write(AUDIO)
    return path


def with_mutagen(name, version, encoding, frames, **save):
    path = fresh(name)
    tag = ID3()
    for make in frames:
        tag.add(make(encoding))
    tag.save(path, v2_version=version, **save)
    return path


def with_eyed3(name, version, encoding, fill):
    path = fresh(name)
    audio = eyed3.load(path)
    audio.initTag(version=version)
    fill(audio.tag)
    audio.tag.save(version=version, encoding=encoding)
    return path


LYRICS = "Line one of the night\nLine two, \u00fcber alles\n\u591c\u306e\u8eca"
TITLE = "Night Drive \u2014 \u591c\u306e\u30c9\u30e9\u30a4\u30d6 \U0001F3B5"
COVER = APIC(encoding=0, mime="image/png", type=3, desc="cover", data=b"\x89PNG" + bytes(3000))

ours = [
    lambda e: TIT2(encoding=e, text=[TITLE]),
    lambda e: TCON(encoding=e, text=["Synthwave"]),
    lambda e: TLEN(encoding=e, text=["192000"]),
    lambda e: TLAN(encoding=e, text=["jpn"]),
    lambda e: TXXX(encoding=e, desc=ID_DESC, text=["trk_42"]),
    lambda e: TXXX(encoding=e, desc="Veltrino description", text=["dreamy synths, slow"]),
    lambda e: USLT(encoding=e, lang="jpn", desc="", text=LYRICS),
    lambda e: COMM(encoding=e, lang="eng", desc="", text="made with care"),
]
foreign = [
    lambda e: TPE1(encoding=e, text=["Somebody Else"]),
    lambda e: TALB(encoding=e, text=["Their Album"]),
    lambda e: COVER,
    lambda e: TIT2(encoding=e, text=["Caf\u00e9 del Mar"]),
    lambda e: TCON(encoding=e, text=["(17)(13)Heavy", "Ambient"]),
    lambda e: COMM(encoding=e, lang="deu", desc="note", text="kein Kommentar"),
]
latin = [
    lambda e: TIT2(encoding=e, text=["Caf\u00e9 \u00e0 Paris"]),
    lambda e: TCON(encoding=e, text=["(8)"]),
    lambda e: TXXX(encoding=e, desc=ID_DESC, text=["7"]),
]

written = [
    with_mutagen("mutagen_v24_utf8.mp3", 4, 3, ours),
    with_mutagen("mutagen_v24_utf16be.mp3", 4, 2, ours),
    with_mutagen("mutagen_v23_utf16.mp3", 3, 1, ours),
    with_mutagen("mutagen_v23_latin1.mp3", 3, 0, latin),
    with_mutagen("mutagen_v23_foreign.mp3", 3, 1, foreign, padding=lambda info: 700),
    with_mutagen("mutagen_v24_foreign.mp3", 4, 3, foreign),
]


def eyed3_ours(tag):
    tag.title = TITLE
    tag.genre = "Synthwave"
    tag.setTextFrame(b"TLEN", "192000")
    tag.setTextFrame(b"TLAN", "jpn")
    tag.user_text_frames.set("trk_42", ID_DESC)
    tag.user_text_frames.set("dreamy synths, slow", "Veltrino description")
    tag.lyrics.set(LYRICS, "", b"jpn")
    tag.comments.set("made with care", "", b"eng")


def eyed3_numbered(tag):
    tag.title = "Numbered"
    tag.genre = eyed3.id3.Genre(id=17)
    tag.user_text_frames.set("9", ID_DESC)


written += [
    with_eyed3("eyed3_v24_utf8.mp3", ID3_V2_4, "utf8", eyed3_ours),
    with_eyed3("eyed3_v23_utf16.mp3", ID3_V2_3, "utf16", eyed3_ours),
    with_eyed3("eyed3_v23_numbered_genre.mp3", ID3_V2_3, "latin1", eyed3_numbered),
]


def mutagen_reads(path):
    tag = ID3(path)
    first = lambda key: " / ".join(tag[key].text) if key in tag else ""
    return {
        "version": tag.version[1],
        "title": first("TIT2"),
        "genre": ", ".join(tag["TCON"].genres) if "TCON" in tag else "",
        "language": tag["TLAN"].text[0] if "TLAN" in tag else "",
        "lengthMs": int(tag["TLEN"].text[0]) if "TLEN" in tag else None,
        "userTexts": [[f.desc, " / ".join(f.text)] for f in tag.getall("TXXX")],
        "lyrics": [[f.lang, f.desc, f.text] for f in tag.getall("USLT")],
        "comments": [[f.lang, f.desc, " / ".join(f.text)] for f in tag.getall("COMM")],
    }


def eyed3_agrees(path, want):
    tag = eyed3.load(path).tag
    assert tag.title == want["title"], (path, tag.title)
    assert {(f.description, f.text) for f in tag.user_text_frames} == {tuple(t) for t in want["userTexts"]}, path
    assert [f.text for f in tag.lyrics] == [l[2] for l in want["lyrics"]], path


expected = {}
for path in written:
    want = mutagen_reads(path)
    eyed3_agrees(path, want)
    expected[os.path.basename(path)] = want
with open(os.path.join(HERE, "expected.json"), "w", encoding="utf-8") as f:
    json.dump(expected, f, ensure_ascii=False, indent=1, sort_keys=True)
    f.write("\n")
print(f"{len(expected)} fixtures written", file=sys.stderr)
