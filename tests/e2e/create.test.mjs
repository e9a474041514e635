// The Create view and its queue, end to end: generate, follow the job, save, keep playing from disk
// with the service gone, remove.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { audioState, Env, openBrowse, recordToasts, tab, toasts, waitFor, waitPaused, waitPlaying, waitToast } from "./harness.mjs";

// Every state the queue's items pass through, as [title, state text, state classes, bar width].
async function recordQueue(page) {
  await page.addInitScript(() => {
    window.__queue = [];
    window.__submit = [];
    new MutationObserver(() => {
      const list = document.getElementById("queue-list");
      const btn = document.getElementById("gen-submit");
      if (btn) {
        const s = [btn.disabled, btn.textContent];
        const last = window.__submit[window.__submit.length - 1];
        if (!last || last[0] !== s[0] || last[1] !== s[1]) window.__submit.push(s);
      }
      if (!list) return;
      for (const item of list.querySelectorAll(".q-item")) {
        const state = item.querySelector(".q-state");
        const entry = [item.querySelector(".q-title").textContent, state.textContent, state.className, item.querySelector(".bar > i").style.width];
        const seen = window.__queue.find((e) => e.join("\u0000") === entry.join("\u0000"));
        if (!seen) window.__queue.push(entry);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

async function generate(page, { title = "", style, duration = "60", lyrics = "" }) {
  await tab(page, "create");
  await page.fill("input[name=title]", title);
  await page.fill("textarea[name=style]", style);
  await page.fill("textarea[name=lyrics]", lyrics);
  await page.selectOption("select[name=duration]", duration);
  await page.click("#gen-submit");
}

const HOSTILE = `<img src=x onerror="window.__pwned=1">&amp; "q" 'a' </li><script>window.__pwned=2</script>`;

const item = (page, title) => page.locator("#queue-list .q-item", { has: page.locator(".q-title", { hasText: title }) });

describe("create", () => {
  let env;
  let page;
  const generateBodies = [];

  before(async () => {
    // Seven seconds of rendering leave at least two polls (3000 ms apart) while the job runs.
    env = await Env.start("create", { renderSeconds: 7 });
    page = env.page;
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/api/generate") generateBodies.push(r.postData());
    });
    await recordToasts(page);
    await recordQueue(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("an empty style is refused by the form itself", async () => {
    await page.fill("textarea[name=style]", "");
    await page.click("#gen-submit");
    assert.equal(await page.$eval("textarea[name=style]", (el) => el.validity.valueMissing), true);
    assert.deepEqual(generateBodies, []);
    assert.equal(await page.textContent("#queue-count"), "0");
  });

  test("a job goes from queued through generating to a ready row", async () => {
    await generate(page, { title: "  Night Journey ", style: "warm synthwave, slow drive", duration: "60", lyrics: "[verse]\nlights" });
    await waitFor(async () => (await item(page, "Night Journey").count()) === 1, "the job in the queue");
    assert.deepEqual(JSON.parse(generateBodies[0]), {
      title: "Night Journey",
      style: "warm synthwave, slow drive",
      lyrics: "[verse]\nlights",
      genre: "",
      lang: "en",
      duration: 60,
    });
    assert.deepEqual(await page.evaluate(() => window.__submit.slice(-2)), [
      [true, "Sending…"],
      [false, "Generate"],
    ]);
    assert.equal(await page.textContent("#queue-count"), "1");
    assert.equal(await page.isVisible("#queue-empty"), false);
    await env.shot(page, "create-running");
    await waitFor(async () => (await item(page, "Night Journey").locator(".trk").count()) === 1, "the finished track", 40000);
    const states = (await page.evaluate(() => window.__queue)).filter((e) => e[0] === "Night Journey");
    const queued = states.filter((e) => /^in queue( · #[1-9]\d*)?$/.test(e[1]));
    const running = states.filter((e) => e[1] === "generating…");
    assert.ok(queued.length >= 1 && queued.every((e) => e[3] === "15%" && e[2] === "q-state"), JSON.stringify(states));
    const widths = running.map((e) => parseInt(e[3], 10));
    assert.ok(widths.length >= 2, `the running bar grows: ${JSON.stringify(states)}`);
    assert.ok(widths.every((w, i) => w >= 32 && w <= 90 && (i === 0 || w > widths[i - 1])), JSON.stringify(widths));
    assert.deepEqual(states.at(-1).slice(1), ["ready", "q-state done", "100%"]);
    await waitToast(page, "“Night Journey” is ready");
    const r = item(page, "Night Journey").locator(".trk");
    assert.equal(await r.getAttribute("data-title"), "Night Journey");
    assert.equal(await r.locator("[data-save]").count(), 1);
    await env.shot(page, "create-finished");
  });

  test("a track in two lists plays and saves in both", async () => {
    const id = await item(page, "Night Journey").locator(".trk").getAttribute("data-id");
    await openBrowse(page);
    const inBrowse = page.locator(`#browse-list .trk[data-id="${id}"]`);
    assert.equal(await inBrowse.count(), 1, "the new track leads the newest-first catalogue");
    await tab(page, "create");
    await item(page, "Night Journey").locator(".trk-play").click();
    await waitPlaying(page, "the queue row", id);
    const marked = await page.evaluate(() => [...document.querySelectorAll(".trk.is-playing")].map((r) => r.closest("ul").id || "queue"));
    assert.deepEqual(marked.sort(), ["browse-list", "queue"]);
    await page.click("#pl-toggle");
    await waitPaused(page);
    await item(page, "Night Journey").locator("[data-save]").click();
    const t = await waitToast(page, /^Saved to /);
    const file = env.localPath(t.text.slice("Saved to ".length));
    assert.ok(fs.statSync(file).size > 1024);
    assert.equal(await inBrowse.locator(".saved").textContent(), "on disk");
    assert.equal(await item(page, "Night Journey").locator(".saved").textContent(), "on disk");
    await tab(page, "library");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 1, "the library row");
    assert.equal(await page.locator("#lib-list .trk-title").textContent(), "Night Journey");
  });

  test("a second job waits its turn", async () => {
    await generate(page, { title: HOSTILE, style: "noise <b>rock</b>" });
    await waitFor(async () => (await page.textContent("#queue-count")) === "2", "the first of two jobs");
    await generate(page, { title: "   ", style: "calm piano" });
    await waitFor(async () => (await item(page, "Untitled").count()) === 1, "the Untitled job");
    assert.equal(await page.textContent("#queue-count"), "3");
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll("#queue-list .q-title")].map((t) => t.textContent)),
      ["Untitled", HOSTILE, "Night Journey"]
    );
    await waitFor(async () => (await page.locator("#queue-list .trk").count()) === 3, "both tracks", 60000);
    const states = (await page.evaluate(() => window.__queue)).filter((e) => e[0] === "Untitled").map((e) => e[1]);
    assert.ok(
      states.some((t) => /^in queue · #[1-9]\d*$/.test(t)),
      `the waiting job shows its place: ${JSON.stringify(states)}`
    );
  });

  test("an empty title is sent as Untitled", async () => {
    assert.equal(JSON.parse(generateBodies.at(-1)).title, "Untitled");
    assert.equal(await item(page, "Untitled").locator(".trk").getAttribute("data-title"), "Untitled");
  });

  test("a hostile title shows literally and runs nothing", async () => {
    const title = HOSTILE;
    const s = await page.evaluate((title) => {
      const q = [...document.querySelectorAll("#queue-list .q-item")].find((i) => i.querySelector(".q-title").textContent === title);
      const r = q.querySelector(".trk");
      return {
        dataTitle: r.dataset.title,
        rowTitle: r.querySelector(".trk-title").textContent,
        imgs: document.querySelectorAll("img, script:not([src])").length,
        pwned: window.__pwned,
      };
    }, title);
    assert.deepEqual(s, { dataTitle: title, rowTitle: title, imgs: 0, pwned: undefined });
    const row = page.locator("#queue-list .trk", { has: page.locator(".trk-title", { hasText: "onerror" }) });
    await row.locator(".trk-play").click();
    await waitFor(async () => (await page.textContent("#pl-title")) === title, "the title in the player");
    await waitPlaying(page, "the hostile title's track");
    await page.click("#pl-toggle");
    await waitPaused(page);
    await row.locator("[data-save]").click();
    await waitToast(page, `Saving “${title}”…`);
    await waitToast(page, /^Saved to /);
    await openBrowse(page);
    await page.fill("#browse-q", "noise <b>rock</b>");
    await waitFor(async () => (await page.textContent("#browse-total")) === "1 tracks", "the search for it");
    assert.equal(await page.locator("#browse-list .trk-title").textContent(), title);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test("with the service gone, the library still plays, and Remove deletes", async () => {
    await env.stopService();
    await env.open(page);
    assert.equal(await page.textContent("#engine-text"), "engine offline");
    assert.equal(await page.getAttribute("#engine-status", "class"), "status off");
    await tab(page, "library");
    const row = page.locator("#lib-list .trk", { has: page.locator(".trk-title", { hasText: "Night Journey" }) });
    await waitFor(async () => (await row.count()) === 1, "the saved track");
    const file = env.localPath((await env.native("/native/library")).entries.find((e) => e.title === "Night Journey").file);
    await row.locator(".trk-play").click();
    await waitPlaying(page, "playback from disk", await row.getAttribute("data-id"));
    assert.ok((await audioState(page)).src.startsWith("/native/file/"));
    await page.click("#pl-toggle");
    await waitPaused(page);
    const before = await page.locator("#lib-list .trk").count();
    await row.locator("[data-forget]").click();
    await waitToast(page, "Deleted from disk");
    await waitFor(async () => (await row.count()) === 0, "the row to go");
    assert.equal(await page.locator("#lib-list .trk").count(), before - 1);
    assert.equal(fs.existsSync(file), false, "the file is gone from disk");
    assert.match(await page.textContent("#lib-dir"), new RegExp(` — ${before - 1} files?$`));
  });

  test("a generate that fails shows why", async () => {
    const count = await page.textContent("#queue-count");
    const seen = (await toasts(page)).length;
    await generate(page, { title: "Offline try", style: "anything" });
    const t = await waitFor(async () => (await toasts(page)).slice(seen).find((x) => x.err), "the error toast");
    assert.match(t.text, /unreachable/);
    assert.equal(await page.textContent("#queue-count"), count);
    assert.deepEqual(await page.evaluate(() => [document.getElementById("gen-submit").disabled, document.getElementById("gen-submit").textContent]), [
      false,
      "Generate",
    ]);
    await page.route("**/api/generate", (route) => route.abort());
    await page.click("#gen-submit");
    const u = await waitToast(page, /^Request failed: ./);
    assert.equal(u.err, true);
    await page.unroute("**/api/generate");
    assert.deepEqual(env.pageErrors, []);
  });
});
