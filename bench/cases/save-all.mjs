// "Save all" of 100 tracks in chromium, beside `curl --parallel --parallel-max 3` of the same 100 files
// into a folder, both from a download server that sends each connection at a set rate (a network, not
// loopback, sets the pace of real downloads); and a Browse page load (the page's own catalogue request)
// while the batch runs, beside the same load at rest.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomFile } from '../lib/fixtures.mjs';
import { clickAt, mark, openBrowser, watch } from '../lib/browser.mjs';
import { run } from '../lib/procs.mjs';
import { addRow } from '../lib/report.mjs';
import { median } from '../lib/stats.mjs';

const TRACKS = 100;
const TRACK_BYTES = 96 * 1024;
const ROUNDS = 3;
// Each download's rate (nginx's limit_rate, per connection). nginx lets the first second's share go at
// once, so a track of 96 KiB takes about half a second: 64 KiB, then the rest at the rate.
export const SAVE_ALL_RATE = '64k';
// The download server's folder for these tracks: /dl/sa<name> is <folder>/<name>.
export const SAVE_ALL_PREFIX = 'sa';
const LOADS = 9;

const trackId = (round, i) => `${SAVE_ALL_PREFIX}${round}x${i}`;

// A fresh set of 100 tracks for the round (nothing of it on disk yet), listed as the catalogue's one page.
function serveRound(siteDir, folder, round) {
  const tracks = [];
  for (let i = 0; i < TRACKS; i++) {
    const id = trackId(round, i);
    randomFile(join(folder, id.slice(SAVE_ALL_PREFIX.length)), TRACK_BYTES);
    tracks.push({ id, title: `Batch ${round} ${i}`, genre: 'Bench', length: '2:00', stream: `/dl/${id}` });
  }
  mkdirSync(join(siteDir, 'api'), { recursive: true });
  writeFileSync(join(siteDir, 'api', 'tracks'), JSON.stringify({ total: TRACKS, tracks }));
  return tracks;
}

// The page's Browse request, timed in the page (fetch to body read), `LOADS` times; gives the median.
async function browseLoad(page) {
  return page.evaluate(async (loads) => {
    const times = [];
    for (let i = 0; i < loads; i++) {
      const start = performance.now();
      await fetch('/api/tracks?limit=30&offset=0&q=&genre=&sort=latest').then((r) => r.text());
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, LOADS);
}

async function curlAll(port, tracks, out) {
  mkdirSync(out, { recursive: true });
  const args = ['-s', '-f', '--parallel', '--parallel-max', '3'];
  for (const t of tracks) args.push('-o', join(out, t.id), `http://127.0.0.1:${port}/dl/${t.id}?c=desktop`);
  const start = process.hrtime.bigint();
  const r = await run('curl', args);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (r.code !== 0) throw new Error(`curl --parallel failed: ${r.code}`);
  rmSync(out, { recursive: true, force: true });
  return ms;
}

export async function saveAll({ bridge, siteDir, folder, dlPort, work }) {
  const { page, close } = await openBrowser();
  const ours = [];
  const peer = [];
  const atRest = [];
  const during = [];
  try {
    // No warm-up round: the bridge has served the cases before; the median keeps a cold first round out.
    for (let round = 0; round < ROUNDS; round++) {
      const tracks = serveRound(siteDir, folder, round);
      await page.goto(`http://127.0.0.1:${bridge.port}/?t=${bridge.token}`);
      await page.click('.tab[data-tab="browse"]');
      await page.waitForSelector(`#browse-list .trk[data-id="${tracks[0].id}"]`);
      const rest = await browseLoad(page);
      await watch(page, 'batchEnd', '#batch:not([hidden]) #batch-cancel[hidden]');
      await clickAt(page, '#browse-saveall');
      const click = (await page.evaluate(() => window.__bench.marks)).click;
      await page.waitForFunction(() => /^Saving \d+ of 100/.test(document.getElementById('batch-text').textContent));
      const busy = await browseLoad(page);
      const end = await mark(page, 'batchEnd', 300000);
      const line = await page.textContent('#batch-text');
      if (line !== `Saved ${TRACKS} of ${TRACKS}`) throw new Error(`the batch ended "${line}"`);
      const curl = await curlAll(dlPort, tracks, join(work, 'curl-parallel'));
      ours.push(end - click);
      peer.push(curl);
      atRest.push(rest);
      during.push(busy);
    }
  } finally {
    await close();
  }
  addRow(`save all: 100 tracks of 96 KiB, ${SAVE_ALL_RATE}B/s each (ms; peer: curl --parallel-max 3)`, median(ours), median(peer), 'ratio-max', 1.1);
  addRow('save all: a Browse load during the batch (ms; peer: at rest)', median(during), median(atRest), 'ratio-max', 1.5);
}
