// The Windows packages as a user meets them, under Wine in a prefix made for this test: the MSI installed
// with `msiexec /i /qn` (program, Start menu shortcut, Apps & features entry), the installed program's
// self-test against the reference service, a newer MSI (built here from the same WiX source) replacing
// it in place, `msiexec /x` removing it all and leaving the user's data folder and music; and the zip's
// veltrino.exe running from where it was unpacked.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { SELFTEST_LABELS, reportLines } from "../cli/selftest_report.mjs";
import { Env, REPO } from "../e2e/harness.mjs";

const WINDOWS_BUILD = path.resolve(process.env.VT_WINDOWS_BUILD_DIR || path.join(REPO, "build-windows"));
const PACKAGES = path.join(WINDOWS_BUILD, "packages");
const VERSION = /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(
  fs.existsSync(path.join(WINDOWS_BUILD, "CMakeCache.txt")) ? fs.readFileSync(path.join(WINDOWS_BUILD, "CMakeCache.txt"), "utf8") : "",
)?.[1];
const MSI = path.join(PACKAGES, `Veltrino-${VERSION}-x64.msi`);
const ZIP = path.join(PACKAGES, `Veltrino-${VERSION}-windows-x64.zip`);
const skip = VERSION && fs.existsSync(MSI) && fs.existsSync(ZIP) ? false : "no Windows packages (make package-windows)";

const UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const root = fs.mkdtempSync(path.join(os.tmpdir(), "vt-windows-packages-"));
const prefix = path.join(root, "wineprefix");
const wineEnv = { ...process.env, WINEPREFIX: prefix };

// A program in the test's prefix (scripts/wine.sh), with the prefix's own user profile; its status and output.
function wine(args, timeout = 300_000) {
  const r = spawnSync(path.join(REPO, "scripts/wine.sh"), args, { env: wineEnv, encoding: "utf8", timeout });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout.replaceAll("\r\n", "\n"), stderr: r.stderr };
}

function timed(what, body) {
  const start = process.hrtime.bigint();
  const result = body();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`# ${what}: ${(ms / 1000).toFixed(1)} s`);
  return result;
}

const windowsPath = (p) => "Z:" + path.resolve(p).replaceAll("/", "\\");
const driveC = (...parts) => path.join(prefix, "drive_c", ...parts);
// A Windows path on drive C: of the prefix, as its Linux path.
const onLinux = (p) => driveC(...p.replace(/^C:\\/i, "").split("\\"));
const programDir = driveC("Program Files", "Veltrino");
// The Start menu of all users, where Windows puts a per-machine install's shortcut; Wine 8 puts it in
// the installing user's Start menu instead, so either counts here.
const startMenus = () => [driveC("ProgramData"), appData].map((base) => path.join(base, "Microsoft", "Windows", "Start Menu", "Programs", "Veltrino.lnk"));
const shortcut = () => startMenus().find((p) => fs.existsSync(p));

// The registry keys under `key` whose value `name` is `value`, each with its values, from `reg query`.
function registryKeys(key, name, value) {
  const { stdout } = wine(["reg", "query", key, "/s"]);
  const keys = [];
  let current = null;
  for (const line of stdout.split("\n")) {
    if (line.startsWith("HKEY_")) {
      current = { key: line.trim(), values: {} };
      keys.push(current);
      continue;
    }
    const found = /^\s+(\S+)\s+REG_\w+\s+(.*)$/.exec(line);
    if (found && current) current.values[found[1]] = found[2].trim();
  }
  return keys.filter((k) => k.values[name] === value);
}
// Apps & features: the uninstall entries Windows Installer writes, and the product registration where
// it keeps the icon named by ARPPRODUCTICON, which Apps & features shows for an MSI's entry.
const veltrinoEntries = () => registryKeys(UNINSTALL_KEY, "DisplayName", "Veltrino");
const veltrinoProducts = () => registryKeys("HKLM\\Software\\Classes\\Installer\\Products", "ProductName", "Veltrino");

function msiexec(...args) {
  const r = wine(["msiexec", ...args, "/qn"]);
  assert.equal(r.status, 0, `msiexec ${args.join(" ")}: status ${r.status}\n${r.stderr.slice(-2000)}`);
}

// The self-test of the program at a Windows path, in the prefix's own %AppData% and %USERPROFILE%.
function selftest(exe) {
  const r = wine([exe, "-selftest"], 180_000);
  assert.deepEqual(reportLines(r.stdout), SELFTEST_LABELS.map((l) => `ok    ${l}`), r.stdout + r.stderr);
  assert.ok(r.stdout.endsWith(`\nVeltrino ${VERSION} selftest: 0 checks failed\n`), r.stdout);
  assert.equal(r.status, 0);
}

let appData;
let userProfile;
before(() => {
  if (skip) return;
  timed("a fresh Wine prefix", () => assert.equal(wine(["start"]).status, 0));
  appData = onLinux(wine(["cmd", "/c", "echo %APPDATA%"]).stdout.trim());
  userProfile = onLinux(wine(["cmd", "/c", "echo %USERPROFILE%"]).stdout.trim());
});

after(() => {
  if (!skip) wine(["stop"]);
  fs.rmSync(root, { recursive: true, force: true });
  fs.rmSync(`${prefix}.home`, { recursive: true, force: true });
});

test("the MSI installs, upgrades in place and uninstalls, leaving the user's data and music", { skip }, async () => {
  timed(`msiexec /i ${path.basename(MSI)} (${fs.statSync(MSI).size} bytes)`, () => msiexec("/i", windowsPath(MSI)));
  const installed = path.join(programDir, "veltrino.exe");
  assert.ok(fs.existsSync(installed), "veltrino.exe in Program Files\\Veltrino");
  // The notices of what the program carries, winpthreads (linked into every MinGW program) among them.
  const notices = fs.readFileSync(path.join(programDir, "COPYRIGHT.txt"), "utf8");
  for (const name of ["Boost Software License", "nlohmann/json", "winpthreads", "Lockless Inc."]) assert.ok(notices.includes(name), name);
  assert.ok(shortcut(), `the Start menu shortcut in one of ${startMenus().join(", ")}`);
  // A shell link names its target in ANSI or UTF-16.
  const link = fs.readFileSync(shortcut());
  assert.ok(link.includes("veltrino.exe") || link.includes(Buffer.from("veltrino.exe", "utf16le")), "the shortcut starts veltrino.exe");

  const [entry, ...others] = veltrinoEntries();
  assert.ok(entry, "an Apps & features entry named Veltrino");
  assert.deepEqual(others, [], "one entry");
  assert.equal(entry.values.Publisher, "Veltrino");
  assert.equal(entry.values.DisplayVersion, VERSION);
  const [product, ...otherProducts] = veltrinoProducts();
  assert.deepEqual(otherProducts, [], "one product registered");
  assert.match(product?.values.ProductIcon ?? "", /\.ico$/i, "the entry's icon");
  assert.ok(fs.existsSync(onLinux(product.values.ProductIcon)), `the icon ${product.values.ProductIcon} is on disk`);
  assert.match(entry.values.UninstallString ?? "", /MsiExec\.exe \/X\{[0-9A-F-]{36}\}/i);

  // The installed program reaches the reference service; its data goes to the user's %AppData%.
  const env = await Env.start("windows-packages", { windows: false, browser: false, program: false });
  try {
    selftest("C:\\Program Files\\Veltrino\\veltrino.exe");
  } finally {
    await env.stop();
  }
  const dataDir = path.join(appData, "Veltrino");
  assert.ok(fs.existsSync(path.join(dataDir, "veltrino.log")), "the self-test's log in %AppData%\\Veltrino");
  const music = path.join(userProfile, "Music", "Veltrino");
  fs.mkdirSync(music, { recursive: true });
  fs.writeFileSync(path.join(music, "Saved-42.mp3"), "a saved track");
  fs.writeFileSync(path.join(dataDir, "library.json"), "[]");

  // A newer MSI from the same source replaces the installed one: one entry, the new version.
  const newer = "99.0.1";
  const stage = path.join(WINDOWS_BUILD, "package-stage", "Veltrino");
  const newerMsi = path.join(root, `Veltrino-${newer}-x64.msi`);
  const made = spawnSync(
    path.join(REPO, "scripts/package-msi.sh"),
    [stage, newer, path.join(WINDOWS_BUILD, "src/generated/veltrino.ico"), newerMsi],
    { encoding: "utf8" },
  );
  assert.equal(made.status, 0, made.stderr);
  timed("msiexec /i of a newer MSI over it", () => msiexec("/i", windowsPath(newerMsi)));
  const upgraded = veltrinoEntries();
  assert.equal(upgraded.length, 1, `one entry after the upgrade: ${JSON.stringify(upgraded)}`);
  assert.equal(upgraded[0].values.DisplayVersion, newer);
  assert.notEqual(upgraded[0].key, entry.key, "the older product is gone");
  assert.ok(fs.existsSync(installed) && shortcut(), "the program and its shortcut are still there");
  assert.equal(veltrinoProducts().length, 1, "one product registered after the upgrade");

  timed("msiexec /x", () => msiexec("/x", windowsPath(newerMsi)));
  assert.deepEqual(veltrinoEntries(), [], "no Apps & features entry");
  assert.equal(fs.existsSync(installed), false, "veltrino.exe removed");
  assert.equal(fs.existsSync(programDir), false, "Program Files\\Veltrino removed");
  assert.equal(shortcut(), undefined, "the shortcut removed");
  assert.deepEqual(veltrinoProducts(), [], "no product registered");
  assert.equal(fs.readFileSync(path.join(dataDir, "library.json"), "utf8"), "[]", "the data folder is left");
  assert.ok(fs.existsSync(path.join(dataDir, "veltrino.log")));
  assert.equal(fs.readFileSync(path.join(music, "Saved-42.mp3"), "utf8"), "a saved track", "the music is left");
});

// The version resource of a PE file: the fixed file version and the strings of its StringFileInfo.
function versionResource(exe) {
  const bytes = fs.readFileSync(exe);
  const fixed = bytes.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe])); // VS_FIXEDFILEINFO's signature
  assert.ok(fixed > 0, `${exe} has no version resource`);
  const ms = bytes.readUInt32LE(fixed + 8);
  const ls = bytes.readUInt32LE(fixed + 12);
  const text = (key) => {
    let at = bytes.indexOf(Buffer.from(`${key}\0`, "utf16le"), fixed);
    if (at < 0) return undefined;
    at += (key.length + 1) * 2;
    while (bytes.readUInt16LE(at) === 0) at += 2; // padding to the value
    const end = bytes.indexOf(Buffer.from("\0\0"), at);
    return bytes.subarray(at, end + ((end - at) % 2)).toString("utf16le");
  };
  return {
    fileVersion: `${ms >>> 16}.${ms & 0xffff}.${ls >>> 16}.${ls & 0xffff}`,
    strings: Object.fromEntries(["ProductName", "ProductVersion", "FileVersion", "FileDescription", "CompanyName"].map((k) => [k, text(k)])),
  };
}

test("the packaged veltrino.exe carries its version resource", { skip }, () => {
  const { fileVersion, strings } = versionResource(path.join(WINDOWS_BUILD, "package-stage", "Veltrino", "veltrino.exe"));
  assert.equal(fileVersion, `${VERSION}.0`);
  assert.deepEqual(strings, {
    ProductName: "Veltrino",
    ProductVersion: `${VERSION}.0`,
    FileVersion: `${VERSION}.0`,
    FileDescription: "Veltrino",
    CompanyName: "Veltrino",
  });
});

test("the zip's veltrino.exe runs from the folder it was unpacked into", { skip }, async () => {
  const unpacked = path.join(root, "unpacked");
  fs.mkdirSync(unpacked);
  const r = timed(`unpacking ${path.basename(ZIP)} (${fs.statSync(ZIP).size} bytes)`, () =>
    spawnSync("cmake", ["-E", "tar", "xf", ZIP], { cwd: unpacked, encoding: "utf8" }),
  );
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(fs.readdirSync(path.join(unpacked, "Veltrino")).sort(), ["COPYRIGHT.txt", "README.txt", "veltrino.exe"]);
  const readme = fs.readFileSync(path.join(unpacked, "Veltrino", "README.txt"), "utf8");
  assert.match(readme, /veltrino\.exe/);
  assert.match(readme, /%AppData%\\Veltrino/);
  const env = await Env.start("windows-zip", { windows: false, browser: false, program: false });
  try {
    selftest(windowsPath(path.join(unpacked, "Veltrino", "veltrino.exe")));
  } finally {
    await env.stop();
  }
});
