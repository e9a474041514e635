// Shared pieces of the reliability and security suites: a controllable stand-in for the remote service,
// the program started as a user starts it, a small HTTP client that counts what it sends, process
// probes from /proc, and the counters that run.sh sums up at the end.
import { execFile, spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import { appendFileSync, readdirSync, readFileSync, readlinkSync, lstatSync, openSync, readSync, closeSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createHash } from "node:crypto";
import { buildDir, program, servicePort, portOpen, waitFor } from "../cli/helpers.mjs";

export { freshUser, holdServicePort, program, servicePort, waitFor, portOpen } from "../cli/helpers.mjs";

// ---- counters -------------------------------------------------------------------------------------

export const stats = { requests: 0, faults: 0, kills: 0, badInputs: 0, dataLost: 0 };

// Appends this file's counters to the run's ledger (run.sh prints the sum).
export function saveStats(suite) {
  const file = process.env.VT_RELIABILITY_STATS;
  if (file) appendFileSync(file, JSON.stringify({ suite, ...stats }) + "\n");
}

// ---- the stand-in service -------------------------------------------------------------------------

// The bytes of track `id`: a size and content that follow from the id alone, so any test can tell a
// whole file from a torn one. Ids starting "big-" are 320 KiB, "small-" 6 KiB, "tiny-" 600 bytes (too
// short to be a track); "mp3-" ones are 20 s of real audio, silence, that a player plays. Each opens with
// an ID3v2 header of its own (an empty tag), so the program saves it byte for byte and a saved file can be
// compared with these bytes whole.
export function trackBytes(id) {
  if (id.startsWith("mp3-")) return silentMp3(20);
  const seed = createHash("sha256").update(String(id)).digest();
  let size = 24 * 1024 + (seed.readUInt32BE(0) % (160 * 1024));
  if (id.startsWith("big-")) size = 320 * 1024;
  if (id.startsWith("small-")) size = 6 * 1024;
  if (id.startsWith("tiny-")) size = 600;
  const out = Buffer.alloc(size);
  let block = seed;
  for (let off = 0; off < size; off += block.length) {
    block = createHash("sha256").update(block).digest();
    block.copy(out, off);
  }
  Buffer.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0]).copy(out, 0);
  return out;
}

// `seconds` of MPEG-1 Layer III silence at 128 kbit/s, 44.1 kHz: frames of a header and zeros (no
// side information, so nothing to decode but silence), behind an empty ID3v2 tag.
function silentMp3(seconds) {
  const frameBytes = 417; // 144 * 128000 / 44100, no padding
  const frames = Math.ceil((seconds * 44100) / 1152);
  const out = Buffer.alloc(10 + frames * frameBytes);
  Buffer.from([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0, 0]).copy(out, 0);
  for (let i = 0; i < frames; i++) Buffer.from([0xff, 0xfb, 0x90, 0x00]).copy(out, 10 + i * frameBytes);
  return out;
}

// Serves /dl/ID in 8 KiB pieces (`chunkDelayMs` between them), a small catalogue under /api/, and the
// check-in. A download whose id starts with "gate-" stops after its first piece until release(id).
// Every reply carries a permissive CORS header, which the program must never pass on.
export async function startFakeService({ chunkDelayMs = 0 } = {}) {
  if (await portOpen(servicePort)) throw new Error(`port ${servicePort} is taken; the tests need it free`);
  const seen = [];
  const gates = new Map();
  const gateOpened = new Map();
  const sockets = new Set();
  const server = http.createServer({ maxHeaderSize: 4 << 20 }, (req, res) => {
    const record = { method: req.method, url: req.url, bodyBytes: 0 };
    seen.push(record);
    req.on("data", (d) => (record.bodyBytes += d.length));
    req.on("end", () => handle(req, res));
  });
  server.keepAliveTimeout = 60000;
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });

  function handle(req, res) {
    res.setHeader("Access-Control-Allow-Origin", "*");
    const path = req.url.split("?")[0];
    if (path.startsWith("/dl/")) {
      const id = decodeURIComponent(path.slice(4));
      const bytes = trackBytes(id);
      res.writeHead(200, { "Content-Type": "audio/mpeg", "Content-Length": bytes.length });
      let off = 0;
      const next = () => {
        if (res.destroyed) return;
        if (off >= bytes.length) return res.end();
        const piece = bytes.subarray(off, off + 8192);
        off += piece.length;
        res.write(piece);
        if (off === piece.length && id.startsWith("gate-")) {
          gateOpened.get(id)?.();
          return new Promise((r) => gates.set(id, r)).then(next);
        }
        if (chunkDelayMs > 0) setTimeout(next, chunkDelayMs);
        else setImmediate(next);
      };
      return next();
    }
    res.setHeader("Content-Type", "application/json");
    if (path === "/api/checkin") return res.end(JSON.stringify({ latest: "1.0.0", url: "", notes: "" }));
    if (path === "/api/tracks") {
      const tracks = Array.from({ length: 30 }, (_, i) => ({ id: String(i + 1), title: `Track ${i + 1}` }));
      return res.end(JSON.stringify({ total: 30, tracks }));
    }
    if (path.startsWith("/api/")) return res.end(JSON.stringify({ path, method: req.method }));
    res.statusCode = 404;
    res.end(JSON.stringify({ error: "not found" }));
  }

  await new Promise((r) => server.listen(servicePort, "127.0.0.1", r));
  return {
    seen,
    // Resolves when a gated download has sent its first piece.
    gateReached(id) {
      return new Promise((r) => gateOpened.set(id, r));
    },
    release(id) {
      gates.get(id)?.();
      gates.delete(id);
    },
    async stop() {
      for (const r of gates.values()) r();
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// ---- the program ----------------------------------------------------------------------------------

// Starts `veltrino -no-gui` for the user, with `wrap` (e.g. ["bash", "-c", "ulimit -f 64 && exec \"$@\"",
// "_"]) in front when given; resolves once it has printed its address.
export function startProgram(user, { wrap = [] } = {}) {
  const cmd = wrap.length ? wrap[0] : program;
  const args = wrap.length ? [...wrap.slice(1), program, "-no-gui"] : ["-no-gui"];
  const child = spawn(cmd, args, { env: user.env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the program did not print its address"));
    }, 20000);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the program ended before printing its address (${code ?? signal}): ${stderr}`));
    });
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      clearTimeout(timer);
      const url = new URL(out.slice(0, nl).trim());
      const prog = {
        pid: child.pid,
        child,
        port: Number(url.port),
        token: url.searchParams.get("t"),
        exited,
        stderr: () => stderr,
        alive: () => child.exitCode === null && child.signalCode === null,
        async kill(signal = "SIGKILL") {
          if (!prog.alive()) return exited;
          child.kill(signal);
          return exited;
        },
      };
      resolve(prog);
    });
  });
}

// ---- HTTP ------------------------------------------------------------------------------------------

// One request to the program. `token` true sends the session token in X-VT-Token. Resolves with status,
// headers and the body as a Buffer; rejects only when no reply came.
export function request(prog, { method = "GET", path = "/", headers = {}, body, token = false, agent, timeoutMs = 30000 } = {}) {
  stats.requests++;
  const hdrs = { ...headers };
  if (token) hdrs["X-VT-Token"] = prog.token;
  if (body !== undefined && hdrs["Content-Length"] === undefined) hdrs["Content-Length"] = Buffer.byteLength(body);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port: prog.port, method, path, headers: hdrs, agent: agent ?? false },
      (res) => {
        const parts = [];
        res.on("data", (d) => parts.push(d));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
        res.on("error", reject);
      },
    );
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${path.slice(0, 80)}: no reply in ${timeoutMs} ms`)));
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export async function getJSON(prog, path, opts = {}) {
  const res = await request(prog, { path, token: true, ...opts });
  return { status: res.status, json: JSON.parse(res.body.toString("utf8")), headers: res.headers };
}

// Sends raw bytes on a fresh connection and gives everything the program sent back until it closed the
// connection (or `idleMs` passed without a byte).
export function rawExchange(port, data, { idleMs = 3000 } = {}) {
  stats.requests++;
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    const parts = [];
    let timer;
    const done = () => {
      clearTimeout(timer);
      s.destroy();
      resolve(Buffer.concat(parts).toString("latin1"));
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(done, idleMs);
    };
    s.on("connect", () => {
      s.write(data);
      arm();
    });
    s.on("data", (d) => {
      parts.push(d);
      arm();
    });
    s.on("error", done);
    s.on("close", done);
  });
}

// ---- /proc probes ----------------------------------------------------------------------------------

export function procInfo(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m")) || [])[1]);
  return {
    fds: readdirSync(`/proc/${pid}/fd`).length,
    threads: field("Threads"),
    rssKiB: field("VmRSS"),
    peakKiB: field("VmHWM"),
  };
}

// The connections from clients the program holds on its own port (its listener aside): its sockets,
// from its descriptor table, found in the system's TCP tables, each with the bytes that have come in and
// that it has not read yet and the client's port.
function clientSockets(prog) {
  const sockets = new Set();
  for (const fd of readdirSync(`/proc/${prog.pid}/fd`)) {
    try {
      const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${prog.pid}/fd/${fd}`));
      if (inode) sockets.add(inode[1]);
    } catch {
      // closed while listed
    }
  }
  const port = `:${prog.port.toString(16).toUpperCase().padStart(4, "0")}`;
  const LISTEN = "0A";
  const found = [];
  for (const table of ["tcp", "tcp6"]) {
    for (const row of readFileSync(`/proc/${prog.pid}/net/${table}`, "utf8").split("\n").slice(1)) {
      const [, local, remote, state, queues, , , , , inode] = row.trim().split(/\s+/);
      if (local?.endsWith(port) && state !== LISTEN && sockets.has(inode))
        found.push({ clientPort: parseInt(remote.split(":").pop(), 16), unread: parseInt(queues.split(":")[1], 16) });
    }
  }
  return found;
}

// How many connections from clients the program still holds.
export function clientConnections(prog) {
  return clientSockets(prog).length;
}

// For each connection the program has accepted, by the client's port: the bytes the client sent that the
// program has not read yet.
export function unreadByProgram(prog) {
  return new Map(clientSockets(prog).map((s) => [s.clientPort, s.unread]));
}

// Every regular file under `root`, as paths.
export function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    let names;
    try {
      names = readdirSync(dir);
    } catch {
      return;
    }
    for (const name of names) {
      const p = join(dir, name);
      let st;
      try {
        st = lstatSync(p);
      } catch {
        continue;
      }
      if (st.isDirectory()) walk(p);
      else if (st.isFile()) out.push(p);
    }
  };
  walk(root);
  return out;
}

// The bridge's routes as src/bridge/route_table.hpp lists them: [{ pattern, needsToken }], in its order.
export function bridgeRoutes() {
  const header = readFileSync(new URL("../../src/bridge/route_table.hpp", import.meta.url), "utf8");
  const routes = [...header.matchAll(/\{"([^"]+)", handle\w+, (true|false)\}/g)]
    .map(([, pattern, needsToken]) => ({ pattern, needsToken: needsToken === "true" }));
  if (routes.length === 0) throw new Error("no routes read from src/bridge/route_table.hpp");
  return routes;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export { waitFor as waitUntil };

// ---- the windowed program --------------------------------------------------------------------------

// Whether the build under test has the window host (its CMake cache says so); the session test then
// runs the page in a real window on a virtual display.
export function canOpenWindow() {
  try {
    return /^VELTRINO_GUI:BOOL=ON$/m.test(readFileSync(join(buildDir, "CMakeCache.txt"), "utf8"));
  } catch {
    return false;
  }
}

// The session token of a windowed program, read from its memory: it is shown nowhere else (the log
// holds the address without it). Only its private writable mappings are read.
export function tokenFromMemory(pid, port) {
  const needle = Buffer.from(`http://127.0.0.1:${port}/?t=`);
  const fd = openSync(`/proc/${pid}/mem`, "r");
  try {
    for (const line of readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
      const [range, perms, , , inode, path = ""] = line.trim().split(/\s+/);
      if (!range || !perms.startsWith("rw") || inode !== "0" || (path && path !== "[heap]")) continue;
      const [lo, hi] = range.split("-").map((h) => parseInt(h, 16));
      for (let at = lo; at < hi; at += 8 << 20) {
        const buf = Buffer.alloc(Math.min(8 << 20, hi - at) + 64);
        let n = 0;
        try {
          n = readSync(fd, buf, 0, buf.length - 64, at);
        } catch {
          break;
        }
        const i = buf.subarray(0, n).indexOf(needle);
        if (i >= 0) {
          const token = buf.subarray(i + needle.length, i + needle.length + 32).toString("latin1");
          if (/^[0-9a-f]{32}$/.test(token)) return token;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return null;
}

// Starts Xvfb on a display it picks (large enough for the whole window), then the windowed program on
// it; resolves once the log shows the window navigating. kill() ends both; keys(...names) types on the
// display, and screenText(part) reads a band of the window ({ top, height } in its pixels) as a person
// reads it there.
export async function startWindowed(user) {
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    xvfb.once("exit", () => reject(new Error("Xvfb did not start")));
  });
  const env = { ...user.env, DISPLAY: display, WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
  const child = spawn(program, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const screenFile = join(tmpdir(), `vt-screen-${process.pid}-${display.slice(1)}.png`);
  const onDisplay = (cmd, args) =>
    new Promise((resolve, reject) =>
      execFile(cmd, args, { env: { ...env, OMP_THREAD_LIMIT: "1" }, encoding: "utf8" }, (e, out) => (e ? reject(e) : resolve(out))));
  const keys = (...names) => onDisplay("xdotool", ["key", "--delay", "150", ...names]);
  const screenText = async ({ top, height }) => {
    const at = await onDisplay("xdotool", ["search", "--onlyvisible", "--name", "^Veltrino$", "getwindowgeometry", "--shell"]);
    const [x, y, w] = ["X", "Y", "WIDTH"].map((k) => Number(new RegExp(`^${k}=(\\d+)$`, "m").exec(at)[1]));
    await onDisplay("import", ["-window", "root", "-crop", `${w}x${height}+${x}+${y + top}`, "+repage", screenFile]);
    // Light text on the dark page, made dark on light and larger, as the reader wants it.
    await onDisplay("convert", [screenFile, "-colorspace", "Gray", "-negate", "-resize", "300%", "-threshold", "55%", screenFile]);
    return onDisplay("tesseract", [screenFile, "-", "--psm", "6"]);
  };
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  const stopAll = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    if (xvfb.exitCode === null) {
      const gone = new Promise((r) => xvfb.once("exit", r));
      xvfb.kill("SIGTERM");
      await gone;
    }
    rmSync(screenFile, { force: true });
  };
  try {
    await waitFor(() => /webview navigating to http:\/\/127\.0\.0\.1:\d+\//.test(user.log()), 30000, "the window to navigate");
    const port = Number(/local server on http:\/\/127\.0\.0\.1:(\d+)\//.exec(user.log())[1]);
    const token = tokenFromMemory(child.pid, port);
    if (!token) throw new Error("the session token was not found in the program's memory");
    return { pid: child.pid, port, token, display, keys, screenText, alive: () => child.exitCode === null, kill: stopAll };
  } catch (e) {
    await stopAll();
    throw e;
  }
}
