// The page started while the service is down, and while the bridge itself cannot be reached.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Env, recordToasts, tab, waitFor, waitToast } from "./harness.mjs";

describe("offline", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("offline", { service: false });
    page = env.page;
    await recordToasts(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("with the service down the status reads engine offline", async () => {
    assert.equal(await page.textContent("#engine-text"), "engine offline");
    assert.equal(await page.getAttribute("#engine-status", "class"), "status off");
    const dot = await page.$eval("#engine-status .dot", (d) => getComputedStyle(d).backgroundColor);
    assert.equal(dot, "rgb(255, 143, 107)");
    // What is local still works.
    await waitFor(async () => (await page.locator("#about-list dd").count()) === 5, "the about list");
    assert.match(await page.textContent("#lib-dir"), / — 0 files$/);
    assert.deepEqual(
      await page.evaluate(() => [...document.getElementById("browse-genre").options].map((o) => o.value)),
      [""]
    );
  });

  test("with no reply at all the status reads offline", async () => {
    const p = await env.newPage();
    await p.route("**/api/stats", (route) => route.abort());
    await env.open(p);
    assert.equal(await p.textContent("#engine-text"), "offline");
    assert.equal(await p.getAttribute("#engine-status", "class"), "status off");
    await p.close();
  });

  test("browsing reports the service's absence", async () => {
    await tab(page, "browse");
    const t = await waitToast(page, /unreachable/);
    assert.equal(t.err, true);
    assert.equal(await page.locator("#browse-list .trk").count(), 0);
  });

  test("a generate that gets an error reply shows it", async () => {
    await tab(page, "create");
    await page.fill("textarea[name=style]", "ambient drone");
    const seen = await page.evaluate(() => window.__toasts.length);
    await page.click("#gen-submit");
    const t = await waitFor(async () => (await page.evaluate(() => window.__toasts)).slice(seen).find((x) => x.err), "the error toast");
    assert.match(t.text, /unreachable/);
    assert.equal(await page.textContent("#queue-count"), "0");
    await env.shot(page, "offline");
    assert.deepEqual(env.pageErrors, []);
  });
});
