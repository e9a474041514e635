// The filter of My library over a long list: words narrowing the rows to titles and genres that hold
// every one, drawn in chunks as before; the hint when none matches; clearing; Remove, next and previous,
// a save and the playing mark while a filter is on.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { libEntry, stampBefore, writeLibrary } from "../../bench/lib/fixtures.mjs";
import { Env, folderLine, openBrowse, recordMediaActions, recordToasts, scrollLibrary, tab, waitFor, waitPlaying, waitToast } from "./harness.mjs";

const TRACKS = 300;
const ADJECTIVES = ["Quiet", "Electric", "Golden", "Midnight", "Velvet"];
const NOUNS = ["Harbor", "Nocturne", "Skyline", "Garden", "Echo", "Riviera", "Café"];
const GENRES = ["Jazz", "Ambient", "Lo-Fi Hip Hop", "Chanson Française"];

// Track i of the fixture, newest first: its words cycle through the lists above, so which tracks a
// filter must find follows from i alone.
const fixtureTrack = (i) => ({
  id: `flt${String(i).padStart(4, "0")}`,
  title: `${ADJECTIVES[i % ADJECTIVES.length]} ${NOUNS[i % NOUNS.length]} ${i}`,
  genre: GENRES[i % GENRES.length],
});
const noun = (i, word) => NOUNS[i % NOUNS.length] === word;
const adjective = (i, word) => ADJECTIVES[i % ADJECTIVES.length] === word;
const genre = (i, word) => GENRES[i % GENRES.length] === word;

function writeFixture(env) {
  const folders = { data: path.join(env.config, "Veltrino"), music: path.join(env.home, "Music", "Veltrino") };
  for (const dir of Object.values(folders)) fs.mkdirSync(dir, { recursive: true });
  const body = Buffer.alloc(2048, 0x55);
  const entries = [];
  for (let i = 0; i < TRACKS; i++) {
    const t = fixtureTrack(i);
    const file = path.join(folders.music, `${t.id}.mp3`);
    fs.writeFileSync(file, body);
    entries.push({ ...libEntry(t.id, t.title, env.programPath(file), body.length, stampBefore(i + 1)), genre: t.genre });
  }
  writeLibrary(folders, 0, entries);
}

describe("the library filter", () => {
  let env;
  let page;
  const filter = () => page.locator("#lib-filter");
  const rows = () => page.locator("#lib-list .trk");
  const drawnIds = () => page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].map((r) => r.dataset.id));
  const listing = async () => (await env.native("/native/library")).entries;
  const idsWhere = (entries, keep) => entries.filter((e) => keep(Number(e.id.slice(3)))).map((e) => e.id);
  const title = () => page.textContent("#pl-title");

  // Waits until the drawn rows are the first of `expected`; gives how many are drawn.
  const firstRows = (expected) =>
    waitFor(async () => {
      const ids = await drawnIds();
      return ids.length > 0 && ids.every((id, k) => id === expected[k]) && ids.length;
    }, `the first rows of ${expected.length}`);

  // Waits for the first rows of `expected`, then scrolls until all of them are drawn; gives how many
  // were drawn before the first scroll.
  async function scrollAll(expected) {
    const first = await firstRows(expected);
    await scrollLibrary(page, expected.length);
    assert.deepEqual(await drawnIds(), expected);
    return first;
  }

  const hints = () =>
    page.evaluate(() => ({
      noMatch: document.getElementById("lib-nomatch").getClientRects().length > 0,
      empty: document.getElementById("lib-empty").getClientRects().length > 0,
      noMatchText: document.getElementById("lib-nomatch").textContent,
    }));

  before(async () => {
    env = await Env.start("library-filter", { prepare: writeFixture });
    page = env.page;
    await recordToasts(page);
    await recordMediaActions(page);
    await env.open(page);
    await tab(page, "library");
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("the field is in the library toolbar, labelled, and empty", async () => {
    const f = await filter().evaluate((el) => ({
      type: el.type,
      placeholder: el.placeholder,
      label: el.getAttribute("aria-label"),
      value: el.value,
      inToolbar: el.parentElement === document.querySelector("#view-library .toolbar"),
    }));
    assert.deepEqual(f, { type: "search", placeholder: "Filter by title, genre, style or lyrics", label: "Filter saved tracks by title, genre, style or lyrics", value: "", inToolbar: true });
    assert.ok((await firstRows((await listing()).map((e) => e.id))) < TRACKS, "the whole list, drawn in chunks");
  });

  test("one word typed narrows the long list to the titles holding it, still drawn in chunks", async () => {
    const lib = await env.native("/native/library");
    await filter().pressSequentially("Nocturne");
    const expected = idsWhere(lib.entries, (i) => noun(i, "Nocturne"));
    assert.ok(expected.length > 40);
    const first = await scrollAll(expected);
    assert.ok(first < expected.length, `only the first matches are drawn at first, not ${first}`);
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, TRACKS), "the folder line counts the whole library");
    assert.deepEqual(await hints(), { noMatch: false, empty: false, noMatchText: "No saved track matches the filter." });
    await env.shot(page, "library-filter-word");
  });

  test("every word must be found, in the title or the genre, in any order, whatever the case and accents", async () => {
    const entries = await listing();
    const cases = [
      ["ambient", (i) => genre(i, "Ambient")],
      ["velvet nocturne", (i) => adjective(i, "Velvet") && noun(i, "Nocturne")],
      ["nocturne VELVET", (i) => adjective(i, "Velvet") && noun(i, "Nocturne")],
      ["midnight jazz", (i) => adjective(i, "Midnight") && genre(i, "Jazz")],
      ["hip hop golden", (i) => adjective(i, "Golden") && genre(i, "Lo-Fi Hip Hop")],
      ["café", (i) => noun(i, "Café")],
      ["  CAFE   francaise ", (i) => noun(i, "Café") && genre(i, "Chanson Française")],
      // A word never spans the end of the title and the start of the genre.
      ["0jazz", () => false],
    ];
    for (const [typed, keep] of cases) {
      await filter().fill(typed);
      const expected = idsWhere(entries, keep);
      if (expected.length) await scrollAll(expected);
      else await waitFor(async () => (await rows().count()) === 0, `no rows for "${typed}"`);
    }
  });

  test("no match shows its own hint; Escape or an empty field brings the whole list back", async () => {
    const lib = await env.native("/native/library");
    const all = lib.entries.map((e) => e.id);
    await filter().fill("nocturne zzz");
    await waitFor(async () => (await rows().count()) === 0 && (await hints()).noMatch, "the no-match hint");
    assert.deepEqual(await hints(), { noMatch: true, empty: false, noMatchText: "No saved track matches the filter." });
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, TRACKS));
    await env.shot(page, "library-filter-nomatch");

    await filter().press("Escape");
    await waitFor(async () => (await filter().inputValue()) === "" && !(await hints()).noMatch, "the field and the hint cleared");
    assert.ok((await firstRows(all)) < TRACKS);

    await filter().fill("jazz");
    await scrollAll(idsWhere(lib.entries, (i) => genre(i, "Jazz")));
    await filter().fill("");
    await scrollAll(all);
  });

  test("Remove in a filtered list takes out that row alone and keeps the filter", async () => {
    await page.locator("#view-library").evaluate((v) => (v.scrollTop = 0));
    await filter().fill("nocturne");
    const expected = idsWhere(await listing(), (i) => noun(i, "Nocturne"));
    await scrollAll(expected);
    const id = expected[30];
    const entry = (await listing()).find((e) => e.id === id);
    await page.evaluate(() => document.querySelectorAll("#lib-list .trk").forEach((r) => (r.__kept = true)));
    await rows().nth(30).locator("[data-forget]").click();
    await waitToast(page, "Deleted from disk");
    assert.equal(fs.existsSync(env.localPath(entry.file)), false, "the file is gone from disk");
    assert.deepEqual(await drawnIds(), expected.filter((x) => x !== id));
    assert.equal(await page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].every((r) => r.__kept === true)), true, "the other rows stay as drawn");
    const lib = await env.native("/native/library");
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, TRACKS - 1));
    assert.equal(await filter().inputValue(), "nocturne");
  });

  test("the desktop's next and previous track follow the filtered list", async () => {
    await page.locator("#view-library").evaluate((v) => (v.scrollTop = 0));
    await filter().fill("velvet nocturne");
    const entries = await listing();
    const expected = idsWhere(entries, (i) => adjective(i, "Velvet") && noun(i, "Nocturne"));
    await scrollAll(expected);
    const titleOf = (id) => entries.find((e) => e.id === id).title;
    await rows().first().locator(".trk-play").click();
    await waitFor(async () => (await title()) === titleOf(expected[0]), "the first filtered row in the player");
    await page.evaluate(() => window.__actions.nexttrack({ action: "nexttrack" }));
    await waitFor(async () => (await title()) === titleOf(expected[1]), "the next filtered row in the player");
    await page.evaluate(() => window.__actions.previoustrack({ action: "previoustrack" }));
    await waitFor(async () => (await title()) === titleOf(expected[0]), "the filtered row before it");
    // With a filter that hides the current track, next goes on from its place in the listing.
    await filter().fill("golden");
    const golden = idsWhere(entries, (i) => adjective(i, "Golden"));
    await waitFor(async () => (await drawnIds())[0] === golden[0], "the golden rows");
    const at = entries.findIndex((e) => e.id === expected[0]);
    const after = entries.slice(at + 1).find((e) => golden.includes(e.id));
    await page.evaluate(() => window.__actions.nexttrack({ action: "nexttrack" }));
    await waitFor(async () => (await title()) === after.title, "the next golden track after the current one");
  });

  test("a save keeps the filter; the playing mark stays through filtering; Space in the field types a space", async () => {
    await filter().fill("velvet nocturne");
    const expected = idsWhere(await listing(), (i) => adjective(i, "Velvet") && noun(i, "Nocturne"));
    await scrollAll(expected);

    await openBrowse(page);
    const saved = await page.locator("#browse-list .trk").first().evaluate((r) => ({ ...r.dataset }));
    await page.locator("#browse-list .trk").first().locator("[data-save]").click();
    await waitToast(page, /^Saved to /);
    await tab(page, "library");
    const lib = await env.native("/native/library");
    await waitFor(async () => (await page.textContent("#lib-dir")) === folderLine(lib.dir, TRACKS), "the folder line counting the saved track");
    assert.equal(await filter().inputValue(), "velvet nocturne");
    assert.deepEqual(await drawnIds(), expected, "the filter still applies to the listing read after the save");

    // The saved track is the newest: filtered by its title, it comes first.
    await filter().fill(saved.title);
    await waitFor(async () => (await drawnIds())[0] === saved.id, "the saved track's row first");
    await rows().first().locator(".trk-play").click();
    await waitPlaying(page, "the saved track", saved.id);

    const words = saved.title.split(/\s+/);
    await filter().fill(words[0]);
    await waitFor(async () => (await drawnIds()).includes(saved.id), "the saved track among the rows of one word");
    await waitPlaying(page, "the saved track after narrowing", saved.id);

    await filter().focus();
    await page.keyboard.press("End");
    await page.keyboard.press("Space");
    assert.equal(await filter().inputValue(), `${words[0]} `);
    await waitPlaying(page, "the saved track after Space in the field", saved.id);

    await filter().press("Escape");
    await waitFor(async () => (await drawnIds())[0] === saved.id && (await rows().count()) < TRACKS, "the whole list from its first chunk");
    await waitPlaying(page, "the saved track with no filter", saved.id);
    assert.equal(await rows().first().evaluate((r) => r.classList.contains("is-playing")), true);
    assert.deepEqual(env.pageErrors, []);
  });
});
