// The launch update check when the service publishes a newer build.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Env, recordToasts, tab, waitToast } from "./harness.mjs";

const LATEST = "1.2.3";
const URL_TEXT = "https://downloads.example/veltrino?os=linux&v=<1.2.3>";

describe("update", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("update", { serviceArgs: ["--latest", LATEST, "--url", URL_TEXT] });
    page = env.page;
    await recordToasts(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a newer build shows a notice and a toast", async () => {
    const t = await waitToast(page, `Version ${LATEST} is available`);
    assert.equal(t.err, false);
    await tab(page, "settings");
    const box = await page.evaluate(() => {
      const b = document.getElementById("update-box");
      const p = b.querySelector("p.hint");
      const a = p && p.querySelector("a");
      return {
        children: b.children.length,
        text: p && p.textContent,
        bold: p && p.querySelector("b").textContent,
        href: a && a.getAttribute("href"),
        link: a && a.textContent,
        target: a && a.getAttribute("target"),
      };
    });
    assert.deepEqual(box, {
      children: 1,
      text: `A newer build is published: ${LATEST} (you have 1.0.0). Download: ${URL_TEXT}`,
      bold: LATEST,
      href: URL_TEXT,
      link: URL_TEXT,
      target: null,
    });
    await env.shot(page, "settings-update");
    assert.deepEqual(env.pageErrors, []);
  });
});
