// Processes the benchmark starts: each is remembered by its pid and ended by that pid, on every path out.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const running = new Map(); // pid -> child, in the order they were started
let started = 0;

// However the benchmark ends (an uncaught error included), nothing it started outlives it.
process.once('exit', () => killAllNow());

function remember(child) {
  child.startOrder = started++;
  running.set(child.pid, child);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    running.delete(child.pid);
    resolve({ code, signal });
  }));
}

function signal(pid, name) {
  try { process.kill(pid, name); } catch { /* ended already; its exit event is on its way */ }
}

// SIGKILL gives a program no chance to end its own workers (nginx's), so they go first, by their pids.
function killNow(pid) {
  for (const worker of childPids(pid)) signal(worker, 'SIGKILL');
  signal(pid, 'SIGKILL');
}

export function start(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (!child.pid) throw new Error(`could not start ${program}`);
  remember(child);
  child.stderrText = '';
  child.stderr?.on('data', (d) => { child.stderrText = (child.stderrText + d).slice(-4000); });
  return child;
}

export async function stop(child, how = 'SIGTERM') {
  if (!running.has(child.pid)) return;
  signal(child.pid, how);
  const timer = setTimeout(() => { if (running.has(child.pid)) killNow(child.pid); }, 5000);
  await child.exited;
  clearTimeout(timer);
}

export async function stopAll() {
  for (const child of [...running.values()]) await stop(child);
}

// Runs one case; when it throws, every process it started and left running is stopped before the
// error goes on, so the next case (and the next run) finds its ports free.
export async function stoppingLeftovers(body) {
  const first = started;
  try {
    return await body();
  } catch (error) {
    for (const child of [...running.values()]) {
      if (child.startOrder >= first) await stop(child);
    }
    throw error;
  }
}

// Last resort when the benchmark itself is ending: no waiting, every remembered pid (and its workers)
// gets SIGKILL.
export function killAllNow() {
  for (const pid of running.keys()) killNow(pid);
  running.clear();
}

// Runs a program to its end; its exit code and what it printed.
export function run(program, args, options = {}) {
  const { input, ...rest } = options;
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], ...rest });
    if (child.pid) remember(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout, stderr }));
    // A program may end without reading all its input: the write then fails with EPIPE, which says
    // nothing the exit status does not.
    child.stdin.on('error', (error) => {
      if (error.code !== 'EPIPE') reject(error);
    });
    child.stdin.end(input ?? '');
  });
}

// Resident set of one process, in bytes.
export function rssBytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = status.match(/^VmRSS:\s+(\d+) kB/m);
  return match ? Number(match[1]) * 1024 : 0;
}

// Pids of a process's direct children (nginx's workers).
export function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function waitForPort(port, child, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await portOpen(port)) return;
    if (child && !running.has(child.pid)) throw new Error(`process ended before listening on ${port}: ${child.stderrText}`);
    await sleep(20);
  }
  throw new Error(`nothing listens on 127.0.0.1:${port} after ${timeoutMs} ms`);
}

export async function waitForPortClosed(port, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (!(await portOpen(port))) return;
    await sleep(20);
  }
  throw new Error(`127.0.0.1:${port} is still taken`);
}

// A port the system has just handed out and taken back.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
