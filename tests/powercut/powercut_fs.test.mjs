// The power-cut file system's own rules, each on small files: a file's data survives a cut only once the
// file was synced, a name (made, renamed or removed) only once its folder was synced.
import { test } from "node:test";
import assert from "node:assert/strict";
import { closeSync, fsyncSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, renameSync, rmSync, statSync, unlinkSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { mountPowercut, unavailable } from "../support/powercut_mount.mjs";

const buildDir = resolve(process.env.VT_BUILD_DIR || "build");
const why = unavailable(buildDir);
if (why) console.log(`skipped: ${why}`);

function write(path, text, { sync = false } = {}) {
  const fd = openSync(path, "w");
  writeSync(fd, text);
  if (sync) fsyncSync(fd);
  closeSync(fd);
}
function syncFolder(path) {
  const fd = openSync(path, "r");
  fsyncSync(fd);
  closeSync(fd);
}
// The folder's files and their texts, sub-folders as objects.
function contents(dir) {
  const out = {};
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    out[name] = statSync(p).isDirectory() ? contents(p) : readFileSync(p, "utf8");
  }
  return out;
}

// Each case: what stands on the disk before (synced), what is done on the mount, and what a new mount
// shows after the cut.
const cases = [
  { name: "a new file's data is lost without its fsync (its name was synced)", act: (m) => (write(join(m, "a"), "data"), syncFolder(m)), after: { a: "" } },
  { name: "a new file's name is lost without its folder's fsync", act: (m) => write(join(m, "a"), "data", { sync: true }), after: {} },
  { name: "a new file is kept with both fsyncs", act: (m) => (write(join(m, "a"), "data", { sync: true }), syncFolder(m)), after: { a: "data" } },
  { name: "bytes rewritten in place are lost without fsync", before: { a: "old" }, act: (m) => write(join(m, "a"), "newer"), after: { a: "old" } },
  { name: "bytes rewritten in place are kept with fsync", before: { a: "old" }, act: (m) => write(join(m, "a"), "newer", { sync: true }), after: { a: "newer" } },
  {
    name: "a rename is lost without the folder's fsync",
    before: { a: "old" },
    act: (m) => (write(join(m, "a.tmp"), "new", { sync: true }), syncFolder(m), renameSync(join(m, "a.tmp"), join(m, "a"))),
    after: { a: "old", "a.tmp": "new" },
  },
  {
    name: "a rename is kept with the folder's fsync",
    before: { a: "old" },
    act: (m) => (write(join(m, "a.tmp"), "new", { sync: true }), renameSync(join(m, "a.tmp"), join(m, "a")), syncFolder(m)),
    after: { a: "new" },
  },
  { name: "an unlink is lost without the folder's fsync", before: { a: "old" }, act: (m) => unlinkSync(join(m, "a")), after: { a: "old" } },
  { name: "an unlink is kept with the folder's fsync", before: { a: "old" }, act: (m) => (unlinkSync(join(m, "a")), syncFolder(m)), after: {} },
  {
    name: "a new folder is lost without its parent's fsync, whatever was synced inside",
    act: (m) => (mkdirSync(join(m, "sub")), write(join(m, "sub", "a"), "data", { sync: true }), syncFolder(join(m, "sub"))),
    after: {},
  },
  {
    name: "a new folder and its file are kept when each level was synced",
    act: (m) => (mkdirSync(join(m, "sub")), syncFolder(m), write(join(m, "sub", "a"), "data", { sync: true }), syncFolder(join(m, "sub"))),
    after: { sub: { a: "data" } },
  },
];

for (const c of cases) {
  test(c.name, { skip: why ?? false }, async () => {
    const root = mkdtempSync(join(tmpdir(), "vt-powercut-"));
    const backing = join(root, "backing");
    const mnt = join(root, "mnt");
    mkdirSync(backing);
    for (const [name, text] of Object.entries(c.before ?? {})) write(join(backing, name), text);
    let mount = await mountPowercut(buildDir, backing, mnt);
    try {
      assert.deepEqual(contents(mnt), c.before ?? {}, "the mount shows the backing folder");
      c.act(mnt);
      await mount.cut();
      assert.throws(() => readdirSync(mnt), { code: "EIO" }, "the mount fails once the power is cut");
      await mount.unmount();
      mount = await mountPowercut(buildDir, backing, mnt);
      assert.deepEqual(contents(mnt), c.after);
    } finally {
      await mount.unmount();
      rmSync(root, { recursive: true, force: true });
    }
  });
}

test("until the cut the mount shows every change, synced or not", { skip: why ?? false }, async () => {
  const root = mkdtempSync(join(tmpdir(), "vt-powercut-"));
  const mount = await mountPowercut(buildDir, join(root, "backing"), join(root, "mnt"));
  try {
    const m = mount.mountpoint;
    write(join(m, "a"), "one");
    mkdirSync(join(m, "sub"));
    write(join(m, "sub", "b"), "two");
    renameSync(join(m, "a"), join(m, "sub", "c"));
    assert.deepEqual(contents(m), { sub: { b: "two", c: "one" } });
    assert.deepEqual(contents(join(root, "backing")), {}, "nothing reached the backing folder unsynced");
  } finally {
    await mount.unmount();
    rmSync(root, { recursive: true, force: true });
  }
});
