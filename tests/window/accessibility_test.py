#!/usr/bin/env python3
"""The windowed program as a screen reader meets it: its page read through the desktop's accessibility
bus (AT-SPI, with the bus launcher of at-spi2-core), as Orca reads it.

Every catalogue row's buttons are named with their track ("Play Glass Cathedral", "Save Glass
Cathedral"), no two rows alike; seven saves pressed at once against a service that sends 5,000 bytes a
second show as "Saving TITLE, N% done" (three) and "Waiting to save TITLE" (four), and Browse's next page
still arrives while all seven are under way; pressed again, each returns to "Save TITLE" and the save
folder holds no partial file; two saves under way when the window is closed leave no partial file either.

Runs on Debian's /usr/bin/python3 (python3-gi, gir1.2-atspi-2.0) under a session bus of its own
(dbus-run-session, from run.sh). Every process started here is ended here, by its pid.
"""
import os
import subprocess
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as wt  # noqa: E402

RATE = 5000  # bytes a second for downloads: a save takes a minute or more
SAVES = 7


def nodes(node, out, depth=0):
    """Every accessible below `node` as (role, name, accessible), in document order."""
    try:
        out.append((node.get_role_name(), node.get_name() or "", node))
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return out  # an object the page took away while it was read
    if depth < 60:
        for i in range(count):
            child = node.get_child_at_index(i)
            if child is not None:
                nodes(child, out, depth + 1)
    return out


def program_tree(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return nodes(app, [])
        except gi.repository.GLib.Error:
            continue
    return []


def buttons(pid):
    return [(name, acc) for role, name, acc in program_tree(pid) if role == "push button"]


def press(acc):
    try:
        return Atspi.Action.do_action(acc, 0)
    except gi.repository.GLib.Error:
        return False


def saving_names(pid, titles):
    """The names of the Save buttons of the given tracks, by title."""
    out = {}
    for name, _ in buttons(pid):
        for t in titles:
            if name == f"Save {t}" or name.startswith(f"Saving {t},") or name.startswith(f"Waiting to save {t}."):
                out[t] = name
    return out


def scenario(args, root, artefacts):
    print("accessibility bus", flush=True)
    procs = wt.Processes()
    try:
        env = wt.fresh_env(root)
        display = wt.start_display(procs, env)
        env = wt.fresh_env(root, display)
        os.environ["DISPLAY"] = display
        # The accessibility bus, as a desktop session starts it; the toolkit and the web engine find it
        # through the session bus.
        procs.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wt.check(wt.take_port_lock(), "the service's port is ours in turn"):
            return
        if not wt.check(bool(wt.poll(lambda: wt.port_free(wt.SERVICE_PORT))), f"port {wt.SERVICE_PORT} is free"):
            return
        data = os.path.join(root, "service-data")
        os.makedirs(data)
        procs.start([os.path.join(args.build, "veltrino-service"), "--port", str(wt.SERVICE_PORT), "--data", data,
                     "--download-rate", str(RATE)], env=env,
                    stdout=open(os.path.join(artefacts, "a11y-service.out"), "w"), stderr=subprocess.STDOUT)
        wt.poll(lambda: wt.port_answers(wt.SERVICE_PORT))
        program = procs.start([args.program], env=env, stdout=open(os.path.join(artefacts, "a11y-veltrino.out"), "w"),
                              stderr=subprocess.STDOUT)

        browse = wt.poll(lambda: next((acc for name, acc in buttons(program.pid) if name == "Browse"), None))
        if not wt.check(browse is not None, "the page's Browse tab is on the accessibility bus"):
            return
        press(browse)

        def rows():
            found = [name for name, _ in buttons(program.pid) if name.startswith("Play ")]
            return found if len(found) >= 30 else None

        plays = wt.poll(rows)
        if not wt.check(plays is not None, "the first catalogue page's Play buttons are read"):
            return
        titles = [name[len("Play "):] for name in plays]
        names = [name for name, _ in buttons(program.pid)]
        wt.check(len(set(titles)) == len(titles), f"no two rows' Play buttons are named alike ({len(titles)} rows)")
        wt.check(all(f"Save {t}" in names for t in titles), "every row's Save button names its track")
        wt.check("Play" not in names and "Save" not in names, "no row button is named only \"Play\" or \"Save\"")

        chosen = titles[:SAVES]
        for t in chosen:
            acc = next((a for name, a in buttons(program.pid) if name == f"Save {t}"), None)
            wt.check(acc is not None and press(acc), f"\"Save {t}\" pressed")

        def all_under_way():
            shown = saving_names(program.pid, chosen)
            under_way = [n for n in shown.values() if n.startswith("Saving ") or n.startswith("Waiting to save ")]
            downloading = [n for n in under_way if n.startswith("Saving ") and "% done" in n]
            return shown if len(under_way) == SAVES and len(downloading) == 3 else None

        shown = wt.poll(all_under_way)
        wt.check(shown is not None, f"three saves read as \"Saving TITLE, N% done\", four as \"Waiting to save TITLE\" "
                                    f"({sorted(saving_names(program.pid, chosen).values())})")

        more = next((acc for name, acc in buttons(program.pid) if name == "Load more"), None)
        wt.check(more is not None and press(more), "\"Load more\" pressed")
        grown = wt.poll(lambda: len([n for n, _ in buttons(program.pid) if n.startswith("Play ")]) > len(titles))
        still = saving_names(program.pid, chosen)
        wt.check(bool(grown) and all(not n.startswith("Save ") for n in still.values()),
                 f"Browse's next page is read while all seven saves are under way ({sorted(still.values())})")

        for t in chosen:
            acc = next((a for name, a in buttons(program.pid)
                        if name.startswith(f"Saving {t},") or name.startswith(f"Waiting to save {t}.")), None)
            wt.check(acc is not None and press(acc), f"the save of {t} pressed again")
        back = wt.poll(lambda: all(n == f"Save {t}" for t, n in saving_names(program.pid, chosen).items())
                       and len(saving_names(program.pid, chosen)) == SAVES)
        wt.check(bool(back), f"each reads \"Save TITLE\" again ({sorted(saving_names(program.pid, chosen).values())})")
        music = os.path.join(root, "home", "Music", "Veltrino")
        left = wt.poll(lambda: not os.path.isdir(music) or not os.listdir(music))
        wt.check(bool(left), f"the save folder holds nothing ({os.listdir(music) if os.path.isdir(music) else []})")

        # Saves under way when the window closes: the program ends with them, and their partial files go.
        for t in chosen[:2]:
            acc = next((a for name, a in buttons(program.pid) if name == f"Save {t}"), None)
            wt.check(acc is not None and press(acc), f"\"Save {t}\" pressed before closing")
        partial = wt.poll(lambda: os.path.isdir(music) and [n for n in os.listdir(music) if n.endswith(".part")])
        wt.check(bool(partial), f"the saves write their partial files ({partial})")
        shown = ["xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name", "^Veltrino$"]
        wid = (wt.run(shown, env).stdout.split() or [""])[0]
        closing = wt.run(["xdotool", "windowactivate", "--sync", wid, "key", "--clearmodifiers", "alt+F4"], env,
                         timeout=wt.WAIT)
        try:
            status = program.wait(timeout=wt.WAIT)
        except subprocess.TimeoutExpired:
            status = None
        # What a failure looked like: whether the window went, and what the program last wrote.
        seen = f"window {wid or 'not found'}, xdotool {closing.returncode} {closing.stderr.strip()!r}, " \
               f"still shown: {bool(wt.run(shown, env).stdout.split())}, " \
               f"log ends {[wt.message(l) for l in wt.log_lines(root)[-2:]]}"
        wt.check(status == 0, f"closing the window mid-save ends the program with status 0 (got {status}; {seen})")
        wt.check(not os.listdir(music), f"no partial file is left behind ({os.listdir(music)})")
    finally:
        procs.stop_all()
        wt.release_port_lock()


def main():
    return wt.run_scenarios("accessibility test", [("a11y", scenario)])


if __name__ == "__main__":
    sys.exit(main())
