// The load tools: vtload (ours, exact per-request times) and wrk (throughput with many connections).
// The session token reaches them through the environment, never through the command line.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './procs.mjs';

let vtloadPath = '';
let wrkScript = '';

export function setTools(vtload, workDir) {
  vtloadPath = vtload;
  wrkScript = join(workDir, 'wrk-report.lua');
  writeFileSync(wrkScript, `-- Adds the token header from the environment, reports one JSON line.
local token = os.getenv("VT_TOKEN")
if token and token ~= "" then wrk.headers["X-VT-Token"] = token end
function done(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.status + summary.errors.timeout
  io.write(string.format('{"requests":%d,"seconds":%.6f,"errors":%d,"bytes":%d}\\n',
    summary.requests, summary.duration / 1e6, errors, summary.bytes))
end
`);
}

function tokenEnv(token) {
  return { ...process.env, VTLOAD_HEADERS: token ? `X-VT-Token: ${token}` : '', VT_TOKEN: token ?? '' };
}

function lastJSON(text, what) {
  const line = text.trim().split('\n').filter((l) => l.startsWith('{')).pop();
  if (!line) throw new Error(`${what} gave no result`);
  return JSON.parse(line);
}

// Sequential requests on one keep-alive connection; medians and p99 in microseconds.
export async function sequential(port, paths, { requests = 1000, token, range, seed } = {}) {
  const args = ['seq', '--port', String(port), '--requests', String(requests)];
  if (range) args.push('--range', `${range.size}:${range.chunk}`);
  if (seed) args.push('--seed', String(seed));
  const result = await run(vtloadPath, [...args, ...paths], { env: tokenEnv(token) });
  const report = lastJSON(result.stdout, `vtload ${paths[0]}: ${result.stderr}`);
  if (report.errors > 0) throw new Error(`vtload ${paths[0]} on port ${port}: ${report.errors} failed requests`);
  return report;
}

// Requests per second with many connections for a fixed time.
export async function throughput(port, path, { connections = 16, seconds = 3, token } = {}) {
  const args = ['-t2', `-c${connections}`, `-d${seconds}s`, '-s', wrkScript, `http://127.0.0.1:${port}${path}`];
  const result = await run('wrk', args, { env: tokenEnv(token) });
  const report = lastJSON(result.stdout, `wrk ${path}: ${result.stderr}`);
  if (report.errors > 0) throw new Error(`wrk ${path} on port ${port}: ${report.errors} errors`);
  return { rps: report.requests / report.seconds, ...report };
}

// Start-up: exec to the first answered GET /, as a median over runs, in milliseconds.
export async function startUp(program, args, { runs, port, env }) {
  const opts = ['start', '--runs', String(runs)];
  if (port) opts.push('--port', String(port));
  const result = await run(vtloadPath, [...opts, '--', program, ...args], { env });
  return lastJSON(result.stdout, `vtload start ${program}: ${result.stderr}`);
}

export const vtload = () => vtloadPath;

// One GET, its body as a Buffer (for copying a reply's bytes to the peer's folder).
export async function fetchBody(port, path, token) {
  const response = await fetch(`http://127.0.0.1:${port}${path}`, { headers: token ? { 'X-VT-Token': token } : {} });
  if (!response.ok) throw new Error(`GET ${path}: ${response.status}`);
  return Buffer.from(await response.arrayBuffer());
}
