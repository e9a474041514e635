// Disk faults: a save that hits a write error (in the save folder or in library.json's folder) answers
// with the system's words for it, leaves no partial file, no library change and library.json whole, and
// the program goes on working.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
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

// The folder, as it stands, turned read-only in place by a read-only bind mount over it.
function turnReadOnly(dir) {
  mkdirSync(dir, { recursive: true });
  execFileSync("mount", ["--bind", dir, dir]);
  execFileSync("mount", ["-o", "remount,bind,ro", dir]);
  return () => execFileSync("umount", [dir]);
}

// Fills the file system of `dir` with one file until no byte more fits; gives what removes it.
function fill(dir) {
  const filler = join(dir, "filler");
  const fd = openSync(filler, "w");
  const block = Buffer.alloc(4096);
  try {
    for (;;) writeSync(fd, block);
  } catch (e) {
    if (e.code !== "ENOSPC") throw e;
  } finally {
    closeSync(fd);
  }
  return () => rmSync(filler);
}

// Mounting needs root; without it those cases say so and are skipped.
const isRoot = process.getuid?.() === 0;

// Each case prepares the fault (given the user's folders and the running program) and may act while the
// save is under way; `id` is the track it saves, `error` what the reply's error must say.
const cases = [
  {
    name: "file size limit (RLIMIT_FSIZE 64 KiB, SIGXFSZ must not end the program)",
    wrap: ["bash", "-c", 'ulimit -f 64 && exec "$@"', "_"],
    id: "big-fsize",
    error: /^write .*-big-fsize\.mp3\.part: file too large$/,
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
    error: /^(write|sync) .*-big-full\.mp3\.part: no space left on device$/,
    mounts: true,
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
    error: /^open .*-big-ro\.mp3\.part: read-only file system$/,
    mounts: true,
  },
  {
    name: "save folder turned read-only (a read-only bind mount over it)",
    async prepare(user, prog) {
      const dir = join(user.root, "bound");
      const undo = turnReadOnly(dir);
      await postSaveDir(prog, dir);
      return undo;
    },
    id: "big-bound",
    error: /^open .*-big-bound\.mp3\.part: read-only file system$/,
    mounts: true,
  },
  {
    name: "data folder full (a 256 KiB tmpfs, filled): library.json cannot be written",
    setup: (user) => mountTmpfs(user.dataDir, "size=256k"),
    prepare: (user) => fill(user.dataDir),
    id: "big-datafull",
    error: /^write .*library\.json\.tmp: no space left on device$/,
    mounts: true,
  },
  {
    name: "data folder turned read-only (a read-only bind mount over it)",
    prepare: (user) => turnReadOnly(user.dataDir),
    id: "big-dataro",
    error: /^open .*library\.json\.tmp: read-only file system$/,
    mounts: true,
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
  const skip = c.mounts && !isRoot ? "mounting a file system needs root" : false;
  test(`disk fault: ${c.name}`, { skip }, async () => {
    const user = freshUser();
    let undo;
    const unmountData = c.setup?.(user);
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

      assert.deepEqual(listFiles(user.root).filter((p) => /\.(part|tmp)$/.test(p)), [], "no partial file is left");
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
      unmountData?.();
      user.cleanup();
    }
  });
}

test("disk fault: a removal the data folder cannot take is refused, and the entry and its file stay", { skip: isRoot ? false : "mounting a file system needs root" }, async () => {
  const user = freshUser();
  const prog = await startProgram(user);
  let undo;
  try {
    const saved = await request(prog, { path: "/native/save?id=small-kept&title=Kept", token: true });
    assert.equal(saved.status, 200, String(saved.body));
    const file = JSON.parse(saved.body).path;
    undo = turnReadOnly(user.dataDir);
    const refused = await request(prog, { path: "/native/forget?id=small-kept&delete=1", token: true });
    assert.equal(refused.status, 500, String(refused.body));
    // The removed tracks' list is written first, then the index: either write refused refuses the removal.
    assert.match(JSON.parse(refused.body).error, /^open .*(forgotten|library)\.json\.tmp: read-only file system$/);
    assert.ok(existsSync(file), "the file stays");
    const lib = JSON.parse((await request(prog, { path: "/native/library", token: true })).body);
    assert.deepEqual(lib.entries.map((e) => e.id), ["small-kept"], "the entry stays");

    undo();
    undo = undefined;
    const removed = await request(prog, { path: "/native/forget?id=small-kept&delete=1", token: true });
    assert.deepEqual(JSON.parse(removed.body), { ok: true });
    assert.equal(existsSync(file), false);
  } finally {
    await prog.kill();
    undo?.();
    user.cleanup();
  }
});
