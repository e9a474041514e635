// The page driven by the keyboard alone: the order the focus takes, a visible ring at every stop, the
// focus after a view change, a save, a Remove and a queue redraw, Escape, and a whole journey from
// generating a track to removing it from My library.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { focusContrast } from "./axe.mjs";
import { audioState, Env, recordToasts, settled, toasts, waitFor, waitPaused, waitPlaying, waitToast } from "./harness.mjs";

// Non-text marks such as a focus ring need 3:1 against what surrounds them.
const RING = 3;

// Where the focus is, in short: "tab:NAME", "play:TITLE" / "save:TITLE" / "show:TITLE" / "remove:TITLE" /
// "lyrics:TITLE" / "another:TITLE" in a track row, "dismiss:TITLE" / "another:TITLE" on a queue item's
// Dismiss or Make another, else the element's id or name; "body" when nothing has it.
function where(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (el.classList.contains("tab")) return `tab:${el.dataset.tab}`;
    if (el.matches(".q-foot [data-dismiss]")) return `dismiss:${el.closest(".q-item").querySelector(".q-title").textContent}`;
    if (el.matches(".q-foot [data-another]")) return `another:${el.closest(".q-item").querySelector(".q-title").textContent}`;
    const row = el.closest(".trk");
    if (row) {
      const kinds = { ".trk-play": "play", "[data-save]": "save", "[data-show]": "show", "[data-forget]": "remove", "[data-lyrics]": "lyrics", "[data-another]": "another" };
      const kind = Object.entries(kinds).find(([sel]) => el.matches(sel))?.[1] || el.tagName;
      return `${kind}:${row.dataset.title}`;
    }
    return el.id || el.getAttribute("name") || el.tagName;
  });
}

// Presses a key and checks that the focus, wherever it lands, shows a ring.
async function press(page, key) {
  await page.keyboard.press(key);
  const at = await where(page);
  if (at !== "body") {
    // A button's ring fades in with its other colours; what counts is the ring once shown.
    await settled(page);
    const c = await focusContrast(page);
    assert.ok(c >= RING, `the focus ring on ${at} stands out (${c.toFixed(2)}:1)`);
  }
  return at;
}

// Tabs (or Shift+Tabs) until the focus is on `want`; gives the stops on the way, `want` last.
async function tabTo(page, want, { back = false, max = 60 } = {}) {
  const stops = [];
  while (stops.length < max) {
    stops.push(await press(page, back ? "Shift+Tab" : "Tab"));
    if (stops.at(-1) === want) return stops;
  }
  throw new Error(`${want} not reached in ${max} key presses: ${stops.join(", ")}`);
}

describe("keyboard", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("keyboard", { renderSeconds: 2 });
    page = env.page;
    await recordToasts(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("the Create view takes the focus in reading order, with a ring at every stop", async () => {
    assert.equal(await where(page), "body");
    const stops = await tabTo(page, "gen-submit");
    assert.deepEqual(stops, ["tab:create", "tab:browse", "tab:library", "tab:settings", "title", "style", "genre-select", "lang", "duration", "lyrics", "gen-submit"]);
  });

  test("a whole journey without the mouse: generate, play, save, find it in My library, remove", async () => {
    await tabTo(page, "title", { back: true });
    await page.keyboard.type("Harbor Keys");
    await press(page, "Tab");
    await page.keyboard.type("soft piano, rain");
    await tabTo(page, "gen-submit");
    await press(page, "Enter");
    // The queue lists the job and, when it is done, its track; the focus is back on Generate.
    const play = page.locator("#queue-list .trk-play");
    await waitFor(async () => (await play.count()) === 1, "the ready track in the queue", 30000);
    assert.equal(await where(page), "gen-submit");

    assert.deepEqual(await tabTo(page, "play:Harbor Keys"), ["play:Harbor Keys"]);
    await env.shot(page, "keyboard-focus-ring");
    await press(page, "Enter");
    await waitPlaying(page, "the queued track");
    // The track was made here: its lyrics come before its Save.
    assert.deepEqual(await tabTo(page, "save:Harbor Keys"), ["lyrics:Harbor Keys", "save:Harbor Keys"]);
    await press(page, "Enter");
    const saved = await waitToast(page, /^Saved to /);
    const file = env.localPath(saved.text.slice("Saved to ".length));
    assert.ok(fs.statSync(file).size > 1024);
    // The Save button became "on disk": the focus stays in its row.
    assert.equal(await where(page), "play:Harbor Keys");

    // Past the ended job's Make another and Dismiss, the player bar: pause and play, seek ahead, lower the
    // volume.
    assert.deepEqual(await tabTo(page, "pl-toggle"), ["lyrics:Harbor Keys", "another:Harbor Keys", "dismiss:Harbor Keys", "pl-toggle"]);
    await press(page, "Enter");
    await waitPaused(page, "Enter on the toggle");
    await press(page, "Enter");
    await waitPlaying(page, "Enter on the toggle again");
    assert.equal(await press(page, "Tab"), "pl-seek");
    const before = (await audioState(page)).time;
    await press(page, "PageUp");
    await waitFor(async () => (await audioState(page)).time >= before + 5, "PageUp to seek a tenth ahead");
    assert.deepEqual(await tabTo(page, "pl-vol"), ["pl-save", "pl-lyrics", "pl-vol"]);
    await press(page, "PageDown");
    assert.equal((await audioState(page)).volume, 0.9);
    await tabTo(page, "pl-toggle", { back: true });
    await press(page, "Enter");
    await waitPaused(page, "the pause before leaving");

    // My library: the focus stays on its tab, and past the last tab the next stop is the view's first
    // control.
    await tabTo(page, "tab:library", { back: true });
    await press(page, "Enter");
    assert.equal(await where(page), "tab:library");
    assert.equal(await page.getAttribute(".tab[data-tab=library]", "aria-current"), "page");
    assert.deepEqual(await tabTo(page, "lib-filter"), ["tab:settings", "lib-filter"]);
    await page.keyboard.type("harbor keys");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 1, "the saved track found by the filter");
    assert.deepEqual(await tabTo(page, "remove:Harbor Keys"), [
      "lib-reveal",
      "lib-refresh",
      "play:Harbor Keys",
      "lyrics:Harbor Keys",
      "another:Harbor Keys",
      "show:Harbor Keys",
      "remove:Harbor Keys",
    ]);
    await press(page, "Enter");
    await waitToast(page, "Deleted from disk");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 0, "the row to go");
    assert.equal(fs.existsSync(file), false, "the file is gone from disk");
    // No row is left to go on to: the focus is back in the filter.
    assert.equal(await where(page), "lib-filter");
    assert.deepEqual(env.pageErrors, []);
  });

  test("a Remove hands the focus to the next row, or the one before at the end", async () => {
    const { tracks } = await (await fetch(`${env.origin}/api/tracks?limit=3&offset=0&q=&genre=&sort=latest`)).json();
    for (const t of tracks) {
      const q = new URLSearchParams({ id: String(t.id), title: t.title, genre: t.genre || "", length: t.length || "" });
      assert.ok((await env.native(`/native/save?${q}`)).path, `saved ${t.title}`);
    }
    await page.click(".tab[data-tab=library]");
    await page.fill("#lib-filter", "");
    await page.click("#lib-refresh");
    const rows = page.locator("#lib-list .trk");
    await waitFor(async () => (await rows.count()) === 3, "three saved tracks");
    const titles = await rows.evaluateAll((rs) => rs.map((r) => r.dataset.title));
    await rows.nth(1).locator("[data-forget]").focus();
    await press(page, "Enter");
    await waitFor(async () => (await rows.count()) === 2, "the middle row to go");
    assert.equal(await where(page), `play:${titles[2]}`);
    // Past the row's Lyrics and Make another when the track was made here.
    assert.deepEqual((await tabTo(page, `remove:${titles[2]}`, { max: 4 })).slice(-2), [`show:${titles[2]}`, `remove:${titles[2]}`]);
    await press(page, "Enter");
    await waitFor(async () => (await rows.count()) === 1, "the last row to go");
    assert.equal(await where(page), `play:${titles[0]}`);
  });

  test("a queue redraw keeps the focus on the button it was on", async () => {
    const seen = (await toasts(page)).length;
    await page.click(".tab[data-tab=create]");
    await page.fill("input[name=title]", "Second Take");
    await page.fill("textarea[name=style]", "brass band");
    await page.locator("#gen-submit").focus();
    await press(page, "Enter");
    await waitFor(async () => (await page.locator("#queue-list .q-item").count()) === 2, "the second job");
    // After Generate, the new job offers another take at once; then the earlier track's play button (the
    // new job has no track yet).
    assert.deepEqual(await tabTo(page, "play:Harbor Keys"), ["another:Second Take", "play:Harbor Keys"]);
    await waitFor(async () => (await toasts(page)).slice(seen).some((t) => t.text === "“Second Take” is ready"), "the second job's redraws", 30000);
    assert.equal(await where(page), "play:Harbor Keys");
  });

  test("a queue redraw keeps the focus on Make another, also before the job has a track", async () => {
    const seen = (await toasts(page)).length;
    await page.click(".tab[data-tab=create]");
    await page.fill("input[name=title]", "Third Take");
    await page.fill("textarea[name=style]", "steel drums");
    await page.locator("#gen-submit").focus();
    await press(page, "Enter");
    await waitFor(async () => (await page.locator("#queue-list .q-item").count()) === 3, "the third job");
    assert.deepEqual(await tabTo(page, "another:Third Take"), ["another:Third Take"]);
    await waitFor(async () => (await toasts(page)).slice(seen).some((t) => t.text === "“Third Take” is ready"), "the third job's redraws", 30000);
    assert.equal(await where(page), "another:Third Take");
  });

  // The paused clock is the whole browser's: this runs last.
  test("Escape closes the toast, after a field has used it", async () => {
    await page.clock.install();
    await env.open(page);
    await page.clock.pauseAt(Date.now() + 3600e3);
    await page.click(".tab[data-tab=library]");
    await page.locator("#lib-reveal").focus();
    await press(page, "Enter");
    await waitFor(async () => /^Opened /.test(await page.textContent("#toast")), "the toast");
    await page.locator("#lib-filter").focus();
    await page.keyboard.type("some words");
    await press(page, "Escape");
    assert.equal(await page.inputValue("#lib-filter"), "", "the first Escape clears the filter");
    assert.equal(await page.isVisible("#toast"), true, "and leaves the toast");
    await press(page, "Escape");
    assert.equal(await page.isVisible("#toast"), false, "the second closes it");
    assert.equal(await where(page), "lib-filter");
    await page.clock.resume();
  });
});
