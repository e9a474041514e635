// Crash consistency: saves and settings writes run while the program is killed with SIGKILL at random
// moments; after every restart the library and the settings read back whole and nothing that was
// acknowledged before the kill is lost.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { freshUser, holdServicePort, startFakeService, startProgram, request, trackBytes, stats, saveStats, sleep } from "./lib.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

const rounds = Number(process.env.VT_CRASH_ROUNDS || 24);

after(() => saveStats("crash"));

// A settings record numbered n: every field follows from n, so a torn or mixed record shows.
function settingsFor(user, n) {
  return { saveDir: join(user.home, "saves", `s${n}`), volume: n % 101, autoSave: n % 2 === 0, checkOnUp: n % 3 !== 0 };
}
function numberOf(user, s) {
  const prefix = join(user.home, "saves", "s");
  if (typeof s.saveDir !== "string" || !s.saveDir.startsWith(prefix)) return -1;
  const n = Number(s.saveDir.slice(prefix.length));
  return JSON.stringify(s) === JSON.stringify(settingsFor(user, n)) ? n : -2;
}

test(`SIGKILL during saves and settings writes, ${rounds} times: nothing acknowledged is lost`, async () => {
  const user = freshUser();
  // Pieces with a pause between them, so many kills land inside a download.
  const service = await startFakeService({ chunkDelayMs: 1 });
  const dataDir = join(user.config, "Veltrino");
  const acked = new Map(); // id -> path of the last acknowledged save
  let settingsAcked = 0; // number of the last acknowledged settings write
  let settingsNext = 1;
  let saves = 0;
  const problems = [];
  try {
    for (let round = 0; round < rounds; round++) {
      const prog = await startProgram(user);

      // ---- what the restarted program must show
      const libText = existsSync(join(dataDir, "library.json")) ? readFileSync(join(dataDir, "library.json"), "utf8") : "[]";
      let onDisk;
      try {
        onDisk = JSON.parse(libText);
      } catch (e) {
        problems.push(`round ${round}: library.json does not parse: ${e.message}`);
        onDisk = [];
      }
      assert.ok(Array.isArray(onDisk), `round ${round}: library.json is an array`);
      const lib = JSON.parse((await request(prog, { path: "/native/library", token: true })).body);
      assert.equal(lib.count, onDisk.length, `round ${round}: every stored entry is listed (no file went missing)`);
      for (const e of lib.entries) {
        assert.ok(!e.file.endsWith(".part"), `round ${round}: a partial file is listed: ${e.file}`);
        const bytes = readFileSync(e.file);
        if (!bytes.equals(trackBytes(e.id))) problems.push(`round ${round}: ${e.file} is not the service's bytes`);
        assert.equal(e.size, bytes.length);
      }
      const listed = new Map(lib.entries.map((e) => [e.id, e]));
      for (const [id, path] of acked) {
        if (!listed.has(id)) {
          stats.dataLost++;
          problems.push(`round ${round}: acknowledged save of ${id} is gone`);
        } else if (!readFileSync(path).equals(trackBytes(id))) {
          stats.dataLost++;
          problems.push(`round ${round}: acknowledged file ${path} is not whole`);
        }
      }
      if (settingsAcked > 0) {
        const text = readFileSync(join(dataDir, "settings.json"), "utf8");
        const n = numberOf(user, JSON.parse(text));
        if (n < settingsAcked) {
          stats.dataLost++;
          problems.push(`round ${round}: settings.json holds record ${n}, but ${settingsAcked} was acknowledged`);
        }
        const served = JSON.parse((await request(prog, { path: "/native/settings", token: true })).body);
        assert.deepEqual(served, JSON.parse(text), `round ${round}: the program reads back settings.json`);
      }

      // ---- load while the kill comes
      let killed = false;
      const saver = async (worker) => {
        while (!killed) {
          const id = `${worker}-${Math.floor(Math.random() * 12)}`;
          const title = `Song ${id} take ${Math.floor(Math.random() * 3)}`;
          try {
            const res = await request(prog, { path: `/native/save?id=${id}&title=${encodeURIComponent(title)}`, token: true });
            saves++;
            if (res.status === 200) acked.set(id, JSON.parse(res.body).path);
            else problems.push(`save ${id} answered ${res.status} ${res.body}`);
          } catch {
            // the kill cut this request: it was never acknowledged
          }
        }
      };
      const settingsWriter = async () => {
        while (!killed) {
          const n = settingsNext++;
          try {
            const res = await request(prog, { method: "POST", path: "/native/settings", token: true, body: JSON.stringify(settingsFor(user, n)) });
            if (res.status === 200) settingsAcked = Math.max(settingsAcked, n);
          } catch {
            // cut by the kill
          }
        }
      };
      const workers = [saver("a"), saver("b"), saver("c"), settingsWriter()];
      await sleep(150 + Math.random() * 900);
      const { signal } = await prog.kill("SIGKILL");
      assert.equal(signal, "SIGKILL");
      killed = true;
      stats.kills++;
      stats.faults++;
      await Promise.all(workers);
    }
    assert.deepEqual(problems, []);
    assert.ok(saves > rounds, `saves ran during the kills (${saves})`);
  } finally {
    await service.stop();
    user.cleanup();
  }
});
