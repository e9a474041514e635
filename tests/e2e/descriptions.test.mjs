// A generated track keeps how it was made: the description typed in the Create form goes into the saved
// file's tag (read by mutagen and eyeD3, as a user's player would), the library shows its lyrics while it
// plays and finds it by a word of them, and "Make another" fills the form with it exactly; all of it
// again after a restart.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { Env, queueItem, recordRequests, recordToasts, requests, tab, waitFor, waitPlaying } from "./harness.mjs";

// Debian's python, where python3-mutagen and eyeD3 are installed.
const PYTHON = "/usr/bin/python3";
const READER = path.join(path.dirname(new URL(import.meta.url).pathname), "read_descriptions.py");

function readDescriptions(...files) {
  return JSON.parse(execFileSync(PYTHON, [READER, ...files], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }));
}

// What both readers must find in a file made from `d` (lyrics only when there are any).
function expectedFrames(d) {
  return {
    lyrics: d.lyrics ? [["jpn", "", d.lyrics]] : [],
    comments: [["jpn", "", d.style]],
    user: { "Veltrino style": d.style },
    language: "jpn",
  };
}

const typed = {
  title: "夜の港 🌙",
  style: "lo-fi piano, rain on glass, 70 bpm",
  lyrics: "[verse]\n港の灯り lantern 🌊\n二行目の歌詞\n\n[chorus]\nla la 🎵 夜\nまた明日",
  genre: "",
  lang: "ja",
  duration: 60,
};

// The Create form as a person sees it filled.
async function formValues(page) {
  return page.evaluate(() => {
    const f = document.getElementById("gen-form").elements;
    return { title: f.title.value, style: f.style.value, lyrics: f.lyrics.value, genre: f.genre.value, lang: f.lang.value, duration: Number(f.duration.value) };
  });
}

async function emptyForm(page) {
  await page.evaluate(() => {
    const f = document.getElementById("gen-form");
    f.reset();
  });
}

describe("descriptions of generated tracks", () => {
  let env;
  let page;

  async function reopen() {
    if (page) await page.close();
    page = await env.newPage();
    await recordRequests(page);
    await recordToasts(page);
    await env.open(page);
  }

  async function savedEntry() {
    const lib = await env.native("/native/library");
    return lib.entries.find((e) => e.title === typed.title);
  }

  // The library row of the track, its lyrics in the panel while it plays, the filter on a word of them,
  // and "Make another" filling the form without sending anything.
  async function libraryKnowsIt(id) {
    await tab(page, "library");
    const row = page.locator(`#lib-list .trk[data-id="${id}"]`);
    await waitFor(() => row.locator("[data-lyrics]").count(), "the row's Lyrics control");

    await row.locator(".trk-play").click();
    await waitPlaying(page, "the saved track", id);
    await page.locator("#pl-lyrics").focus();
    await page.keyboard.press("Enter");
    const panel = page.locator("#lyrics-panel");
    await waitFor(() => panel.isVisible(), "the lyrics panel");
    assert.equal(await page.locator("#pl-lyrics").getAttribute("aria-expanded"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.id), "lyrics-heading", "the keyboard moves to the panel");
    assert.deepEqual(await panel.locator("h3").allTextContents(), ["Verse", "Chorus"]);
    assert.deepEqual(await panel.locator(".ly-body p").allInnerTexts(), ["港の灯り lantern 🌊\n二行目の歌詞", "la la 🎵 夜\nまた明日"]);
    assert.equal(await page.locator("#lyrics-track").textContent(), typed.title);
    assert.equal(await page.locator("#lyrics-style").textContent(), "Style: " + typed.style);
    await env.shot(page, "descriptions-lyrics-panel");
    await page.keyboard.press("Escape");
    await waitFor(async () => !(await panel.isVisible()), "the panel to close on Escape");
    assert.equal(await page.evaluate(() => document.activeElement.id), "pl-lyrics", "the keyboard goes back to the bar");
    await page.click("#pl-toggle");

    for (const [words, found] of [
      ["lantern", true],
      ["灯り", true],
      ["rain GLASS", true],
      ["lantern trumpet", false],
    ]) {
      await page.fill("#lib-filter", words);
      await waitFor(async () => (await row.count()) === (found ? 1 : 0), `the filter "${words}" to ${found ? "find" : "hide"} the track`);
    }
    await page.fill("#lib-filter", "");

    await emptyForm(page);
    const before = (await requests(page)).made.filter((p) => p === "/api/generate").length;
    await row.locator("[data-another]").click();
    await waitFor(() => page.locator("#view-create.is-active").count(), "the Create view");
    assert.deepEqual(await formValues(page), typed);
    assert.equal(await page.evaluate(() => document.activeElement.name), "title");
    assert.equal((await requests(page)).made.filter((p) => p === "/api/generate").length, before, "nothing is sent");
  }

  before(async () => {
    env = await Env.start("descriptions");
    await env.turnAutoSaveOn();
    await reopen();
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("generate, auto-save, read the tag, see the lyrics, find it, make another; and after a restart", async () => {
    await tab(page, "create");
    await page.fill("input[name=title]", typed.title);
    await page.fill("textarea[name=style]", typed.style);
    await page.fill("textarea[name=lyrics]", typed.lyrics);
    await page.selectOption("select[name=lang]", typed.lang);
    await page.selectOption("select[name=duration]", String(typed.duration));
    await page.click("#gen-submit");
    const item = queueItem(page, typed.title);
    await waitFor(() => item.locator(".trk .saved").count(), "the track auto-saved", 40000);

    const entry = await savedEntry();
    const [read] = readDescriptions(env.localPath(entry.file));
    for (const reader of ["mutagen", "eyed3"]) {
      const got = read[reader];
      assert.deepEqual({ lyrics: got.lyrics, comments: got.comments, user: { "Veltrino style": got.user["Veltrino style"] }, language: got.language }, expectedFrames(typed), reader);
      assert.equal(got.user["Veltrino track id"], String(entry.id), reader);
    }

    // The queue's own card offers another take too.
    await emptyForm(page);
    await item.locator(".q-foot [data-another]").click();
    assert.deepEqual(await formValues(page), typed);

    await libraryKnowsIt(String(entry.id));
    await env.restartProgram();
    await reopen();
    await libraryKnowsIt(String(entry.id));

    // The index of descriptions lost: the saved file's tag gives it back; then the library index too, and
    // the library is rebuilt from the save folder.
    for (const lost of [["descriptions.json"], ["descriptions.json", "library.json"]]) {
      for (const name of lost) fs.rmSync(path.join(env.config, "Veltrino", name));
      await env.restartProgram();
      await reopen();
      await libraryKnowsIt(String(entry.id));
      // The bridge's own list has it back, not only the page's queue card.
      assert.deepEqual((await env.native("/native/descriptions")).descriptions[String(entry.id)], typed, lost.join(", "));
    }
    assert.deepEqual(env.pageErrors, []);
  });

  test("the list of descriptions is sent again only when it changed", async () => {
    const id = String((await savedEntry()).id);
    const statuses = [];
    const seen = (res) => new URL(res.url()).pathname === "/native/descriptions" && statuses.push(res.status());
    page.on("response", seen);
    try {
      // Each opening of My library lists it, then asks for the list with the tag of the one the page has.
      for (let opened = 1; opened <= 2; opened++) {
        await tab(page, "create");
        await tab(page, "library");
        await waitFor(() => statuses.length >= opened, `the list asked for after opening ${opened}`);
      }
      assert.equal(statuses.at(-1), 304);
      await waitFor(() => page.locator(`#lib-list .trk[data-id="${id}"] [data-lyrics]`).count(), "the row's Lyrics control kept");
    } finally {
      page.off("response", seen);
    }
  });

  test("a genre asked for before the service has listed its genres is offered once and stays chosen", async () => {
    const genre = (await (await fetch(`${env.origin}/api/genres`)).json()).genres[0].genre;
    const d = { title: "Another in its genre", style: "smoky trio", lyrics: "", genre, lang: "en", duration: 60 };
    const sent = await (await fetch(`${env.origin}/api/generate`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(d) })).json();
    const done = await waitFor(async () => {
      const job = await (await fetch(`${env.origin}/api/job/${encodeURIComponent(sent.token)}`)).json();
      return job.status === "done" && job.track ? job : null;
    }, "the track to render", 40000, 500);
    const id = String(done.track.id);
    assert.equal((await env.native(`/native/save?${new URLSearchParams({ id, title: d.title })}`)).ok, true);

    const fresh = await env.newPage();
    let release;
    const listed = new Promise((go) => (release = go));
    await fresh.route("**/api/genres", async (route) => {
      await listed;
      await route.continue();
    });
    await env.open(fresh);
    await tab(fresh, "library");
    const another = fresh.locator(`#lib-list .trk[data-id="${id}"] [data-another]`);
    await waitFor(() => another.count(), "the row's Make another");
    await another.click();
    const offered = () => fresh.evaluate((g) => ({ value: document.getElementById("genre-select").value, times: [...document.getElementById("genre-select").options].filter((o) => o.value === g).length }), genre);
    assert.deepEqual(await offered(), { value: genre, times: 1 });
    release();
    await waitFor(async () => (await fresh.locator("#browse-genre option").count()) > 1, "the service's genres");
    assert.deepEqual(await offered(), { value: genre, times: 1 });
    await fresh.close();
  });

  test("long lyrics, line breaks and emoji reach both readers whole", async () => {
    const line = "夜の海に 🌊 lights on the water, line ";
    const cases = [
      { title: "Five thousand", lyrics: Array.from({ length: 200 }, (_, i) => line + i).join("\n").slice(0, 5000) },
      { title: "Blank lines kept", lyrics: "[verse]\n\n\nfirst\r\nsecond\n\n[chorus]\n🎵🎵🎵\n" },
      { title: "Instrumental", lyrics: "" },
    ];
    assert.equal([...cases[0].lyrics].length > 4000, true);
    const files = [];
    for (const c of cases) {
      const d = { title: c.title, style: "ambient, 🎹 piano", lyrics: c.lyrics, genre: "", lang: "ja", duration: 60 };
      const sent = await (await fetch(`${env.origin}/api/generate`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(d) })).json();
      assert.ok(sent.token, JSON.stringify(sent));
      const done = await waitFor(async () => {
        const job = await (await fetch(`${env.origin}/api/job/${encodeURIComponent(sent.token)}`)).json();
        return job.status === "done" && job.track ? job : null;
      }, `${c.title} to render`, 40000, 500);
      const q = new URLSearchParams({ id: String(done.track.id), title: c.title, genre: done.track.genre, length: done.track.length });
      const saved = await env.native(`/native/save?${q}`);
      assert.equal(saved.ok, true, JSON.stringify(saved));
      files.push({ d, path: env.localPath(saved.path) });
    }
    const read = readDescriptions(...files.map((f) => f.path));
    files.forEach((f, i) => {
      for (const reader of ["mutagen", "eyed3"]) {
        const got = read[i][reader];
        assert.deepEqual({ lyrics: got.lyrics, comments: got.comments, user: { "Veltrino style": got.user["Veltrino style"] }, language: got.language }, expectedFrames(f.d), `${f.d.title}: ${reader}`);
      }
    });
  });
});
