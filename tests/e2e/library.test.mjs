// My library with a long list: nothing drawn until the view is chosen, rows drawn as it scrolls, and
// Remove in the middle of the list taking out that row alone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { writeLibrary } from "../../bench/lib/fixtures.mjs";
import { Env, folderLine, recordMediaActions, recordToasts, scrollLibrary, tab, waitFor, waitToast } from "./harness.mjs";

const TRACKS = 300;

describe("a long library", () => {
  let env;
  let page;
  let listed; // the ids of the bridge's listing, newest first
  const rows = () => page.locator("#lib-list .trk");
  const drawnIds = () => page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].map((r) => r.dataset.id));

  before(async () => {
    env = await Env.start("library", {
      prepare: (e) => {
        const folders = { data: path.join(e.config, "Veltrino"), music: path.join(e.home, "Music", "Veltrino") };
        for (const dir of Object.values(folders)) fs.mkdirSync(dir, { recursive: true });
        writeLibrary(folders, TRACKS, [], (file) => e.programPath(file));
      },
    });
    page = env.page;
    await recordToasts(page);
    await recordMediaActions(page);
    await env.open(page);
    listed = (await env.native("/native/library")).entries.map((e) => e.id);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("start-up reads the library but draws none of its rows", async () => {
    const lib = await env.native("/native/library");
    assert.equal(lib.count, TRACKS);
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, TRACKS));
    assert.equal(await page.locator("#lib-list").evaluate((l) => l.children.length), 0);
  });

  test("rows appear as the view scrolls, in the listing's order", async () => {
    await tab(page, "library");
    await waitFor(async () => (await rows().count()) > 0, "the first rows");
    const first = await drawnIds();
    assert.ok(first.length < TRACKS, `only the rows near the view are drawn at first, not ${first.length}`);
    assert.deepEqual(first, listed.slice(0, first.length));
    await scrollLibrary(page, TRACKS);
    assert.deepEqual(await drawnIds(), listed);
    const last = rows().last();
    assert.equal(await last.locator(".trk-title").textContent(), `Library Track ${listed.at(-1)}`);
    assert.equal(
      await last.locator(".trk-act").innerHTML(),
      `<button type="button" class="btn btn-ghost btn-sm" data-show="" aria-label="Show in folder Library Track ${listed.at(-1)}">Show in folder</button>` +
        `<button type="button" class="btn btn-ghost btn-sm" data-forget="" aria-label="Remove Library Track ${listed.at(-1)}">Remove</button>`
    );
  });

  test("a Remove that gets no reply puts its row back in its place", async () => {
    const id = listed[120];
    await page.route("**/native/forget*", (route) => route.abort());
    await rows().nth(120).locator("[data-forget]").click();
    await waitFor(async () => (await drawnIds())[120] === id && (await rows().count()) === TRACKS, "the row back in its place");
    await page.unroute("**/native/forget*");
    assert.deepEqual(await drawnIds(), listed);
    assert.equal((await env.native("/native/library")).count, TRACKS);
  });

  test("Remove in the middle of the list takes out that row alone", async () => {
    const id = listed[150];
    const file = env.localPath((await env.native("/native/library")).entries.find((e) => e.id === id).file);
    // Rows that are redrawn lose this mark; rows left in place keep it.
    await page.evaluate(() => document.querySelectorAll("#lib-list .trk").forEach((r) => (r.__kept = true)));
    await rows().nth(150).locator("[data-forget]").click();
    await waitToast(page, "Deleted from disk");
    const lib = await env.native("/native/library");
    assert.equal(fs.existsSync(file), false, "the file is gone from disk");
    assert.deepEqual(await drawnIds(), listed.filter((x) => x !== id));
    assert.deepEqual(await drawnIds(), lib.entries.map((e) => e.id));
    assert.equal(await page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].every((r) => r.__kept === true)), true, "the other rows stay as drawn");
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, TRACKS - 1));
    assert.deepEqual(env.pageErrors, []);
  });

  test("a track saved while the view is hidden goes on top of the rows drawn, which stay", async () => {
    await env.open(page);
    await tab(page, "library");
    await waitFor(async () => (await rows().count()) > 0, "the first rows");
    await tab(page, "create");
    // Rows that are redrawn lose this mark; rows left in place keep it. A hidden view draws no more.
    const before = await page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].map((r) => ((r.__kept = true), r.dataset.id)));
    assert.ok((await env.native("/native/save?id=3&title=Saved+Meanwhile")).path);
    try {
      await tab(page, "library");
      await waitFor(async () => (await drawnIds())[0] === "3", "the new track on top");
      assert.equal(await rows().first().locator(".trk-title").textContent(), "Saved Meanwhile");
      const after = await page.evaluate(() => [...document.querySelectorAll("#lib-list .trk")].map((r) => [r.dataset.id, r.__kept === true]));
      assert.deepEqual(after.slice(0, before.length + 1), [["3", false], ...before.map((id) => [id, true])], "the rows drawn before stay as drawn");
    } finally {
      await env.native("/native/forget?id=3&delete=1");
    }
    assert.ok(!(await env.native("/native/library")).entries.some((e) => e.id === "3"), "the track removed again");
  });

  test("the desktop's next track goes on past the drawn rows while the view is hidden", async () => {
    await env.open(page);
    const ids = (await env.native("/native/library")).entries.map((e) => e.id);
    await tab(page, "library");
    await waitFor(async () => (await rows().count()) > 0, "the first rows");
    await rows().first().locator(".trk-play").click();
    await waitFor(async () => (await page.textContent("#pl-title")) === `Library Track ${ids[0]}`, "the first row in the player");
    await tab(page, "create");
    const drawn = await rows().count();
    assert.ok(drawn < ids.length);
    for (let i = 1; i <= drawn; i++) {
      await page.evaluate(() => window.__actions.nexttrack({ action: "nexttrack" }));
      await waitFor(async () => (await page.textContent("#pl-title")) === `Library Track ${ids[i]}`, `entry ${i} in the player`);
    }
    assert.equal(await page.locator("#pl-audio").getAttribute("src"), `/native/file/${ids[drawn]}?t=${env.token}`);
    await page.evaluate(() => window.__actions.previoustrack({ action: "previoustrack" }));
    await waitFor(async () => (await page.textContent("#pl-title")) === `Library Track ${ids[drawn - 1]}`, "the entry before it again");
  });
});
