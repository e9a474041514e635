// A save folder on a drive that is not always there: while it is away the library view says so in one line
// (in the singular for one track, naming every folder away), lists nothing from it and does not call the
// library empty; the listing makes no folder there; once the drive is back its tracks are listed again.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { libEntry, stampBefore, writeLibrary } from "../../bench/lib/fixtures.mjs";
import { Env, folderLine, tab, waitFor } from "./harness.mjs";

describe("a library whose folders go away", () => {
  let env;
  let page;
  let drive; // the drive holding the save folder (two tracks)
  let share; // another folder with one saved track
  let dirs; // the two folders as the program names them (the shared track comes first in the index)

  const awayLine = () => page.evaluate(() => {
    const p = document.getElementById("lib-away");
    return p.hidden ? null : p.textContent;
  });
  // Refresh, as the user clicks it, until the view shows the line expected (null: no line).
  const refreshUntil = async (line, what) => {
    await page.click("#lib-refresh");
    await waitFor(async () => (await awayLine()) === line, what);
  };

  before(async () => {
    env = await Env.start("library-away", {
      prepare: (e) => {
        drive = path.join(e.home, "drive");
        share = path.join(e.home, "share");
        const music = path.join(drive, "Music", "Veltrino");
        const data = path.join(e.config, "Veltrino");
        for (const dir of [music, share, data]) fs.mkdirSync(dir, { recursive: true });
        const shared = path.join(share, "Shared-Song-s1.mp3");
        fs.writeFileSync(shared, Buffer.alloc(2048, 0x33));
        const extra = [libEntry("s1", "Shared Song", e.programPath(shared), 2048, stampBefore(100))];
        writeLibrary({ data, music }, 2, extra, (file) => e.programPath(file));
        fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify({ saveDir: e.programPath(music) }, null, 2));
        dirs = { music: e.programPath(music), share: e.programPath(share) };
      },
    });
    page = env.page;
    await env.open(page);
    await tab(page, "library");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 3, "the three saved tracks");
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("with every folder there, no line says one is away", async () => {
    assert.equal(await awayLine(), null);
    assert.equal(await page.textContent("#lib-dir"), folderLine(dirs.music, 3));
  });

  test("one track away is told in the singular, the others still listed", async () => {
    fs.renameSync(share, share + ".away");
    await refreshUntil(`1 saved track is in a folder that is not reachable now: ${dirs.share}`, "the line for one track");
    assert.equal(await page.locator("#lib-list .trk").count(), 2);
    assert.equal(await page.textContent("#lib-dir"), folderLine(dirs.music, 2));
  });

  test("with the drive away too, every folder is named and nothing is called empty or made", async () => {
    fs.renameSync(drive, drive + ".away");
    await refreshUntil(
      `3 saved tracks are in folders that are not reachable now: ${dirs.share}, ${dirs.music}`,
      "the line for both folders"
    );
    assert.equal(await page.locator("#lib-list .trk").count(), 0);
    assert.equal(await page.isVisible("#lib-empty"), false, "the library is not empty, only out of reach");
    assert.equal(fs.existsSync(drive), false, "the listing made the save folder where the drive was");
  });

  test("once the folders are back their tracks are listed again", async () => {
    fs.renameSync(drive + ".away", drive);
    fs.renameSync(share + ".away", share);
    await refreshUntil(null, "the line gone");
    await waitFor(async () => (await page.locator("#lib-list .trk").count()) === 3, "the three tracks again");
    assert.deepEqual(env.pageErrors, []);
  });
});
