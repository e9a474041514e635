// The Windows program's command line under Wine (scripts/wine.sh): the help, a bad flag, and -no-gui
// serving its address with the log in %AppData%\Veltrino. Skipped when there is no Windows build.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { basename, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { WINDOWS_EXE as exe, WINE as wine, windowsPath } from "./wine_program.mjs";

const root = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const prefix = process.env.WINEPREFIX || join(root, "build-windows/wineprefix");
const skip = existsSync(exe) ? false : "no Windows build (make windows)";

function runSync(...args) {
  return spawnSync(wine, [exe, ...args], { encoding: "utf8", timeout: 120_000 });
}

const started = [];
let appData;

before(() => {
  if (skip) return;
  // The first run makes the prefix, so the fresh folder can go inside it.
  runSync("-h");
  appData = mkdtempSync(join(prefix, "drive_c", "vt-cli-"));
});

after(() => {
  for (const child of started) if (child.exitCode === null) child.kill();
  // The program runs on under the wineserver of this build's prefix; stopping that ends it.
  if (started.length) spawnSync(wine, ["stop"]);
  if (appData) rmSync(appData, { recursive: true, force: true });
});

test("-h prints the flags and exits 0", { skip }, () => {
  const r = runSync("-h");
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout + r.stderr, /-no-gui\b/);
  assert.match(r.stdout + r.stderr, /-selftest\b/);
});

test("an unknown flag exits 2 and names it", { skip }, () => {
  const r = runSync("-bogus");
  assert.equal(r.status, 2);
  assert.match(r.stderr, /flag provided but not defined: -bogus/);
});

// Reads the child's standard output until a line matches, or fails after the deadline.
function waitForLine(child, pattern, ms) {
  return new Promise((resolveLine, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`no line like ${pattern} in ${ms} ms; got: ${text}`)), ms);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const line = text.split(/\r?\n/).find((l) => pattern.test(l));
      if (line) {
        clearTimeout(timer);
        resolveLine(line);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`exited ${code} before printing its address; got: ${text}`));
    });
  });
}

async function waitForFile(path, pattern, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const text = existsSync(path) ? readFileSync(path, "utf8") : "";
    if (pattern.test(text) || Date.now() > deadline) return text;
    await new Promise((r) => setTimeout(r, 100));
  }
}

test("-no-gui prints its address and logs in %AppData%\\Veltrino", { skip }, async () => {
  // Wine sets APPDATA from the prefix's profile, so the folder is given inside the Windows side.
  const appDataWin = "C:\\" + basename(appData);
  const child = spawn(wine, ["cmd", "/c", `set APPDATA=${appDataWin}&& ${windowsPath(exe)} -no-gui`], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  started.push(child);
  const address = await waitForLine(child, /^http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]{32}$/, 60_000);

  const page = await fetch(address);
  assert.equal(page.status, 200);

  const log = await waitForFile(join(appData, "Veltrino", "veltrino.log"), /local server on/, 10_000);
  const first = log.split(/\r?\n/)[0];
  assert.match(first, /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d --- Veltrino 1\.0\.0 starting \(windows\/amd64\) ---$/);
  assert.match(log, new RegExp(`local server on ${address.split("?")[0].replaceAll(".", "\\.")}`));
});
