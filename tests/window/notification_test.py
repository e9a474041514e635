#!/usr/bin/env python3
"""A generated track that becomes ready while the window is in the background, under Xvfb and openbox.

A private session bus carries a recording notification service (notification_recorder.py). The user
fills in the Create form from the keyboard, sends it and minimises the window; when the track is ready
the desktop is asked to show "Track ready" with the track's title as its body and the program's icon
(the page's 128-pixel PNG). Clicking the notification brings the window back, active, with the keyboard
on the track's row: Return plays that track (the engine's MPRIS player on the same bus names it).

Usage: notification_test.py [--build DIR] [--program PATH]
Every process started here is ended here, by its pid.
"""
import json
import os
import subprocess
import sys

import instance_test as it
import window_test as wt

TITLE = "Night Ferry"
STYLE = "warm synth pop"
RENDER_SECONDS = 8  # long enough for the window to be minimised before the track is ready
# Debian's own interpreter: the recorder needs its GObject bindings (python3-gi).
SYSTEM_PYTHON = "/usr/bin/python3"


def notify_calls(record):
    try:
        with open(record, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def background_ready(args, root, artefacts):
    print("a track ready while the window is in the background", flush=True)
    procs = wt.Processes()
    try:
        bus = it.start_bus(procs, root)
        base_env = dict(wt.fresh_env(root), DBUS_SESSION_BUS_ADDRESS=bus)
        record = os.path.join(artefacts, "notifications.jsonl")
        if os.path.exists(record):
            os.remove(record)
        here = os.path.dirname(os.path.abspath(__file__))
        recorder = procs.start([SYSTEM_PYTHON, os.path.join(here, "notification_recorder.py"), record],
                               env=base_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if not wt.check(recorder.stdout.readline().strip() == "ready",
                        "the recording notification service owns its name on the private bus"):
            return
        display = wt.start_display(procs, base_env)
        env = dict(wt.fresh_env(root, display), DBUS_SESSION_BUS_ADDRESS=bus)

        if not it.start_service(args, procs, env, root, artefacts, "notify", "--render-seconds", str(RENDER_SECONDS)):
            return
        program, wid = it.start_drawn(args, procs, env, artefacts, "notify")
        if not wid:
            return
        # From the top of the page: the four tabs, the Title field, the Style field.
        wt.keys(env, *["Tab"] * 6)
        wt.run(["xdotool", "type", "--delay", "60", STYLE], env, timeout=wt.WAIT)
        wt.keys(env, "shift+Tab")
        wt.run(["xdotool", "type", "--delay", "60", TITLE], env, timeout=wt.WAIT)
        # Return in the Title field sends the form; the window goes to the background at once.
        wt.run(["xdotool", "key", "Return", "windowminimize", "--sync", wid], env, timeout=wt.WAIT)
        wt.check(wt.poll(lambda: it.active_window(env) != wid, timeout=10) is not None,
                 "the window is minimised and no longer active")

        calls = wt.poll(lambda: notify_calls(record))
        if not wt.check(bool(calls), f"the desktop's notification service is asked to show a notification ({record})"):
            return
        call = calls[0]
        wt.check(call["summary"] == "Track ready", f"its summary is \"Track ready\" (got {call['summary']!r})")
        wt.check(call["body"] == TITLE, f"its body is the track's title {TITLE!r} (got {call['body']!r})")
        image = call["hints"].get("image-path") or {}
        wt.check(image.get("png") == [128, 128],
                 f"it carries the program's icon, 128 by 128 (hints {call['hints']}, app icon {call['app_icon']!r})")
        wt.check(len(calls) == 1, f"one notification, for the one job (got {len(calls)})")

        recorder.stdin.write(f"click {call['id']} default\n")
        recorder.stdin.flush()
        wt.check(wt.poll(lambda: it.active_window(env) == wid and wt.window_geometry(env, wid), timeout=20)
                 is not None, f"clicking it brings the window back, active (active {it.active_window(env)}, "
                              f"window {wid})")
        # The keyboard is on the track's row: Return on its play button plays the new track.
        wt.keys(env, "Return")
        players = wt.poll(lambda: wt.mpris_players(env), timeout=20)
        if wt.check(bool(players), "a track plays after Return"):
            metadata = wt.poll(lambda: (lambda m: m if f'string "{TITLE}"' in m else None)(
                wt.mpris_property(env, players[0], "Metadata")), timeout=20)
            wt.check(metadata is not None, f"the track playing is the one the notification named ({TITLE!r})")
        wt.check(program.poll() is None, "the program runs on")
    finally:
        procs.stop_all()
        wt.release_port_lock()
        it.keep_log(root, artefacts, "notify.log")


def main():
    return wt.run_scenarios("notification window test", [("notify", background_ready)])


if __name__ == "__main__":
    sys.exit(main())
