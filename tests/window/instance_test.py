#!/usr/bin/env python3
"""A second windowed launch on a data folder that a running copy owns, under Xvfb and openbox.

With a session bus: the second launch brings the first copy's (minimised) window to the front, logs
"Veltrino is already running; its window was brought to the front" and ends with status 0, serving nothing.
Without one: it tells the user in an error box that Veltrino is already running (the "FATAL: " line in the
log), and ends with status 0 once the box is dismissed. The first copy runs on in both cases.

Usage: instance_test.py [--build DIR] [--program PATH]
Every process started here is ended here, by its pid.
"""
import os
import shutil
import subprocess
import sys

import window_test as wt

ALREADY = "Veltrino is already running"
BROUGHT = ALREADY + "; its window was brought to the front"


def start_bus(procs, root):
    """A session bus of the test's own; gives its address."""
    read_fd, write_fd = os.pipe()
    procs.start(["dbus-daemon", "--session", "--nofork", "--nosyslog", f"--address=unix:tmpdir={root}",
                 f"--print-address={write_fd}"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        address = f.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return address


def keep_log(root, artefacts, name):
    log = os.path.join(root, "config", "Veltrino", "veltrino.log")
    if os.path.exists(log):
        shutil.copy(log, os.path.join(artefacts, name))


def active_window(env):
    """The window the window manager has made active, as a decimal id ("0" for none)."""
    out = wt.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env).stdout
    value = out.rsplit(" ", 1)[-1].strip()
    return str(int(value, 16)) if value.startswith("0x") else None


def start_first(args, procs, env, artefacts, name):
    """The first copy and its window's id, or None when no window comes."""
    first = procs.start([args.program], env=env, stdout=open(os.path.join(artefacts, name + ".out"), "w"),
                        stderr=subprocess.STDOUT)

    def find_window():
        if first.poll() is not None:
            return "gone"
        ids = wt.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(first.pid), "--name", "^Veltrino$"],
                     env).stdout.split()
        return ids[0] if ids else None

    wid = wt.poll(find_window)
    if not wt.check(wid not in (None, "gone"), "the first copy's window appears"):
        return first, None
    return first, wid


def start_service(args, procs, env, root, artefacts, name, *options):
    """The reference service on its fixed port, taken in turn; True once it answers."""
    wt.check(wt.take_port_lock(), f"the service's port is ours in turn ({wt.PORT_LOCK})")
    wt.poll(lambda: wt.port_free(wt.SERVICE_PORT))
    data = os.path.join(root, "service-data")
    os.makedirs(data)
    procs.start([os.path.join(args.build, "veltrino-service"), "--port", str(wt.SERVICE_PORT), "--data", data,
                 *options], env=env, stdout=open(os.path.join(artefacts, name + "-service.out"), "w"),
                stderr=subprocess.STDOUT)
    return wt.check(wt.poll(lambda: wt.port_answers(wt.SERVICE_PORT)) is not None, "the service answers")


def start_drawn(args, procs, env, artefacts, name):
    """The first copy, its window's id once the page is drawn in it and the window is active (the keyboard
    at the top of the page), or None when no window comes."""
    program, wid = start_first(args, procs, env, artefacts, name)
    if not wid:
        return program, None
    geometry = wt.poll(lambda: wt.window_geometry(env, wid))
    x, y, w, h = geometry[:4]
    screenshot = os.path.join(artefacts, name + "-window.png")

    def drawn():
        wt.run(["import", "-window", "root", screenshot], env)
        return wt.colours(env, screenshot, f"{w}x{h}+{x}+{y}") >= wt.MIN_COLOURS

    wt.check(wt.poll(drawn, step=1.0) is not None, "the page is drawn")
    wt.run(["xdotool", "windowactivate", "--sync", wid], env, timeout=wt.WAIT)
    return program, wid


def second_start_lines(root):
    """The log's messages from the second start's banner on."""
    lines = [wt.message(l) for l in wt.log_lines(root)]
    banners = [i for i, l in enumerate(lines) if l.startswith("--- Veltrino ")]
    return lines[banners[1]:] if len(banners) >= 2 else []


def with_bus(args, root, artefacts):
    print("second windowed launch with a session bus", flush=True)
    procs = wt.Processes()
    try:
        bus = start_bus(procs, root)
        display = wt.start_display(procs, wt.fresh_env(root))
        env = dict(wt.fresh_env(root, display), DBUS_SESSION_BUS_ADDRESS=bus)
        first, wid = start_first(args, procs, env, artefacts, "first")
        if not wid:
            return
        wt.run(["xdotool", "windowminimize", "--sync", wid], env, timeout=wt.WAIT)
        wt.check(wt.poll(lambda: active_window(env) != wid, timeout=10) is not None,
                 "the first window is minimised and no longer active")

        try:
            second = wt.run([args.program], env, timeout=wt.WAIT)
            status = second.returncode
        except subprocess.TimeoutExpired:
            status = None
        wt.check(status == 0, f"the second launch ends with status 0 (got {status})")
        active = wt.poll(lambda: active_window(env) == wid and wt.window_geometry(env, wid), timeout=15)
        wt.check(bool(active), f"the first window is shown and active again (active {active_window(env)}, "
                               f"window {wid})")
        wt.check(first.poll() is None, "the first copy runs on")
        lines = second_start_lines(root)
        wt.check(lines[1:2] == [BROUGHT], f"the second start's log: its banner, then \"{BROUGHT}\" (got {lines})")
        wt.check(not any(l.startswith("local server on ") for l in lines), "the second start serves nothing")
    finally:
        procs.stop_all()
        keep_log(root, artefacts, "instance-bus.log")


def without_bus(args, root, artefacts):
    print("second windowed launch without a session bus", flush=True)
    procs = wt.Processes()
    try:
        display = wt.start_display(procs, wt.fresh_env(root))
        # An address where no bus listens: no session bus, and none started on the side.
        env = dict(wt.fresh_env(root, display), DBUS_SESSION_BUS_ADDRESS=f"unix:path={root}/no-bus")
        first, wid = start_first(args, procs, env, artefacts, "first-nobus")
        if not wid:
            return
        second = procs.start([args.program], env=env, stdout=open(os.path.join(artefacts, "second-nobus.out"), "w"),
                             stderr=subprocess.STDOUT)

        def box():
            ids = wt.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(second.pid), "--name", "^Veltrino$"],
                         env).stdout.split()
            kinds = {i: wt.run(["xprop", "-id", i, "_NET_WM_WINDOW_TYPE"], env).stdout for i in ids}
            return next((i for i, kind in kinds.items() if "_NET_WM_WINDOW_TYPE_DIALOG" in kind), None)

        box_id = wt.poll(box)
        if wt.check(box_id is not None, "the second launch shows a dialog box captioned \"Veltrino\""):
            screenshot = os.path.join(artefacts, "already-running.png")
            wt.run(["import", "-window", box_id, screenshot], env)
            print(f"  note  the box: {os.path.relpath(screenshot)}", flush=True)
        lines = second_start_lines(root)
        fatal = [l for l in lines if l.startswith("FATAL: ")]
        wt.check(bool(fatal) and fatal[0].startswith(f"FATAL: {ALREADY}."),
                 f"the log holds \"FATAL: {ALREADY}.\" (got {lines})")
        wt.check(any(l.startswith("window host: ") and "session bus" in l for l in lines),
                 "the log says why the running window cannot be reached")
        if box_id:
            wt.run(["xdotool", "windowactivate", "--sync", box_id, "key", "Return"], env, timeout=wt.WAIT)
        try:
            status = second.wait(timeout=wt.WAIT)
        except subprocess.TimeoutExpired:
            status = None
        wt.check(status == 0, f"dismissing the box ends the second launch with status 0 (got {status})")
        wt.check(first.poll() is None, "the first copy runs on")
        wt.check(not any(l.startswith("local server on ") for l in second_start_lines(root)),
                 "the second start serves nothing")
    finally:
        procs.stop_all()
        keep_log(root, artefacts, "instance-nobus.log")


def main():
    return wt.run_scenarios("instance window test", [("bus", with_bus), ("nobus", without_bus)])


if __name__ == "__main__":
    sys.exit(main())
