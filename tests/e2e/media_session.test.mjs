// The desktop's media controls: what the page declares through the Media Session interface as the
// player changes, and each action the desktop can send doing what the player's own buttons do. The
// handlers the page registers are captured by an init script and called as the engine would call them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { audioState, Env, openBrowse, playerView, seconds, waitFor, waitPaused, waitPlaying } from "./harness.mjs";

// What the page has told the media session so far.
async function session(page) {
  return page.evaluate(() => {
    const m = navigator.mediaSession.metadata;
    return {
      metadata: m && { title: m.title, artist: m.artist, album: m.album, artwork: m.artwork.map((a) => ({ ...a })) },
      state: navigator.mediaSession.playbackState,
      position: window.__position,
      actions: Object.keys(window.__actions).sort(),
    };
  });
}

// Calls the page's handler of one action, as the desktop's controls would.
async function act(page, action, details = {}) {
  await page.evaluate(([a, d]) => window.__actions[a]({ action: a, ...d }), [action, details]);
}

describe("media session", () => {
  let env;
  let page;
  const row = (i) => page.locator("#browse-list .trk").nth(i);
  const rowData = (i) => row(i).evaluate((r) => ({ ...r.dataset }));

  before(async () => {
    env = await Env.start("media-session");
    page = env.page;
    await page.addInitScript(() => {
      window.__actions = {};
      const ms = navigator.mediaSession;
      const register = ms.setActionHandler.bind(ms);
      ms.setActionHandler = (action, handler) => {
        window.__actions[action] = handler;
        register(action, handler);
      };
      const setPosition = ms.setPositionState.bind(ms);
      ms.setPositionState = (state) => {
        window.__position = { ...state };
        setPosition(state);
      };
    });
    await env.open(page);
    await openBrowse(page);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("every action is registered, and nothing plays before a track is chosen", async () => {
    const s = await session(page);
    assert.deepEqual(s.actions, ["nexttrack", "pause", "play", "previoustrack", "seekbackward", "seekforward", "seekto"]);
    assert.equal(s.metadata, null);
    await act(page, "play");
    await act(page, "nexttrack");
    assert.equal(await page.isVisible("#player"), false);
    assert.equal((await audioState(page)).src, null);
  });

  test("the track's title, genre, album and the brand mark, with state and position while it plays", async () => {
    const d = await rowData(3);
    await row(3).locator(".trk-play").click();
    await waitPlaying(page, "the fourth row", d.id);
    const s = await waitFor(async () => {
      const v = await session(page);
      return v.state === "playing" && v.position && v.position.position > 0 && v;
    }, "a playing state with a position");
    assert.deepEqual(
      { title: s.metadata.title, artist: s.metadata.artist, album: s.metadata.album },
      { title: d.title, artist: d.genre, album: "Veltrino" }
    );
    const [png, vector] = s.metadata.artwork;
    assert.equal(s.metadata.artwork.length, 2);
    assert.deepEqual({ sizes: png.sizes, type: png.type }, { sizes: "256x256", type: "image/png" });
    // The bitmap is the mark itself: the vertical stroke's colour on the middle column, the dark
    // background in a corner.
    const pixels = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      return { width: img.width, height: img.height, stroke: at(128, 40), corner: at(2, 2) };
    }, png.src);
    assert.deepEqual([pixels.width, pixels.height], [256, 256]);
    assert.deepEqual(pixels.stroke, [0x4f, 0xd1, 0xff, 255]);
    assert.deepEqual(pixels.corner, [0x06, 0x09, 0x0f, 255]);
    assert.match(vector.src, /^data:image\/svg\+xml,/);
    const svg = decodeURIComponent(vector.src.slice("data:image/svg+xml,".length));
    assert.match(svg, /^<svg [^>]*xmlns="http:\/\/www.w3.org\/2000\/svg"/);
    assert.equal(svg.match(/<line /g).length, 6, "the mark's six strokes");
    const a = await audioState(page);
    assert.ok(Math.abs(s.position.duration - a.duration) < 0.01, `duration ${s.position.duration} vs ${a.duration}`);
    assert.equal(s.position.playbackRate, 1);

    const before = s.position.position;
    await waitFor(async () => (await session(page)).position.position > before + 0.5, "the position to move on");

    await page.click("#pl-toggle");
    await waitPaused(page);
    await waitFor(async () => (await session(page)).state === "paused", "the paused state");
  });

  test("play, pause and the seek actions do what the bar's buttons and slider do", async () => {
    await act(page, "play");
    await waitPlaying(page, "play from the desktop");
    assert.equal((await session(page)).state, "playing");
    await act(page, "pause");
    const v = await waitPaused(page, "pause from the desktop");
    assert.equal(v.barPlaying, false);
    assert.equal((await session(page)).state, "paused");

    const duration = (await audioState(page)).duration;
    assert.ok(duration > 16, `a track long enough to seek in (${duration} s)`);
    await act(page, "seekto", { seekTime: 4 });
    await waitFor(async () => (await playerView(page)).cur === "0:04", "the elapsed time at 0:04");
    await act(page, "seekforward");
    await waitFor(async () => seconds((await playerView(page)).cur) === 14, "ten seconds on");
    await act(page, "seekbackward", { seekOffset: 12 });
    await waitFor(async () => seconds((await playerView(page)).cur) === 2, "the desktop's own step back");
    await act(page, "seekbackward");
    await waitFor(async () => (await audioState(page)).time === 0, "no further back than the start");
    await act(page, "seekforward", { seekOffset: duration + 60 });
    await waitFor(async () => (await audioState(page)).time === duration, "no further on than the end");
    await act(page, "seekto", { seekTime: 0 });
    const p = await waitFor(async () => {
      const s = await session(page);
      return s.position.position === 0 && s.position;
    }, "the position at the start");
    assert.ok(p.duration > 0);
    assert.equal((await audioState(page)).paused, true, "seeking does not start playback");
  });

  test("next and previous take the neighbouring rows of the list, and nothing at either end", async () => {
    const total = await page.locator("#browse-list .trk").count();
    const first = await rowData(0);
    await row(0).locator(".trk-play").click();
    await waitPlaying(page, "the first row", first.id);
    await act(page, "previoustrack");
    await waitPlaying(page, "the first row still", first.id);
    assert.equal((await session(page)).metadata.title, first.title);

    const second = await rowData(1);
    await act(page, "nexttrack");
    await waitPlaying(page, "the second row", second.id);
    assert.equal((await audioState(page)).src, second.src);
    assert.equal(await page.textContent("#pl-title"), second.title);
    assert.equal((await session(page)).metadata.title, second.title);
    await act(page, "previoustrack");
    await waitPlaying(page, "the first row again", first.id);
    assert.equal((await session(page)).metadata.title, first.title);

    const last = await rowData(total - 1);
    await row(total - 1).locator(".trk-play").click();
    await waitPlaying(page, "the last row", last.id);
    await act(page, "nexttrack");
    await waitPlaying(page, "the last row still", last.id);
    assert.equal((await audioState(page)).src, last.src);
    assert.deepEqual(env.pageErrors, []);
  });
});
