// The Browse view against the reference catalogue: search delay, paging, filter, sorts, totals.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Env, openBrowse, recordRequests, recordToasts, requests as requestsOf, tab, waitFor, waitToast } from "./harness.mjs";

// The catalogue requests a page has made so far, counted as it calls fetch: one made in a click or a
// timer is there once that click or timer has been handled.
async function catalogueCalls(page) {
  return (await requestsOf(page)).made.filter((p) => p === "/api/tracks").length;
}

describe("browse", () => {
  let env;
  let page;
  const requests = [];

  // What the service itself answers for a catalogue query, through the bridge.
  async function catalogue(params) {
    const q = new URLSearchParams({ limit: "30", offset: "0", q: "", genre: "", sort: "latest", ...params });
    return (await fetch(`${env.origin}/api/tracks?${q}`)).json();
  }

  async function listed() {
    return page.evaluate(() => ({
      ids: [...document.querySelectorAll("#browse-list .trk")].map((r) => r.dataset.id),
      genres: [...document.querySelectorAll("#browse-list .trk")].map((r) => r.dataset.genre),
      total: document.getElementById("browse-total").textContent,
      more: document.getElementById("browse-more").getClientRects().length > 0,
    }));
  }

  before(async () => {
    env = await Env.start("browse");
    page = env.page;
    page.on("request", (r) => {
      const u = new URL(r.url());
      if (u.pathname === "/api/tracks") requests.push({ params: Object.fromEntries(u.searchParams), raw: u.search, at: Date.now() });
    });
    await recordToasts(page);
    await recordRequests(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("the first switch to Browse loads the first page; later switches do not", async () => {
    assert.equal(await catalogueCalls(page), 0, "Browse loads nothing before it is chosen");
    assert.equal(requests.length, 0);
    await openBrowse(page);
    assert.equal(requests.length, 1);
    assert.equal(requests[0].raw, "?limit=30&offset=0&q=&genre=&sort=latest");
    const all = await catalogue({});
    assert.ok(all.total > 30, "the reference catalogue has more than one page");
    const s = await listed();
    assert.deepEqual(
      s.ids,
      all.tracks.map((t) => String(t.id))
    );
    assert.equal(s.total, `${all.total} tracks`);
    assert.equal(s.more, true);
    await tab(page, "create");
    await waitFor(() => page.isVisible("#view-create"), "the Create view");
    await tab(page, "browse");
    // The switch shows the view in the same click handler that would load a page.
    await waitFor(() => page.isVisible("#view-browse"), "the Browse view again");
    assert.equal(await catalogueCalls(page), 1);
    assert.equal(requests.length, 1);
  });

  test("Load more appends the next page and hides at the end", async () => {
    const all = await catalogue({});
    const rest = await catalogue({ offset: "30" });
    await page.click("#browse-more");
    await waitFor(async () => (await listed()).ids.length > 30, "the second page");
    const s = await listed();
    assert.equal(requests.at(-1).params.offset, "30");
    assert.deepEqual(s.ids, [...all.tracks, ...rest.tracks].map((t) => String(t.id)));
    assert.equal(s.ids.length, all.total);
    assert.equal(s.more, false);
  });

  test("a search with spaces is sent form-encoded", async () => {
    const before = requests.length;
    await page.fill("#browse-q", "night drive");
    await waitFor(() => requests.length > before, "the search request");
    assert.match(requests.at(-1).raw, /&q=night\+drive&/);
  });

  test("a search that finds nothing shows 0 tracks and no Load more", async () => {
    await page.fill("#browse-q", "zzqxvnothing");
    await waitFor(async () => (await listed()).total === "0 tracks", "an empty result");
    const s = await listed();
    assert.deepEqual(s.ids, []);
    assert.equal(s.more, false);
    await page.fill("#browse-q", "");
    await waitFor(async () => (await listed()).ids.length === 30, "the whole catalogue again");
  });

  test("the genre filter narrows the list at once", async () => {
    const genre = await page.evaluate(() => document.getElementById("browse-genre").options[2].value);
    const before = requests.length;
    await page.selectOption("#browse-genre", genre);
    const want = await catalogue({ genre });
    await waitFor(async () => (await listed()).total === `${want.total} tracks`, "the filtered list");
    const s = await listed();
    assert.equal(requests.length, before + 1);
    assert.equal(requests.at(-1).params.genre, genre);
    assert.ok(s.genres.length > 0 && s.genres.every((g) => g === genre), `only ${genre} rows: ${s.genres}`);
    assert.ok(want.total < (await catalogue({})).total);
    await page.selectOption("#browse-genre", "");
    await waitFor(async () => (await listed()).ids.length === 30, "every genre again");
  });

  test("both sort orders change the list", async () => {
    const latest = await catalogue({ sort: "latest" });
    const popular = await catalogue({ sort: "popular" });
    const ids = (r) => r.tracks.map((t) => String(t.id));
    assert.notDeepEqual(ids(latest), ids(popular), "the reference catalogue sorts differently");
    await page.selectOption("#browse-sort", "popular");
    await waitFor(async () => (await listed()).ids[0] === ids(popular)[0], "the most played first");
    assert.equal(requests.at(-1).params.sort, "popular");
    assert.deepEqual((await listed()).ids, ids(popular));
    await page.selectOption("#browse-sort", "latest");
    await waitFor(async () => (await listed()).ids[0] === ids(latest)[0], "the newest first");
    assert.equal(requests.at(-1).params.sort, "latest");
    assert.deepEqual((await listed()).ids, ids(latest));
  });

  test("a large total is written with digit grouping", async () => {
    const p = await env.newPage();
    const tracks = Array.from({ length: 30 }, (_, i) => ({ id: 5000 + i, title: `Big ${i}`, genre: "jazz", length: "0:30", stream: "/none" }));
    await p.route("**/api/tracks?*", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ total: 1234, tracks }) })
    );
    await env.open(p);
    await tab(p, "browse");
    await waitFor(async () => (await p.textContent("#browse-total")) === "1,234 tracks", "the grouped total");
    assert.equal(await p.locator("#browse-list .trk").count(), 30);
    assert.equal(await p.isVisible("#browse-more"), true);
    await p.close();
  });

  test("catalogue failures show in the toast and leave the list alone", async () => {
    const p = await env.newPage();
    await recordToasts(p);
    let mode = "ok";
    await p.route("**/api/tracks?*", (route) => {
      if (mode === "error") return route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"catalog is resting"}' });
      if (mode === "abort") return route.abort();
      return route.continue();
    });
    await env.open(p);
    await openBrowse(p);
    const rows = await p.locator("#browse-list .trk").count();
    mode = "error";
    await p.click("#browse-more");
    const t = await waitToast(p, "catalog is resting");
    assert.equal(t.err, true);
    assert.equal(await p.locator("#browse-list .trk").count(), rows);
    mode = "abort";
    await p.click("#browse-more");
    const u = await waitToast(p, /^Catalog unreachable: ./);
    assert.equal(u.err, true);
    assert.equal(await p.locator("#browse-list .trk").count(), rows);
    await p.close();
  });

  test("genre names show literally in both lists", async () => {
    const p = await env.newPage();
    const name = 'a<b>"c&d';
    await p.route("**/api/genres", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ genres: [{ genre: name }] }) })
    );
    await env.open(p);
    const got = await p.evaluate(() =>
      ["genre-select", "browse-genre"].map((id) => [...document.getElementById(id).options].slice(1).map((o) => [o.value, o.text]))
    );
    assert.deepEqual(got, [[[name, name]], [[name, name]]]);
    await p.close();
  });

  test("typing sends one search, 350 ms after the last key", async () => {
    // Under a paused clock, so the typing's own pace cannot matter. The clock is the whole browser's,
    // so this runs after the tests that rely on real timers.
    const p = await env.newPage();
    const sent = [];
    p.on("request", (r) => {
      const u = new URL(r.url());
      if (u.pathname === "/api/tracks") sent.push(Object.fromEntries(u.searchParams));
    });
    await recordRequests(p);
    await p.clock.install();
    await p.clock.pauseAt(Date.now() + 3600e3);
    await env.open(p);
    await openBrowse(p);
    assert.equal(sent.length, 1);
    await p.click("#browse-q");
    await p.keyboard.type("ch");
    await p.clock.runFor(300);
    await p.keyboard.type("rome");
    await p.clock.runFor(349);
    // Timers run inside runFor, so a request they make is counted once it returns.
    assert.equal(await catalogueCalls(p), 1, "nothing before 350 ms have passed since the last key");
    await p.clock.runFor(1);
    await waitFor(() => sent.length === 2, "the search request");
    await p.clock.runFor(5000);
    assert.equal(await catalogueCalls(p), 2, "one request for six keys");
    assert.equal(sent.length, 2);
    assert.deepEqual(sent[1], { limit: "30", offset: "0", q: "chrome", genre: "", sort: "latest" });
    const want = await catalogue({ q: "chrome" });
    await waitFor(async () => (await p.textContent("#browse-total")) === `${want.total} tracks`, "the search result");
    assert.ok(want.total >= 1);
    assert.deepEqual(
      await p.evaluate(() => [...document.querySelectorAll("#browse-list .trk")].map((r) => r.dataset.id)),
      want.tracks.map((t) => String(t.id))
    );
    await p.clock.resume();
    await p.close();
  });

  test("screenshot", async () => {
    await env.shot(page, "browse");
    assert.deepEqual(env.pageErrors, []);
  });
});
