// The player bar driven from catalogue rows: play, pause and resume, seek, volume, Space and arrow keys.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { audioState, clickSlider, openBrowse, playerView, recordToasts, seconds, startOnBrowse, tab, waitFor, waitPaused, waitPlaying, waitToast } from "./harness.mjs";

const mmss = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`;

describe("player", () => {
  let env;
  let page;
  const row = (i) => page.locator("#browse-list .trk").nth(i);

  // Plays the current track on a second, silent audio element until it has played `secs` seconds: a
  // span measured by the media clock the player's audio would run on, however slow the machine is.
  async function playAside(secs) {
    await page.evaluate((src) => {
      window.__aside = new Audio(src);
      window.__aside.muted = true;
      return window.__aside.play();
    }, (await audioState(page)).src);
    await waitFor(() => page.evaluate((t) => window.__aside.currentTime >= t, secs), `${secs} s played aside`);
    await page.evaluate(() => {
      window.__aside.pause();
      window.__aside.removeAttribute("src");
      window.__aside.load();
      delete window.__aside;
    });
  }

  // Notes the play and pause events of the player's audio from now on.
  async function recordPlayEvents() {
    await page.evaluate(() => {
      const seen = [];
      window.__playEvents = seen;
      const audio = document.getElementById("pl-audio");
      for (const name of ["play", "pause"]) audio.addEventListener(name, () => window.__playEvents === seen && seen.push(name));
    });
  }

  // The play and pause events noted up to now. The audio's events reach the page in the order they were
  // queued, so once the volumechange events of a mute and unmute queued now have come, every play or
  // pause queued before them has come too.
  async function playEventsUpToNow() {
    await page.evaluate(() => {
      const audio = document.getElementById("pl-audio");
      const mark = { changes: 0 };
      window.__volumeMark = mark;
      const count = () => ++mark.changes === 2 && audio.removeEventListener("volumechange", count);
      audio.addEventListener("volumechange", count);
      audio.muted = !audio.muted;
      audio.muted = !audio.muted;
    });
    await waitFor(() => page.evaluate(() => window.__volumeMark.changes === 2), "the audio's volumechange events");
    return page.evaluate(() => window.__playEvents);
  }

  before(async () => {
    env = await startOnBrowse("player");
    page = env.page;
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a row plays in the player bar", async () => {
    const d = await row(0).evaluate((r) => ({ ...r.dataset }));
    assert.equal(await page.isVisible("#player"), false);
    await row(0).locator(".trk-play").click();
    const v = await waitPlaying(page, "the first row", d.id);
    const a = await audioState(page);
    assert.equal(a.src, d.src);
    assert.equal(a.paused, false);
    assert.equal(await page.isVisible("#player"), true);
    assert.equal(await page.textContent("#pl-title"), d.title);
    assert.equal(await page.textContent("#pl-sub"), d.genre);
    assert.deepEqual([v.barPlaying, v.rows], [true, [d.id]]);
    assert.equal(v.dur, mmss(a.duration));
    await waitFor(async () => (await page.textContent("#pl-cur")) !== "0:00", "the elapsed time to move");
    const icons = await row(0).evaluate((r) => [r.querySelector(".ico-play"), r.querySelector(".ico-pause")].map((i) => getComputedStyle(i).display));
    assert.deepEqual(icons, ["none", "block"], "the playing row shows the pause icon");
  });

  test("the row button pauses and resumes where it stopped", async () => {
    await row(0).locator(".trk-play").click();
    const v = await waitPaused(page, "the row's pause");
    assert.deepEqual([v.barPlaying, v.rows], [false, []]);
    const stopped = (await audioState(page)).time;
    assert.ok(stopped > 0.3);
    await playAside(0.6);
    assert.ok(Math.abs((await audioState(page)).time - stopped) < 0.05, "time stands still while paused");
    await row(0).locator(".trk-play").click();
    const resumed = (await audioState(page)).time;
    assert.ok(resumed >= stopped - 0.05, `resumed at ${resumed}, stopped at ${stopped}`);
    const on = await waitPlaying(page, "playback to go on", await row(0).getAttribute("data-id"));
    assert.ok((await audioState(page)).time > stopped);
    assert.equal(on.barPlaying, true);
  });

  test("the bar's toggle pauses and plays", async () => {
    await page.click("#pl-toggle");
    const paused = await waitPaused(page, "the toggle's pause");
    assert.deepEqual([paused.barPlaying, paused.rows], [false, []]);
    assert.equal((await audioState(page)).paused, true);
    await page.click("#pl-toggle");
    const playing = await waitPlaying(page, "the toggle's play");
    assert.deepEqual([playing.barPlaying, playing.rows], [true, [await row(0).getAttribute("data-id")]]);
  });

  test("the duration follows every change of the audio's length after its metadata", async () => {
    // An engine that learns a track's length late (WebKitGTK with an MP3) reports it by durationchange,
    // or only through the value a later time update finds; here the audio element reports other lengths
    // in both ways.
    const real = (await playerView(page)).dur;
    assert.notEqual(real, "0:00");
    const report = (length, event) =>
      page.evaluate(
        ([value, name]) => {
          const a = document.getElementById("pl-audio");
          if (value === null) delete a.duration;
          else Object.defineProperty(a, "duration", { configurable: true, get: () => value });
          a.dispatchEvent(new Event(name));
        },
        [length, event]
      );
    try {
      for (const [length, event, shown] of [
        [Number.NaN, "durationchange", "0:00"],
        [125, "durationchange", "2:05"],
        [3725, "timeupdate", "62:05"],
        [null, "durationchange", real],
      ]) {
        await report(length, event);
        await waitFor(async () => (await playerView(page)).dur === shown, `the duration to read ${shown} after ${event}`);
      }
    } finally {
      await report(null, "durationchange");
    }
  });

  test("the seek slider moves playback", async () => {
    const duration = seconds((await playerView(page)).dur);
    assert.ok(duration > 10, `a track of ${duration} s`);
    await clickSlider(page, "#pl-seek", 0.5);
    const v = await waitFor(async () => {
      const now = await playerView(page);
      return Math.abs(seconds(now.cur) - 0.5 * duration) < 0.06 * duration && now;
    }, "the elapsed time to show the jump to 50 %");
    assert.ok(Math.abs(v.seek - 500) <= 60, `the slider at ${v.seek}`);
    assert.ok(Math.abs((await audioState(page)).time - 0.5 * duration) < 0.06 * duration + 1);
  });

  test("another row loads its own track from the start", async () => {
    const first = await row(0).getAttribute("data-id");
    const d = await row(1).evaluate((r) => ({ ...r.dataset }));
    await row(1).locator(".trk-play").click();
    const v = await waitPlaying(page, "the second row", d.id);
    assert.equal((await audioState(page)).src, d.src);
    assert.ok(seconds(v.cur) < 5, `from the start: ${v.cur}`);
    assert.equal(await page.textContent("#pl-title"), d.title);
    assert.deepEqual(v.rows, [d.id]);
    assert.notEqual(first, d.id);
  });

  test("Space toggles playback outside fields", async () => {
    // Focus stays on the row button that was clicked: Space must toggle once, not also click it. Held
    // down, the key pauses; let go, it must not click the button and so play again.
    await recordPlayEvents();
    await page.keyboard.down("Space");
    await waitPaused(page, "Space to pause");
    await page.keyboard.up("Space");
    assert.deepEqual(await playEventsUpToNow(), ["pause"], "paused once, not toggled back");
    assert.equal((await playerView(page)).mark, "play");
    await page.click("#browse-total");
    await page.keyboard.press("Space");
    await waitPlaying(page, "Space to resume");
  });

  test("Space types a space in the search box and the lyrics", async () => {
    await page.click("#browse-q");
    await page.keyboard.type("neon");
    await page.keyboard.press("Space");
    assert.equal(await page.inputValue("#browse-q"), "neon ");
    assert.equal((await audioState(page)).paused, false);
    await tab(page, "create");
    await page.click("textarea[name=lyrics]");
    await page.keyboard.type("la");
    await page.keyboard.press("Space");
    await page.keyboard.type("la");
    assert.equal(await page.inputValue("textarea[name=lyrics]"), "la la");
    assert.equal((await audioState(page)).paused, false);
    await tab(page, "browse");
    await page.fill("#browse-q", "");
  });

  test("the arrow keys step 10 s through the track outside fields", async () => {
    await page.click("#browse-total");
    await page.keyboard.press("Space");
    await waitPaused(page, "Space to pause");
    const duration = (await audioState(page)).duration;
    const start = (await audioState(page)).time;
    // Paused, the time moves only by the keys: each step is exact.
    await page.keyboard.press("ArrowRight");
    const ahead = Math.min(start + 10, duration);
    assert.ok(Math.abs((await audioState(page)).time - ahead) < 0.01, `ArrowRight: ${start} → ${(await audioState(page)).time}`);
    await page.keyboard.press("ArrowLeft");
    assert.ok(Math.abs((await audioState(page)).time - Math.max(ahead - 10, 0)) < 0.01, "ArrowLeft steps back");
    await page.keyboard.press("ArrowLeft");
    assert.equal((await audioState(page)).time, 0, "not before the start");
    // In a field the arrows move the caret, and with a modifier they are the browser's.
    await page.click("#browse-q");
    await page.keyboard.press("ArrowRight");
    await page.click("#browse-total");
    await page.keyboard.press("Shift+ArrowRight");
    assert.equal((await audioState(page)).time, 0);
    await page.keyboard.press("Space");
    await waitPlaying(page, "Space to resume");
  });

  test("the volume slider sets the audio and the stored volume", async () => {
    await clickSlider(page, "#pl-vol", 0.3);
    const v = Number(await page.inputValue("#pl-vol"));
    assert.ok(v >= 15 && v <= 45, `volume ${v}`);
    assert.ok(Math.abs((await audioState(page)).volume - v / 100) < 1e-9);
    await waitFor(async () => (await env.native("/native/settings")).volume === v, "the stored volume");
    // The next start of the page takes it up again.
    await env.open(page);
    assert.equal(Number(await page.inputValue("#pl-vol")), v);
    assert.ok(Math.abs((await audioState(page)).volume - v / 100) < 1e-9);
  });

  test("before any track, Space does its usual work", async () => {
    const p = await env.newPage();
    await env.open(p);
    await p.evaluate(() => {
      window.__spaceSuppressed = [];
      window.addEventListener("keydown", (e) => window.__spaceSuppressed.push(e.defaultPrevented));
    });
    await p.click("#queue-empty");
    await p.keyboard.press("Space");
    await openBrowse(p);
    await p.locator("#browse-list .trk .trk-play").first().click();
    await p.click("#browse-total");
    await p.keyboard.press("Space");
    assert.deepEqual(await p.evaluate(() => window.__spaceSuppressed), [false, true]);
    await p.close();
  });

  test("a track that cannot load says so", async () => {
    const p = await env.newPage();
    await recordToasts(p);
    await env.open(p);
    await openBrowse(p);
    const src = await p.locator("#browse-list .trk").nth(2).getAttribute("data-src");
    await p.route(src, (route) => route.fulfill({ status: 404, contentType: "text/plain", body: "gone" }));
    await p.locator("#browse-list .trk .trk-play").nth(2).click();
    const t = await waitToast(p, "Could not load that track — check the connection.");
    assert.equal(t.err, true);
    await p.close();
  });

  test("screenshot", async () => {
    await env.open(page);
    await openBrowse(page);
    await row(3).locator(".trk-play").click();
    await waitPlaying(page, "the fourth row", await row(3).getAttribute("data-id"));
    await env.shot(page, "browse-playing");
    assert.deepEqual(env.pageErrors, []);
  });
});
