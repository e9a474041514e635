// veltrino.exe -selftest under Wine, with the reference service on 127.0.0.1 (Wine's sockets are the
// host's) and without it: the report, its status, and the data folder left as it was.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { SELFTEST_LABELS, reportLines } from "../cli/selftest_report.mjs";
import { Env } from "../e2e/harness.mjs";
import { startWindowsProgram, WINDOWS_EXE } from "./wine_program.mjs";

const skip = fs.existsSync(WINDOWS_EXE) ? false : "no Windows build (make windows)";

// Runs the self-test in the environment's folders (%AppData%, %USERPROFILE%); gives status and output.
function selftest(env, args = ["-selftest"]) {
  const child = startWindowsProgram({ appData: env.config, userProfile: env.home, args });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (d) => (stdout += d));
  child.stderr.on("data", (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`-selftest did not end in 120 s; got: ${stdout}`)), 120_000);
    child.on("close", (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

async function withEnv(name, opts, body) {
  const env = await Env.start(name, { windows: true, browser: false, program: false, ...opts });
  try {
    await body(env);
  } finally {
    await env.stop();
  }
}

test("-selftest against the service: eight checks pass, status 0, no probe file left", { skip }, () =>
  withEnv("win-selftest-online", {}, async (env) => {
    const { status, stdout } = await selftest(env);
    assert.deepEqual(reportLines(stdout), SELFTEST_LABELS.map((l) => `ok    ${l}`), stdout);
    const lines = stdout.split(/\r?\n/);
    // The save folder is the Windows one, under %USERPROFILE%.
    assert.match(lines[lines.indexOf("ok    library index readable") - 1], /^      save dir: [A-Z]:\\.*\\Music\\Veltrino \(0 entries\)$/);
    assert.match(lines[lines.indexOf("ok    catalog proxy -> 127.0.0.1") - 1], /^      \d+ tracks upstream, newest: ".*"$/);
    assert.ok(stdout.replaceAll("\r\n", "\n").endsWith("\nVeltrino 1.0.0 selftest: 0 checks failed\n"), stdout);
    assert.equal(status, 0);
    const dataDir = path.join(env.config, "Veltrino");
    assert.equal(fs.existsSync(path.join(dataDir, ".selftest")), false);
    const log = fs.readFileSync(path.join(dataDir, "veltrino.log"), "utf8");
    assert.match(log.split(/\r?\n/)[0], /--- Veltrino 1\.0\.0 starting \(windows\/amd64\) ---$/);
    assert.equal(log.includes("check-in"), false, "no check-in in self-test mode");
  }));

test("-selftest offline: the catalogue and update checks fail with 502, status 1", { skip }, () =>
  withEnv("win-selftest-offline", { service: false }, async (env) => {
    const { status, stdout } = await selftest(env, ["-selftest", "-no-gui"]);
    const report = reportLines(stdout);
    assert.deepEqual(report.map((l, i) => l.slice(6, 6 + SELFTEST_LABELS[i].length)), SELFTEST_LABELS, stdout);
    const catalog = report.find((l) => l.includes("catalog proxy"));
    assert.ok(catalog.startsWith(`FAIL  ${"catalog proxy -> 127.0.0.1".padEnd(28)} status 502: {"error":"127.0.0.1 unreachable: `), catalog);
    assert.equal(report.find((l) => l.includes("update check")), "FAIL  update check                 status 502");
    assert.equal(report.filter((l) => l.startsWith("FAIL")).length, 2, stdout);
    assert.ok(stdout.replaceAll("\r\n", "\n").endsWith("\nVeltrino 1.0.0 selftest: 2 checks failed\n"), stdout);
    assert.equal(status, 1);
  }));
