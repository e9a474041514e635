"""Reads saved MP3 files with Debian's mutagen, a reader independent of ours, and prints for each file
its ID3 version, every frame as [frame key, description, texts], and whether the audio still reads as
MPEG with a length. Usage: read_tags.py FILE..."""
import json
import sys

from mutagen.id3 import ID3
from mutagen.mp3 import MP3

out = []
for path in sys.argv[1:]:
    tag = ID3(path)
    frames = [[f.FrameID, getattr(f, "desc", ""), [str(t) for t in f.text]] for f in tag.values()]
    out.append({"version": list(tag.version), "frames": frames, "seconds": MP3(path).info.length})
print(json.dumps(out))
