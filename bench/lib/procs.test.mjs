// The benchmark's process helpers: a program that ignores its input is no crash, and neither a case that
// throws nor a benchmark that dies of an uncaught error leaves a process it started running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { run, sleep, start, stop, stoppingLeftovers } from './procs.mjs';

const procs = new URL('./procs.mjs', import.meta.url).href;

// A pid that has ended and not yet been reaped (a zombie) counts as ended.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

async function ended(pids, what) {
  for (let i = 0; i < 50 && pids.some(alive); i++) await sleep(100);
  assert.deepEqual(pids.filter(alive), [], what);
}

// Runs a script of its own in a separate node (so a crash ends that node, not this test); gives its
// exit status and output.
function node(script) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--input-type=module', '-e', script], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

test('run: input for a program that exits at once ends in its status, not a crash', async () => {
  const r = await node(`
    import { run } from ${JSON.stringify(procs)};
    for (const program of ['true', 'false']) {
      const result = await run(program, [], { input: Buffer.alloc(16 << 20) });
      console.log(program, result.code);
    }`);
  assert.equal(r.stdout, 'true 0\nfalse 1\n', r.stderr);
  assert.equal(r.code, 0, r.stderr);
  assert.equal((await run('cat', [], { input: 'read whole' })).stdout, 'read whole', 'a program that reads gets it all');
});

test('a case that throws stops what it started, and only that', async () => {
  const shared = start('sleep', ['60']);
  let own;
  let ran;
  try {
    await assert.rejects(stoppingLeftovers(async () => {
      own = start('sleep', ['60']);
      ran = run('sleep', ['60']);
      throw new Error('case failed');
    }), /case failed/);
    await ended([own.pid], 'the case\'s own process');
    assert.equal((await ran).code, null, 'the program it ran was stopped');
    assert.equal(alive(shared.pid), true, 'a process started before the case is left to its owner');
  } finally {
    await stop(shared);
  }
});

test('a benchmark that dies of an uncaught error leaves nothing it started running', async () => {
  // A program with a worker of its own, as nginx has, beside a plain one.
  const r = await node(`
    import { childPids, sleep, start } from ${JSON.stringify(procs)};
    const plain = start('sleep', ['60']);
    const master = start('sh', ['-c', 'sleep 60 & wait']);
    let workers = [];
    while (!workers.length) { await sleep(20); workers = childPids(master.pid); }
    console.log(JSON.stringify([plain.pid, master.pid, ...workers]));
    setTimeout(() => { throw new Error('write EPIPE'); }, 10);`);
  const pids = JSON.parse(r.stdout || '[]');
  try {
    assert.match(r.stderr, /write EPIPE/);
    assert.notEqual(r.code, 0);
    assert.equal(pids.length, 3, r.stderr);
    await ended(pids, 'the processes of a crashed benchmark');
  } finally {
    for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
  }
});
