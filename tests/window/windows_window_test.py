#!/usr/bin/env python3
"""The Windows program's window under Wine, Xvfb and openbox, against a stand-in WebView2 runtime.

The real runtime cannot run here; the stand-in (webview2_standin_windows.cpp, built as WebView2Loader.dll)
implements the few interfaces the window host calls and records what it was asked to a file.
- Without a runtime: the host's own line, "FATAL: " with the runtime's text, an error box captioned
  "Veltrino" (screenshot), status 0 once Return dismisses it, "window closed, exiting" last.
- With the stand-in beside the program: the window titled "Veltrino" with a 1180x820 client area whose
  frame is centred on the 1920x1080 screen; the page address with its token navigated to, the log without
  it; context menu and developer tools off; the profile in %AppData%\\veltrino.exe; the focus given to the
  page; a resize followed; Alt+F4 gives status 0 and "window closed, exiting" last.
- The stand-in found as the installed runtime through the registry (machine-wide, then per user).
- The runtime failing while it sets up: its line, status 1, no box; failing at once: "Result: ..." and
  the box.
- No port to listen on (a network namespace of its own whose every ephemeral port is taken): the box
  captioned "Veltrino" saying that the local server could not start (screenshot), no window, status 0
  once Return dismisses it, the FATAL line last.
Every Wine program runs in a prefix of this test's own (BUILD/wineprefix-window), so the registry entries
made here never reach another suite's prefix.

Usage: windows_window_test.py [--build BUILD_WINDOWS]
"""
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
CLIENT_KEY = r"HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
MACHINE_KEY = CLIENT_KEY.replace("HKCU", "HKLM", 1)
RUNTIME_VERSION = "120.0.2210.91"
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

    def start(self, program, fail=None, wrapper=()):
        for path in (self.log, self.record):
            if os.path.exists(path):
                os.remove(path)
        env = dict(self.env, VT_STANDIN_RECORD=windows_path(self.record))
        if fail:
            env["VT_STANDIN_FAIL"] = fail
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
    text = "\n".join(lines[fatal:fatal + 3])
    check(text == "FATAL: " + NO_RUNTIME_TEXT, f"the message names the runtime and where to get it (got {text!r})")
    check(lines[-1] == "window closed, exiting", f"the last line is \"window closed, exiting\" (got {lines[-1:]})")
    setup.keep_log("windows-no-runtime")


def last(lines, prefix):
    return next((l for l in reversed(lines) if l.startswith(prefix)), None)


def numbers(line):
    return [int(n) for n in re.findall(r"-?\d+", line or "")]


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
    wt.run(["xdotool", "windowactivate", "--sync", window], setup.env, timeout=wt.WAIT)
    check(bool(poll(lambda: setup.recorded().count("focus") > focused, timeout=15)),
          "activating the window again puts the focus back into the page")

    wt.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"], setup.env,
           timeout=wt.WAIT)
    status = setup.wait(program)
    check(status == 0, f"closing the window with Alt+F4 ends the program with status 0 (got {status})")
    lines = setup.log_messages()
    check(lines[-1:] == ["window closed, exiting"], f"the log's last line is \"window closed, exiting\" (got {lines[-1:]})")
    check(not any("?t=" in l for l in lines), "no log line holds the token")
    setup.keep_log("windows-window")


def installed_runtime(setup, key, install_folder, name):
    """The stand-in installed as the runtime under `key`, in `install_folder` (inside the prefix)."""
    print(f"with the stand-in installed {name}", flush=True)
    library = os.path.join(install_folder, "Microsoft", "EdgeWebView", "Application", RUNTIME_VERSION, "EBWebView",
                           "x64", "EmbeddedBrowserWebView.dll")
    os.makedirs(os.path.dirname(library), exist_ok=True)
    shutil.copy(setup.standin, library)
    added = setup.wine(["reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", RUNTIME_VERSION, "/reg:32", "/f"])
    try:
        if not check(added.returncode == 0, f"the runtime is registered under {key}"):
            return
        program = setup.start(setup.folder_with_program("installed-" + name.split()[-1], loader=False))
        navigate = poll(lambda: "gone" if program.poll() is not None else last(setup.recorded(), "navigate "))
        record = setup.recorded()
        check(record[:1] == ["entry CreateWebViewEnvironmentWithOptionsInternal kind 0"],
              f"the runtime's own entry point is called for an installed runtime (got {record[:1]})")
        check(navigate not in (None, "gone") and "?t=" in navigate, f"the page address is navigated to ({navigate!r})")
        window = next(iter(setup.windows_named_veltrino(program)), None)
        if window:
            wt.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"], setup.env,
                   timeout=wt.WAIT)
        status = setup.wait(program)
        check(status == 0, f"closing the window ends the program with status 0 (got {status})")
    finally:
        setup.wine(["reg", "delete", key, "/reg:32", "/f"])
        shutil.rmtree(os.path.join(install_folder, "Microsoft"), ignore_errors=True)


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
        drive_c = os.path.join(setup.env["WINEPREFIX"], "drive_c")
        no_runtime(setup)
        with_loader(setup)
        installed_runtime(setup, MACHINE_KEY, os.path.join(drive_c, "Program Files (x86)"), "for the machine")
        installed_runtime(setup, CLIENT_KEY, os.path.join(setup.user_folder, "AppData", "Local"), "for the user")
        failures(setup)
        no_free_port(setup)
    finally:
        procs.stop_all()
        if setup:
            setup.wine(["stop"])


def main():
    return wt.run_scenarios("windows window test", [("windows", all_cases)], default_program="veltrino.exe")


if __name__ == "__main__":
    sys.exit(main())
