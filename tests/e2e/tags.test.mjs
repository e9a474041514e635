// Saved files carry an ID3 tag that names them in music players, read back by an independent reader.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { Env, openBrowse, waitFor } from "./harness.mjs";

// Debian's python, where python3-mutagen is installed.
const PYTHON = "/usr/bin/python3";
const READER = path.join(path.dirname(new URL(import.meta.url).pathname), "read_tags.py");
// And Debian's eyeD3 (python3-eyed3), a second reader.
const SECOND_READER = path.join(path.dirname(new URL(import.meta.url).pathname), "read_tags_eyed3.py");

function readTags(...files) {
  return JSON.parse(execFileSync(PYTHON, [READER, ...files], { encoding: "utf8" }));
}

function readTagsWithEyeD3(...files) {
  return JSON.parse(execFileSync(PYTHON, [SECOND_READER, ...files], { encoding: "utf8" }));
}

// A length as the service shows it ("3:12") in milliseconds, as TLEN holds it.
function milliseconds(length) {
  const [minutes, seconds] = length.split(":").map(Number);
  return String((minutes * 60 + seconds) * 1000);
}

// The frames a saved track's tag must hold, in the order they are written: the length twice, for players
// in milliseconds and as given, so the library can be rebuilt from the file.
function expectedFrames(title, genre, id, length = "") {
  return [
    ["TIT2", "", [title]],
    ...(genre ? [["TCON", "", [genre]]] : []),
    ["TALB", "", ["Veltrino"]],
    ...(length ? [["TLEN", "", [milliseconds(length)]]] : []),
    ["TXXX", "Veltrino track id", [id]],
    ...(length ? [["TXXX", "Veltrino length", [length]]] : []),
  ];
}

describe("tags in saved files", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("tags");
    page = await env.open();
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a track saved from its row is tagged with its title, genre, album and id", async () => {
    await openBrowse(page);
    const row = page.locator("#browse-list .trk").nth(2);
    const d = await row.evaluate((r) => ({ ...r.dataset }));
    await row.locator("[data-save]").click();
    await waitFor(() => row.locator(".saved").count(), "the row to show it is on disk");
    const entry = (await env.native("/native/library")).entries.find((e) => String(e.id) === d.id);
    const file = entry.file;
    const [read] = readTags(env.localPath(file));
    assert.deepEqual(read.version, [2, 3, 0]);
    assert.match(d.length, /^\d+:\d\d$/);
    assert.deepEqual(read.frames, expectedFrames(d.title, d.genre, d.id, d.length));
    const [second] = readTagsWithEyeD3(env.localPath(file));
    assert.deepEqual(second, {
      version: [2, 3, 0],
      title: d.title,
      genre: d.genre,
      album: "Veltrino",
      tlen: milliseconds(d.length),
      userTexts: { "Veltrino track id": d.id, "Veltrino length": d.length },
    });
    assert.ok(read.seconds > 1, `the audio still reads as MP3 (${read.seconds} s)`);

    const onDisk = fs.statSync(env.localPath(file)).size;
    assert.equal(entry.size, onDisk);
    const log = fs.readFileSync(path.join(env.config, "Veltrino", "veltrino.log"), "utf8");
    assert.ok(log.includes(`saved track ${d.id} -> ${file} (${onDisk} bytes)`), log);
  });

  test("titles in any script, an empty genre and a title at the length limit", async () => {
    const tracks = (await (await fetch(`${env.origin}/api/tracks?limit=3&offset=5`)).json()).tracks;
    const cases = [
      { title: "Ночь 夜 ليل नदी 🎵", genre: "Électro" },
      { title: "Κύμα", genre: "" },
      { title: "日".repeat(1024), genre: "Ambient" },
    ];
    const files = [];
    for (const [i, c] of cases.entries()) {
      const id = String(tracks[i].id);
      const q = new URLSearchParams({ id, title: c.title, genre: c.genre, length: "" });
      const reply = await env.native(`/native/save?${q}`);
      assert.equal(reply.ok, true, JSON.stringify(reply));
      const file = env.localPath(reply.path);
      assert.equal(reply.size, fs.statSync(file).size, "the reply gives the bytes on disk");
      files.push({ ...c, id, path: file });
    }
    const read = readTags(...files.map((f) => f.path));
    for (const [i, f] of files.entries()) {
      assert.deepEqual(read[i].frames, expectedFrames(f.title, f.genre, f.id), f.title.slice(0, 20));
    }
  });
});
