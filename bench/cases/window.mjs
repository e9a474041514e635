// Window start: the windowed program under Xvfb and openbox beside chromium's app window on the same page
// and service, timed from exec as a user sees the screen (vtwindow): the window mapped, the page painted
// (the header bar as it looks at rest, bar the status line), and "engine online" painted (the header bar
// whole as at rest, its text read back with tesseract); then the whole program's memory at rest (PSS of
// every process under it). Chromium opens the page of a `veltrino -no-gui` bridge started beforehand; the
// bridge is not counted on its side. Ours runs twice a round: as it chooses (on a machine without a GPU it
// turns the engine's DMA-BUF renderer off) and with that renderer kept, as a user's
// WEBKIT_DISABLE_DMABUF_RENDERER=0 keeps it. Rounds alternate the three; medians kept.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { userInfo } from 'node:os';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { run, sleep, start, stop } from '../lib/procs.mjs';
import { homeFolders, startVeltrino } from '../lib/veltrino.mjs';

const ROUNDS = 5;
const WIDTH = 1180;
const HEIGHT = 820;
const MB = 1e6;
const CHROMIUM = '/usr/bin/chromium';

async function startDisplay(env) {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'],
    { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    xvfb.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    xvfb.exited.then(() => reject(new Error(`Xvfb ended: ${xvfb.stderrText}`)));
  });
  const display = `:${number}`;
  const withDisplay = { ...env, DISPLAY: display };
  const wm = start('openbox', ['--sm-disable'], { env: withDisplay, stdio: ['ignore', 'ignore', 'pipe'] });
  for (let i = 0; ; i++) {
    const probe = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: withDisplay });
    if (probe.stdout.includes('window id')) break;
    if (i > 600) throw new Error('openbox did not start');
    await sleep(50);
  }
  return { display, stop: async () => { await stop(wm); await stop(xvfb); } };
}

// A session bus of the case's own, so neither program starts one on the side that would outlive it.
async function startBus(env, dir) {
  mkdirSync(dir, { recursive: true });
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:dir=${dir}`], { env });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.exited.then(() => reject(new Error(`dbus-daemon ended: ${bus.stderrText}`)));
  });
  return { address, stop: () => stop(bus) };
}

// What the header bar at rest reads, as a person reads it.
function readShot(file) {
  const big = `${file}.png`;
  execFileSync('convert', [file, '-colorspace', 'gray', '-negate', '-resize', '200%', big]);
  return execFileSync('tesseract', [big, '-', '--psm', '6'], { env: { ...process.env, OMP_THREAD_LIMIT: '1' } }).toString();
}

// One start of `command` under vtwindow; the window is at rest once its header bar reads "engine online".
export async function timeWindow(tool, command, env, shot) {
  const child = start(tool, ['--shot', shot, '--', ...command], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let pending = Promise.resolve();
  child.stdout.on('data', (d) => {
    out += d;
    let end;
    while ((end = out.indexOf('\n')) >= 0) {
      const line = out.slice(0, end);
      out = out.slice(end + 1);
      if (line === 'rest') {
        pending = pending.then(() => child.stdin.write(/engine online/.test(readShot(shot)) ? 'done\n' : 'more\n'));
      } else if (line.startsWith('{')) {
        child.result = JSON.parse(line);
      }
    }
  });
  const { code } = await child.exited;
  if (code !== 0 || !child.result) throw new Error(`vtwindow ${command[0]}: ${child.stderrText.trim()}`);
  if (child.result.painted_ms < 0) throw new Error(`${command[0]}'s page was never painted`);
  return child.result;
}

// The screen, window manager and session bus the windows open on, with the environment for them; the
// programs decide their own rendering path, so nothing of the test suites' choices reaches them.
export async function startWindowSession(build, dir) {
  const base = { ...process.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'WEBKIT_DISABLE_COMPOSITING_MODE',
    'WEBKIT_DISABLE_DMABUF_RENDERER', 'LIBGL_ALWAYS_SOFTWARE']) delete base[name];
  const screen = await startDisplay(base);
  const bus = await startBus(base, join(dir, 'bus'));
  return {
    env: { ...base, DISPLAY: screen.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
    tool: join(build, 'bench', 'vtwindow'),
    tearDown: async () => { await bus.stop(); await screen.stop(); },
  };
}

export async function windowStart({ build, work }) {
  const dir = join(work, 'window-start');
  const session = await startWindowSession(build, dir);
  const page = await startVeltrino(build, homeFolders(join(dir, 'page-home')));
  // The header bars at rest are kept beside the results, to see what was read.
  const shots = join(build, 'bench', 'window-shots');
  mkdirSync(shots, { recursive: true });
  // Each side starts from a profile of its own made by its warm-up round, as a user's second start does.
  const folders = homeFolders(join(dir, 'ours-home'));
  const oursEnv = { ...session.env, HOME: folders.home, XDG_CONFIG_HOME: folders.config, TMPDIR: folders.tmp };
  const chromiumArgs = [
    ...(userInfo().uid === 0 ? ['--no-sandbox'] : []),
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--disable-quic', `--user-data-dir=${join(dir, 'chromium-profile')}`, `--window-size=${WIDTH},${HEIGHT}`,
    `--app=http://127.0.0.1:${page.port}/?t=${page.token}`,
  ];
  const chromiumEnv = { ...session.env, HOME: join(dir, 'chromium-home') };
  try {
    const ours = (round) => timeWindow(session.tool, [join(build, 'veltrino')], oursEnv, join(shots, `ours-${round}.ppm`));
    const keptEnv = { ...oursEnv, WEBKIT_DISABLE_DMABUF_RENDERER: '0' };
    const kept = (round) => timeWindow(session.tool, [join(build, 'veltrino')], keptEnv, join(shots, `ours-dmabuf-${round}.ppm`));
    const peer = (round) => timeWindow(session.tool, [CHROMIUM, ...chromiumArgs], chromiumEnv, join(shots, `chromium-${round}.ppm`));
    await ours('warm');
    await peer('warm');
    const r = await interleave(ROUNDS, { ours, kept, peer });
    const mid = (side, key) => median(r[side].map((x) => x[key]));
    addRow('window start: exec to window mapped (ms)', mid('ours', 'mapped_ms'), mid('peer', 'mapped_ms'));
    addRow('window start: exec to page painted (ms)', mid('ours', 'painted_ms'), mid('peer', 'painted_ms'),
      'ratio-and-max', { ratio: 0.7, max: 600 }, 'ms');
    addRow('window start: exec to "engine online" painted (ms)', mid('ours', 'settled_ms'), mid('peer', 'settled_ms'));
    addRow('window start: whole program PSS at rest (MB)', mid('ours', 'pss_bytes') / MB, mid('peer', 'pss_bytes') / MB,
      'ratio-and-max', { ratio: 0.6, max: 200 }, 'MB');
    // The same starts with the engine's DMA-BUF renderer kept: what the choice above saves.
    const keptRow = (what, key, scale = 1) => addRow(`window start, DMA-BUF kept: ${what}`,
      mid('kept', key) / scale, mid('peer', key) / scale);
    keptRow('exec to window mapped (ms)', 'mapped_ms');
    keptRow('exec to page painted (ms)', 'painted_ms');
    keptRow('whole program PSS at rest (MB)', 'pss_bytes', MB);
  } finally {
    await page.stop();
    await session.tearDown();
  }
}
