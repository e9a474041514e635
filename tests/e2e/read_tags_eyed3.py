"""Reads saved MP3 files with Debian's eyeD3, the second reader independent of ours, and prints for each
file its ID3 version, title, genre, album, TLEN and user-defined texts. Usage: read_tags_eyed3.py FILE..."""
import json
import logging
import sys

import eyed3

logging.getLogger("eyed3").setLevel(logging.ERROR)  # a genre name outside its list is no error here

out = []
for path in sys.argv[1:]:
    tag = eyed3.load(path).tag
    tlen = tag.getTextFrame(b"TLEN")
    out.append({
        "version": list(tag.version),
        "title": tag.title,
        "genre": tag.genre.name if tag.genre else None,
        "album": tag.album,
        "tlen": tlen,
        "userTexts": {f.description: f.text for f in tag.user_text_frames},
    })
print(json.dumps(out))
