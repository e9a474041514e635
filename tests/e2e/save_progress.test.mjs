// A save's progress and its cancelling, against a reference service that sends downloads slowly: the
// Save control shows the share done as it rises and ends "on disk"; a second press or Escape on it
// cancels, and then no file, no partial file and no library entry is left. A save is a job of the bridge:
// a page closed mid-save leaves it to finish, and a second page shows it and can cancel it.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { expectNoViolations } from "./axe.mjs";
import { Env, openBrowse, recordToasts, waitFor, waitPlaying, waitToast } from "./harness.mjs";

// Bytes a second for downloads: a seed track (20-30 s of 64 kbps audio) then takes several seconds.
const RATE = 40000;

describe("save progress", () => {
  let env;
  let page;
  let musicDir; // the save folder, as this machine names it

  const rowOf = (p, id) => p.locator(`#browse-list .trk[data-id="${id}"]`);
  const saveControl = (p, id) => rowOf(p, id).locator("[data-save]");
  // The ids of the first catalogue page, a different one for each test.
  let ids = [];
  let next = 0;
  const nextId = () => ids[next++];

  // What lies in the save folder for a track: its file and its partial file.
  const onDisk = (id) => (fs.existsSync(musicDir) ? fs.readdirSync(musicDir).filter((n) => n.includes(`-${id}.mp3`)) : []);
  const listed = async (id) => (await env.native("/native/library")).entries.filter((e) => String(e.id) === String(id));

  // Waits for a person to see the save under way: progress on its control, and the partial file there.
  async function waitSaving(p, id) {
    await waitFor(async () => /^\d+%$/.test((await saveControl(p, id).textContent()).trim()), `progress on track ${id}`);
    await waitFor(() => onDisk(id).some((n) => n.endsWith(".part")), `the partial file of track ${id}`);
  }

  // Nothing of the track is left: no file, no partial file, no entry (the bridge ends a dropped save on
  // its own time, so the folder is watched until it is clean).
  async function expectNothingLeft(id) {
    await waitFor(() => onDisk(id).length === 0, `no file of track ${id} left`);
    assert.deepEqual(await listed(id), []);
  }

  before(async () => {
    env = await Env.start("save-progress", { serviceArgs: ["--download-rate", String(RATE)] });
    page = env.page;
    await recordToasts(page);
    await env.open(page);
    await openBrowse(page);
    ids = await page.locator("#browse-list .trk").evaluateAll((rows) => rows.map((r) => r.dataset.id));
    musicDir = env.localPath((await env.native("/native/library")).dir);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a slow save shows its share rising on the row and the player bar, and ends on disk", async () => {
    const id = nextId();
    await rowOf(page, id).locator(".trk-play").click();
    await waitPlaying(page, "the track to save", id);
    // Every text the row's control and the player bar's show, as they change.
    await page.evaluate((id) => {
      window.__shown = { row: [], bar: [] };
      const keep = (list, t) => list.at(-1) !== t && list.push(t);
      new MutationObserver(() => {
        const btn = document.querySelector(`#browse-list .trk[data-id="${CSS.escape(id)}"] [data-save]`);
        if (btn) keep(window.__shown.row, btn.textContent.trim());
        keep(window.__shown.bar, document.getElementById("pl-save-text").textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }, id);
    await saveControl(page, id).click();
    await waitSaving(page, id);
    // Told to a screen reader on the control itself, not through the live region.
    const title = await rowOf(page, id).getAttribute("data-title");
    const saying = new RegExp("^Saving " + title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + ", \\d+% done\\. Press to cancel$");
    assert.match(await saveControl(page, id).getAttribute("aria-label"), saying);
    assert.match(await page.getAttribute("#pl-save", "aria-label"), saying);
    await expectNoViolations(page, "a save under way");
    // Other rows stay usable meanwhile.
    const other = ids.at(-1);
    await rowOf(page, other).locator(".trk-play").click();
    await waitPlaying(page, "another track during the save", other);

    const done = await waitToast(page, /^Saved to /);
    assert.equal(done.err, false);
    assert.equal(await rowOf(page, id).locator(".trk-act").innerHTML(), '<span class="saved">on disk</span>');
    const shown = await page.evaluate(() => window.__shown);
    const shares = shown.row.filter((t) => /^\d+%$/.test(t)).map((t) => Number.parseInt(t, 10));
    assert.ok(shares.length >= 4, `the share shown several times as it rose: ${JSON.stringify(shown.row)}`);
    assert.deepEqual(shares, [...shares].sort((a, b) => a - b), "the share only rises");
    assert.ok(shares.at(-1) >= 90, `the share reached the end: ${shares}`);
    assert.ok(shown.bar.filter((t) => /^\d+%$/.test(t)).length >= 2, `the player bar showed progress: ${JSON.stringify(shown.bar)}`);
    assert.deepEqual(onDisk(id).filter((n) => n.endsWith(".part")), []);
    assert.equal((await listed(id)).length, 1);
    await env.shot(page, "save-progress-done");
  });

  test("a second press cancels: the row returns to Save and nothing is kept", async () => {
    const id = nextId();
    await saveControl(page, id).click();
    await waitSaving(page, id);
    await env.shot(page, "save-progress-running");
    await saveControl(page, id).click();
    const t = await waitToast(page, "Save cancelled.");
    assert.equal(t.err, false);
    assert.equal(await saveControl(page, id).textContent(), "Save");
    assert.equal(await saveControl(page, id).getAttribute("aria-label"), "Save " + (await rowOf(page, id).getAttribute("data-title")));
    await expectNothingLeft(id);
  });

  test("Escape on the control cancels, and the focus stays on it", async () => {
    const id = nextId();
    await saveControl(page, id).focus();
    await page.keyboard.press("Enter");
    await waitSaving(page, id);
    await page.keyboard.press("Escape");
    // The page's toasts of earlier tests are in the record too: the control itself shows the end.
    await waitFor(async () => (await saveControl(page, id).textContent()) === "Save", "the control back to Save");
    assert.equal(await saveControl(page, id).evaluate((b) => b === document.activeElement), true);
    assert.equal(await saveControl(page, id).textContent(), "Save");
    await expectNothingLeft(id);
  });

  test("a page closed mid-save leaves the save to the bridge, which finishes it", async () => {
    const id = nextId();
    const other = await env.newPage();
    await env.open(other);
    await openBrowse(other);
    await saveControl(other, id).click();
    await waitSaving(other, id);
    await other.close();
    await waitFor(async () => (await listed(id)).length === 1, `track ${id} saved after its page closed`);
    assert.deepEqual(onDisk(id).filter((n) => n.endsWith(".part")), []);
  });

  test("a second page shows the save under way, one download, and its press cancels it", async () => {
    const id = nextId();
    const second = await env.newPage();
    await recordToasts(second);
    await env.open(second);
    await openBrowse(second);
    await saveControl(page, id).click();
    await waitSaving(page, id);
    await waitSaving(second, id);
    assert.equal(onDisk(id).filter((n) => n.endsWith(".part")).length, 1);
    await saveControl(second, id).click();
    await waitToast(second, "Save cancelled.");
    await waitFor(async () => (await saveControl(page, id).textContent()).trim() === "Save", "the first page's row back to Save");
    await expectNothingLeft(id);
    await second.close();
  });
});
