// The page as served and as it starts: structure, start-up requests, tabs, the time text.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { APP_JS, Env, tab, waitFor } from "./harness.mjs";

describe("page", () => {
  let env;
  before(async () => {
    env = await Env.start("page");
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("as served, before the script runs", async () => {
    const page = await env.newPage();
    await page.route("**/app.js", (route) => route.abort());
    await page.goto(env.url);
    const s = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (el) => el.getClientRects().length > 0;
      return {
        tabs: [...document.querySelectorAll(".tab")].map((t) => [t.dataset.tab, t.textContent, t.classList.contains("is-active")]),
        shownViews: [...document.querySelectorAll(".panel-view")].filter(shown).map((v) => v.id),
        activeViews: [...document.querySelectorAll(".panel-view.is-active")].map((v) => v.id),
        player: [$("player").hidden, getComputedStyle($("player")).display],
        toast: [$("toast").hidden, getComputedStyle($("toast")).display, $("toast").textContent],
        status: [$("engine-status").className, $("engine-text").textContent],
        queue: [$("queue-count").textContent, shown($("queue-empty")), $("queue-list").children.length],
        browse: [$("browse-list").children.length, $("browse-total").textContent, $("browse-more").hidden, getComputedStyle($("browse-more")).display],
        library: [$("lib-dir").textContent, $("lib-empty").hidden],
        settings: [$("set-dir").value, $("set-dir").placeholder, $("set-autosave").checked, $("set-check").checked],
        about: [$("about-list").children.length, $("update-box").innerHTML],
        bar: [$("pl-title").textContent, $("pl-cur").textContent, $("pl-dur").textContent, $("pl-vol").value, $("pl-seek").value],
        lang: [document.documentElement.lang, document.title, document.characterSet],
      };
    });
    assert.deepEqual(s.tabs, [
      ["create", "Create", true],
      ["browse", "Browse", false],
      ["library", "My library", false],
      ["settings", "Settings", false],
    ]);
    assert.deepEqual(s.shownViews, ["view-create"]);
    assert.deepEqual(s.activeViews, ["view-create"]);
    assert.deepEqual(s.player, [true, "none"]);
    assert.deepEqual(s.toast, [true, "none", ""]);
    assert.deepEqual(s.status, ["status", "checking…"]);
    assert.deepEqual(s.queue, ["0", true, 0]);
    assert.deepEqual(s.browse, [0, "", true, "none"]);
    assert.deepEqual(s.library, ["", false]);
    assert.deepEqual(s.settings, ["", "(default: Music\\Veltrino)", false, false]);
    assert.deepEqual(s.about, [0, ""]);
    assert.deepEqual(s.bar, ["Nothing playing", "0:00", "0:00", "100", "0"]);
    assert.deepEqual(s.lang, ["en", "Veltrino", "UTF-8"]);
    await page.close();
  });

  test("the page loads nothing from elsewhere", async () => {
    const page = await env.newPage();
    const foreign = [];
    page.on("request", (r) => {
      if (!r.url().startsWith(env.origin)) foreign.push(r.url());
    });
    await env.open(page);
    assert.deepEqual(foreign, []);
    await page.close();
  });

  test("start-up fills status, about list, genres, settings and library", async () => {
    const page = env.page;
    await env.open(page);
    const s = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        status: $("engine-status").className,
        text: $("engine-text").textContent,
        about: [...$("about-list").children].map((el) => [el.tagName, el.textContent]),
        create: [...$("genre-select").options].map((o) => [o.value, o.text]),
        browse: [...$("browse-genre").options].map((o) => [o.value, o.text]),
        dir: $("lib-dir").textContent,
        empty: $("lib-empty").hidden,
        autosave: $("set-autosave").checked,
        check: $("set-check").checked,
        folder: $("set-dir").value,
        view: [...document.querySelectorAll(".panel-view.is-active")].map((v) => v.id),
      };
    });
    const info = await env.native("/native/info");
    assert.equal(s.status, "status on");
    assert.match(s.text, /^engine online( · queue [1-9]\d*)?$/);
    assert.deepEqual(s.about, [
      ["DT", "Version"],
      ["DD", "1.0.0"],
      ["DT", "Platform"],
      ["DD", info.os],
      ["DT", "Server"],
      ["DD", info.api],
      ["DT", "Saves to"],
      ["DD", info.musicDir],
      ["DT", "Data"],
      ["DD", info.dataDir],
    ]);
    assert.ok(s.create.length > 2, "the service's genres are listed");
    assert.deepEqual(s.create[0], ["", "Auto"]);
    assert.deepEqual(s.browse[0], ["", "All genres"]);
    assert.deepEqual(s.create.slice(1), s.browse.slice(1));
    const { genres } = await (await fetch(env.origin + "/api/genres")).json();
    assert.deepEqual(
      s.browse.slice(1).map((o) => o[0]),
      genres.map((g) => g.genre)
    );
    assert.equal(s.dir, `${info.musicDir} — 0 files`);
    assert.equal(s.empty, false);
    // Defaults of a first run: auto-save off, launch check on, no folder chosen.
    assert.deepEqual([s.autosave, s.check, s.folder], [false, true, ""]);
    assert.deepEqual(s.view, ["view-create"]);
  });

  test("each tab shows its own view and only it", async () => {
    const page = env.page;
    for (const name of ["browse", "library", "settings", "create", "library", "browse"]) {
      await tab(page, name);
      const s = await page.evaluate(() => ({
        shown: [...document.querySelectorAll(".panel-view")].filter((v) => v.getClientRects().length > 0).map((v) => v.id),
        active: [...document.querySelectorAll(".tab.is-active")].map((t) => t.dataset.tab),
      }));
      assert.deepEqual(s.shown, [`view-${name}`], `views after choosing ${name}`);
      assert.deepEqual(s.active, [name], `tabs after choosing ${name}`);
    }
  });

  test("the header, views and player keep their places while a view scrolls", async () => {
    const page = env.page;
    await tab(page, "browse");
    await waitFor(() => page.locator("#browse-list .trk").count(), "catalogue rows");
    const s = await page.evaluate(() => {
      const v = document.getElementById("view-browse");
      v.scrollTop = 10000;
      const head = document.querySelector(".head").getBoundingClientRect();
      return {
        head: [head.top, head.height],
        scrolled: v.scrollTop > 0,
        body: document.scrollingElement.scrollTop,
        selectable: getComputedStyle(document.body).userSelect,
        inputSelectable: getComputedStyle(document.getElementById("browse-q")).userSelect,
      };
    });
    assert.deepEqual(s.head, [0, 52]);
    assert.equal(s.scrolled, true, "a long list scrolls inside its view");
    assert.equal(s.body, 0);
    assert.equal(s.selectable, "none");
    assert.equal(s.inputSelectable, "text");
  });

  test("time text", async () => {
    // The shipped function itself, taken from the script's text and run in the browser.
    const src = fs.readFileSync(APP_JS, "utf8");
    const start = src.indexOf("function fmt(");
    assert.ok(start >= 0, "app.js defines fmt");
    let depth = 0;
    let end = src.indexOf("{", start);
    for (; end < src.length; end++) {
      if (src[end] === "{") depth++;
      if (src[end] === "}" && --depth === 0) break;
    }
    const fn = src.slice(start, end + 1);
    const cases = [
      [undefined, "0:00"],
      [null, "0:00"],
      ["61", "0:00"],
      [NaN, "0:00"],
      [Infinity, "0:00"],
      [0, "0:00"],
      [-5, "0:00"],
      [0.4, "0:00"],
      [1, "0:01"],
      [59.9, "0:59"],
      [60, "1:00"],
      [61, "1:01"],
      [600, "10:00"],
      [3725, "62:05"],
    ];
    const got = await env.page.evaluate(
      ({ fn, inputs }) => {
        const fmt = new Function(`return (${fn})`)();
        return inputs.map((x) => fmt(x === "NaN" ? NaN : x === "Infinity" ? Infinity : x));
      },
      { fn, inputs: cases.map(([x]) => (Number.isNaN(x) ? "NaN" : x === Infinity ? "Infinity" : x)) }
    );
    assert.deepEqual(
      got,
      cases.map(([, want]) => want)
    );
  });

  test("no script errors", () => {
    assert.deepEqual(env.pageErrors, []);
  });
});
