// A mount of powercut_fs (tests/support/powercut_fs.cpp): the backing folder shown at the mount point,
// where nothing that was not synced survives cut(). Needs /dev/fuse, fusermount3 and root (to remove a
// mount whose file system has gone); unavailable() says why when one is missing.
import { spawn, execFileSync } from "node:child_process";
import { accessSync, constants, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";

export function powercutProgram(buildDir) {
  return join(buildDir, "tests", "powercut_fs");
}

// Why the file system cannot be mounted here, or null when it can.
export function unavailable(buildDir) {
  if (process.platform !== "linux") return "powercut_fs needs Linux";
  if (typeof process.getuid === "function" && process.getuid() !== 0) return "powercut_fs needs root (mount and umount)";
  try {
    accessSync("/dev/fuse", constants.R_OK | constants.W_OK);
  } catch {
    return "powercut_fs needs /dev/fuse, which is missing or closed to us";
  }
  try {
    execFileSync("fusermount3", ["-V"], { stdio: "ignore" });
  } catch {
    return "powercut_fs needs fusermount3 (Debian's fuse3)";
  }
  if (!existsSync(powercutProgram(buildDir))) return `${powercutProgram(buildDir)} is not built`;
  return null;
}

// Waits for a line on the child's output; rejects when the child ends first.
function lineFrom(child, state, line) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (state.out.split("\n").includes(line)) {
        cleanup();
        resolve();
      }
    };
    const ended = (code, signal) => {
      cleanup();
      reject(new Error(`powercut_fs ended (${code ?? signal}) before "${line}": ${state.err}`));
    };
    const cleanup = () => {
      child.stdout.off("data", check);
      child.off("exit", ended);
    };
    child.stdout.on("data", check);
    child.once("exit", ended);
    check();
  });
}

// Mounts `backing` at `mountpoint`; resolves once the mount answers.
export async function mountPowercut(buildDir, backing, mountpoint) {
  mkdirSync(backing, { recursive: true });
  mkdirSync(mountpoint, { recursive: true });
  const child = spawn(powercutProgram(buildDir), [backing, mountpoint], { stdio: ["ignore", "pipe", "pipe"] });
  const state = { out: "", err: "" };
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (d) => (state.out += d));
  child.stderr.on("data", (d) => (state.err += d));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await lineFrom(child, state, "mounted");
  let unmounted = false;
  return {
    mountpoint,
    // The power cut: everything not synced is gone, and every later operation on the mount fails.
    async cut() {
      const done = lineFrom(child, state, "power cut");
      child.kill("SIGUSR1");
      await done;
    },
    // Takes the mount away (lazily: a killed program's files may still be closing) and waits for the
    // file system's process to end.
    async unmount() {
      if (unmounted) return;
      unmounted = true;
      if (child.exitCode === null && child.signalCode === null) {
        try {
          execFileSync("fusermount3", ["-u", "-z", mountpoint], { stdio: "ignore" });
        } catch {
          child.kill("SIGKILL");
          execFileSync("umount", ["-l", mountpoint], { stdio: "ignore" });
        }
      } else {
        execFileSync("umount", ["-l", mountpoint], { stdio: "ignore" });
      }
      await exited;
    },
  };
}
