// Saving catalogue tracks to disk, the library view, and a page opened without its token.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { audioState, folderLine, openBrowse, recordToasts, startOnBrowse, tab, toasts, waitFor, waitPaused, waitPlaying, waitToast } from "./harness.mjs";

describe("saving", () => {
  let env;
  let page;
  let saved; // { id, title, path (as the program names it), local (as Linux does), genre }
  const row = (i) => page.locator("#browse-list .trk").nth(i);

  before(async () => {
    env = await startOnBrowse("saving");
    page = env.page;
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("Save on a row writes the file and marks the row", async () => {
    const d = await row(4).evaluate((r) => ({ ...r.dataset }));
    await row(4).locator("[data-save]").click();
    const done = await waitToast(page, /^Saved to /);
    const all = await toasts(page);
    const saving = all.findIndex((t) => t.text === `Saving “${d.title}”…`);
    assert.ok(saving >= 0, `a Saving toast first: ${JSON.stringify(all)}`);
    assert.ok(saving < all.findIndex((t) => t.text === done.text));
    assert.equal(done.err, false);
    const file = done.text.slice("Saved to ".length);
    const lib = await env.native("/native/library");
    assert.equal(env.pathRules.dirname(file), lib.dir);
    assert.ok(fs.statSync(env.localPath(file)).size > 1024);
    assert.deepEqual(
      lib.entries.map((e) => [String(e.id), e.title, e.file]),
      [[d.id, d.title, file]]
    );
    assert.equal(await row(4).locator(".trk-act").innerHTML(), '<span class="saved">on disk</span>');
    saved = { id: d.id, title: d.title, path: file, local: env.localPath(file), genre: d.genre };
  });

  test("saving it again answers from disk", async () => {
    await row(4).locator(".trk-play").click();
    await waitPlaying(page, "the saved track", saved.id);
    const mtime = fs.statSync(saved.local).mtimeMs;
    await page.click("#pl-save");
    const t = await waitToast(page, "Already on disk");
    assert.equal(t.err, false);
    assert.equal(fs.statSync(saved.local).mtimeMs, mtime, "the file is not fetched again");
    await page.click("#pl-toggle");
    await waitPaused(page);
  });

  test("My library lists the saved track and plays it from disk", async () => {
    // Another track first, so the library row loads its own source instead of resuming this one.
    await row(0).locator(".trk-play").click();
    await waitPlaying(page, "another track", await row(0).getAttribute("data-id"));
    await tab(page, "library");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 1, "one library row");
    const lib = await env.native("/native/library");
    const entry = lib.entries[0];
    const r = page.locator("#lib-list .trk").first();
    const s = await r.evaluate((el) => ({
      ...el.dataset,
      title: el.querySelector(".trk-title").textContent,
      sub: [...el.querySelector(".trk-sub").children].map((c) => [c.className, c.textContent]),
      act: el.querySelector(".trk-act").innerHTML,
    }));
    assert.equal(s.id, saved.id);
    assert.equal(s.title, saved.title);
    assert.equal(s.src, `/native/file/${encodeURIComponent(saved.id)}?t=${env.token}`);
    assert.deepEqual(s.sub.at(-1), ["", `${Math.round(entry.size / 1024)} KB`]);
    assert.deepEqual(s.sub[0], ["tag", saved.genre]);
    assert.equal(s.act, `<button type="button" class="btn btn-ghost btn-sm" data-show="" aria-label="Show in folder ${saved.title}">Show in folder</button>` +
      `<button type="button" class="btn btn-ghost btn-sm" data-forget="" aria-label="Remove ${saved.title}">Remove</button>`);
    assert.equal(await page.textContent("#lib-dir"), folderLine(lib.dir, 1));
    assert.equal(await page.isVisible("#lib-empty"), false);
    await r.locator(".trk-play").click();
    await waitPlaying(page, "playback from disk", s.id);
    assert.equal((await audioState(page)).src, s.src);
    await page.click("#pl-toggle");
    await waitPaused(page);
  });

  test("Open folder names the save folder", async () => {
    await page.click("#lib-reveal");
    const lib = await env.native("/native/library");
    await waitToast(page, `Opened ${lib.dir}`);
  });

  test("Show in folder names the track and its folder", async () => {
    const lib = await env.native("/native/library");
    await page.locator(`#lib-list .trk[data-id="${saved.id}"] [data-show]`).click();
    await waitToast(page, `Showing “${saved.title}” in ${lib.dir}`);
  });

  test("rows drawn later know what is on disk", async () => {
    await env.open(page);
    await openBrowse(page);
    const act = await page.locator(`#browse-list .trk[data-id="${saved.id}"] .trk-act`).innerHTML();
    assert.equal(act, '<span class="saved">on disk</span>');
    await tab(page, "library");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 1, "the library row");
    await env.shot(page, "library");
  });

  test("a page without its token still browses, but cannot save", async () => {
    const p = await env.newPage();
    await recordToasts(p);
    await env.open(p, `${env.origin}/`);
    assert.equal(await p.textContent("#engine-text"), await page.textContent("#engine-text"));
    await openBrowse(p);
    const r = p.locator("#browse-list .trk").nth(6);
    await r.locator("[data-save]").click();
    const t = await waitToast(p, /^Save failed: /);
    assert.equal(t.text, "Save failed: bad token");
    assert.equal(t.err, true);
    assert.equal(await r.locator("[data-save]").count(), 1, "the row keeps its Save button");
    assert.equal((await env.native("/native/library")).count, 1, "nothing was saved");
    await p.close();
    assert.deepEqual(env.pageErrors, []);
  });
});
