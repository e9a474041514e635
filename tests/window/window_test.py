#!/usr/bin/env python3
"""The windowed program under Xvfb with a small window manager, as a user meets it.

Windowed: the window titled "Veltrino" appears with a 1180x820 client area, its frame centred on a
1920x1080 screen; the page is drawn (a screenshot is kept in BUILD/window-artifacts); the first Browse
track, played from the keyboard, shows its length as the duration while the elapsed time moves; the web
engine publishes it on the session bus as an MPRIS player with its title, and PlayPause sent over the bus
pauses it; closing
it with Alt+F4 ends the process with status 0 and the log's last line "window closed, exiting".
Without a display: the host's own line, then "FATAL: ...", then "window closed, exiting", status 0.

Usage: window_test.py [--build DIR] [--program PATH]
Every process started here is ended here, by its pid.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SCREEN_W, SCREEN_H = 1920, 1080
CLIENT_W, CLIENT_H = 1180, 820
# Where a window of outer size 1180x820 sits when centred, rounded down; the frame keeps this corner.
FRAME_X, FRAME_Y = (SCREEN_W - CLIENT_W) // 2, (SCREEN_H - CLIENT_H) // 2
# A page with text and a header draws many shades (anti-aliasing); a blank one a single colour.
MIN_COLOURS = 16
WAIT = 60.0  # upper bound for anything to happen before the test gives up (not a speed check)
SERVICE_PORT = 8787  # the default address's; run_scenarios takes the one the build records
PLAYER_BAR_H = 50  # the player bar along the client area's bottom edge
# How long a right click is given to bring up a menu (one shows within a second or two when it is enabled).
MENU_WAIT = 5.0

failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def poll(probe, timeout=WAIT, step=0.2):
    """The first truthy result of probe(), or None when the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(step)


class Processes:
    """Processes this test started; ended in reverse order, each by its own pid."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.started.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def run(args, env, **kwargs):
    return subprocess.run(args, env=env, capture_output=True, text=True, **kwargs)


def fresh_env(root, display=None):
    """An environment whose home, configuration and temporary folders lie in the test's own folder."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    for name in ("home", "config", "tmp"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    env["HOME"] = os.path.join(root, "home")
    env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
    env["TMPDIR"] = os.path.join(root, "tmp")
    env.pop("XDG_RUNTIME_DIR", None)
    if display:
        env["DISPLAY"] = display
        # Xvfb has no GL: draw the page without the compositing path (the program itself sets only the
        # second, and only without a GPU; both are set here so no run rests on the machine's graphics).
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
    return env


def log_lines(root):
    path = os.path.join(root, "config", "Veltrino", "veltrino.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def message(line):
    """A log line without its "YYYY/MM/DD HH:MM:SS " header."""
    parts = line.split(" ", 2)
    return parts[2] if len(parts) == 3 and parts[0].count("/") == 2 and parts[1].count(":") == 2 else line


def port_free(port):
    """Whether the service could listen on the port: bound as it binds, with address reuse, so the closed
    connections of an earlier suite waiting out TIME_WAIT do not count as the port taken."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2):
            return True
    except OSError:
        return False


# The service's port is fixed (the program has its address built in): this test takes turns with the
# node suites through their lock folder (tests/support/service_port_lock.mjs), a folder holding the
# owner's pid.
def port_lock_folder(port):
    return os.path.join(tempfile.gettempdir(), f"veltrino-e2e-{port}.lock")


PORT_LOCK = port_lock_folder(SERVICE_PORT)


def use_built_service_port(build):
    """Points the tests at the port of the service address compiled into the build (its folder records a
    loopback address's port; VT_SERVICE_PORT overrides)."""
    global SERVICE_PORT, PORT_LOCK
    recorded = os.environ.get("VT_SERVICE_PORT")
    if not recorded:
        try:
            with open(os.path.join(build, "service-port"), encoding="utf-8") as f:
                recorded = f.read().strip()
        except OSError:
            recorded = "8787"
    SERVICE_PORT = int(recorded)
    PORT_LOCK = port_lock_folder(SERVICE_PORT)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except PermissionError:
        return True
    except OSError:
        return False


def take_port_lock(timeout=600.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            os.mkdir(PORT_LOCK)
            with open(os.path.join(PORT_LOCK, "pid"), "w") as f:
                f.write(str(os.getpid()))
            return True
        except FileExistsError:
            try:
                with open(os.path.join(PORT_LOCK, "pid")) as f:
                    owner = int(f.read() or 0)
            except (OSError, ValueError):
                owner = 0  # being written or removed right now
            if owner and not pid_alive(owner):
                shutil.rmtree(PORT_LOCK, ignore_errors=True)
            if time.monotonic() > deadline:
                return False
            time.sleep(0.2)


def release_port_lock():
    try:
        with open(os.path.join(PORT_LOCK, "pid")) as f:
            if int(f.read()) == os.getpid():
                shutil.rmtree(PORT_LOCK, ignore_errors=True)
    except (OSError, ValueError):
        pass  # not ours, or gone already


def start_display(procs, env, size=(SCREEN_W, SCREEN_H)):
    """Xvfb on a display number it picks itself, and openbox on it; gives the DISPLAY text."""
    read_fd, write_fd = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size[0]}x{size[1]}x24",
                 "-nolisten", "tcp", "-noreset"], env=env, pass_fds=(write_fd,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    display = ":" + number
    wm_env = dict(env, DISPLAY=display)
    procs.start(["openbox", "--sm-disable"], env=wm_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not poll(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], wm_env).stdout):
        raise RuntimeError("openbox did not start")
    return display


def window_geometry(env, wid):
    """(client x, y, width, height, frame left, top) of a window, or None while it is not placed."""
    info = run(["xwininfo", "-id", wid], env).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    extents = run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env).stdout
    if "=" not in extents or "Map State" not in values or values["Map State"] != "IsViewable":
        return None
    left, _right, top, _bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]), left, top)


def colours(env, image, crop=None):
    args = ["convert", image]
    if crop:
        args += ["-crop", crop, "+repage"]
    out = run(args + ["-format", "%k", "info:"], env).stdout.strip()
    return int(out) if out.isdigit() else 0


def keys(env, *names):
    run(["xdotool", "key", "--clearmodifiers", "--delay", "150", *names], env, timeout=WAIT)


def read_screen(env, crop, image):
    """The text in one part of the screen, as a person reads it there (light text on a dark page)."""
    run(["import", "-window", "root", image], env)
    run(["convert", image, "-crop", crop, "+repage", "-colorspace", "Gray", "-negate", "-resize", "400%",
         "-threshold", "55%", image], env)
    return run(["tesseract", image, "-", "--psm", "6"], dict(env, OMP_THREAD_LIMIT="1")).stdout


def player_duration(env, geometry, artefacts):
    """Plays the first Browse track from the keyboard; the bar must show its length as the duration."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/api/tracks?limit=1&offset=0&sort=latest",
                                    timeout=10) as reply:
            track = json.load(reply)["tracks"][0]
    except (OSError, ValueError, KeyError, IndexError) as e:
        check(False, f"the service lists a track to play ({e})")
        return
    x, y, w, h = geometry[:4]
    image = os.path.join(artefacts, "player-bar.png")
    keys(env, "Tab", "Tab", "Return")  # the tabs Create, then Browse
    # From the Browse tab: My library, Settings, the search box, the genre and sort lists, Save all, the
    # first row's play button. The rows are there once the count of tracks shows in the toolbar's right end.
    listed = poll(lambda: re.search(r"\d tracks", read_screen(env, f"{w}x120+{x}+{y}", image)), step=1.0)
    if not check(listed, "Browse lists the catalogue"):
        return
    keys(env, *["Tab"] * 7, "Return")

    def times():
        """(elapsed, duration) as the player bar along the window's bottom shows them."""
        found = re.findall(r"\b\d+:\d\d\b", read_screen(env, f"{w}x{PLAYER_BAR_H}+{x}+{y + h - PLAYER_BAR_H}", image))
        return tuple(found[-2:]) if len(found) >= 2 else None

    def playing_with_length():
        shown = times()
        return shown if shown and shown[0] != "0:00" and shown[1] == track["length"] else None

    shown = poll(playing_with_length, timeout=30, step=1.0) or times()
    check(shown is not None and shown[0] != "0:00",
          f"the elapsed time moves while \"{track['title']}\" plays (the bar reads {shown})")
    check(shown is not None and shown[1] == track["length"],
          f"the duration shown is the track's length {track['length']} (the bar reads {shown}; {os.path.relpath(image)})")


# The words of the first Browse track, as if it had been generated here (descriptions.json, written before
# the program starts): its row then offers "Lyrics", and the panel shows them in the window's own engine.
LYRICS_LINE = "harbor lights on the water"


def describe_first_track(root):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/api/tracks?limit=1&offset=0&sort=latest",
                                    timeout=10) as reply:
            track = json.load(reply)["tracks"][0]
    except (OSError, ValueError, KeyError, IndexError) as e:
        check(False, f"the service lists a track to describe ({e})")
        return
    folder = os.path.join(root, "config", "Veltrino")
    os.makedirs(folder, exist_ok=True)
    description = {"title": track["title"], "style": "warm synthwave", "lyrics": f"[verse]\n{LYRICS_LINE}\n",
                   "genre": "", "lang": "en", "duration": 120}
    with open(os.path.join(folder, "descriptions.json"), "w") as f:
        json.dump({"jobs": [], "tracks": {str(track["id"]): description}}, f)


def lyrics_panel(env, geometry, artefacts):
    """From the playing row's play button: Tab to its Lyrics and Return open the panel above the player bar
    with the words; Escape closes it again."""
    x, y, w, h = geometry[:4]
    image = os.path.join(artefacts, "lyrics-panel.png")
    above_bar = f"{w}x320+{x}+{y + h - PLAYER_BAR_H - 320}"
    keys(env, "Tab", "Return")
    shown = poll(lambda: LYRICS_LINE in read_screen(env, above_bar, image).lower(), timeout=20, step=1.0)
    check(shown, f"the lyrics panel shows the track's words (screen {os.path.relpath(image)})")
    keys(env, "Escape")
    gone = poll(lambda: LYRICS_LINE not in read_screen(env, above_bar, image).lower(), timeout=20, step=1.0)
    check(gone, "Escape closes the lyrics panel")


MPRIS_PATH = "/org/mpris/MediaPlayer2"
MPRIS_PLAYER = "org.mpris.MediaPlayer2.Player"


def bus_call(env, dest, path, method, *args):
    """A method call on the session bus; its printed reply."""
    return run(["dbus-send", "--session", "--print-reply", f"--dest={dest}", path, method, *args], env,
               timeout=WAIT).stdout


def mpris_players(env):
    names = bus_call(env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames")
    return re.findall(r'string "(org\.mpris\.MediaPlayer2\.[^"]+)"', names)


def mpris_property(env, name, prop):
    return bus_call(env, name, MPRIS_PATH, "org.freedesktop.DBus.Properties.Get", f"string:{MPRIS_PLAYER}",
                    f"string:{prop}")


def media_controls(env):
    """While the first Browse track plays: the web engine publishes the page's player over MPRIS with the
    track's title, and PlayPause sent over the bus pauses it."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{SERVICE_PORT}/api/tracks?limit=1&offset=0&sort=latest",
                                    timeout=10) as reply:
            title = json.load(reply)["tracks"][0]["title"]
    except (OSError, ValueError, KeyError, IndexError) as e:
        check(False, f"the service lists the track that plays ({e})")
        return
    players = poll(lambda: mpris_players(env), timeout=20)
    if not check(bool(players), f"the player is on the session bus as an MPRIS player ({players})"):
        return
    name = players[0]
    metadata = poll(lambda: (lambda m: m if f'string "{title}"' in m else None)(mpris_property(env, name, "Metadata")),
                    timeout=20) or mpris_property(env, name, "Metadata")
    check(f'string "{title}"' in metadata and 'string "Veltrino"' in metadata and "xesam:album" in metadata,
          f"its metadata names the track \"{title}\" on the album \"Veltrino\" (reply: {' '.join(metadata.split())[:400]})")
    check(poll(lambda: 'string "Playing"' in mpris_property(env, name, "PlaybackStatus"), timeout=20),
          "its playback status is Playing")
    bus_call(env, name, MPRIS_PATH, f"{MPRIS_PLAYER}.PlayPause")
    check(poll(lambda: 'string "Paused"' in mpris_property(env, name, "PlaybackStatus"), timeout=20),
          "PlayPause sent over the bus pauses the page")


def windowed(args, root, artefacts):
    print("windowed run", flush=True)
    procs = Processes()
    try:
        base_env = fresh_env(root)
        display = start_display(procs, base_env)
        env = fresh_env(root, display)
        service = os.path.join(args.build, "veltrino-service")
        check(take_port_lock(), f"the service's port is ours in turn ({PORT_LOCK})")
        free = poll(lambda: port_free(SERVICE_PORT))
        if os.access(service, os.X_OK) and check(bool(free), f"the service's port {SERVICE_PORT} is free"):
            data = os.path.join(root, "service-data")
            os.makedirs(data)
            procs.start([service, "--port", str(SERVICE_PORT), "--data", data], env=env,
                        stdout=open(os.path.join(artefacts, "service.out"), "w"), stderr=subprocess.STDOUT)
            # It binds its port before it has seeded its catalogue, and answers only after.
            poll(lambda: port_answers(SERVICE_PORT))
            describe_first_track(root)
        else:
            print("  note  running without veltrino-service", flush=True)

        program = procs.start([args.program], env=env, stdout=open(os.path.join(artefacts, "veltrino.out"), "w"),
                              stderr=subprocess.STDOUT)

        def find_window():
            if program.poll() is not None:
                return "gone"
            ids = run(["xdotool", "search", "--onlyvisible", "--name", "^Veltrino$"], env).stdout.split()
            return ids[0] if ids else None

        wid = poll(find_window)
        if not check(wid not in (None, "gone"), "a window titled \"Veltrino\" appears"):
            return
        check(run(["xdotool", "getwindowname", wid], env).stdout.strip() == "Veltrino", "its title is \"Veltrino\"")

        expected = (CLIENT_W, CLIENT_H, FRAME_X, FRAME_Y)

        def placed():
            g = window_geometry(env, wid)
            return g if g and (g[2], g[3], g[0] - g[4], g[1] - g[5]) == expected else None

        geometry = poll(placed, timeout=15) or window_geometry(env, wid)
        if geometry:
            x, y, w, h, left, top = geometry
            check((w, h) == (CLIENT_W, CLIENT_H), f"client area {w}x{h} is {CLIENT_W}x{CLIENT_H}")
            check((x - left, y - top) == (FRAME_X, FRAME_Y),
                  f"frame's top-left ({x - left}, {y - top}) centres the window at ({FRAME_X}, {FRAME_Y})")
            check(top > 0, f"the window manager framed it (title bar {top} px)")
        else:
            check(False, "the window's geometry can be read")
            return

        screenshot = os.path.join(artefacts, "window.png")
        crop = f"{w}x{h}+{x}+{y}"

        def drawn():
            run(["import", "-window", "root", screenshot], env)
            return colours(env, screenshot, crop) >= MIN_COLOURS

        poll(drawn, step=1.0)
        count = colours(env, screenshot, crop)
        check(count >= MIN_COLOURS, f"the page is drawn: {count} colours in the client area "
                                    f"(screenshot {os.path.relpath(screenshot)})")

        lines = [message(l) for l in log_lines(root)]
        navigating = [l for l in lines if l.startswith("webview navigating to ")]
        check(len(navigating) == 1 and navigating[0].startswith("webview navigating to http://127.0.0.1:")
              and navigating[0].endswith("/") and "?" not in navigating[0],
              f"the log names the page without its query: {navigating}")
        profile = os.path.join(root, "config", os.path.basename(args.program))
        check(os.path.isdir(profile), f"the web profile lives in the configuration folder ({profile})")

        # Before any click in the page, so that the keyboard's focus starts at the top of the page.
        run(["xdotool", "windowactivate", "--sync", wid], env, timeout=WAIT)
        player_duration(env, geometry, artefacts)
        media_controls(env)
        lyrics_panel(env, geometry, artefacts)

        # A browser menu would be a further window of the program's own (a popup); none may come.
        def shown():
            return run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)], env).stdout.split()

        before = len(shown())
        run(["xdotool", "mousemove", str(x + w * 3 // 4), str(y + h * 3 // 4), "click", "3"], env)
        menu = poll(lambda: len(shown()) > before, timeout=MENU_WAIT)
        check(not menu, "a right click on the page opens no menu")
        run(["xdotool", "key", "Escape"], env)

        run(["xdotool", "windowactivate", "--sync", wid, "key", "--clearmodifiers", "alt+F4"], env, timeout=WAIT)
        try:
            status = program.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"closing the window with Alt+F4 ends the program with status 0 (got {status})")
        lines = [message(l) for l in log_lines(root)]
        check(bool(lines) and lines[-1] == "window closed, exiting",
              f"the log's last line is \"window closed, exiting\" (got {lines[-1:]})")
        check(not any("t=" in l and "?" in l for l in lines), "no log line holds the page's query")
    finally:
        procs.stop_all()
        release_port_lock()
        log = os.path.join(root, "config", "Veltrino", "veltrino.log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(artefacts, "veltrino.log"))


def without_display(args, root, artefacts):
    print("run without a display", flush=True)
    procs = Processes()
    try:
        env = fresh_env(root)
        program = procs.start([args.program], env=env, stdout=open(os.path.join(artefacts, "nodisplay.out"), "w"),
                              stderr=subprocess.STDOUT)
        try:
            status = program.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"the program ends with status 0 (got {status})")
        lines = [message(l) for l in log_lines(root)]
        fatal = next((i for i, l in enumerate(lines) if l.startswith("FATAL: ")), None)
        if not check(fatal is not None, "the log holds a \"FATAL: \" line"):
            return
        check(fatal > 0 and lines[fatal - 1].startswith("window host: "),
              f"the host's own line comes right before it (got {lines[fatal - 1:fatal]})")
        text = "\n".join(lines[fatal:])
        check("display" in text and "start Veltrino again" in text,
              "the message says what is missing and how to start again")
        check(lines[-1] == "window closed, exiting", f"the last line is \"window closed, exiting\" (got {lines[-1:]})")
    finally:
        procs.stop_all()
        log = os.path.join(root, "config", "Veltrino", "veltrino.log")
        if os.path.exists(log):
            shutil.copy(log, os.path.join(artefacts, "nodisplay.log"))


def run_scenarios(title, scenarios, default_program="veltrino"):
    """Runs each (name, scenario) as scenario(args, folder, artefacts) in a fresh folder of its own, after
    reading --build and --program (BUILD/default_program unless given); prints the verdict under `title`
    and gives the exit status."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(repo, "build"))
    parser.add_argument("--program")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.program = os.path.abspath(args.program or os.path.join(args.build, default_program))
    use_built_service_port(os.path.dirname(args.program))
    if not os.access(args.program, os.X_OK):
        print(f"{title}: FAIL: no program at {args.program}")
        return 1
    artefacts = os.path.join(args.build, "window-artifacts")
    os.makedirs(artefacts, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="vt-window-") as root:
        for name, scenario in scenarios:
            os.makedirs(os.path.join(root, name))
            scenario(args, os.path.join(root, name), artefacts)

    if failures:
        print(f"{title}: FAIL ({len(failures)} failed)")
        return 1
    print(f"{title}: PASS")
    return 0


def main():
    return run_scenarios("window test", [("windowed", windowed), ("nodisplay", without_display)])


if __name__ == "__main__":
    sys.exit(main())
