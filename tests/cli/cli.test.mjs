// The built programs as a user runs them: the self-test report, -no-gui, the log and the command line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, chmodSync } from "node:fs";
import { join } from "node:path";
import { freshUser, holdServicePort, run, startService, program, waitFor } from "./helpers.mjs";
import { SELFTEST_LABELS as labels, reportLines } from "./selftest_report.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

test("self-test against the service: eight checks pass, three detail lines, summary 0", async () => {
  const user = freshUser();
  const service = await startService(user);
  try {
    const { status, stdout } = await run(program, ["-selftest"], user.env);
    const lines = stdout.split("\n");
    assert.deepEqual(reportLines(stdout), labels.map((l) => `ok    ${l}`), stdout);
    const details = lines.filter((l) => l.startsWith("      "));
    assert.equal(details.length, 3, stdout);
    assert.match(lines[lines.indexOf("ok    library index readable") - 1], /^      save dir: .+ \(0 entries\)$/);
    assert.match(lines[lines.indexOf("ok    catalog proxy -> 127.0.0.1") - 1], /^      \d+ tracks upstream, newest: ".*"$/);
    assert.match(lines[lines.indexOf("ok    update check") - 1], /^      current 1\.0\.0, published ".*", outdated=(true|false)$/);
    assert.deepEqual(lines.slice(-3), ["", "Veltrino 1.0.0 selftest: 0 checks failed", ""]);
    assert.equal(status, 0);
    assert.equal(existsSync(join(user.dataDir, ".selftest")), false);
    assert.equal(user.log().includes("check-in"), false, "no check-in in self-test mode");
  } finally {
    await service.stop();
    user.cleanup();
  }
});

test("self-test offline: the catalogue and update checks fail with 502, status 1", async () => {
  const user = freshUser();
  try {
    const { status, stdout } = await run(program, ["-selftest", "-no-gui"], user.env);
    const report = reportLines(stdout);
    assert.equal(report.length, 8, stdout);
    const catalog = report.find((l) => l.includes("catalog proxy"));
    const label = "catalog proxy -> 127.0.0.1".padEnd(28);
    assert.ok(catalog.startsWith(`FAIL  ${label} status 502: {"error":"127.0.0.1 unreachable: `), catalog);
    assert.equal(report.find((l) => l.includes("update check")), "FAIL  update check                 status 502");
    assert.equal(report.filter((l) => l.startsWith("FAIL")).length, 2, stdout);
    assert.ok(stdout.endsWith("\nVeltrino 1.0.0 selftest: 2 checks failed\n"), stdout);
    assert.equal(status, 1);
  } finally {
    user.cleanup();
  }
});

test("self-test with a read-only data folder: the write check fails with the system's error", async (t) => {
  const user = freshUser();
  mkdirSync(user.dataDir, { recursive: true });
  let mounted = false;
  try {
    if (process.getuid() === 0) {
      // The superuser writes through permission bits, so the folder becomes a read-only file system.
      execFileSync("mount", ["-t", "tmpfs", "-o", "ro", "tmpfs", user.dataDir]);
      mounted = true;
    } else {
      chmodSync(user.dataDir, 0o555);
    }
    const { status, stdout, stderr } = await run(program, ["-selftest"], user.env);
    const line = reportLines(stdout).find((l) => l.includes("data dir writable"));
    const reason = mounted ? "read-only file system" : "permission denied";
    assert.equal(line, `FAIL  data dir writable            open ${join(user.dataDir, ".selftest")}: ${reason}`);
    assert.equal(status, 1);
    // The log could not be opened there, so its lines went to standard error.
    assert.match(stderr, /--- Veltrino 1\.0\.0 starting \(linux\/amd64\) ---/);
  } finally {
    if (mounted) execFileSync("umount", [user.dataDir]);
    user.cleanup();
  }
});

test("-no-gui prints exactly the address line and keeps serving; the log holds the address without the token", async () => {
  const user = freshUser();
  const child = spawn(program, ["-no-gui"], { env: user.env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  child.stdout.on("data", (d) => (stdout += d));
  try {
    await waitFor(() => stdout.includes("\n"), 10000, "the address line");
    const match = stdout.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]{32})\n$/);
    assert.ok(match, stdout);
    const [, port, token] = match;
    const page = await fetch(`http://127.0.0.1:${port}/?t=${token}`);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<title>Veltrino<\/title>/);
    // A second reply comes after everything the program did with the first request; it is then ended
    // by this signal, not on its own, and all it wrote before that has been read once its output closes.
    const again = await fetch(`http://127.0.0.1:${port}/?t=${token}`);
    assert.equal(again.status, 200);
    await again.text();
    const closed = new Promise((r) => child.once("close", (code, signal) => r(signal)));
    child.kill("SIGKILL");
    assert.equal(await closed, "SIGKILL", "still running");
    assert.equal(stdout.split("\n").length, 2, "one line only");
    const lines = user.log().split("\n");
    assert.match(lines[0], /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} --- Veltrino 1\.0\.0 starting \(linux\/amd64\) ---$/);
    assert.match(lines[1], new RegExp(`^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} local server on http://127\\.0\\.0\\.1:${port}/$`));
    assert.equal(user.log().includes(token), false, "the token never reaches the log");
  } finally {
    child.kill("SIGKILL");
    user.cleanup();
  }
});

// The log's escaping, as the log writes it: a control character as \n, \r, \t or \xNN.
const asLogged = (text) =>
  text.replace(/[\x00-\x1f\x7f]/g, (c) => ({ "\n": "\\n", "\r": "\\r", "\t": "\\t" })[c] ?? `\\x${c.charCodeAt(0).toString(16).padStart(2, "0")}`);

test("a title with a line feed and an escape sequence is saved and logged on one line, escaped", async () => {
  const user = freshUser();
  const service = await startService(user);
  const child = spawn(program, ["-no-gui"], { env: user.env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  child.stdout.on("data", (d) => (stdout += d));
  try {
    await waitFor(() => stdout.includes("\n"), 10000, "the address line");
    const [, port, token] = stdout.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]{32})\n$/);
    const base = `http://127.0.0.1:${port}`;
    const { tracks } = await (await fetch(`${base}/api/tracks?limit=1`)).json();
    const id = String(tracks[0].id);
    const title = "Red\nFAKE 2027/01/01 00:00:00 saved track 1 -> /etc/passwd\x1b[31m Alert";
    const reply = await fetch(`${base}/native/save?id=${encodeURIComponent(id)}&title=${encodeURIComponent(title)}`, {
      headers: { "X-VT-Token": token },
    });
    assert.equal(reply.status, 200);
    const saved = await reply.json();
    assert.equal(saved.ok, true, JSON.stringify(saved));
    const log = user.log();
    assert.equal(log.includes("\x1b"), false, "no escape character reaches the log");
    const lines = log.split("\n").slice(0, -1);
    for (const line of lines) assert.match(line, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /, `every line is a message of its own: ${JSON.stringify(line)}`);
    const saves = lines.filter((l) => l.includes(" saved track "));
    assert.equal(saves.length, 1, JSON.stringify(saves));
    assert.equal(saves[0].slice(20), `saved track ${id} -> ${asLogged(saved.path)} (${saved.size} bytes)`);
  } finally {
    child.kill("SIGKILL");
    await service.stop();
    user.cleanup();
  }
});

test("a second start appends below the first run's lines", async () => {
  const user = freshUser();
  try {
    await run(program, ["-selftest"], user.env);
    const first = user.log();
    await run(program, ["-selftest"], user.env);
    const second = user.log();
    assert.ok(second.startsWith(first));
    assert.equal(second.match(/--- Veltrino 1\.0\.0 starting/g).length, 2);
  } finally {
    user.cleanup();
  }
});

test("a plain word before -selftest hides the flag: the window is tried instead", async () => {
  const user = freshUser();
  try {
    const { status, stdout } = await run(program, ["open", "-selftest"], user.env);
    assert.equal(status, 0);
    assert.equal(reportLines(stdout).length, 0, "no self-test ran");
    const log = user.log();
    assert.match(log, /FATAL: /);
    assert.match(log, /window closed, exiting\n$/);
  } finally {
    user.cleanup();
  }
});

test("command-line errors end with status 2, help with 0, and neither touches the disk", async () => {
  const cases = [
    { args: ["-bogus"], status: 2, error: "flag provided but not defined: -bogus" },
    { args: ["-selftest=maybe"], status: 2, error: 'invalid boolean value "maybe" for -selftest: parse error' },
    { args: ["-h"], status: 0, error: "" },
    { args: ["--help"], status: 0, error: "" },
  ];
  for (const c of cases) {
    const user = freshUser();
    try {
      const { status, stdout, stderr } = await run(program, c.args, user.env);
      assert.equal(status, c.status, c.args.join(" "));
      assert.equal(stdout, "");
      if (c.error) assert.ok(stderr.startsWith(c.error + "\n"), stderr);
      assert.match(stderr, /Usage of .*veltrino:\n  -no-gui\n    \trun the local server without opening a window \(debugging\)\n  -selftest\n/);
      assert.equal(existsSync(user.dataDir), false, "nothing written before parsing succeeded");
    } finally {
      user.cleanup();
    }
  }
});
