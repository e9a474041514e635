// The Makefile as a newcomer meets it: `make run` installs what is missing before CMake looks for it,
// and CMAKE_FLAGS reach a build folder that exists already, without configuring again when unchanged.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const repo = fileURLToPath(new URL("..", import.meta.url));
const build = mkdtempSync(join(tmpdir(), "vt-front-door-"));
after(() => rmSync(build, { recursive: true, force: true }));

// A make of its own, not one inheriting the options of a make that runs this test.
function make(...args) {
  const env = { ...process.env };
  for (const name of ["MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES"]) delete env[name];
  return execFileSync("make", ["--no-print-directory", "-C", repo, `BUILD=${build}`, ...args], { env, encoding: "utf8" });
}

const cached = (name) => readFileSync(join(build, "CMakeCache.txt"), "utf8").match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"))?.[1];

test("make run installs the packages, then configures, builds and runs", () => {
  const steps = make("-n", "run").split("\n");
  const at = (pattern) => steps.findIndex((line) => pattern.test(line));
  const order = [/scripts\/deps\.sh /, /scripts\/configure\.sh |cmake .*-S \./, /^cmake --build /, /scripts\/run\.sh /].map(at);
  assert.ok(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1])), `steps out of order ${order}:\n${steps.join("\n")}`);
});

test("a changed CMAKE_FLAGS reaches an existing build folder; the same flags configure nothing", () => {
  const target = join(build, "build.ninja");
  const url = (port) => `-DVELTRINO_SERVICE_URL=http://127.0.0.1:${port}`;
  make(target, `CMAKE_FLAGS=${url(9901)}`);
  assert.equal(cached("VELTRINO_SERVICE_URL"), "http://127.0.0.1:9901");

  make(target, `CMAKE_FLAGS=${url(9902)}`);
  assert.equal(cached("VELTRINO_SERVICE_URL"), "http://127.0.0.1:9902", "the new flags reached the folder");

  const configured = statSync(join(build, "CMakeCache.txt")).mtimeMs;
  const again = make(target, `CMAKE_FLAGS=${url(9902)}`);
  assert.doesNotMatch(again, /Configuring/);
  assert.equal(statSync(join(build, "CMakeCache.txt")).mtimeMs, configured, "CMake did not run again");

  make(target);
  assert.equal(cached("VELTRINO_SERVICE_URL"), "http://127.0.0.1:8787", "a flag dropped is gone: the default again");
});
