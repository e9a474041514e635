// veltrino.exe of the Windows build under Wine (scripts/wine.sh), for the suites that talk to it over
// HTTP: where the build is, how Linux and Windows name the same file, and how the program is started
// with folders of the test's own and ended again.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const REPO = path.resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const WINDOWS_BUILD_DIR = path.resolve(process.env.VT_WINDOWS_BUILD_DIR || path.join(REPO, "build-windows"));
export const WINDOWS_EXE = path.join(WINDOWS_BUILD_DIR, "veltrino.exe");
export const WINE = path.join(REPO, "scripts/wine.sh");
const PREFIX = process.env.WINEPREFIX || path.join(WINDOWS_BUILD_DIR, "wineprefix");

// Wine maps the Linux root to drive Z: and drive C: to the prefix's drive_c.
export const windowsPath = (p) => "Z:" + path.resolve(p).replaceAll("/", "\\");

export function linuxPath(p) {
  const drive = /^([A-Za-z]):\\/.exec(p);
  if (!drive) throw new Error(`not an absolute Windows path: ${p}`);
  const rest = p.slice(3).split("\\").filter(Boolean);
  const letter = drive[1].toLowerCase();
  if (letter === "z") return path.join("/", ...rest);
  return path.join(PREFIX, "dosdevices", `${letter}:`, ...rest);
}

// Starts the program with %AppData% and %USERPROFILE% set to the given Linux folders. Wine sets both
// from the prefix's profile for the first program it starts, so cmd sets them for the one it starts.
// The launcher, cmd and the program share one process group, the child's pid, which ends them all.
export function startWindowsProgram({ appData, userProfile, args = [], stdio = ["ignore", "pipe", "pipe"] }) {
  if (!fs.existsSync(WINDOWS_EXE)) throw new Error(`${WINDOWS_EXE} is missing: make windows first`);
  const line = `set APPDATA=${windowsPath(appData)}&& set USERPROFILE=${windowsPath(userProfile)}&& ${windowsPath(WINDOWS_EXE)} ${args.join(" ")}`;
  return spawn(WINE, ["cmd", "/c", line], { stdio, detached: true, env: { ...process.env, WINEPREFIX: PREFIX } });
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}

// Ends the program started by startWindowsProgram, with everything in its process group.
export async function endWindowsProgram(child) {
  if (!child || !groupAlive(child.pid)) return;
  for (const [signal, wait] of [["SIGTERM", 5000], ["SIGKILL", 5000]]) {
    try {
      process.kill(-child.pid, signal);
    } catch {
      return;
    }
    const end = Date.now() + wait;
    while (groupAlive(child.pid) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    if (!groupAlive(child.pid)) return;
  }
}

// Waits until no Windows program holds the file open without sharing, as the program's instance lock
// does: Wine closes an ended program's handles a moment after its Linux process is gone, and a copy
// started before then finds the data folder still taken. A file that is not there is free. The path is
// given to cmd unquoted (Wine's command line mangles quotes), as the suites' folders hold no spaces.
export async function waitUntilFileIsFree(file, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  const env = { ...process.env, WINEPREFIX: PREFIX };
  const opens = () =>
    new Promise((resolve) => {
      const probe = spawn(WINE, ["cmd", "/c", `type ${windowsPath(file)} >NUL`], { stdio: "ignore", env });
      probe.once("exit", (code) => resolve(code === 0));
      probe.once("error", () => resolve(false));
    });
  while (fs.existsSync(file) && !(await opens())) {
    if (Date.now() > end) throw new Error(`${file} is still held open after ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Ends the prefix's wineserver and every program still running in the prefix (the system's own ones,
// which the first program started, included).
export function stopWine() {
  spawnSync(WINE, ["stop"], { stdio: "ignore", env: { ...process.env, WINEPREFIX: PREFIX }, timeout: 60000 });
}

// The Linux pid of the program itself (not of its launcher or cmd), read from its process group.
export function programPid(child) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (Number(fields[2]) === child.pid && cmdline.startsWith(windowsPath(WINDOWS_EXE))) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Linux paths of the files the program holds open now (" (deleted)" marks one whose name is gone).
export function openFiles(pid) {
  const out = [];
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      out.push(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // closed meanwhile
    }
  }
  return out;
}
