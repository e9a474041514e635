// Runs the built programs as a user would: fresh home, configuration and temporary folders per test.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import net from "node:net";
import { holdServicePort, SERVICE_PORT as servicePort } from "../support/service_port_lock.mjs";

export const buildDir = resolve(process.env.VT_BUILD_DIR || "build");
export const program = join(buildDir, "veltrino");
export const serviceProgram = join(buildDir, "veltrino-service");
// The port of the service address compiled into the build under test, and the turn for it that each
// test file takes before its first test.
export { holdServicePort, servicePort };

// A user's fresh folders: HOME, XDG_CONFIG_HOME and TMPDIR under one temporary folder.
export function freshUser() {
  const root = mkdtempSync(join(tmpdir(), "vt-cli-"));
  const dirs = { root, home: join(root, "home"), config: join(root, "config"), tmp: join(root, "tmp") };
  for (const d of [dirs.home, dirs.config, dirs.tmp]) mkdirSync(d, { recursive: true });
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, TMPDIR: dirs.tmp };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return {
    ...dirs,
    env,
    dataDir: join(dirs.config, "Veltrino"),
    log() {
      const p = join(dirs.config, "Veltrino", "veltrino.log");
      return existsSync(p) ? readFileSync(p, "utf8") : "";
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Runs a command to its end; gives status, stdout and stderr.
export function run(cmd, args, env, timeoutMs = 60000) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${cmd} ${args.join(" ")} did not end within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on("close", (status) => {
      clearTimeout(timer);
      resolvePromise({ status, stdout, stderr });
    });
  });
}

export function portOpen(port) {
  return new Promise((res) => {
    const s = net.connect(port, "127.0.0.1");
    s.on("connect", () => {
      s.destroy();
      res(true);
    });
    s.on("error", () => res(false));
  });
}

export async function waitFor(check, timeoutMs = 10000, what = "condition") {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Starts the reference service at the compiled-in address; stop() ends exactly that process.
export async function startService(user, extraArgs = []) {
  if (await portOpen(servicePort)) throw new Error(`port ${servicePort} is taken; the tests need it free`);
  const child = spawn(serviceProgram, ["--port", String(servicePort), "--data", join(user.root, "service"), ...extraArgs], {
    env: user.env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  await waitFor(() => portOpen(servicePort), 20000, "veltrino-service to listen");
  return {
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    },
  };
}
