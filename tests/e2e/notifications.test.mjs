// A desktop notification when a generated track ends while the window is in the background: "Track
// ready" or "Generation failed" with the track's title and the program's icon, nothing while the window
// has the focus, a click bringing the window forward on the track's row; the permission asked for only
// when a job is sent (or, for jobs followed again after a restart, at the user's first click or key), and
// a refusal or an engine without notifications changing nothing else.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Env, generateJob, queueItem, recordToasts, tab, waitFor, waitToast } from "./harness.mjs";

// The page's notifications as it makes them (each also made with the browser's own interface, which must
// take them), its permission requests and window.focus() calls; whether the window has the focus is the
// test's to say (`window.__focused`).
// `undecided` holds the permission at "default" whatever the browser has decided (a request leaves it
// so), as on a page's first start.
async function observeNotifications(page, { missing = false, focused = true, undecided = false } = {}) {
  await page.addInitScript(([missing, focused, undecided]) => {
    window.__notes = [];
    window.__refused = [];
    window.__asked = 0;
    window.__focusCalls = 0;
    window.__focused = focused;
    document.hasFocus = () => window.__focused;
    const focus = window.focus.bind(window);
    window.focus = () => {
      window.__focusCalls += 1;
      focus();
    };
    const Real = window.Notification;
    if (missing) {
      delete window.Notification;
      return;
    }
    window.Notification = class {
      static get permission() {
        return undecided ? "default" : Real.permission;
      }
      static requestPermission() {
        window.__asked += 1;
        return undecided ? Promise.resolve("default") : Real.requestPermission();
      }
      constructor(title, options) {
        try {
          new Real(title, options).close();
        } catch (e) {
          window.__refused.push(String(e));
        }
        this.title = title;
        this.options = options;
        this.closed = false;
        this.onclick = null;
        window.__notes.push(this);
      }
      close() {
        this.closed = true;
      }
    };
  }, [missing, focused, undecided]);
}

// The page is given a stored queue holding one job that had not ended (its token unknown to the service,
// so its first poll fails it); what it stores is kept from the program.
async function restoreUnfinishedJob(page, title) {
  const stored = { jobs: [{ token: "restored-" + title.replace(/\W/g, ""), title: title, genre: "", sentAt: 1, status: "running", error: "", track: null, saved: false }] };
  await page.route("**/native/queue", (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify(route.request().method() === "GET" ? stored : {}) })
  );
}

const notes = (page) =>
  page.evaluate(() => window.__notes.map((n) => ({ title: n.title, body: n.options.body, icon: n.options.icon, closed: n.closed })));

describe("notifications", () => {
  let env;
  let page;

  before(async () => {
    env = await Env.start("notifications");
    await env.context.grantPermissions(["notifications"], { origin: env.origin });
    page = env.page;
    await observeNotifications(page);
    await recordToasts(page);
    await env.open(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a track ready while the window is in the background is notified with its title and the icon", async () => {
    await page.evaluate(() => (window.__focused = false));
    await generateJob(page, "Harbour Lights", "calm piano, rain");
    await waitToast(page, "“Harbour Lights” is ready", "the ready toast");
    const trackTitle = await queueItem(page, "Harbour Lights").locator(".trk-title").first().textContent();
    assert.deepEqual(await notes(page), [{ title: "Track ready", body: trackTitle.trim(), icon: "/icon.png", closed: false }]);
    assert.deepEqual(await page.evaluate(() => window.__refused), []);
    assert.equal(await page.evaluate(() => window.__asked), 0, "granted already: nothing asked");
    const icon = await fetch(new URL("/icon.png", env.origin));
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get("content-type"), "image/png");
  });

  test("nothing is shown while the window has the focus", async () => {
    const before = (await notes(page)).length;
    await page.evaluate(() => (window.__focused = true));
    await generateJob(page, "Morning Tram", "bright ukulele");
    await waitToast(page, "“Morning Tram” is ready", "the ready toast");
    assert.equal((await notes(page)).length, before);
  });

  test("a click brings the window forward with the keyboard on the track's row", async () => {
    await page.evaluate(() => (window.__focused = false));
    await generateJob(page, "Slow River", "ambient drone");
    await tab(page, "browse");
    await waitFor(async () => (await notes(page)).some((n) => n.body === "Slow River"), "the notification");
    await page.evaluate(() => window.__notes.find((n) => n.options.body === "Slow River").onclick(new Event("click")));
    assert.equal(await page.evaluate(() => window.__focusCalls), 1, "window.focus() called once");
    assert.equal((await notes(page)).find((n) => n.body === "Slow River").closed, true, "the notification closed");
    assert.equal(await page.getAttribute('.tab[data-tab="create"]', "aria-current"), "page", "the Create view shown");
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      const box = el.getBoundingClientRect();
      return {
        play: el.matches(".trk-play"),
        title: el.closest(".q-item")?.querySelector(".q-title").textContent,
        inView: box.top >= 0 && box.bottom <= window.innerHeight,
      };
    });
    assert.deepEqual(focused, { play: true, title: "Slow River", inView: true });
  });

  test("a job that fails in the background is notified as failed, with its title", async () => {
    await page.route("**/api/job/**", (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify({ error: "render failed" }) }));
    try {
      await page.evaluate(() => (window.__focused = false));
      await generateJob(page, "Broken Glass", "industrial noise");
      await waitFor(async () => (await notes(page)).some((n) => n.body === "Broken Glass"), "the notification");
      const note = (await notes(page)).find((n) => n.body === "Broken Glass");
      assert.deepEqual(note, { title: "Generation failed", body: "Broken Glass", icon: "/icon.png", closed: false });
      await page.evaluate(() => window.__notes.find((n) => n.options.body === "Broken Glass").onclick(new Event("click")));
      const focused = await page.evaluate(() => document.activeElement.closest(".q-item")?.querySelector(".q-title").textContent);
      assert.equal(focused, "Broken Glass", "the failed job's item has the keyboard");
    } finally {
      await page.unroute("**/api/job/**");
    }
  });

  test("without the permission the page asks once a job is sent and shows nothing when refused", async () => {
    await env.context.clearPermissions();
    const other = await env.newPage();
    await observeNotifications(other);
    await recordToasts(other);
    await env.open(other);
    assert.notEqual(await other.evaluate(() => Notification.permission), "granted");
    assert.equal(await other.evaluate(() => window.__asked), 0, "nothing asked before a job is sent");
    await other.evaluate(() => (window.__focused = false));
    await generateJob(other, "Quiet Harbour", "soft strings");
    assert.equal(await other.evaluate(() => window.__asked), 1, "asked as the job is sent");
    await waitToast(other, "“Quiet Harbour” is ready", "the ready toast");
    assert.deepEqual(await notes(other), []);
    await other.close();
  });

  test("a job followed again after a restart that fails in the background is notified", async () => {
    await env.context.grantPermissions(["notifications"], { origin: env.origin });
    const other = await env.newPage();
    await observeNotifications(other, { focused: false });
    await restoreUnfinishedJob(other, "Night Shift");
    await env.open(other);
    await waitFor(async () => (await notes(other)).length > 0, "the notification");
    assert.deepEqual(await notes(other), [{ title: "Generation failed", body: "Night Shift", icon: "/icon.png", closed: false }]);
    await other.close();
  });

  test("a job followed again after a restart asks for the permission at the user's first click, once", async () => {
    const other = await env.newPage();
    await observeNotifications(other, { undecided: true });
    await restoreUnfinishedJob(other, "Late Train");
    await env.open(other);
    await waitFor(async () => (await queueItem(other, "Late Train").count()) === 1, "the restored card");
    assert.equal(await other.evaluate(() => window.__asked), 0, "nothing asked before the user does anything");
    await other.click("#queue-count");
    assert.equal(await other.evaluate(() => window.__asked), 1, "asked at the first click");
    await other.keyboard.press("Shift");
    await other.click("#queue-count");
    assert.equal(await other.evaluate(() => window.__asked), 1, "asked once");
    await other.close();
  });

  test("an engine without notifications finishes jobs as before", async () => {
    const other = await env.newPage();
    await observeNotifications(other, { missing: true });
    await recordToasts(other);
    await env.open(other);
    await other.evaluate(() => (window.__focused = false));
    await generateJob(other, "Paper Boats", "lo-fi beats");
    await waitToast(other, "“Paper Boats” is ready", "the ready toast");
    assert.equal(await queueItem(other, "Paper Boats").locator(".trk").count(), 1, "the track's row is drawn");
    assert.deepEqual(env.pageErrors, []);
    await other.close();
  });
});
