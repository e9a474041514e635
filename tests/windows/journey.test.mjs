// A saved track's whole life against veltrino.exe -no-gui under Wine, over HTTP with the session token and
// the reference service as the upstream: save, list, play with ranges, save again and forget while a
// response is still streaming the file, for titles in several scripts; the files checked on disk.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Env, waitFor } from "../e2e/harness.mjs";
import { openFiles, programPid, WINDOWS_EXE, windowsPath } from "./wine_program.mjs";

const skip = fs.existsSync(WINDOWS_EXE) ? false : "no Windows build (make windows)";
const READ_TAGS = fileURLToPath(new URL("../e2e/read_tags.py", import.meta.url));

const TITLES = [
  { title: "Night Drive", stem: "Night-Drive" },
  { title: "夜明けの 海", stem: "夜明けの-海" },
  { title: "Sunrise 🌅 Run", stem: "Sunrise-🌅-Run" },
];

// One request to the bridge, with the whole body as bytes.
async function get(env, p, headers = {}) {
  const res = await fetch(env.origin + p, { headers: { "X-VT-Token": env.token, ...headers } });
  return { res, body: Buffer.from(await res.arrayBuffer()) };
}

const fileRoute = (id) => `/native/file/${encodeURIComponent(id)}`;

// Byte ranges of a saved file asked for several times over on one connection that the test does not read,
// so the program is still sending the file (and holds it open) until `finish` reads everything. One reply
// alone fits in the sockets' buffers and may be sent whole, and the file closed, before anyone looks; the
// replies queued behind it cannot all fit. `finish` gives the first reply's body: the replies after it may
// already see a later state of the library.
const QUEUED_REQUESTS = 4;

function startStream(env, id, from) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(env.origin);
    const socket = net.connect({ host: hostname, port: Number(port) }, () => {
      socket.pause();
      const ask = (last) =>
        `GET ${fileRoute(id)} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nX-VT-Token: ${env.token}\r\n` +
        `Range: bytes=${from}-\r\n${last ? "Connection: close\r\n" : ""}\r\n`;
      socket.write(Array.from({ length: QUEUED_REQUESTS }, (_, i) => ask(i === QUEUED_REQUESTS - 1)).join(""));
      const chunks = [];
      const done = new Promise((ok, fail) => {
        socket.on("data", (c) => chunks.push(c));
        socket.on("end", () => ok(firstReplyBody(Buffer.concat(chunks))));
        socket.on("error", fail);
      });
      done.catch(() => {});
      resolve({ finish: () => (socket.resume(), done) });
    });
    socket.once("error", reject);
  });
}

// The body of the first of several replies read back to back; it must be a 206 with a declared length.
function firstReplyBody(bytes) {
  const headEnd = bytes.indexOf("\r\n\r\n");
  assert.ok(headEnd > 0, "a reply head");
  const head = bytes.subarray(0, headEnd).toString("latin1");
  assert.match(head, /^HTTP\/1\.1 206 /, head);
  const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1]);
  assert.ok(Number.isInteger(length), head);
  return bytes.subarray(headEnd + 4, headEnd + 4 + length);
}

// A track of the longest length the service makes, so that a paused reader leaves most of it unsent.
async function generateLongTrack(env) {
  const job = await (
    await fetch(`${env.origin}/api/generate`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ title: "Long Play", style: "slow ambient drone", duration: 240 }),
    })
  ).json();
  assert.ok(job.token, JSON.stringify(job));
  const done = await waitFor(
    async () => {
      const state = await (await fetch(`${env.origin}/api/job/${job.token}`)).json();
      return state.status === "done" && state;
    },
    "the 240-second track",
    120000,
    250
  );
  return done.track;
}

describe("a saved track's journey under Wine", { skip }, () => {
  let env;
  let musicDir; // the save folder, as Linux names it
  let catalogue;
  const saved = [];

  before(async () => {
    env = await Env.start("windows-journey", { windows: true, browser: false, renderSeconds: 0 });
    musicDir = path.join(env.home, "Music", "Veltrino");
    catalogue = (await (await fetch(`${env.origin}/api/tracks?limit=${TITLES.length}`)).json()).tracks;
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("save writes each title's file into %USERPROFILE%\\Music\\Veltrino, tagged, and indexes it", async () => {
    for (const [i, t] of TITLES.entries()) {
      const { id, genre } = catalogue[i];
      const q = new URLSearchParams({ id: String(id), title: t.title, genre, length: "0:25" });
      const reply = await env.native(`/native/save?${q}`);
      const expected = `${windowsPath(musicDir)}\\${t.stem}-${id}.mp3`;
      assert.deepEqual(Object.keys(reply), ["ok", "path", "size"], JSON.stringify(reply));
      assert.equal(reply.path, expected);
      const file = env.localPath(reply.path);
      assert.equal(fs.statSync(file).size, reply.size, "the reply gives the bytes on disk");
      saved.push({ id: String(id), title: t.title, genre, path: reply.path, file });
    }
    assert.deepEqual(fs.readdirSync(musicDir).sort(), saved.map((s) => path.basename(s.file)).sort(), "nothing but the tracks");

    const tags = JSON.parse(execFileSync("/usr/bin/python3", [READ_TAGS, ...saved.map((s) => s.file)], { encoding: "utf8" }));
    for (const [i, s] of saved.entries()) {
      const frames = Object.fromEntries(tags[i].frames.map(([key, desc, texts]) => [desc ? `${key}:${desc}` : key, texts]));
      assert.deepEqual(frames.TIT2, [s.title]);
      assert.deepEqual(frames.TALB, ["Veltrino"]);
      assert.deepEqual(frames["TXXX:Veltrino track id"], [s.id]);
      assert.ok(tags[i].seconds > 1, `the audio still reads as MP3 (${tags[i].seconds} s)`);
    }

    // The index on disk holds the Windows paths, their backslashes doubled by the JSON encoder.
    const raw = fs.readFileSync(path.join(env.config, "Veltrino", "library.json"), "utf8");
    for (const s of saved) assert.ok(raw.includes(JSON.stringify(s.path)), `${s.path} in ${raw}`);
    assert.match(raw, /"file": "Z:\\\\/);
    assert.deepEqual(
      JSON.parse(raw).map((e) => [e.id, e.title, e.file]),
      saved.map((s) => [s.id, s.title, s.path]).reverse()
    );
  });

  test("the library lists them newest first with the save folder", async () => {
    const lib = await env.native("/native/library");
    assert.equal(lib.dir, windowsPath(musicDir));
    assert.equal(lib.count, saved.length);
    assert.deepEqual(
      lib.entries.map((e) => [e.id, e.title, e.file, e.size]),
      saved.map((s) => [s.id, s.title, s.path, fs.statSync(s.file).size]).reverse()
    );
  });

  test("each saved file plays whole, by ranges and conditionally", async () => {
    for (const s of saved) {
      const bytes = fs.readFileSync(s.file);
      const size = bytes.length;
      const whole = await get(env, fileRoute(s.id));
      assert.equal(whole.res.status, 200);
      assert.equal(whole.res.headers.get("content-type"), "audio/mpeg");
      assert.equal(whole.res.headers.get("accept-ranges"), "bytes");
      assert.ok(whole.body.equals(bytes), `${s.title}: the whole file`);

      const cases = [
        ["bytes=0-1023", 0, 1024],
        ["bytes=-100", size - 100, size],
        [`bytes=${size - 10}-`, size - 10, size],
      ];
      for (const [range, from, to] of cases) {
        const part = await get(env, fileRoute(s.id), { Range: range });
        assert.equal(part.res.status, 206, range);
        assert.equal(part.res.headers.get("content-range"), `bytes ${from}-${to - 1}/${size}`);
        assert.ok(part.body.equals(bytes.subarray(from, to)), `${s.title}: ${range}`);
      }
      const several = await get(env, fileRoute(s.id), { Range: "bytes=0-9,100-109" });
      assert.equal(several.res.status, 206);
      assert.match(several.res.headers.get("content-type"), /^multipart\/byteranges; boundary=/);
      assert.ok(several.body.includes(bytes.subarray(100, 110)));
      const beyond = await get(env, fileRoute(s.id), { Range: `bytes=${size}-` });
      assert.equal(beyond.res.status, 416);
      assert.equal(beyond.res.headers.get("content-range"), `bytes */${size}`);

      const since = await get(env, fileRoute(s.id), { "If-Modified-Since": whole.res.headers.get("last-modified") });
      assert.equal(since.res.status, 304);
      assert.equal(since.body.length, 0);
    }
    // The token in the query, as the page's audio element sends it.
    const res = await fetch(`${env.origin}${fileRoute(saved[1].id)}?t=${env.token}`, { headers: { Range: "bytes=0-9" } });
    assert.equal(res.status, 206);
    const unknown = await get(env, fileRoute("no-such-id"));
    assert.equal(unknown.res.status, 404);
    assert.equal(unknown.body.toString(), "404 page not found\n");
  });

  test("saving again and forgetting with delete while the file streams", async () => {
    const track = await generateLongTrack(env);
    const id = String(track.id);
    const first = await env.native(`/native/save?${new URLSearchParams({ id, title: "Long Play" })}`);
    assert.equal(first.ok, true, JSON.stringify(first));
    const file = env.localPath(first.path);
    const bytes = fs.readFileSync(file);
    const pid = programPid(env.program);
    assert.ok(pid, "the program's own process");

    // The same title again while it plays: answered from disk, the playing file untouched.
    const playing = await startStream(env, id, 1000);
    await waitFor(() => openFiles(pid).includes(file), "the stream to hold the file open", 10000);
    const mtime = fs.statSync(file).mtimeMs;
    const again = await env.native(`/native/save?${new URLSearchParams({ id, title: "Long Play" })}`);
    assert.deepEqual(again, { cached: true, ok: true, path: first.path });
    assert.equal(fs.statSync(file).mtimeMs, mtime);
    // Another title while it plays: a second file, and the index takes the new one.
    const renamed = await env.native(`/native/save?${new URLSearchParams({ id, title: "長い 曲 🎶" })}`);
    assert.equal(renamed.ok, true, JSON.stringify(renamed));
    assert.equal(renamed.path, first.path.replace("Long-Play-", "長い-曲-🎶-"));
    assert.equal((await env.native("/native/library")).entries[0].file, renamed.path);
    assert.ok((await playing.finish()).equals(bytes.subarray(1000)), "the stream that began before gets the first file");

    // Forget with delete while the new file streams: the index lets go at once, and the file goes
    // from disk no later than the stream's end. Windows refuses the deletion of a file that is open
    // without delete sharing, and the file would stay.
    const newFile = env.localPath(renamed.path);
    const newBytes = fs.readFileSync(newFile);
    const stream = await startStream(env, id, 4096);
    await waitFor(() => openFiles(pid).includes(newFile), "the stream to hold the new file open", 10000);
    assert.deepEqual(await env.native(`/native/forget?id=${id}&delete=1`), { ok: true });
    assert.equal((await env.native("/native/library")).entries.some((e) => e.id === id), false);
    assert.equal((await get(env, fileRoute(id))).res.status, 404);
    assert.ok((await stream.finish()).equals(newBytes.subarray(4096)), "the stream still gets the rest of the file");
    await waitFor(() => !fs.existsSync(newFile), "the forgotten file to leave the disk", 10000);
    assert.ok(fs.existsSync(file), "the first file, no longer indexed, stays");
  });

  test("forget keeps the file unless delete is exactly 1", async () => {
    const [kept, deleted] = saved.slice(1);
    assert.deepEqual(await env.native(`/native/forget?id=${kept.id}&delete=true`), { ok: true });
    assert.ok(fs.existsSync(kept.file));
    assert.deepEqual(await env.native(`/native/forget?id=${deleted.id}&delete=1`), { ok: true });
    assert.equal(fs.existsSync(deleted.file), false);
    assert.deepEqual(await env.native(`/native/forget?id=${deleted.id}&delete=1`), { ok: false });
    const lib = await env.native("/native/library");
    assert.deepEqual(
      lib.entries.map((e) => e.id),
      [saved[0].id]
    );
    const raw = fs.readFileSync(path.join(env.config, "Veltrino", "library.json"), "utf8");
    assert.deepEqual(JSON.parse(raw).map((e) => e.file), [saved[0].path]);
  });

  test("a title holding control characters is saved under a name without them", async () => {
    const { id } = catalogue[1];
    // A tab, which the file system refuses in a name, parts words as a space does; a NUL, which would cut
    // the wide path short for the system, goes.
    const res = await fetch(`${env.origin}/native/save?${new URLSearchParams({ id: String(id), title: "Tab\there\u0000" })}`, {
      headers: { "X-VT-Token": env.token },
    });
    const reply = await res.json();
    assert.equal(res.status, 200, JSON.stringify(reply));
    assert.ok(reply.path.endsWith(`\\Tab-here-${id}.mp3`), reply.path);
    assert.ok(fs.existsSync(path.join(musicDir, `Tab-here-${id}.mp3`)));
    assert.deepEqual(fs.readdirSync(musicDir).filter((n) => n.endsWith(".part")), [], "no partial file left");
  });
});
