// The page as served and as it starts: structure, start-up requests, tabs, the time text.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { APP_JS, Env, recordToasts, tab, toasts, waitFor } from "./harness.mjs";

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

  // The token is in the page's address: no request the page makes may carry that address as its
  // Referer, whatever the engine's default.
  test("no request of the page names the page's address as its referrer", async () => {
    const page = await env.newPage();
    const requests = [];
    page.on("request", (r) => requests.push(r));
    await env.open(page);
    await tab(page, "browse");
    await waitFor(() => page.evaluate(() => document.querySelectorAll("#browse-list .trk").length > 0), "the catalogue rows");
    const referred = [];
    for (const r of requests) {
      const referer = (await r.allHeaders()).referer;
      if (referer !== undefined) referred.push(`${r.url()} <- ${referer}`);
    }
    assert.ok(requests.length > 3, `the page made its start-up requests (${requests.length})`);
    assert.deepEqual(referred, []);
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

  test("at 900 px and less the Create view stacks; at 901 px it stands side by side", async () => {
    const p = await env.newPage();
    await env.open(p);
    const layout = async (width) => {
      await p.setViewportSize({ width, height: 820 });
      return p.evaluate(() => {
        const form = document.getElementById("gen-form").getBoundingClientRect();
        const card = document.getElementById("queue-card").getBoundingClientRect();
        const selects = [...document.querySelectorAll(".row-3 select")].map((s) => s.getBoundingClientRect().top);
        return { sideBySide: card.left >= form.right, stacked: card.top >= form.bottom, selectsInRow: new Set(selects).size === 1 };
      });
    };
    assert.deepEqual(await layout(900), { sideBySide: false, stacked: true, selectsInRow: false });
    assert.deepEqual(await layout(901), { sideBySide: true, stacked: false, selectsInRow: true });
    await p.close();
  });

  test("a very long title is cut on one line in the row and the player", async () => {
    const p = await env.newPage();
    const title = "Long ".repeat(80).trim();
    await p.route("**/api/tracks?*", async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.tracks[0].title = title;
      await route.fulfill({ response: res, json: body });
    });
    await env.open(p);
    await tab(p, "browse");
    await waitFor(() => p.locator("#browse-list .trk").count(), "catalogue rows");
    await p.locator("#browse-list .trk .trk-play").first().click();
    await waitFor(async () => (await p.textContent("#pl-title")) === title, "the long title in the player");
    const s = await p.evaluate(() => {
      const view = document.getElementById("view-browse");
      const row = document.querySelector("#browse-list .trk");
      const cut = (el) => {
        const cs = getComputedStyle(el);
        return [cs.textOverflow, cs.whiteSpace, el.scrollWidth > el.clientWidth, el.getClientRects().length];
      };
      return {
        fits: row.getBoundingClientRect().right <= view.getBoundingClientRect().right,
        noSideScroll: view.scrollWidth <= view.clientWidth,
        row: cut(row.querySelector(".trk-title")),
        player: cut(document.getElementById("pl-title")),
      };
    });
    assert.deepEqual(s, { fits: true, noSideScroll: true, row: ["ellipsis", "nowrap", true, 1], player: ["ellipsis", "nowrap", true, 1] });
    await p.close();
  });

  // The paused clock is the whole browser's: these two run last.
  test("each toast stays its full 3200 ms, even when it replaces one about to hide", async () => {
    const p = await env.newPage();
    await recordToasts(p);
    await p.clock.install();
    await env.open(p);
    await p.clock.pauseAt(Date.now() + 3600e3);
    await tab(p, "library");
    const shown = () => p.evaluate(() => !document.getElementById("toast").hidden);
    await p.click("#lib-reveal");
    await waitFor(async () => (await toasts(p)).length === 1, "the first toast");
    assert.match(await p.textContent("#toast"), /^Opened /);
    await p.clock.runFor(3000);
    assert.equal(await shown(), true);
    await p.click("#lib-reveal");
    await waitFor(async () => (await toasts(p)).length === 2, "the second toast");
    await p.clock.runFor(3000);
    assert.equal(await shown(), true, "the second toast outlives the first one's timer");
    await p.clock.runFor(250);
    assert.equal(await shown(), false);
    await p.close();
  });

  test("queue states, bar widths, retries and giving up after 300 polls", async () => {
    const p = await env.newPage();
    await p.clock.install();
    await p.clock.pauseAt(Date.now() + 3600e3);
    const scripted = [
      { status: "queued", queue_position: 3 },
      { status: "queued", queue_position: 0 },
      "not json",
      { status: "done" },
      "abort",
    ];
    let hits = 0;
    const paths = new Set();
    await p.route("**/api/generate", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ token: "job/1 x", queue_position: 3 }) })
    );
    await p.route("**/api/job/**", (route) => {
      paths.add(new URL(route.request().url()).pathname);
      const reply = scripted[hits] ?? { status: "running" };
      hits++;
      if (reply === "abort") return route.abort();
      return route.fulfill({ status: 200, contentType: "application/json", body: typeof reply === "string" ? reply : JSON.stringify(reply) });
    });
    await env.open(p);
    const state = () =>
      p.evaluate(() => {
        const q = document.querySelector("#queue-list .q-item");
        const st = q.querySelector(".q-state");
        return [st.textContent, st.className, q.querySelector(".bar > i").style.width, q.querySelectorAll(".trk").length];
      });
    // What the item shows after n polls. The n-th reply is scripted[n - 1], then "running" for ever.
    const want = (n) => {
      if (n === 1) return ["in queue · #3", "q-state", "15%", 0];
      if (n === 2) return ["in queue", "q-state", "15%", 0];
      if (n === 3) return ["failed", "q-state", "15%", 0]; // a reply without status
      if (n <= 5) return ["ready", "q-state done", "100%", 0]; // done without a track; a failed poll changes nothing
      if (n < 300) return ["generating…", "q-state", `${Math.min(90, 30 + 2 * n)}%`, 0];
      return ["timed out", "q-state err", "100%", 0];
    };
    // Advances the paused clock until the page has polled n times. A reply can land while the clock
    // moves, so the page may be a poll further on: each check reads the count it is at.
    const reach = async (n) => {
      while (hits < n) await p.clock.runFor(3000);
      let seen;
      await waitFor(async () => {
        seen = await state();
        return JSON.stringify(seen) === JSON.stringify(want(hits));
      }, `the item to match poll ${n}`).catch((e) => {
        throw new Error(`${e.message}; shows ${JSON.stringify(seen)} after ${hits} polls`);
      });
    };
    await p.fill("textarea[name=style]", "rules");
    await p.click("#gen-submit");
    await reach(1);
    assert.deepEqual([...paths], ["/api/job/job%2F1%20x"]);
    for (let n = 2; n <= 31; n++) await reach(n);
    await reach(300);
    await p.clock.runFor(20000);
    assert.equal(hits, 300, "polling has ended");
    await p.clock.resume();
    await p.close();
  });

  test("no script errors", () => {
    assert.deepEqual(env.pageErrors, []);
  });
});
