// Every view and state a user meets, checked with axe-core's WCAG 2.1 A and AA rules; what screen
// readers are told (names, slider values in words, the current view, announcements); text contrast of
// hovered, disabled and placeholder text; reduced motion.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AA_TEXT, expectNoViolations, lowestContrast } from "./axe.mjs";
import { Env, openBrowse, recordToasts, settled, tab, waitFor, waitPlaying, waitToast } from "./harness.mjs";

const LATEST = "9.9.9";

// Holds the replies to requests matching `glob` until release() is called.
async function holdReplies(page, glob) {
  let release;
  const released = new Promise((r) => (release = r));
  const handler = async (route) => {
    await released;
    await route.continue().catch(() => {});
  };
  await page.route(glob, handler);
  return {
    release: async () => {
      release();
      await page.unroute(glob, handler);
    },
  };
}

// Records, from the page's first script on, each text put into a polite live region that is shown to
// screen readers (not inside anything hidden).
async function recordAnnouncements(page) {
  await page.addInitScript(() => {
    window.__said = [];
    new MutationObserver((records) => {
      for (const r of records) {
        const region = (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest('[aria-live="polite"]');
        if (region && !region.closest("[hidden]") && region.textContent) window.__said.push(region.textContent);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

const said = (page) => page.evaluate(() => window.__said);

describe("accessibility", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("accessibility", { renderSeconds: 2, serviceArgs: ["--latest", LATEST, "--url", "https://downloads.example/veltrino"] });
    page = env.page;
    await recordToasts(page);
    await recordAnnouncements(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("Create at start, with the update toast", async () => {
    await waitToast(page, `Version ${LATEST} is available`);
    await expectNoViolations(page, "Create at start");
  });

  test("Settings with the about list and the update notice", async () => {
    await tab(page, "settings");
    await waitFor(async () => (await page.locator("#about-list dd").count()) === 5 && (await page.locator("#update-box a").count()) === 1, "about list and notice");
    await expectNoViolations(page, "Settings");
  });

  test("Browse with results, and with none", async () => {
    await openBrowse(page);
    await expectNoViolations(page, "Browse with results");
    await page.fill("#browse-q", "no such track anywhere");
    await waitFor(async () => (await page.textContent("#browse-total")) === "0 tracks", "the empty search");
    await expectNoViolations(page, "Browse with no results");
    await page.fill("#browse-q", "");
    await waitFor(async () => (await page.locator("#browse-list .trk").count()) > 0, "the catalogue again");
  });

  test("Create with queue cards rendering, failed and ready, each change announced", async () => {
    await tab(page, "create");
    const polls = await holdReplies(page, "**/api/job/**");
    await page.fill("input[name=title]", "Harbor Lights");
    await page.fill("textarea[name=style]", "warm synthwave");
    await page.fill("textarea[name=lyrics]", "[verse]\nneon on the water\nsecond line\n\n[chorus]\nharbor lights");
    await page.selectOption("select[name=duration]", "60");
    await page.click("#gen-submit");
    await waitFor(async () => /^in queue/.test((await page.textContent("#queue-list .q-state")) || ""), "the job in the queue");
    assert.match((await said(page)).at(-1), /^Harbor Lights: in queue/);
    await expectNoViolations(page, "Create with a rendering job");

    // A second job whose poll reports a failure.
    await page.route("**/api/generate", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ token: "broken", queue_position: 2 }) }));
    await polls.release();
    await page.route("**/api/job/broken", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ error: "render failed" }) }));
    await page.fill("input[name=title]", "Broken Job");
    await page.click("#gen-submit");
    await waitFor(async () => (await page.locator("#queue-list .q-state.err").count()) === 1, "the failed job");
    await waitFor(async () => (await said(page)).includes("Broken Job: render failed"), "the failure announced");
    await page.unroute("**/api/generate");
    await waitFor(async () => (await page.locator("#queue-list .trk").count()) === 1, "the ready track", 30000);
    await waitToast(page, "“Harbor Lights” is ready");
    assert.ok((await said(page)).includes("“Harbor Lights” is ready"), "the toast is announced");
    await expectNoViolations(page, "Create with a failed and a ready job");
    await env.shot(page, "accessibility-queue");
  });

  test("the player bar while playing; its sliders say their values in words", async () => {
    await page.locator("#queue-list .trk-play").click();
    await waitPlaying(page, "the ready track");
    await expectNoViolations(page, "the player while playing");
    const seek = await page.evaluate(() => {
      const s = document.getElementById("pl-seek");
      return { text: s.getAttribute("aria-valuetext"), cur: document.getElementById("pl-cur").textContent, dur: document.getElementById("pl-dur").textContent };
    });
    const words = (t) => {
      const [m, s] = t.split(":").map(Number);
      const part = (n, unit) => (n ? [`${n} ${unit}${n === 1 ? "" : "s"}`] : []);
      return [...part(m, "minute"), ...part(s, "second")].join(" ") || "0 seconds";
    };
    assert.equal(seek.text, `${words(seek.cur)} of ${words(seek.dur)}`);
    await page.locator("#pl-vol").focus();
    await page.keyboard.press("PageDown");
    const vol = await page.evaluate(() => [document.getElementById("pl-vol").value, document.getElementById("pl-vol").getAttribute("aria-valuetext")]);
    assert.deepEqual(vol, ["90", "90 percent"]);
    await page.click("#pl-toggle");
  });

  test("the toast, announced as it shows", async () => {
    await page.locator("#queue-list [data-save]").click();
    await waitToast(page, /^Saved to /);
    const r = await expectNoViolations(page, "the toast", "#toast");
    // The toast's text was measured, so it was shown while axe ran.
    assert.ok(r.passes.some((p) => p.id === "color-contrast"), "the toast's contrast was measured");
    assert.match((await said(page)).at(-1), /^Saved to /);
    // Escape takes the toast away at once.
    await page.keyboard.press("Escape");
    assert.equal(await page.isHidden("#toast"), true);
  });

  test("My library with tracks, and a filter with no match", async () => {
    await tab(page, "library");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 1, "the saved track");
    await expectNoViolations(page, "My library");
    await page.fill("#lib-filter", "nothing matches this");
    await waitFor(() => page.isVisible("#lib-nomatch"), "the no-match hint");
    await expectNoViolations(page, "My library with a filter that matches nothing");
    await page.fill("#lib-filter", "");
  });

  test("the lyrics panel open over My library: a named region, its markers as headings", async () => {
    const row = page.locator("#lib-list .trk").first();
    await row.locator("[data-lyrics]").click();
    await waitFor(() => page.isVisible("#lyrics-panel"), "the lyrics panel");
    await expectNoViolations(page, "the lyrics panel open");
    const panel = await page.evaluate(() => {
      const p = document.getElementById("lyrics-panel");
      return {
        name: document.getElementById(p.getAttribute("aria-labelledby")).textContent,
        headings: [...p.querySelectorAll("h3")].map((h) => h.textContent),
        focused: document.activeElement.id,
        expanded: document.querySelector("#lib-list [data-lyrics]").getAttribute("aria-expanded"),
      };
    });
    assert.deepEqual(panel, { name: "Lyrics Harbor Lights", headings: ["Verse", "Chorus"], focused: "lyrics-heading", expanded: "true" });
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await page.isVisible("#lyrics-panel")), "the panel to close");
    assert.equal(await page.evaluate(() => document.activeElement.matches("#lib-list [data-lyrics]")), true, "the keyboard is back on the row's control");
  });

  test("the active view is marked as current; icon-only buttons have names", async () => {
    for (const name of ["browse", "library", "settings", "create"]) {
      await tab(page, name);
      const current = await page.evaluate(() => [...document.querySelectorAll(".tab")].map((t) => [t.dataset.tab, t.getAttribute("aria-current")]));
      assert.deepEqual(
        current,
        ["create", "browse", "library", "settings"].map((t) => [t, t === name ? "page" : null])
      );
    }
    for (const [role, name] of [
      ["button", "Play/pause"],
      ["button", "Save to disk"],
      ["slider", "Seek"],
      ["slider", "Volume"],
    ]) {
      assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} "${name}"`);
    }
  });

  test("text contrast holds when hovered, disabled, and in placeholders", async () => {
    await tab(page, "browse");
    const hovered = [
      [".tab[data-tab=library]", ".tab[data-tab=library]"],
      ["#browse-list .trk", "#browse-list .trk .trk-sub > span:not(.tag)"],
      ["#browse-list .trk", "#browse-list .trk .tag"],
      ["#browse-list .trk [data-save]", "#browse-list .trk [data-save]"],
    ];
    for (const [target, text] of hovered) {
      await page.hover(target);
      await settled(page, target);
      await expectNoViolations(page, `${target} hovered`, target);
      assert.ok((await lowestContrast(page, text)) >= AA_TEXT, `${text} with ${target} hovered`);
    }
    for (const [view, button] of [
      ["create", "#gen-submit"],
      ["settings", "#set-save"],
      ["library", "#lib-refresh"],
    ]) {
      await tab(page, view);
      assert.ok((await lowestContrast(page, button)) >= AA_TEXT, `${button}`);
      await page.hover(button);
      await settled(page, button);
      await expectNoViolations(page, `${button} hovered`, button);
      assert.ok((await lowestContrast(page, button)) >= AA_TEXT, `${button} hovered`);
    }
    // Generate, disabled while its request is out.
    await tab(page, "create");
    const held = await holdReplies(page, "**/api/generate");
    await page.fill("textarea[name=style]", "slow piano");
    await page.click("#gen-submit");
    await waitFor(() => page.isDisabled("#gen-submit"), "the disabled Generate");
    await settled(page, "#gen-submit");
    const disabled = await lowestContrast(page, "#gen-submit");
    await held.release();
    assert.ok(disabled >= AA_TEXT, `disabled Generate: ${disabled.toFixed(2)}`);
    for (const field of ["input[name=title]", "textarea[name=style]", "textarea[name=lyrics]", "#browse-q", "#lib-filter", "#set-dir"]) {
      const c = await lowestContrast(page, field, "::placeholder");
      assert.ok(c >= AA_TEXT, `placeholder of ${field}: ${c.toFixed(2)}`);
    }
  });

  test("reduced motion stops the page's transitions", async () => {
    const durations = () =>
      page.evaluate(() =>
        [".btn", ".bar > i"].map((s) => {
          const el = document.querySelector(s);
          return el ? getComputedStyle(el).transitionDuration : null;
        })
      );
    await page.emulateMedia({ reducedMotion: "no-preference" });
    assert.deepEqual(await durations(), ["0.15s", "0.4s"]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await durations(), ["0s", "0s"]);
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  test("no script errors", () => {
    assert.deepEqual(env.pageErrors, []);
  });
});
