// The page as a user meets it: Debian's chromium through playwright-core, with marks of when what the
// user waits for was painted, and the longest main-thread task from chromium's own trace.
import { chromium } from 'playwright-core';
import { sleep } from './procs.mjs';

const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// Runs in the page before its own script. A mark is the time (ms since the page's start) of the frame
// after a watched condition first held; `libLast` is the frame after the library list last changed; a
// click's mark (`click`) and a key's (`key`) are the time the input event was made. `viewLast` is the
// frame after My library's view (folder line, list, hint) last changed.
function instrument() {
  const marks = {};
  let watches = [];
  const painted = (set) => requestAnimationFrame(() => setTimeout(() => set(performance.now()), 0));
  const check = () => {
    watches = watches.filter((w) => {
      if (!w.test()) return true;
      painted((t) => { marks[w.name] = t; });
      return false;
    });
  };
  window.__bench = {
    marks,
    watch(name, selector, gone) {
      delete marks[name];
      watches.push({ name, test: () => (document.querySelector(selector) === null) === gone });
      check();
    },
  };
  document.addEventListener('click', (ev) => { marks.click = ev.timeStamp; }, true);
  document.addEventListener('keydown', (ev) => { marks.key = ev.timeStamp; }, true);
  new MutationObserver((records) => {
    check();
    const view = document.getElementById('view-library');
    if (view && records.some((r) => view.contains(r.target))) painted((t) => { marks.viewLast = t; });
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

export async function openBrowser() {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  const page = await browser.newPage({ viewport: { width: 1180, height: 820 }, locale: 'en-US' });
  await page.addInitScript(instrument);
  return { browser, page, close: () => browser.close() };
}

export const marks = (page) => page.evaluate(() => ({ ...window.__bench.marks }));

// Waits for a mark and gives it.
export async function mark(page, name, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const m = (await marks(page))[name];
    if (m !== undefined) return m;
    if (Date.now() > end) throw new Error(`the page never showed ${name}`);
    await sleep(20);
  }
}

// Arms a mark for the moment `selector` matches (or, with gone, stops matching).
export const watch = (page, name, selector, gone = false) =>
  page.evaluate(([n, s, g]) => window.__bench.watch(n, s, g), [name, selector, gone]);

// Clicks the middle of what `selector` finds with the mouse alone, so that no helper script of the
// driver runs in the page meanwhile.
export async function clickAt(page, selector) {
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

// Waits until My library's view has not changed for `quietMs`, and gives the mark of its last change.
export async function settled(page, quietMs = 1000, timeoutMs = 120000) {
  const end = Date.now() + timeoutMs;
  let last = (await marks(page)).viewLast;
  let since = Date.now();
  for (;;) {
    await sleep(100);
    const now = (await marks(page)).viewLast;
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= quietMs) {
      return last;
    }
    if (Date.now() > end) throw new Error('the library view never settled');
  }
}

// Runs `body`, which clicks once (or, with `input` 'keydown', presses a key once), under chromium's
// tracing; gives its result with the longest task (ms) of the page's main thread from the task that
// handled that input on (the start of tracing is left out).
export async function longestTask(browser, page, body, input = 'click') {
  await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', '__metadata'] });
  const result = await body();
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const events = trace.traceEvents ?? trace;
  const main = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && main.has(`${e.pid}:${e.tid}`));
  const handled = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === input && main.has(`${e.pid}:${e.tid}`));
  if (!handled) throw new Error(`the trace shows no ${input} on the page`);
  const from = tasks.find((t) => t.ts <= handled.ts && handled.ts <= t.ts + t.dur)?.ts ?? handled.ts;
  const longest = Math.max(0, ...tasks.filter((t) => t.ts >= from).map((t) => t.dur / 1000));
  return { result, longest };
}
