// Turns for the service's port. The program has the service's address built in, so a suite that runs a
// service there, or counts on nobody answering there, must not overlap another such suite: from this
// worktree or another, from node's test runner running files side by side, or from the window test
// (tests/window/window_test.py takes the same folder). The lock is a folder beside the system's temporary
// files holding the owner's pid; a folder whose owner has died is taken over.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const REPO = fileURLToPath(new URL("../..", import.meta.url));

// The port of the address compiled into the program under test, as its build folder records it
// (VT_SERVICE_PORT overrides; 8787, the default address's, where the folder has no record).
function builtServicePort() {
  const folder =
    process.env.VT_PROGRAM === "windows"
      ? process.env.VT_WINDOWS_BUILD_DIR || path.join(REPO, "build-windows")
      : process.env.VT_BUILD_DIR || path.join(REPO, "build");
  try {
    return Number(fs.readFileSync(path.join(path.resolve(REPO, folder), "service-port"), "utf8").trim()) || 8787;
  } catch {
    return 8787;
  }
}

export const SERVICE_PORT = Number(process.env.VT_SERVICE_PORT || builtServicePort());
export const SERVICE_PORT_LOCK = path.join(os.tmpdir(), `veltrino-e2e-${SERVICE_PORT}.lock`);
const OWNER = path.join(SERVICE_PORT_LOCK, "pid");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}

// Waits for the port's turn (at most `timeoutMs`) and makes it this process's.
export async function takeServicePort(timeoutMs = 10 * 60 * 1000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      fs.mkdirSync(SERVICE_PORT_LOCK);
      fs.writeFileSync(OWNER, String(process.pid));
      return;
    } catch (e) {
      if (e.code !== "EEXIST") throw e;
      let owner = 0;
      try {
        owner = Number(fs.readFileSync(OWNER, "utf8"));
      } catch {
        // being written or removed right now
      }
      if (owner && !pidAlive(owner)) fs.rmSync(SERVICE_PORT_LOCK, { recursive: true, force: true });
      if (Date.now() > end) throw new Error(`another test holds ${SERVICE_PORT_LOCK}`);
      await sleep(200);
    }
  }
}

// Gives the turn back, if this process has it.
export function releaseServicePort() {
  try {
    if (Number(fs.readFileSync(OWNER, "utf8")) === process.pid) fs.rmSync(SERVICE_PORT_LOCK, { recursive: true, force: true });
  } catch {
    // not ours, or gone already
  }
}

// Takes the port for the rest of this process: a test file of the command-line or reliability suites,
// whose tests start and stop services on it one after another, or need it silent.
export async function holdServicePort() {
  await takeServicePort();
  process.once("exit", releaseServicePort);
}
