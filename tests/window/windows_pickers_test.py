#!/usr/bin/env python3
"""The Windows program's folder chooser and "Show in folder" under Wine, Xvfb and openbox.

The window runs against the stand-in WebView2 runtime (windows_window_test.py), which shows no page: the
test asks the bridge's routes itself, with the token of the address the web view was sent to, as the
page's "Choose…" and "Show in folder" do.
- /native/info offers the chooser; /native/choose shows the shell's folder dialog, "Choose the save
  folder", owned by the window; a second ask while it is open is answered busy at once and shows no
  second dialog; a path typed into the dialog and confirmed is the folder the first ask gets, and nothing
  is saved; confirmed at once, the dialog gives the save folder it opened at.
- /native/show for a saved track starts explorer.exe (the recording stand-in, first on the search path)
  with /select and the file quoted, which Explorer reads as the two options "/select" and the file.

Usage: windows_pickers_test.py [--build BUILD_WINDOWS]
"""
import json
import ntpath
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as wt  # noqa: E402
import windows_window_test as wwt  # noqa: E402
from window_test import check, poll  # noqa: E402

CHOOSER_TITLE = "Choose the save folder"
TRACK_ID = "t1"


def recorded_list(args):
    """The recorder's form of an argument list (argument_record.hpp): each escaped and ended by "|"."""
    out = ""
    for arg in args:
        out += arg.replace("\\", "\\\\").replace("|", "\\|").replace("\n", "\\n").replace("\r", "\\r") + "|"
    return out


def ask(base, token, target, timeout=wt.WAIT * 3):
    """(status, JSON reply) of a bridge route asked with the token."""
    request = urllib.request.Request(base + target, headers={"X-VT-Token": token})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.status, json.load(reply)
    except urllib.error.HTTPError as e:
        return e.code, json.load(e)


def dialogs(setup):
    return wt.run(["xdotool", "search", "--onlyvisible", "--name", f"^{CHOOSER_TITLE}$"], setup.env).stdout.split()


def pickers(setup):
    print("the folder chooser and Show in folder", flush=True)
    # A saved track in the save folder (the default, %USERPROFILE%\Music\Veltrino), in the library index.
    user = os.path.basename(setup.user_folder)
    music = os.path.join(setup.user_folder, "Music", "Veltrino")
    data = os.path.join(setup.user_folder, "AppData", "Roaming", "Veltrino")
    for folder in (music, data):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    name = "Song, one=1-t1.mp3"  # "," and "=" would end Explorer's option unquoted
    with open(os.path.join(music, name), "wb") as f:
        f.write(b"\xff\xfb" * 2048)
    windows_music = f"C:\\users\\{user}\\Music\\Veltrino"
    windows_file = windows_music + "\\" + name
    with open(os.path.join(data, "library.json"), "w", encoding="utf-8") as f:
        json.dump([{"id": TRACK_ID, "title": "Song, one=1", "file": windows_file, "size": 4096,
                    "savedAt": "2024-05-01T12:00:00Z"}], f, indent=2)
    # Explorer: the recording stand-in, first on the search path.
    bin_folder = os.path.join(setup.root, "pickers-bin")
    os.makedirs(bin_folder)
    shutil.copy(os.path.join(setup.build, "tests", "argument_recorder.exe"), os.path.join(bin_folder, "explorer.exe"))
    opened = os.path.join(setup.root, "explorer-record.txt")
    picked = os.path.join(setup.root, "Picked Songs")
    os.makedirs(picked)

    program = setup.start(setup.folder_with_program("pickers", loader=True),
                          extra_env={"WINEPATH": wwt.windows_path(bin_folder), "VT_RECORD_TO": wwt.windows_path(opened)})
    try:
        window = poll(lambda: "gone" if program.poll() is not None else next(iter(setup.windows_named_veltrino(program)), None))
        if not check(window not in (None, "gone"), "a window titled \"Veltrino\" appears"):
            return
        navigate = poll(lambda: wwt.last(setup.recorded(), "navigate ")) or ""
        found = re.fullmatch(r"navigate (http://127\.0\.0\.1:\d+)/\?t=([0-9a-f]{32})", navigate)
        if not check(found is not None, f"the web view is sent to the page with its token ({navigate!r})"):
            return
        base, token = found.groups()
        status, info = ask(base, token, "/native/info")
        check(info.get("folderChooser") is True, f"/native/info offers the folder chooser (got {info})")

        first = {}
        asking = threading.Thread(target=lambda: first.update(reply=ask(base, token, "/native/choose")))
        asking.start()
        shown = poll(lambda: dialogs(setup))
        if not check(bool(shown), f"/native/choose shows the folder dialog \"{CHOOSER_TITLE}\""):
            return
        owner = wt.run(["xprop", "-id", shown[0], "WM_TRANSIENT_FOR"], setup.env).stdout
        check(hex(int(window)) in owner, f"the dialog is owned by the window ({owner.strip()})")
        wt.run(["import", "-window", "root", os.path.join(setup.artefacts, "windows-chooser.png")], setup.env)
        status, second = ask(base, token, "/native/choose", timeout=wt.WAIT)
        check(status == 409 and second.get("busy") is True,
              f"a second ask while the dialog is open is answered busy at once ({status} {second})")
        check(len(dialogs(setup)) == 1, "and shows no second dialog")

        wt.run(["xdotool", "windowactivate", "--sync", shown[0]], setup.env, timeout=wt.WAIT)
        wt.run(["xdotool", "type", "--delay", "40", wwt.windows_path(picked)], setup.env, timeout=wt.WAIT)
        wt.keys(setup.env, "Return")
        asking.join(timeout=wt.WAIT)
        if not check(not asking.is_alive(), "confirming the typed folder answers the first ask"):
            wt.run(["import", "-window", "root", os.path.join(setup.artefacts, "windows-chooser-left.png")], setup.env)
            return
        status, reply = first["reply"]
        check(status == 200 and reply.get("ok") is True and
              str(reply.get("dir", "")).lower() == wwt.windows_path(picked).lower(),
              f"the ask gets the folder typed ({status} {reply})")
        check(not os.path.exists(os.path.join(data, "settings.json")), "nothing is saved")

        # "." confirmed, the dialog gives the folder it opened at: the save folder in force. (Wine's
        # dialog does nothing for an empty name, where Windows' takes the folder shown.)
        again = {}
        asking = threading.Thread(target=lambda: again.update(reply=ask(base, token, "/native/choose")))
        asking.start()
        shown = poll(lambda: dialogs(setup))
        if check(bool(shown), "a chooser is shown again once the first has closed"):
            wt.run(["xdotool", "windowactivate", "--sync", shown[0]], setup.env, timeout=wt.WAIT)
            wt.run(["xdotool", "type", "."], setup.env, timeout=wt.WAIT)
            wt.keys(setup.env, "Return")
        asking.join(timeout=wt.WAIT)
        if asking.is_alive():
            wt.run(["import", "-window", "root", os.path.join(setup.artefacts, "windows-chooser-again.png")], setup.env)
        status, reply = again.get("reply", (None, {}))
        # Wine names it with the "." typed after it ("...\Veltrino\.").
        check(status == 200 and ntpath.normpath(str(reply.get("dir", ""))).lower() == windows_music.lower(),
              f"it opens at the save folder ({windows_music}; got {status} {reply})")

        status, reply = ask(base, token, f"/native/show?id={TRACK_ID}")
        check(status == 200 and reply.get("file") == windows_file, f"/native/show answers the file ({status} {reply})")
        record = poll(lambda: open(opened, encoding="utf-8").read() if os.path.exists(opened) else None, timeout=20)
        expected = ("args:" + recorded_list(["/select," + windows_file]) + "\n" +
                    "shell:" + recorded_list(["/select," + windows_file]) + "\n" +
                    "explorer:" + recorded_list(["/select", windows_file]) + "\n")
        check(record == expected, f"Explorer is started with /select and the file as one option ({record!r})")
        check(program.poll() is None, "the program runs on")
    finally:
        wwt.close_with_alt_f4(setup, program)
        setup.keep_log("windows-pickers")


def all_cases(args, root, artefacts):
    procs = wt.Processes()
    setup = None
    try:
        setup = wwt.Setup(args, root, procs)
        pickers(setup)
    finally:
        procs.stop_all()
        if setup:
            setup.wine(["stop"])


def main():
    return wt.run_scenarios("windows pickers test", [("pickers", all_cases)], default_program="veltrino.exe")


if __name__ == "__main__":
    sys.exit(main())
