// The My library view in chromium with 10,000 saved tracks, timed as a user meets it: from the click on
// the tab to the first row painted and to the list at rest, the longest main-thread task meanwhile, one
// Remove, one keystroke in the filter and one Save; and the page's start-up to "engine online" beside the
// same page with an empty library. The service's replies the page needs (status, genres, a catalogue page) are static files of
// the download server at the service's address, so both sides are served the very same bytes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LYRICS_KEY, randomFile } from '../lib/fixtures.mjs';
import { clickAt, longestTask, mark, openBrowser, settled, watch } from '../lib/browser.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { sleep } from '../lib/procs.mjs';

const ROUNDS = 7;
const saveId = (side, round) => `page${side}${round}`;

function serveCatalogue(siteDir, dlDir) {
  const api = join(siteDir, 'api');
  mkdirSync(api, { recursive: true });
  const tracks = [];
  for (const side of ['large', 'empty']) {
    for (let round = -1; round < ROUNDS; round++) {
      const id = saveId(side, round);
      randomFile(join(dlDir, id), 64 * 1024);
      tracks.push({ id, title: `Page Save ${id}`, genre: 'Bench', length: '2:00', stream: `/dl/${id}` });
    }
  }
  writeFileSync(join(api, 'stats'), JSON.stringify({ engine: 'online', queue: 0 }));
  writeFileSync(join(api, 'genres'), JSON.stringify({ genres: [{ genre: 'Bench' }] }));
  writeFileSync(join(api, 'tracks'), JSON.stringify({ total: tracks.length, tracks }));
}

// Loads the page and gives the time from its start to "engine online" painted, once the library's
// folder line shows that the start-up's listing has arrived too.
async function startUp(page, bridge) {
  await page.goto(`http://127.0.0.1:${bridge.port}/?t=${bridge.token}`);
  await watch(page, 'online', '#engine-text', false);
  await page.waitForFunction(() => /^engine online/.test(document.getElementById('engine-text').textContent));
  await page.waitForFunction(() => document.getElementById('lib-dir').textContent !== '');
  return mark(page, 'online');
}

// Clicks `selector` and gives the time from the click to the frame after `until` matched (or went).
async function clickUntil(page, selector, name, until, gone = false) {
  await page.locator(selector).scrollIntoViewIfNeeded();
  await watch(page, name, until, gone);
  await clickAt(page, selector);
  const m = await page.evaluate(() => window.__bench.marks);
  return (await mark(page, name)) - m.click;
}

// Types FILTER_KEY into My library's empty filter: the time from the key to the frame after the first
// saved track holding it (as the bridge lists them) heads the list. The first keystroke on a listing is
// the slowest: every entry's title and genre are folded then.
const FILTER_KEY = '7';

async function filterKeystroke(page, bridge) {
  const res = await fetch(`http://127.0.0.1:${bridge.port}/native/library`, { headers: { 'X-VT-Token': bridge.token } });
  const first = (await res.json()).entries.find((e) => `${e.title}\n${e.genre}`.toLowerCase().includes(FILTER_KEY));
  if (!first) throw new Error(`no saved track holds ${FILTER_KEY}`);
  await clickAt(page, '#lib-filter');
  await watch(page, 'filtered', `#lib-list .trk:first-child[data-id="${first.id}"]`);
  await page.keyboard.press(FILTER_KEY);
  const shown = await mark(page, 'filtered');
  return shown - (await page.evaluate(() => window.__bench.marks)).key;
}

// The same with the key only lyrics hold: every track's text to search is then a song's words long. The
// filter is emptied first (its rows drawn anew), then the key is pressed.
async function lyricsKeystroke(page, bridge) {
  const ask = async (p) => (await fetch(`http://127.0.0.1:${bridge.port}${p}`, { headers: { 'X-VT-Token': bridge.token } })).json();
  const { entries } = await ask('/native/library');
  const { descriptions } = await ask('/native/descriptions');
  const first = entries.find((e) => descriptions[e.id] && descriptions[e.id].lyrics.includes(LYRICS_KEY));
  if (!first) throw new Error(`no saved track's lyrics hold ${LYRICS_KEY}`);
  if (`${first.title}\n${first.genre}\n${descriptions[first.id].style}`.toLowerCase().includes(LYRICS_KEY)) throw new Error('the key is not the lyrics\' alone');
  await page.fill('#lib-filter', '');
  await page.waitForSelector(`#lib-list .trk:first-child[data-id="${entries[0].id}"]`);
  await watch(page, 'lyricsFiltered', `#lib-list .trk:first-child[data-id="${first.id}"]`);
  await page.keyboard.press(LYRICS_KEY);
  const shown = await mark(page, 'lyricsFiltered');
  return shown - (await page.evaluate(() => window.__bench.marks)).key;
}

// Saves track `id` from Browse: the time from the click to "on disk" painted, and within it the time from
// the page's request for the save job to its reply read (chromium's own resource timing); the download
// itself then runs in the bridge, and its end reaches the page over the save jobs' event stream.
async function saveInBrowse(page, id) {
  await page.click('.tab[data-tab="browse"]');
  await page.waitForSelector(`#browse-list .trk[data-id="${id}"] [data-save]`);
  await page.evaluate(() => performance.clearResourceTimings());
  const save = await clickUntil(page, `#browse-list .trk[data-id="${id}"] [data-save]`, 'saved', `#browse-list .trk[data-id="${id}"] .saved`);
  const request = await page.evaluate(() => {
    const r = performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/native/saves');
    return r ? r.responseEnd - r.startTime : NaN;
  });
  if (!Number.isFinite(request)) throw new Error(`no timing of the save request of ${id}`);
  return { save, request };
}

export async function libraryPage({ large, empty, siteDir, dlDir }) {
  serveCatalogue(siteDir, dlDir);
  const { browser, page, close } = await openBrowser();
  const drawnAtStart = [];
  try {
    const largeRound = async (round) => {
      const startup = await startUp(page, large.bridge);
      drawnAtStart.push(await page.locator('#lib-list .trk').count());
      await sleep(300);
      const { result, longest } = await longestTask(browser, page, async () => {
        const first = await clickUntil(page, '.tab[data-tab="library"]', 'first', '#view-library.is-active #lib-list .trk');
        const click = (await page.evaluate(() => window.__bench.marks)).click;
        return { first, settled: (await settled(page)) - click };
      });
      const id = await page.locator('#lib-list .trk').nth(3).getAttribute('data-id');
      const forget = await clickUntil(page, `#lib-list .trk[data-id="${id}"] [data-forget]`, 'forgot', `#lib-list .trk[data-id="${id}"]`, true);
      const filtering = await longestTask(browser, page, () => filterKeystroke(page, large.bridge), 'keydown');
      const lyrics = await longestTask(browser, page, () => lyricsKeystroke(page, large.bridge), 'keydown');
      await page.fill('#lib-filter', '');
      const { save, request } = await saveInBrowse(page, saveId('large', round));
      return { startup, ...result, longest, forget, filter: filtering.result, filterLongest: filtering.longest, lyrics: lyrics.result, lyricsLongest: lyrics.longest, save, request };
    };
    const emptyRound = async (round) => {
      const startup = await startUp(page, empty.bridge);
      return { startup, ...(await saveInBrowse(page, saveId('empty', round))) };
    };
    await largeRound(-1);
    await emptyRound(-1);
    drawnAtStart.length = 0;
    const r = await interleave(ROUNDS, { large: largeRound, empty: emptyRound });
    if (process.env.VT_BENCH_VERBOSE) console.error(`library page rounds: ${JSON.stringify(r)}`);
    const of = (side, key) => median(r[side].map((x) => x[key]));
    addRow('library page: start-up to "engine online" (ms; peer: empty library)', of('large', 'startup'), of('empty', 'startup'), 'added-max', 50, 'ms');
    addRow('library page: rows drawn at start-up, 10,000 tracks', Math.max(...drawnAtStart), 0);
    addRow('library page: click to first row, 10,000 tracks (ms)', of('large', 'first'), null, 'max', 150, 'ms');
    addRow('library page: click to list at rest (ms)', of('large', 'settled'), null);
    addRow('library page: longest main-thread task while opening (ms)', of('large', 'longest'), null, 'max', 50, 'ms');
    addRow('library page: Remove, click to row gone (ms)', of('large', 'forget'), null, 'max', 50, 'ms');
    addRow('library page: filter, keystroke to rows shown, 10,000 tracks (ms)', of('large', 'filter'), null, 'max', 100, 'ms');
    addRow('library page: longest main-thread task while filtering (ms)', of('large', 'filterLongest'), null, 'max', 50, 'ms');
    addRow('library page: filter by a word of the lyrics, keystroke to rows shown, 10,000 described tracks (ms)', of('large', 'lyrics'), null, 'max', 100, 'ms');
    addRow('library page: longest main-thread task while filtering by lyrics (ms)', of('large', 'lyricsLongest'), null, 'max', 50, 'ms');
    addRow('library page: Save, click to "on disk" (ms; peer: empty library)', of('large', 'save'), of('empty', 'save'), 'max', 50, 'ms');
    addRow('library page: Save, its job request to the reply read (ms; peer: empty library)', of('large', 'request'), of('empty', 'request'));
  } finally {
    await close();
  }
}
