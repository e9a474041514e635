// One running copy owns a data folder: a second -no-gui start on it says so and fails, saves go through the
// one copy that serves so the library keeps every entry, and the folder is free again once that copy is
// gone, however it ended.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshUser, holdServicePort, run, startService, program, waitFor } from "./helpers.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

// Upper bound for a copy to print its address or end (not a speed check).
const START_MS = 15000;

// Starts `veltrino -no-gui` and waits until it has either printed its address (it serves) or ended.
async function startCopy(user) {
  const child = spawn(program, ["-no-gui"], { env: user.env, stdio: ["ignore", "pipe", "pipe"] });
  const copy = { child, stdout: "", stderr: "", status: undefined };
  child.stdout.on("data", (d) => (copy.stdout += d));
  child.stderr.on("data", (d) => (copy.stderr += d));
  // "close": the status once the output is read to its end.
  const exited = new Promise((r) => child.once("close", (status) => r((copy.status = status))));
  copy.stop = async () => {
    if (copy.status !== undefined) return;
    child.kill("SIGKILL");
    await exited;
  };
  await waitFor(() => copy.stdout.includes("\n") || copy.status !== undefined, START_MS, "the copy to serve or end");
  const match = copy.stdout.match(/^(http:\/\/127\.0\.0\.1:\d+)\/\?t=([0-9a-f]{32})\n$/);
  if (match) [, copy.base, copy.token] = match;
  return copy;
}

async function native(copy, path) {
  const reply = await fetch(`${copy.base}${path}`, { headers: { "X-VT-Token": copy.token } });
  assert.equal(reply.status, 200, `${path} through ${copy.base}`);
  return reply.json();
}

function messages(log) {
  return log
    .split("\n")
    .filter(Boolean)
    .map((l) => l.replace(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /, ""));
}

test("a second -no-gui on the same data folder says so on standard error and ends with status 1; the first keeps serving", async () => {
  const user = freshUser();
  const first = await startCopy(user);
  let second;
  try {
    assert.ok(first.base, `the first copy serves: ${first.stdout}${first.stderr}`);
    second = await startCopy(user);
    assert.equal(second.stdout, "", "the second copy prints no address");
    assert.equal(second.stderr, `Veltrino is already running with the data folder ${user.dataDir}\n`);
    assert.equal(second.status, 1);

    const page = await fetch(`${first.base}/?t=${first.token}`);
    assert.equal(page.status, 200, "the first copy still serves");
    // The shared log: the second start's banner and its reason, and no server of its own.
    const lines = messages(user.log());
    const banners = lines.flatMap((l, i) => (l.startsWith("--- Veltrino 1.0.0 starting") ? [i] : []));
    assert.equal(banners.length, 2, lines.join("\n"));
    assert.equal(lines[banners[1] + 1], `Veltrino is already running with the data folder ${user.dataDir}`);
    assert.equal(lines.filter((l) => l.startsWith("local server on ")).length, 1, lines.join("\n"));
  } finally {
    await second?.stop();
    await first.stop();
    user.cleanup();
  }
});

test("two launches on one data folder: every save lands in library.json and no MP3 is left out of it", async () => {
  const user = freshUser();
  const service = await startService(user);
  const copies = [];
  try {
    copies.push(await startCopy(user));
    copies.push(await startCopy(user));
    const serving = copies.filter((c) => c.base);
    assert.ok(serving.length >= 1, "a copy serves");
    const { tracks } = await fetch(`${serving[0].base}/api/tracks?limit=4&offset=0&sort=latest`).then((r) => r.json());
    assert.equal(tracks.length, 4);
    // Saves take turns between the copies that serve, as a user switching between two windows would.
    for (const [i, track] of tracks.entries()) {
      const copy = serving[i % serving.length];
      const saved = await native(copy, `/native/save?id=${track.id}&title=${encodeURIComponent(track.title)}`);
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }

    const index = JSON.parse(readFileSync(join(user.dataDir, "library.json"), "utf8"));
    assert.deepEqual(index.map((e) => String(e.id)).sort(), tracks.map((t) => String(t.id)).sort(), "every save is in library.json");
    const saveDir = join(user.home, "Music", "Veltrino");
    const mp3s = readdirSync(saveDir).filter((f) => f.endsWith(".mp3"));
    assert.deepEqual(mp3s.map((f) => join(saveDir, f)).sort(), index.map((e) => e.file).sort(), "no MP3 outside the library");
    assert.equal(serving.length, 1, "only one copy serves the data folder");
  } finally {
    for (const c of copies) await c.stop();
    await service.stop();
    user.cleanup();
  }
});

test("-selftest runs beside a copy that serves the same data folder", async () => {
  const user = freshUser();
  const service = await startService(user);
  const first = await startCopy(user);
  try {
    assert.ok(first.base);
    const { status, stdout } = await run(program, ["-selftest"], user.env);
    assert.ok(stdout.endsWith("\nVeltrino 1.0.0 selftest: 0 checks failed\n"), stdout);
    assert.equal(status, 0);
    assert.equal(first.status, undefined, "the serving copy still runs");
  } finally {
    await first.stop();
    await service.stop();
    user.cleanup();
  }
});

test("copies on different data folders both serve", async () => {
  const users = [freshUser(), freshUser()];
  const copies = [];
  try {
    for (const user of users) copies.push(await startCopy(user));
    for (const copy of copies) {
      assert.ok(copy.base, `serves: ${copy.stderr}`);
      assert.equal((await fetch(`${copy.base}/?t=${copy.token}`)).status, 200);
    }
  } finally {
    for (const c of copies) await c.stop();
    for (const u of users) u.cleanup();
  }
});

test("a copy that was killed leaves the data folder free for the next start", async () => {
  const user = freshUser();
  const copies = [];
  try {
    copies.push(await startCopy(user));
    assert.ok(copies[0].base);
    assert.ok(existsSync(join(user.dataDir, "veltrino.lock")), "the folder's lock file");
    await copies[0].stop(); // SIGKILL: nothing of the program runs on the way out
    copies.push(await startCopy(user));
    assert.ok(copies[1].base, `the next start serves: ${copies[1].stderr}`);
    assert.equal(copies[1].status, undefined);
  } finally {
    for (const c of copies) await c.stop();
    user.cleanup();
  }
});

test("the copy that holds the data folder removes a killed run's partial files; -selftest and a second copy leave them", async () => {
  const user = freshUser();
  const music = join(user.home, "Music", "Veltrino");
  mkdirSync(music, { recursive: true });
  mkdirSync(user.dataDir, { recursive: true });
  const anHourAgo = new Date(Date.now() - 3600e3);
  const place = (folder, name, old = true) => {
    writeFileSync(join(folder, name), "partial audio");
    if (old) utimesSync(join(folder, name), anHourAgo, anHourAgo);
  };
  const ours = ["Night-Drive-42.mp3.part", "track-7-7.mp3.part"];
  // Another program's files, a finished track, and one of our names still being written (as a browser
  // names its download in progress).
  const theirs = ["Night-Drive-42.mp3", "holiday.mp4.part", "notes.part", "Night Drive-42.mp3.part"];
  for (const name of [...ours, ...theirs]) place(music, name);
  place(music, "Fresh-9.mp3.part", false);
  place(user.dataDir, "Old-3.mp3.part"); // a save that fell back to the data folder
  const kept = [...theirs, "Fresh-9.mp3.part"].sort();
  const copies = [];
  try {
    const selftest = await run(program, ["-selftest"], user.env);
    assert.ok(selftest.stdout.includes("selftest:"), selftest.stdout + selftest.stderr);
    assert.deepEqual(readdirSync(music).sort(), [...ours, ...kept].sort(), "-selftest removes nothing");

    copies.push(await startCopy(user));
    assert.ok(copies[0].base, `serves: ${copies[0].stderr}`);
    assert.deepEqual(readdirSync(music).sort(), kept);
    assert.equal(existsSync(join(user.dataDir, "Old-3.mp3.part")), false);
    assert.ok(user.log().includes(`removed 2 partial files a stopped run left in ${music}\n`), user.log());
    assert.ok(user.log().includes(`removed 1 partial file a stopped run left in ${user.dataDir}\n`), user.log());

    // A second start defers to the copy that serves: what that copy may be writing stays.
    place(music, "Under-Way-8.mp3.part");
    copies.push(await startCopy(user));
    assert.equal(copies[1].status, 1);
    assert.ok(existsSync(join(music, "Under-Way-8.mp3.part")));
  } finally {
    for (const c of copies) await c.stop();
    user.cleanup();
  }
});
