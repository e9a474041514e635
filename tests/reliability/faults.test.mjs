// Disk faults: a save that hits a write error answers with an error, leaves no partial file and no
// library change, and the program goes on working.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { freshUser, holdServicePort, startFakeService, startProgram, request, listFiles, waitUntil, stats, saveStats } from "./lib.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

let service;
before(async () => (service = await startFakeService()));
after(async () => {
  await service?.stop();
  saveStats("faults");
});

function mountTmpfs(dir, options) {
  mkdirSync(dir, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", options, "tmpfs", dir]);
  return () => execFileSync("umount", [dir]);
}

// Each case prepares the fault (given the user's folders and the running program) and may act while the
// save is under way; `id` is the track it saves, `error` what the reply's error must say.
const cases = [
  {
    name: "file size limit (RLIMIT_FSIZE 64 KiB, SIGXFSZ must not end the program)",
    wrap: ["bash", "-c", 'ulimit -f 64 && exec "$@"', "_"],
    id: "big-fsize",
    error: /^download failed$/,
  },
  {
    name: "disk full (a 64 KiB tmpfs as the save folder)",
    async prepare(user, prog) {
      const dir = join(user.root, "full");
      const unmount = mountTmpfs(dir, "size=64k");
      await postSaveDir(prog, dir);
      return unmount;
    },
    id: "big-full",
    error: /^download failed$/,
  },
  {
    name: "read-only save folder (a read-only tmpfs)",
    async prepare(user, prog) {
      const dir = join(user.root, "ro");
      const unmount = mountTmpfs(dir, "ro,size=1m");
      await postSaveDir(prog, dir);
      return unmount;
    },
    id: "big-ro",
    error: /read-only file system/,
  },
  {
    name: "save folder removed during the download",
    async prepare(user, prog) {
      await postSaveDir(prog, join(user.root, "vanishing"));
    },
    id: "gate-vanish",
    during(user) {
      rmSync(join(user.root, "vanishing"), { recursive: true, force: true });
    },
    error: /^rename .*: no such file or directory$/,
  },
  {
    name: "save folder replaced by a file during the download",
    async prepare(user, prog) {
      await postSaveDir(prog, join(user.root, "replaced"));
    },
    id: "gate-replace",
    during(user) {
      rmSync(join(user.root, "replaced"), { recursive: true, force: true });
      writeFileSync(join(user.root, "replaced"), "not a folder");
    },
    error: /^rename .*: (not a directory|no such file or directory)$/,
  },
];

async function postSaveDir(prog, dir) {
  const body = JSON.stringify({ saveDir: dir, volume: 50, autoSave: false, checkOnUp: false });
  const res = await request(prog, { method: "POST", path: "/native/settings", token: true, body });
  assert.equal(res.status, 200);
}

for (const c of cases) {
  test(`disk fault: ${c.name}`, async () => {
    const user = freshUser();
    let undo;
    const prog = await startProgram(user, { wrap: c.wrap });
    try {
      // One good save first, so the library has something to lose.
      const first = await request(prog, { path: "/native/save?id=small-first&title=First", token: true });
      assert.equal(first.status, 200, String(first.body));
      const libPath = join(user.dataDir, "library.json");
      const libBefore = readFileSync(libPath, "utf8");

      undo = await c.prepare?.(user, prog);
      const reached = c.during ? service.gateReached(c.id) : null;
      const saving = request(prog, { path: `/native/save?id=${c.id}&title=Faulty`, token: true });
      if (c.during) {
        // The fault comes once the partial file is being written.
        await reached;
        await waitUntil(() => listFiles(user.root).some((f) => f.endsWith(`-${c.id}.mp3.part`)), 10000, "the partial file");
        c.during(user);
        service.release(c.id);
      }
      const res = await saving;
      stats.faults++;
      const reply = JSON.parse(res.body);
      assert.equal(res.status, 500, String(res.body));
      assert.match(reply.error, c.error);
      assert.ok(prog.alive(), `the program is still running: ${prog.stderr()}`);

      assert.deepEqual(listFiles(user.root).filter((p) => p.endsWith(".part")), [], "no partial file is left");
      assert.equal(readFileSync(libPath, "utf8"), libBefore, "library.json is unchanged");
      const lib = JSON.parse((await request(prog, { path: "/native/library", token: true })).body);
      assert.deepEqual(lib.entries.map((e) => e.id), ["small-first"], "the library is unchanged");
      assert.ok(existsSync(lib.entries[0].file));

      // Once the fault is gone the next save works.
      undo?.();
      undo = undefined;
      if (c.prepare) await postSaveDir(prog, join(user.home, "Music", "Veltrino"));
      const next = await request(prog, { path: "/native/save?id=small-after&title=After", token: true });
      assert.equal(next.status, 200, String(next.body));
    } finally {
      await prog.kill();
      undo?.();
      user.cleanup();
    }
  });
}
