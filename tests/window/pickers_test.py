#!/usr/bin/env python3
"""The desktop's own pickers in the window, under Xvfb and openbox, on a private session bus.

From the keyboard, Settings' "Choose…" shows the system's folder chooser, modal to the window; a path
typed into it and confirmed fills the Save folder field, Save keeps it, and the next track saved lands
there. "Show in folder" on that track's library row first finds no file manager on the bus and opens the
folder (a recording xdg-open on PATH); then, with a recording file manager on the bus
(file_manager_recorder.py), the file manager is asked to ShowItems with the file's URI.

Usage: pickers_test.py [--build DIR] [--program PATH]
Every process started here is ended here, by its pid.
"""
import glob
import json
import os
import re
import subprocess
import sys
import urllib.parse

import instance_test as it
import window_test as wt

CHOOSER_TITLE = "Choose the save folder"
SYSTEM_PYTHON = "/usr/bin/python3"  # the recorder needs its GObject bindings (python3-gi)


def json_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def settings(root):
    try:
        with open(os.path.join(root, "config", "Veltrino", "settings.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def chooser_windows(env, pid):
    return wt.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", f"^{CHOOSER_TITLE}$"],
                  env).stdout.split()


def recording_xdg_open(root):
    """A folder holding an xdg-open that writes its arguments, one a line, to the file it names."""
    folder = os.path.join(root, "bin")
    os.makedirs(folder, exist_ok=True)
    record = os.path.join(root, "xdg-open.args")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{record}.tmp' && mv '{record}.tmp' '{record}'\n")
    os.chmod(script, 0o755)
    return folder, record


def pickers(args, root, artefacts):
    print("the folder chooser and the file manager", flush=True)
    procs = wt.Processes()
    try:
        bus = it.start_bus(procs, root)
        display = wt.start_display(procs, dict(wt.fresh_env(root), DBUS_SESSION_BUS_ADDRESS=bus))
        bin_folder, opened = recording_xdg_open(root)
        env = dict(wt.fresh_env(root, display), DBUS_SESSION_BUS_ADDRESS=bus)
        env["PATH"] = bin_folder + os.pathsep + env.get("PATH", "")

        if not it.start_service(args, procs, env, root, artefacts, "pickers"):
            return

        # A folder whose name a typing slip would easily break: spaces, an apostrophe, another script.
        picked = os.path.join(root, "home", "Ann's Songs ♪ 日本")
        os.makedirs(picked)
        program, wid = it.start_drawn(args, procs, env, artefacts, "pickers")
        if not wid:
            return
        x, y, w, h = wt.window_geometry(env, wid)[:4]
        # The four tabs, Enter on Settings; then the Save folder field, and the keyboard on its "Choose…".
        wt.keys(env, *["Tab"] * 4, "Return", "Tab", "Tab")
        default_folder = os.path.join(root, "home", "Music", "Veltrino")

        def choose_and_save(what, answer, expected):
            """Enter on "Choose…", `answer` in the chooser, then Save (the check boxes lie between); the
            keyboard goes back to "Choose…". True when the folder saved is `expected`."""
            wt.keys(env, "Return")
            chooser = wt.poll(lambda: chooser_windows(env, program.pid))
            if not wt.check(bool(chooser), f"{what}: \"Choose…\" shows the folder chooser, \"{CHOOSER_TITLE}\""):
                return False
            transient = wt.run(["xprop", "-id", chooser[0], "WM_TRANSIENT_FOR"], env).stdout
            state = wt.run(["xprop", "-id", chooser[0], "_NET_WM_STATE"], env).stdout
            wt.check(hex(int(wid)) in transient and "_NET_WM_STATE_MODAL" in state,
                     f"{what}: the chooser is modal to the window ({transient.strip()}; {state.strip()})")
            wt.run(["import", "-window", "root", os.path.join(artefacts, "pickers-chooser.png")], env)
            wt.run(["xdotool", "windowactivate", "--sync", chooser[0]], env, timeout=wt.WAIT)
            answer()
            if not wt.check(bool(wt.poll(lambda: not chooser_windows(env, program.pid), timeout=20)),
                            f"{what}: the chooser closes"):
                return False
            wt.check(settings(root).get("saveDir") == before, f"{what}: nothing is saved before Save is pressed")
            wt.run(["xdotool", "windowactivate", "--sync", wid], env, timeout=wt.WAIT)
            wt.keys(env, "Tab", "Tab", "Tab", "Return")
            kept = wt.poll(lambda: settings(root).get("saveDir") == expected, timeout=20)
            wt.keys(env, *["shift+Tab"] * 3)
            return wt.check(bool(kept), f"{what}: the field holds {expected!r}, which Save keeps (settings "
                                        f"{settings(root)})")

        def typed_path():
            # A path typed into the chooser's location entry, then confirmed.
            wt.keys(env, "ctrl+l")
            wt.run(["xdotool", "type", "--delay", "40", picked], env, timeout=wt.WAIT)
            wt.keys(env, "Return")

        before = None
        choose_and_save("cancelled", lambda: wt.keys(env, "Escape"), "")
        before = ""
        # Confirmed at once, the chooser gives the folder it opened at: the save folder in force.
        choose_and_save("confirmed as it opened", lambda: wt.keys(env, "Return"), default_folder)
        before = default_folder
        if not choose_and_save("a typed path", typed_path, picked):
            return
        wt.keys(env, *["Tab"] * 3)  # back on Save

        # Back to the tabs (Save, the check boxes, "Choose…", the field, Settings, My library, Browse), and
        # Enter on Browse; its rows are there once the count of tracks shows in the toolbar.
        wt.keys(env, *["shift+Tab"] * 7, "Return")
        image = os.path.join(artefacts, "pickers-browse.png")
        listed = wt.poll(lambda: re.search(r"\d tracks", wt.read_screen(env, f"{w}x120+{x}+{y}", image)), step=1.0)
        if not wt.check(bool(listed), "Browse lists the catalogue"):
            return
        # From Browse: My library, Settings, the search box, the genre and sort lists, Save all, the first
        # row's play button and its Save.
        wt.keys(env, *["Tab"] * 8, "Return")
        files = wt.poll(lambda: glob.glob(os.path.join(glob.escape(picked), "*.mp3")), timeout=30)
        if not wt.check(bool(files), f"the next save lands in the chosen folder ({picked})"):
            return
        saved = files[0]
        # From the row's play button (where a finished save leaves the keyboard) back over Save all, the
        # sort and genre lists, the search box and Settings to My library; from there Settings, the filter,
        # Open folder, Refresh, the row's play button and its "Show in folder".
        wt.keys(env, *["shift+Tab"] * 6, "Return", *["Tab"] * 6, "Return")
        args_seen = wt.poll(lambda: open(opened).read() if os.path.exists(opened) else None, timeout=20)
        wt.check(args_seen == picked + "\n",
                 f"with no file manager on the bus, the folder is opened instead ({args_seen!r})")

        record = os.path.join(root, "file-manager.jsonl")
        recorder = procs.start([SYSTEM_PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                            "file_manager_recorder.py"), record],
                               env=env, stdout=subprocess.PIPE, text=True)
        if not wt.check(recorder.stdout.readline().strip() == "ready",
                        "the recording file manager owns its name on the private bus"):
            return
        os.remove(opened)
        wt.keys(env, "Return")
        calls = wt.poll(lambda: json_lines(record), timeout=20)
        uris = calls[0]["uris"] if calls and calls[0]["method"] == "ShowItems" else []
        # One URI, escaped (no space or other script left bare), that names the saved file.
        right = (len(uris) == 1 and uris[0].startswith("file:///") and uris[0].isascii() and " " not in uris[0]
                 and urllib.parse.unquote(uris[0][len("file://"):]) == saved)
        wt.check(right, f"\"Show in folder\" asks the file manager to ShowItems the file's URI ({saved}; got {calls})")
        wt.check(not os.path.exists(opened), "the folder is not opened besides")
        wt.check(program.poll() is None, "the program runs on")
    finally:
        procs.stop_all()
        wt.release_port_lock()
        it.keep_log(root, artefacts, "pickers.log")


def main():
    return wt.run_scenarios("pickers window test", [("pickers", pickers)])


if __name__ == "__main__":
    sys.exit(main())
