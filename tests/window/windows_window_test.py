#!/usr/bin/env python3
"""The Windows program's window under Wine, Xvfb and openbox, against a stand-in WebView2 runtime.

The real runtime cannot run here; the stand-in (webview2_standin_windows.cpp, built as WebView2Loader.dll)
implements the few interfaces the window host calls and records what it was asked to a file.
- Without a runtime: the host's own line, "FATAL: " with the runtime's text, an error box captioned
  "Veltrino" (screenshot), status 0 once Return dismisses it, "window closed, exiting" last.
- With the stand-in beside the program: the window titled "Veltrino" with a 1180x820 client area whose
  frame is centred on the 1920x1080 screen; the page address with its token navigated to, the log without
  it; context menu and developer tools off; the profile in %AppData%\\veltrino.exe; the environment asked
  for its interfaces and an InPrivate web view; WS_CLIPCHILDREN; a permission handler that allows
  notifications to the page's own origin and denies other kinds and origins; the focus given to the page; a resize
  followed; the web view hidden while minimised; Alt+F4 gives status 0 and "window closed, exiting" last.
- The stand-in found as the installed runtime through the registry as the loader finds it (machine-wide,
  per user, and per user behind a machine entry whose version folder is gone).
- A runtime without controller options: the plain web view, and the log says so.
- The runtime failing while it sets up: its line, status 1, no box; failing at once: "Result: ..." and
  the box.
- At 144 dpi: a 1770x1230 client area and web view, centred; WM_DPICHANGED's rectangle taken.
- No port to listen on (a network namespace of its own whose every ephemeral port is taken): the box
  captioned "Veltrino" saying that the local server could not start (screenshot), no window, status 0
  once Return dismisses it, the FATAL line last.
Every Wine program runs in a prefix of this test's own (BUILD/wineprefix-window), so the registry entries
made here never reach another suite's prefix.

Usage: windows_window_test.py [--build BUILD_WINDOWS]
"""
import contextlib
import glob
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as wt  # noqa: E402  (helpers shared with the Linux window test)
from window_test import check, poll  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE = os.path.join(REPO, "scripts", "wine.sh")
RUNTIME_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# Where the runtime's installer registers it under a root (HKLM or HKCU): its version, and its exact
# version folder, which the loader reads.
CLIENT_KEY = "Software\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_ID
CLIENT_STATE_KEY = "Software\\Microsoft\\EdgeUpdate\\ClientState\\" + RUNTIME_ID
RUNTIME_VERSION = "120.0.2210.91"
# A display scaled to 150 %: what the window's 1180x820 becomes, and the screen it is centred on.
SCALED_DPI = 144
SCALED_CLIENT_W, SCALED_CLIENT_H = 1770, 1230
SCALED_SCREEN_W, SCALED_SCREEN_H = 2880, 1620
NO_RUNTIME_TEXT = ("This build needs the Microsoft WebView2 runtime.\n\n"
                   "Install it from https://developer.microsoft.com/en-us/microsoft-edge/webview2/ "
                   "and start Veltrino again.")


# Run in a network namespace of its own: narrows the ports the system picks from to two, holds both, and
# becomes the program with the two sockets still open, so they close when it ends.
TAKE_EVERY_PORT = """
import os, socket, sys
with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
    f.write("61000 61001")
held = []
for port in (61000, 61001):
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.listen()
    s.set_inheritable(True)
    held.append(s)
os.execv(sys.argv[1], sys.argv[1:])
"""


def windows_path(path):
    """The path as a Wine program names it (the Unix root is drive Z:)."""
    return "Z:" + path.replace("/", "\\")


class Setup:
    def __init__(self, args, root, procs):
        self.build = args.build
        self.program = args.program
        self.standin = os.path.join(args.build, "tests", "window", "WebView2Loader.dll")
        self.root = root
        self.procs = procs
        self.artefacts = os.path.join(args.build, "window-artifacts")
        base = wt.fresh_env(root)
        self.display = wt.start_display(procs, base)
        self.env = dict(base, DISPLAY=self.display, WINEPREFIX=os.path.join(args.build, "wineprefix-window"))
        self.env.pop("VT_STANDIN_FAIL", None)
        self.env.pop("VT_STANDIN_DPICHANGE", None)
        # One server for the prefix while the test runs (its socket lies in the test's TMPDIR).
        subprocess.run([WINE, "start"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=wt.WAIT * 2, check=True)
        users = [u for u in glob.glob(os.path.join(self.env["WINEPREFIX"], "drive_c", "users", "*"))
                 if os.path.basename(u) != "Public"]
        self.user_folder = users[0]
        self.log = os.path.join(self.user_folder, "AppData", "Roaming", "Veltrino", "veltrino.log")
        self.record = os.path.join(root, "standin.txt")

    def wine(self, args, **kwargs):
        return wt.run([WINE] + args, self.env, timeout=wt.WAIT, **kwargs)

    def folder_with_program(self, name, loader):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        shutil.copy(self.program, folder)
        if loader:
            shutil.copy(self.standin, os.path.join(folder, "WebView2Loader.dll"))
        return os.path.join(folder, "veltrino.exe")

    def start(self, program, fail=None, wrapper=(), dpi_change=None, extra_env=None):
        for path in (self.log, self.record):
            if os.path.exists(path):
                os.remove(path)
        env = dict(self.env, VT_STANDIN_RECORD=windows_path(self.record), **(extra_env or {}))
        if fail:
            env["VT_STANDIN_FAIL"] = fail
        if dpi_change:
            env["VT_STANDIN_DPICHANGE"] = dpi_change
        name = os.path.basename(os.path.dirname(program))
        return self.procs.start([*wrapper, WINE, program], env=env, stdout=open(os.path.join(self.artefacts, name + ".out"), "w"),
                                stderr=subprocess.STDOUT)

    def log_messages(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [wt.message(line) for line in f.read().splitlines()]
        except OSError:
            return []

    def recorded(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def windows_named_veltrino(self, program):
        """The program's windows titled "Veltrino", largest first."""
        ids = wt.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid), "--name", "^Veltrino$"],
                     self.env).stdout.split()
        placed = [(g[2] * g[3], wid) for wid in ids if (g := wt.window_geometry(self.env, wid))]
        return [wid for _area, wid in sorted(placed, reverse=True)]

    def wait(self, program):
        try:
            return program.wait(timeout=wt.WAIT)
        except subprocess.TimeoutExpired:
            return None

    def keep_log(self, name):
        if os.path.exists(self.log):
            shutil.copy(self.log, os.path.join(self.artefacts, name + ".log"))


def find_box(setup, program):
    """The error box: beside the bare main window, the program's smaller window titled "Veltrino"."""
    def box():
        windows = setup.windows_named_veltrino(program)
        return windows[-1] if len(windows) == 2 else None
    return poll(box)


def no_runtime(setup):
    print("without a runtime", flush=True)
    program = setup.start(setup.folder_with_program("bare", loader=False))
    box = find_box(setup, program)
    if not check(box is not None, "an error box captioned \"Veltrino\" appears"):
        return
    screenshot = os.path.join(setup.artefacts, "windows-no-runtime.png")
    wt.run(["import", "-window", "root", screenshot], setup.env)
    print(f"  note  the box: {os.path.relpath(screenshot)}", flush=True)
    check(program.poll() is None, "the program waits for the box to be dismissed")
    wt.run(["xdotool", "windowactivate", "--sync", box, "key", "Return"], setup.env, timeout=wt.WAIT)
    status = setup.wait(program)
    check(status == 0, f"dismissing it ends the program with status 0 (got {status})")
    lines = setup.log_messages()
    fatal = next((i for i, l in enumerate(lines) if l.startswith("FATAL: ")), None)
    if not check(fatal is not None, "the log holds a \"FATAL: \" line"):
        return
    check(fatal > 0 and lines[fatal - 1].startswith("Error calling Webview2Loader: "),
          f"the host's own line comes right before it (got {lines[fatal - 1:fatal]})")
    # The box's paragraphs, one line in the log as every message is.
    text = lines[fatal]
    check(text == "FATAL: " + NO_RUNTIME_TEXT.replace("\n", "\\n"),
          f"the message names the runtime and where to get it, on one line (got {text!r})")
    check(lines[-1] == "window closed, exiting", f"the last line is \"window closed, exiting\" (got {lines[-1:]})")
    setup.keep_log("windows-no-runtime")


def last(lines, prefix):
    return next((l for l in reversed(lines) if l.startswith(prefix)), None)


def numbers(line):
    return [int(n) for n in re.findall(r"-?\d+", line or "")]


# What the host answers the stand-in's permission requests, in the order put ("own": the page's origin).
PERMISSION_ANSWERS = [
    "permission notifications own allow",
    "permission camera own deny",
    "permission microphone own deny",
    "permission geolocation own deny",
    "permission clipboardread own deny",
    "permission notifications https://example.com deny",
    "permission notifications http://localhost:8787 deny",
]


def with_loader(setup):
    print("with the stand-in loader beside the program", flush=True)
    program = setup.start(setup.folder_with_program("loader", loader=True))
    window = poll(lambda: "gone" if program.poll() is not None else next(iter(setup.windows_named_veltrino(program)), None))
    if not check(window not in (None, "gone"), "a window titled \"Veltrino\" appears"):
        return
    navigate = poll(lambda: last(setup.recorded(), "navigate "))
    record = setup.recorded()
    check(bool(navigate) and re.fullmatch(r"navigate http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32}", navigate),
          f"the web view is sent to the page address with its token (got {navigate!r})")
    check(record[:1] == ["entry CreateCoreWebView2EnvironmentWithOptions"],
          f"the loader's environment export is called (got {record[:1]})")
    check("contextmenus 0" in record and "devtools 0" in record,
          "the context menu and the developer tools are switched off")
    profile = last(record, "profile ") or ""
    check(re.fullmatch(r"profile C:\\users\\[^\\]+\\AppData\\Roaming\\veltrino\.exe", profile, re.I) is not None,
          f"the profile is the program file's name in %AppData% (got {profile!r})")
    check("focus" in record, "the keyboard focus goes into the page")
    # The address carries the session token: the runtime is asked for a profile that keeps no history
    # or cache on disk, through the interface the environment gives when asked for it.
    asked = [l for l in record if l.startswith(("query ", "controller"))]
    check(asked[:3] == ["query environment", "query environment10", "controller inprivate 1"],
          f"the environment is asked for its interfaces, then for an InPrivate web view (got {asked})")
    check("parent clipchildren 1" in record, "the window leaves the web view's area unpainted (WS_CLIPCHILDREN)")
    # The stand-in puts its requests to the handler as the page is navigated to, right after that line.
    registered = "permissions handler" in record and navigate in record and \
        record.index("permissions handler") < record.index(navigate)
    check(registered, "the host answers the web view's permission requests (a PermissionRequested handler, "
                      "added before the page is navigated to)")
    answered = [l for l in record if l.startswith("permission ")]
    check(answered == PERMISSION_ANSWERS,
          f"notifications are allowed to the page's own origin only, every other kind and origin denied "
          f"(got {answered})")

    bounds = numbers(last(record, "bounds "))
    check(bounds[:4] == [0, 0, wt.CLIENT_W, wt.CLIENT_H],
          f"the web view fills a {wt.CLIENT_W}x{wt.CLIENT_H} client area (got {bounds[:4]})")
    check(bounds[4:6] == [wt.FRAME_X, wt.FRAME_Y],
          f"the frame's top-left is ({wt.FRAME_X}, {wt.FRAME_Y}), centred on the screen (got {bounds[4:6]})")
    geometry = poll(lambda: wt.window_geometry(setup.env, window))
    if check(geometry is not None, "the window's geometry can be read"):
        check(tuple(geometry[2:4]) == (wt.CLIENT_W, wt.CLIENT_H),
              f"the screen shows a {wt.CLIENT_W}x{wt.CLIENT_H} client area (got {geometry[2]}x{geometry[3]})")
    screenshot = os.path.join(setup.artefacts, "windows-window.png")
    wt.run(["import", "-window", "root", screenshot], setup.env)
    print(f"  note  the window: {os.path.relpath(screenshot)}", flush=True)

    lines = setup.log_messages()
    navigating = [l for l in lines if l.startswith("webview navigating to ")]
    check(len(navigating) == 1 and re.fullmatch(r"webview navigating to http://127\.0\.0\.1:\d+/", navigating[0]),
          f"the log names the page without its token: {navigating}")

    wt.run(["xdotool", "windowsize", "--sync", window, "900", "600"], setup.env, timeout=wt.WAIT)
    resized = poll(lambda: numbers(last(setup.recorded(), "bounds "))[:4] == [0, 0, 900, 600], timeout=15)
    check(bool(resized), f"resizing the window resizes the web view (last {last(setup.recorded(), 'bounds ')!r})")

    focused = setup.recorded().count("focus")
    wt.run(["xdotool", "windowminimize", "--sync", window], setup.env, timeout=wt.WAIT)
    check(bool(poll(lambda: last(setup.recorded(), "visible ") == "visible 0", timeout=15)),
          f"minimising the window hides the web view (last {last(setup.recorded(), 'visible ')!r})")
    wt.run(["xdotool", "windowactivate", "--sync", window], setup.env, timeout=wt.WAIT)
    check(bool(poll(lambda: setup.recorded().count("focus") > focused, timeout=15)),
          "activating the window again puts the focus back into the page")
    check(bool(poll(lambda: last(setup.recorded(), "visible ") == "visible 1", timeout=15)),
          f"restoring it shows the web view again (last {last(setup.recorded(), 'visible ')!r})")

    wt.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"], setup.env,
           timeout=wt.WAIT)
    status = setup.wait(program)
    check(status == 0, f"closing the window with Alt+F4 ends the program with status 0 (got {status})")
    lines = setup.log_messages()
    check(lines[-1:] == ["window closed, exiting"], f"the log's last line is \"window closed, exiting\" (got {lines[-1:]})")
    check(not any("?t=" in l for l in lines), "no log line holds the token")
    setup.keep_log("windows-window")


def close_with_alt_f4(setup, program):
    """Closes the program's window and gives its status; a program that does not end (a box left open
    after a failed check) is ended by its pid, so the next case starts alone."""
    window = next(iter(setup.windows_named_veltrino(program)), None)
    if window:
        wt.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"], setup.env,
               timeout=wt.WAIT)
    status = setup.wait(program)
    if status is None:
        program.kill()
        program.wait()
    return status


class InstalledRuntime:
    """The stand-in installed as the runtime under a root ("HKLM" or "HKCU") as its installer does it: the
    runtime library in its version folder under `install_folder`, the version under Clients and the
    version folder under ClientState. With `stale`, the registry entries stay but the folder is gone, as
    after an uninstall or a failed update."""

    def __init__(self, setup, root, install_folder, stale=False):
        self.setup = setup
        self.root = root
        self.microsoft = os.path.join(install_folder, "Microsoft")
        self.folder = os.path.join(self.microsoft, "EdgeWebView", "Application", RUNTIME_VERSION)
        self.stale = stale

    def __enter__(self):
        if not self.stale:
            library = os.path.join(self.folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")
            os.makedirs(os.path.dirname(library), exist_ok=True)
            shutil.copy(self.setup.standin, library)
        for key, name, value in ((CLIENT_KEY, "pv", RUNTIME_VERSION),
                                 (CLIENT_STATE_KEY, "EBWebView", windows_path(self.folder))):
            added = self.setup.wine(["reg", "add", f"{self.root}\\{key}", "/v", name, "/t", "REG_SZ", "/d", value,
                                     "/reg:32", "/f"])
            if added.returncode != 0:
                raise RuntimeError(f"cannot register the runtime under {self.root}\\{key}")
        return self

    def __exit__(self, *_exc):
        for key in (CLIENT_KEY, CLIENT_STATE_KEY):
            self.setup.wine(["reg", "delete", f"{self.root}\\{key}", "/reg:32", "/f"])
        shutil.rmtree(self.microsoft, ignore_errors=True)


def installed_runtime(setup):
    """The stand-in found as the installed runtime: machine-wide, per user, and per user when the
    machine's entry names a folder that is gone."""
    drive_c = os.path.join(setup.env["WINEPREFIX"], "drive_c")
    machine_folder = os.path.join(drive_c, "Program Files (x86)")
    user_folder = os.path.join(setup.user_folder, "AppData", "Local")
    for name, installs in (
            ("for the machine", [("HKLM", machine_folder, False)]),
            ("for the user", [("HKCU", user_folder, False)]),
            ("for the user, the machine's entry stale", [("HKLM", machine_folder, True), ("HKCU", user_folder, False)])):
        print(f"with the stand-in installed {name}", flush=True)
        with contextlib.ExitStack() as stack:
            for root, folder, stale in installs:
                stack.enter_context(InstalledRuntime(setup, root, folder, stale))
            program = setup.start(setup.folder_with_program("installed-" + "-".join(name.replace(",", "").split()),
                                                            loader=False))
            navigate = poll(lambda: "gone" if program.poll() is not None else last(setup.recorded(), "navigate "))
            record = setup.recorded()
            check(record[:1] == ["entry CreateWebViewEnvironmentWithOptionsInternal kind 0"],
                  f"the runtime's own entry point is called for an installed runtime (got {record[:1]})")
            check(navigate not in (None, "gone") and "?t=" in navigate,
                  f"the page address is navigated to ({navigate!r}; log {setup.log_messages()[-2:]})")
            status = close_with_alt_f4(setup, program)
            check(status == 0, f"closing the window ends the program with status 0 (got {status})")


def old_runtime(setup):
    print("a runtime without controller options", flush=True)
    program = setup.start(setup.folder_with_program("old-runtime", loader=True), fail="environment10:80004002")
    navigate = poll(lambda: "gone" if program.poll() is not None else last(setup.recorded(), "navigate "))
    record = setup.recorded()
    check(navigate not in (None, "gone") and "?t=" in navigate, f"the page still opens ({navigate!r})")
    check("controller" in record, f"the plain controller is made (got {record})")
    check(any("no InPrivate mode" in l for l in setup.log_messages()), "the log says the profile is not private")
    status = close_with_alt_f4(setup, program)
    check(status == 0, f"closing the window ends the program with status 0 (got {status})")


def failures(setup):
    program_path = setup.folder_with_program("failing", loader=True)
    # The runtime reporting a failure while it sets up: its line, status 1, and no box to dismiss.
    for fail, line in (("environment:80004005", "Creating environment failed with 80004005"),
                       ("controller:80004005", "Creating controller failed with 80004005"),
                       ("settings:80070005", "Changing the web view's settings failed with 80070005")):
        print(f"the stand-in fails: {fail}", flush=True)
        status = setup.wait(setup.start(program_path, fail=fail))
        lines = setup.log_messages()
        check(status == 1, f"the program ends by itself, with status 1 (got {status})")
        check(lines[-1:] == [line], f"the log's last line is \"{line}\" (got {lines[-1:]})")
        check(not any(l.startswith("FATAL: ") for l in lines), "no fatal message")

    print("the stand-in refuses at once: start:80004005", flush=True)
    program = setup.start(program_path, fail="start:80004005")
    box = find_box(setup, program)
    if check(box is not None, "the error box appears"):
        wt.run(["xdotool", "windowactivate", "--sync", box, "key", "Return"], setup.env, timeout=wt.WAIT)
    status = setup.wait(program)
    lines = setup.log_messages()
    check(status == 0, f"dismissing it ends the program with status 0 (got {status})")
    fatal = next((i for i, l in enumerate(lines) if l.startswith("FATAL: ")), None)
    check(fatal is not None and lines[fatal - 1] == "Result: 80004005",
          f"\"Result: 80004005\" comes right before the fatal message (got {lines})")


def scaled_display(setup):
    """A display scaled to 150 % (LogPixels 144 in the prefix, a 2880x1620 screen): the window declares
    itself aware of each monitor's scale, so its 1180x820 becomes 1770x1230 pixels, centred, and the web
    view's bounds are the whole client area; moved to a monitor of another scale, it takes the rectangle
    the system suggests."""
    print("on a display scaled to 150 %", flush=True)
    original = setup.env
    # A new server of the prefix reads the scale and the screen afresh.
    setup.wine(["stop"])
    display = wt.start_display(setup.procs, original, size=(SCALED_SCREEN_W, SCALED_SCREEN_H))
    setup.env = dict(original, DISPLAY=display)
    scale = ["HKCU\\Control Panel\\Desktop", "/v", "LogPixels"]
    try:
        added = setup.wine(["reg", "add", *scale, "/t", "REG_DWORD", "/d", str(SCALED_DPI), "/f"])
        if not check(added.returncode == 0, "the prefix's scale is set to 144 dpi"):
            return
        program_path = setup.folder_with_program("scaled", loader=True)
        program = setup.start(program_path)
        window = poll(lambda: "gone" if program.poll() is not None else next(iter(setup.windows_named_veltrino(program)), None))
        if not check(window not in (None, "gone"), "a window titled \"Veltrino\" appears"):
            return
        frame_x, frame_y = (SCALED_SCREEN_W - SCALED_CLIENT_W) // 2, (SCALED_SCREEN_H - SCALED_CLIENT_H) // 2
        sized = poll(lambda: numbers(last(setup.recorded(), "bounds "))[:4] == [0, 0, SCALED_CLIENT_W, SCALED_CLIENT_H],
                     timeout=15)
        bounds = numbers(last(setup.recorded(), "bounds "))
        check(bool(sized), f"the web view's bounds are {SCALED_CLIENT_W}x{SCALED_CLIENT_H} (got {bounds[:4]})")
        check(bounds[4:6] == [frame_x, frame_y],
              f"the frame's top-left is ({frame_x}, {frame_y}), centred at that size (got {bounds[4:6]})")
        geometry = poll(lambda: (g := wt.window_geometry(setup.env, window)) and tuple(g[2:4]) == (
            SCALED_CLIENT_W, SCALED_CLIENT_H) and g, timeout=15)
        check(bool(geometry), f"the screen shows a {SCALED_CLIENT_W}x{SCALED_CLIENT_H} client area "
                              f"(got {wt.window_geometry(setup.env, window)})")
        wt.run(["import", "-window", "root", os.path.join(setup.artefacts, "windows-scaled.png")], setup.env)
        status = close_with_alt_f4(setup, program)
        check(status == 0, f"closing the window ends the program with status 0 (got {status})")

        print("moved to a monitor of 96 dpi", flush=True)
        suggested = [200, 150, 1400, 1100]
        program = setup.start(program_path, dpi_change=f"96 {' '.join(map(str, suggested))}")
        moved = poll(lambda: "gone" if program.poll() is not None else
                     numbers(last(setup.recorded(), "bounds "))[4:8] == suggested, timeout=30)
        bounds = numbers(last(setup.recorded(), "bounds "))
        check(moved is True, f"the window takes the suggested rectangle {suggested} (got {bounds[4:8]})")
        window = next(iter(setup.windows_named_veltrino(program)), None)
        geometry = window and poll(lambda: (g := wt.window_geometry(setup.env, window)) and [0, 0, g[2], g[3]] == bounds[:4],
                                   timeout=15)
        check(bool(geometry), f"the web view's bounds are the new client area (bounds {bounds[:4]}, "
                              f"window {window and wt.window_geometry(setup.env, window)})")
        status = close_with_alt_f4(setup, program)
        check(status == 0, f"closing the window ends the program with status 0 (got {status})")
    finally:
        setup.wine(["reg", "delete", *scale, "/f"])
        setup.wine(["stop"])
        setup.env = original


def no_free_port(setup):
    print("with every loopback port taken", flush=True)
    # Wine's sockets are made by the prefix's wineserver, so the one the program starts in the namespace
    # must be the only one.
    setup.wine(["stop"])
    isolate = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--map-root-user", "--net"]
    program = setup.start(setup.folder_with_program("no-port", loader=True),
                          wrapper=[*isolate, sys.executable, "-c", TAKE_EVERY_PORT])
    try:
        box = poll(lambda: "gone" if program.poll() is not None else next(iter(setup.windows_named_veltrino(program)), None))
        if not check(box not in (None, "gone"), "an error box captioned \"Veltrino\" appears"):
            return
        screenshot = os.path.join(setup.artefacts, "windows-no-port.png")
        wt.run(["import", "-window", "root", screenshot], setup.env)
        print(f"  note  the box: {os.path.relpath(screenshot)}", flush=True)
        check(len(setup.windows_named_veltrino(program)) == 1, "it is the program's only window")
        wt.run(["xdotool", "windowactivate", "--sync", box, "key", "Return"], setup.env, timeout=wt.WAIT)
        status = setup.wait(program)
        check(status == 0, f"dismissing it ends the program with status 0 (got {status})")
        lines = setup.log_messages()
        check(lines[-1:] and lines[-1].startswith("FATAL: Could not start the local server: ")
              and len(lines[-1]) > len("FATAL: Could not start the local server: "),
              f"the log ends with the fatal message and the error's text (got {lines[-1:]})")
        check(not any(l.startswith("local server on ") for l in lines), "no server address is logged")
        setup.keep_log("windows-no-port")
    finally:
        setup.wine(["stop"])


def all_cases(args, root, artefacts):
    procs = wt.Processes()
    setup = None
    try:
        setup = Setup(args, root, procs)
        no_runtime(setup)
        with_loader(setup)
        installed_runtime(setup)
        old_runtime(setup)
        failures(setup)
        scaled_display(setup)
        no_free_port(setup)
    finally:
        procs.stop_all()
        if setup:
            setup.wine(["stop"])


def main():
    return wt.run_scenarios("windows window test", [("windows", all_cases)], default_program="veltrino.exe")


if __name__ == "__main__":
    sys.exit(main())
