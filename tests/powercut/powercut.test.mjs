// Power cuts: the program's data folder and save folder live on powercut_fs, which loses whatever was not
// synced. Tracks from the reference service are saved, removed and saved again, and the settings change,
// while the power is cut before, during and right after replies and at random moments under concurrent
// saves. After each cut the file system is mounted again and the program started again: every save,
// removal and settings change that was acknowledged is there, whole, and nothing points at a lost file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { freshUser, holdServicePort, servicePort, startService, waitFor } from "../cli/helpers.mjs";
import { startProgram, request, sleep } from "../reliability/lib.mjs";
import { mountPowercut, unavailable } from "../support/powercut_mount.mjs";

const buildDir = resolve(process.env.VT_BUILD_DIR || "build");
const rounds = Number(process.env.VT_POWERCUT_ROUNDS || 12);
const why = unavailable(buildDir);
if (why) console.log(`skipped: ${why}`);

// How each round's cut comes, in turn.
const cutModes = [
  "before any reply", // as soon as the first requests are sent
  "right after a reply", // the moment a save is acknowledged
  "during saves", // 20 to 300 ms in
  "at rest after replies", // once every request in flight has its reply
  "at a random moment under concurrent saves", // 0.3 to 1.5 s in
];

async function serviceGet(path) {
  const res = await fetch(`http://127.0.0.1:${servicePort}${path}`);
  assert.equal(res.status, 200, path);
  return Buffer.from(await res.arrayBuffer());
}

async function checkins() {
  return JSON.parse((await serviceGet("/api/checkins")).toString("utf8")).checkins;
}

// A saved file: our ID3v2 tag, then exactly the service's bytes.
function wholeProblem(path, serviceBytes) {
  if (!existsSync(path)) return "is missing";
  const bytes = readFileSync(path);
  if (bytes.length < 10 || bytes.toString("latin1", 0, 3) !== "ID3") return `has no tag (${bytes.length} bytes)`;
  const tagSize = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  if (!bytes.subarray(tagSize).equals(serviceBytes)) return `is not the service's bytes (${bytes.length} bytes)`;
  return null;
}

test(`power cuts around saves, removals and settings changes, ${rounds} times: nothing acknowledged is lost`, { skip: why ?? false }, async () => {
  const asked = Date.now();
  await holdServicePort();
  console.log(`the service's port was ours after ${Date.now() - asked} ms`);
  const user = freshUser();
  const backing = join(user.root, "backing");
  const mnt = join(user.root, "mnt");
  // The data folder and the save folders are on the mount; the folders above them are on its disk already.
  for (const d of ["config", "home", "saves"]) mkdirSync(join(backing, d), { recursive: true });
  const env = { ...user.env, XDG_CONFIG_HOME: join(mnt, "config"), HOME: join(mnt, "home") };
  const progUser = { ...user, env };
  const dataDir = join(mnt, "config", "Veltrino");
  const settingsFor = (n) => ({ saveDir: join(mnt, "saves", `s${n}`), volume: n % 101, autoSave: n % 2 === 0, checkOnUp: n % 3 !== 0 });
  const numberOf = (s) => {
    const prefix = join(mnt, "saves", "s");
    if (typeof s.saveDir !== "string" || !s.saveDir.startsWith(prefix)) return -1;
    const n = Number(s.saveDir.slice(prefix.length));
    return JSON.stringify(s) === JSON.stringify(settingsFor(n)) ? n : -2;
  };

  // The service's rendered audio is kept in the build folder: rendering it again each run is the slow part.
  const service = await startService(user, ["--data", join(buildDir, "tests", "powercut-service")]);
  let mount = await mountPowercut(buildDir, backing, mnt);
  let prog;
  const problems = [];
  try {
    const catalogue = JSON.parse((await serviceGet("/api/tracks?limit=15")).toString("utf8")).tracks;
    const sent = new Map();
    for (const t of catalogue) sent.set(String(t.id), await serviceGet(`/dl/${t.id}?c=desktop`));
    const ids = [...sent.keys()];
    console.log(`the service answered and its ${ids.length} tracks were fetched after ${Date.now() - asked} ms`);
    const titleOf = new Map(catalogue.map((t) => [String(t.id), t.title]));

    // What was acknowledged for each id: {saved: path} or {removed: path, deleted}; and the operation
    // still without a reply when the program was killed, which may or may not have taken effect.
    const acked = new Map();
    const pending = new Map();
    let settingsAcked = 0;
    let settingsNext = 1;
    let replies = 0;

    const began = Date.now();
    for (let round = 0; round < rounds; round++) {
      const mode = cutModes[round % cutModes.length];
      console.log(`round ${round} at ${Date.now() - began} ms: ${replies} replies so far; the cut comes ${mode}`);
      const where = `round ${round} (after a cut ${cutModes[(round + cutModes.length - 1) % cutModes.length]})`;

      // ---- the disk as the restarted program finds it
      let stored = [];
      if (existsSync(join(dataDir, "library.json"))) {
        try {
          stored = JSON.parse(readFileSync(join(dataDir, "library.json"), "utf8"));
        } catch (e) {
          problems.push(`${where}: library.json does not parse: ${e.message}`);
        }
      } else if ([...acked.values()].some((a) => a.saved)) {
        problems.push(`${where}: library.json is gone`);
      }
      for (const e of stored) {
        if (/\.(part|tmp)$/.test(e.file)) problems.push(`${where}: library.json lists a partial file: ${e.file}`);
        const problem = wholeProblem(e.file, sent.get(e.id));
        if (problem) problems.push(`${where}: library.json lists ${e.id} at ${e.file}, which ${problem}`);
        else if (statSync(e.file).size !== e.size) problems.push(`${where}: ${e.file} is not ${e.size} bytes long`);
      }
      let settingsOnDisk = null;
      if (existsSync(join(dataDir, "settings.json"))) {
        try {
          settingsOnDisk = JSON.parse(readFileSync(join(dataDir, "settings.json"), "utf8"));
        } catch (e) {
          problems.push(`${where}: settings.json does not parse: ${e.message}`);
        }
      }
      if (settingsAcked > 0) {
        const n = settingsOnDisk ? numberOf(settingsOnDisk) : -1;
        if (n < settingsAcked) problems.push(`${where}: settings.json holds record ${n}, but ${settingsAcked} was acknowledged`);
      }

      // ---- what the restarted program shows
      prog = await startProgram(progUser);
      // The launch check-in has sent its install id before any cut; ids sent later, from a program whose
      // disk is gone, prove nothing.
      const starts = round + 1;
      await waitFor(async () => (await checkins()).length >= starts, 20000, `the check-in of start ${starts}`);
      const lib = JSON.parse((await request(prog, { path: "/native/library", token: true })).body);
      const listed = new Map(lib.entries.map((e) => [e.id, e]));
      for (const e of lib.entries) if (!/\.mp3$/.test(e.file)) problems.push(`${where}: a track is listed at ${e.file}`);
      for (const id of ids) {
        const a = acked.get(id);
        const p = pending.get(id);
        const entry = listed.get(id);
        // A save still without its reply has no path to hold the entry to.
        const ok = (state) => {
          if (!state) return !entry;
          if (state.removed) return !entry && !(state.deleted && existsSync(state.removed));
          return entry && (state.saved === null || entry.file === state.saved) && !wholeProblem(entry.file, sent.get(id));
        };
        // An operation cut short may have taken effect or not; the acknowledged state must hold otherwise.
        // A save cut short between its file and the index leaves the file without an entry, which may be
        // the very path of a file removed before it.
        const savedFileOnly = p && p.saved === null && !entry && (!a || a.removed);
        // A removal cut short between the index and the deletion of its file leaves the file.
        const removedEntryOnly = p?.removed && !entry;
        if (ok(a) || (p && ok(p)) || savedFileOnly || removedEntryOnly) {
          if (p) acked.set(id, entry ? { saved: entry.file } : a?.saved ? { removed: a.saved, deleted: false } : a);
          continue;
        }
        const what = a ? (a.saved ? `saved at ${a.saved}` : `removed${a.deleted ? " with its file" : ""}`) : "never saved";
        const seen = entry ? `listed at ${entry.file}${wholeProblem(entry.file, sent.get(id)) ? ", " + wholeProblem(entry.file, sent.get(id)) : ""}` : "not listed";
        const cutShort = p ? ` (cut short: ${JSON.stringify(p)})` : "";
        problems.push(`${where}: ${id} was acknowledged ${what}, but is ${seen}${cutShort}`);
        acked.set(id, entry ? { saved: entry.file } : a?.saved ? { removed: a.saved, deleted: false } : a);
      }
      pending.clear();
      if (settingsAcked > 0 && settingsOnDisk) {
        const served = JSON.parse((await request(prog, { path: "/native/settings", token: true })).body);
        assert.deepEqual(served, settingsOnDisk, `${where}: the program reads back settings.json`);
      }
      if (problems.length) break; // one round's findings are enough to judge by

      // ---- load, then the cut
      let stopped = false;
      let cutting = null;
      let onAck = null;
      const cut = () => (cutting ??= mount.cut());
      const track = async (id, op, send) => {
        pending.set(id, op);
        try {
          const res = await send();
          if (res.status === 200) {
            pending.delete(id);
            replies++;
            acked.set(id, op);
            // The cut is asked for before anything else happens: the acknowledged state is on the disk.
            if (mode === "right after a reply") {
              cut();
              onAck?.();
            }
          } else if (!cutting) {
            problems.push(`${where}: ${JSON.stringify(op)} for ${id} answered ${res.status} ${res.body} before the cut`);
            pending.delete(id);
          }
        } catch {
          // the program was killed before its reply
        }
      };
      const save = (id) => {
        const title = `${titleOf.get(id)} ${Math.random() < 0.5 ? "A" : "B"}`;
        const op = { saved: null };
        return track(id, op, async () => {
          const res = await request(prog, { path: `/native/save?id=${id}&title=${encodeURIComponent(title)}`, token: true });
          if (res.status === 200) op.saved = JSON.parse(res.body).path;
          return res;
        });
      };
      // Each id belongs to one worker, so its operations come one after another.
      const saver = async (mine) => {
        while (!stopped) await save(mine[Math.floor(Math.random() * mine.length)]);
      };
      const remover = async (mine) => {
        while (!stopped) {
          const id = mine[Math.floor(Math.random() * mine.length)];
          const a = acked.get(id);
          if (!a?.saved) {
            await save(id);
            continue;
          }
          const deleted = Math.random() < 0.5;
          await track(id, { removed: a.saved, deleted }, () =>
            request(prog, { path: `/native/forget?id=${id}${deleted ? "&delete=1" : ""}`, token: true }),
          );
        }
      };
      const settingsWriter = async () => {
        while (!stopped) {
          const n = settingsNext++;
          try {
            const res = await request(prog, { method: "POST", path: "/native/settings", token: true, body: JSON.stringify(settingsFor(n)) });
            if (res.status === 200) settingsAcked = Math.max(settingsAcked, n);
          } catch {
            // the program was killed before its reply
          }
          await sleep(50);
        }
      };
      const part = (k) => ids.filter((_, i) => i % 5 === k);
      const workers = [saver(part(0)), saver(part(1)), saver(part(2)), remover(part(3)), remover(part(4)), settingsWriter()];
      if (mode === "before any reply") cut();
      else if (mode === "during saves") await sleep(20 + Math.random() * 280);
      else if (mode === "at a random moment under concurrent saves") await sleep(300 + Math.random() * 1200);
      else if (mode === "right after a reply") await Promise.race([new Promise((r) => (onAck = r)), sleep(10000)]);
      else {
        await sleep(400);
        stopped = true;
        await Promise.all(workers);
      }
      await cut();
      stopped = true;
      await prog.kill("SIGKILL");
      await Promise.all(workers);
      await mount.unmount();
      mount = await mountPowercut(buildDir, backing, mnt);
    }

    // One install id, however the cuts fell: it is durable before the check-in sends it.
    const installIds = new Set((await checkins()).map((c) => c.install_id));
    if (installIds.size > 1) problems.push(`the check-ins sent ${installIds.size} install ids: ${[...installIds].join(", ")}`);
    assert.deepEqual(problems, []);
    assert.ok(replies > rounds, `saves and removals were acknowledged between the cuts (${replies})`);
    console.log(`${rounds} power cuts, ${replies} acknowledged saves and removals, ${settingsAcked} settings writes acknowledged`);
  } finally {
    await prog?.kill("SIGKILL");
    await mount.unmount();
    await service.stop();
    user.cleanup();
  }
});
