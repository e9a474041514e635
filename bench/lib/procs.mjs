// Processes the benchmark starts: each is remembered by its pid and ended by that pid, on every path out.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const running = new Map(); // pid -> child

export function start(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (!child.pid) throw new Error(`could not start ${program}`);
  running.set(child.pid, child);
  child.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    running.delete(child.pid);
    resolve({ code, signal });
  }));
  child.stderrText = '';
  child.stderr?.on('data', (d) => { child.stderrText = (child.stderrText + d).slice(-4000); });
  return child;
}

export async function stop(child, signal = 'SIGTERM') {
  if (!running.has(child.pid)) return;
  process.kill(child.pid, signal);
  const timer = setTimeout(() => { if (running.has(child.pid)) process.kill(child.pid, 'SIGKILL'); }, 5000);
  await child.exited;
  clearTimeout(timer);
}

export async function stopAll() {
  for (const child of [...running.values()]) await stop(child);
}

// Last resort when the benchmark itself is ending: no waiting, every remembered pid gets SIGKILL.
export function killAllNow() {
  for (const pid of running.keys()) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  running.clear();
}

// Runs a program to its end; its exit code and what it printed.
export function run(program, args, options = {}) {
  const { input, ...rest } = options;
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'], ...rest });
    if (child.pid) running.set(child.pid, child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      running.delete(child.pid);
      resolve({ code, stdout, stderr });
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
