// The Makefile as a newcomer meets it: `make run` installs what is missing before CMake looks for it,
// and CMAKE_FLAGS reach a build folder that exists already, without configuring again when unchanged.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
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
  for (const name of ["MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES", "CMAKE_FLAGS", "JOBS"]) delete env[name];
  return execFileSync("make", ["--no-print-directory", "-C", repo, `BUILD=${build}`, ...args], { env, encoding: "utf8" });
}

const cached = (name) => readFileSync(join(build, "CMakeCache.txt"), "utf8").match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"))?.[1];

test("make run installs the packages, then configures, builds and runs", () => {
  const steps = make("-n", "run").split("\n");
  const at = (pattern) => steps.findIndex((line) => pattern.test(line));
  const order = [/scripts\/deps\.sh /, /scripts\/configure\.sh |cmake .*-S \./, /^cmake --build /, /scripts\/run\.sh /].map(at);
  assert.ok(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1])), `steps out of order ${order}:\n${steps.join("\n")}`);
});

test("make run builds only what it runs: the program and the reference service", () => {
  const builds = make("-n", "run")
    .split("\n")
    .filter((line) => /^(cmake --build|ninja) /.test(line));
  assert.equal(builds.length, 1, `one build step expected:\n${builds.join("\n")}`);
  const targets = builds[0].match(/ --target (.*)$/)?.[1].trim().split(/\s+/);
  assert.deepEqual(targets?.sort(), ["veltrino", "veltrino-service"], builds[0]);
});

test("a changed CMAKE_FLAGS reaches an existing build folder; the same flags, or none, configure nothing", () => {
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
  assert.equal(cached("VELTRINO_SERVICE_URL"), "http://127.0.0.1:9902", "no CMAKE_FLAGS: the folder keeps its last");
  assert.equal(statSync(join(build, "CMakeCache.txt")).mtimeMs, configured, "and CMake did not run again");
  assert.equal(readFileSync(join(build, "service-port"), "utf8").trim(), "9902", "the suites find the build's port");

  make(target, "CMAKE_FLAGS=");
  assert.equal(cached("VELTRINO_SERVICE_URL"), "http://127.0.0.1:8787", "an empty CMAKE_FLAGS: the default again");
  assert.equal(readFileSync(join(build, "service-port"), "utf8").trim(), "8787");
});

test("make builds with as many jobs as the machine has processors", () => {
  const processors = execFileSync("nproc", { encoding: "utf8" }).trim();
  const steps = make("-n", "build").split("\n").filter((line) => /^cmake --build /.test(line));
  assert.match(steps[0] ?? "", new RegExp(` -j ${processors}( |$)`), steps.join("\n"));
});

// scripts/deps.sh on a machine whose dpkg knows none of the packages, with stand-ins for the system's
// package tools that record what they were asked.
function depsOnFreshMachine(aptFailsFor = "") {
  const root = mkdtempSync(join(tmpdir(), "vt-deps-"));
  const bin = join(root, "bin");
  const calls = join(root, "calls");
  mkdirSync(join(root, "scripts"), { recursive: true });
  mkdirSync(bin);
  copyFileSync(join(repo, "scripts/deps.sh"), join(root, "scripts/deps.sh"));
  const standIn = (name, body) => writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  standIn("dpkg-query", 'for a; do case "$a" in -*) ;; *) echo "dpkg-query: no packages found matching $a" >&2;; esac; done\nexit 1');
  standIn(
    "apt-get",
    `echo "apt-get $*" >>"${calls}"
case " $* " in *" ${aptFailsFor || "-no-such-"} "*) echo "E: Unable to locate package ${aptFailsFor}"; exit 100;; esac`,
  );
  standIn("localedef", `echo "localedef $*" >>"${calls}"`);
  standIn("locale", "echo C; echo POSIX");
  standIn("sudo", 'exec "$@"');
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  const packages = ["cmake", "libboost-dev", "chromium"];
  const run = spawnSync("bash", [join(root, "scripts/deps.sh"), ...packages], { env, encoding: "utf8" });
  let asked = "";
  try {
    asked = readFileSync(calls, "utf8");
  } catch {
    // nothing was called
  }
  rmSync(root, { recursive: true, force: true });
  return { run, asked, packages };
}

test("make deps on a fresh machine installs every package dpkg does not know, and the locale", () => {
  const { run, asked, packages } = depsOnFreshMachine();
  assert.equal(run.status, 0, `deps.sh ended ${run.status}:\n${run.stdout}${run.stderr}`);
  const install = asked.split("\n").find((line) => / install /.test(line) && !/ -s /.test(line));
  assert.ok(install, `no apt-get install was run:\n${asked}`);
  for (const pkg of packages) assert.match(install, new RegExp(` ${pkg}( |$)`), `${pkg} not asked for`);
  assert.match(asked, /apt-get update/);
  assert.match(asked, /localedef -i de_DE -f UTF-8 de_DE.UTF-8/);
  assert.match(run.stdout, /installing 3 Debian packages: cmake libboost-dev chromium/);
});

test("a package apt cannot install fails make deps with its name and apt's words", () => {
  const { run } = depsOnFreshMachine("libboost-dev");
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /cannot install libboost-dev: E: Unable to locate package libboost-dev/);
});

test("scripts/test.sh stops at the first failing stage and ends with each stage's time, that one marked", () => {
  const bin = mkdtempSync(join(tmpdir(), "vt-stages-"));
  try {
    // ctest passes, node fails: the unit stage passes, the scripts stage fails, the cli stage never runs.
    writeFileSync(join(bin, "ctest"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
    writeFileSync(join(bin, "node"), "#!/bin/sh\nexit 3\n", { mode: 0o755 });
    const run = spawnSync("bash", [join(repo, "scripts/test.sh"), build, "unit", "scripts", "cli"], {
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
      encoding: "utf8",
    });
    assert.equal(run.status, 3, run.stdout + run.stderr);
    const table = run.stdout.slice(run.stdout.indexOf("== stage times"));
    assert.match(table, /^unit +\d+\.\d +passed$/m, run.stdout);
    assert.match(table, /^scripts +\d+\.\d +FAILED$/m, run.stdout);
    assert.match(table, /^total +\d+\.\d$/m, run.stdout);
    assert.doesNotMatch(run.stdout, /^cli|tests\/cli/m, "the stage after the failure ran");
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});

test("the unit stage passes with a skipped case and names it with the reason it gave", () => {
  const bin = mkdtempSync(join(tmpdir(), "vt-stages-"));
  const folder = mkdtempSync(join(tmpdir(), "vt-skips-"));
  try {
    // A ctest that passes and leaves the log a real run leaves: one suite with a skipped case among passes.
    const log = [
      "1/2 Testing: platform_files_test",
      "[ RUN      ] FilesTest.ALink",
      "/src/tests/unit/platform_files_test.cpp:123: Skipped",
      "no link could be made:",
      "the request is not supported",
      "[  SKIPPED ] FilesTest.ALink (5 ms)",
      "[ RUN      ] FilesTest.Other",
      "[       OK ] FilesTest.Other (1 ms)",
      "[  SKIPPED ] 1 test, listed below:",
      "[  SKIPPED ] FilesTest.ALink",
      "2/2 Testing: store_library_test",
      "[       OK ] Library.Reads (1 ms)",
    ].join("\n");
    writeFileSync(join(bin, "ctest"), `#!/bin/sh\nmkdir -p "${folder}/Testing/Temporary"\ncat > "${folder}/Testing/Temporary/LastTest.log" <<'LOG'\n${log}\nLOG\n`, { mode: 0o755 });
    const run = spawnSync("bash", [join(repo, "scripts/test.sh"), folder, "unit"], {
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
      encoding: "utf8",
    });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    const skips = run.stdout.split("\n").filter((line) => line.startsWith("skipped: "));
    assert.deepEqual(skips, ["skipped: platform_files_test FilesTest.ALink: no link could be made: the request is not supported"], run.stdout);
  } finally {
    rmSync(bin, { recursive: true, force: true });
    rmSync(folder, { recursive: true, force: true });
  }
});
