// Saves at scale, as the bridge's jobs: seven slow saves do not stall the page's other requests (a Browse
// load answers while every one of them is still under way); "Save all" saves every track of the search,
// page by page, three at a time, shows one batch line and announces its end once; a refused track shows
// "Failed — Retry" and one press saves it; Cancel all leaves no partial file and no entry; a download the
// network cuts is resumed with a Range request. The reference service is restarted with the fault each
// test needs.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { ARTIFACTS, Env, openBrowse, recordToasts, tab, waitFor } from "./harness.mjs";
import { SERVICE_PORT } from "../support/service_port_lock.mjs";

// The seed catalogue's 36 tracks and four generated ones.
const TRACKS = 40;

describe("save all", () => {
  let env;
  let page;
  let musicDir;

  const rows = () => page.locator("#browse-list .trk");
  const rowOf = (id) => page.locator(`#browse-list .trk[data-id="${id}"]`);
  const saveControl = (id) => rowOf(id).locator("[data-save]");
  const files = () => (fs.existsSync(musicDir) ? fs.readdirSync(musicDir) : []);
  const library = async () => (await env.native("/native/library")).entries;
  const batchLine = () => page.textContent("#batch-text");
  const serviceLog = () => fs.readFileSync(path.join(ARTIFACTS, "save-all-service.log"), "utf8");
  // What the live region was given, in order (recorded from the page's first script on).
  const announced = () => page.evaluate(() => window.__announced);

  async function generate(title) {
    const post = await fetch(`http://127.0.0.1:${SERVICE_PORT}/api/generate`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ title: title, style: "calm pads, slow", duration: 60 }),
    });
    const job = await post.json();
    await waitFor(
      async () => (await (await fetch(`http://127.0.0.1:${SERVICE_PORT}/api/job/${job.token}`)).json()).status === "done",
      `the track ${title}`,
      60000
    );
  }

  async function useService(args) {
    await env.restartService(args);
  }

  // Empties the save folder and the library between tests (the bridge's own route, as a user would).
  async function forgetAll() {
    for (const e of await library()) await env.native(`/native/forget?id=${encodeURIComponent(e.id)}&delete=1`);
    await env.open(page);
    await openBrowse(page);
  }

  before(async () => {
    env = await Env.start("save-all", { renderSeconds: 1 });
    page = env.page;
    await recordToasts(page);
    await page.addInitScript(() => {
      window.__announced = [];
      new MutationObserver((records) => {
        const el = document.getElementById("announce");
        if (!el || !records.some((r) => r.target === el || el.contains(r.target))) return;
        if (el.textContent) window.__announced.push(el.textContent);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    for (let i = 1; i <= TRACKS - 36; i++) await generate(`Extra Track ${i}`);
    await env.open(page);
    await openBrowse(page);
    musicDir = env.localPath((await env.native("/native/library")).dir);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("seven slow saves and a Browse load still answers; Save all then Cancel all leaves nothing", async () => {
    await useService(["--download-rate", "5000"]);
    const ids = (await rows().evaluateAll((rs) => rs.map((r) => r.dataset.id))).slice(0, 7);
    for (const id of ids) await saveControl(id).click();
    await waitFor(async () => (await page.locator("#browse-list [data-save].is-saving").count()) === 7, "seven saves shown");
    await waitFor(async () => /^\d+%$/.test((await saveControl(ids[0]).textContent()).trim()), "the first save's share");

    // Another request of the page: Browse's next page, drawn while every save is still under way.
    const drawn = await rows().count();
    await page.click("#browse-more");
    await waitFor(async () => (await rows().count()) > drawn, "the next catalogue page");
    const shown = await Promise.all(ids.map(async (id) => (await saveControl(id).textContent()).trim()));
    assert.ok(
      shown.every((t) => t === "Waiting" || /^\d+%$/.test(t)),
      `every save still under way when the listing came: ${shown}`
    );
    assert.equal(shown.filter((t) => t === "Waiting").length, 4, `three download at once, four wait: ${shown}`);
    assert.equal(
      await saveControl(ids[4]).getAttribute("aria-label"),
      `Waiting to save ${await rowOf(ids[4]).getAttribute("data-title")}. Press to cancel`
    );

    await page.click("#browse-saveall");
    await waitFor(async () => /^Saving 0 of 40$/.test(await batchLine()), "the batch line");
    await waitFor(() => files().some((n) => n.endsWith(".part")), "a partial file");
    await page.click("#batch-cancel");
    await waitFor(async () => (await batchLine()) === "Save all cancelled: 0 of 40 saved", "the batch cancelled");
    await waitFor(() => files().length === 0, "no file and no partial file left");
    assert.deepEqual(await library(), []);
    assert.equal(await page.locator("#browse-list [data-save].is-saving").count(), 0);
    await env.shot(page, "save-all-cancelled");
  });

  test("Save all saves the 40 tracks, counts the refused as failed, and one press retries them", async () => {
    await useService(["--refuse-downloads", "3,17,29"]);
    // One track already on disk is counted and not fetched.
    const listed = await rows().evaluateAll((rs) => rs.map((r) => r.dataset.id));
    const first = listed.find((id) => !["3", "17", "29"].includes(id));
    await saveControl(first).click();
    await waitFor(async () => (await rowOf(first).locator(".saved").count()) === 1, "the first track on disk");
    const before = serviceLog().length;
    const said = (await announced()).length;

    await page.click("#browse-saveall");
    // The batch survives moving between views.
    await tab(page, "library");
    await tab(page, "browse");
    await waitFor(async () => (await batchLine()) === "Saved 37 of 40 · 3 failed", "the batch's end", 60000);
    const downloads = serviceLog().slice(before).match(/^download \d+ from the start$/gm) || [];
    assert.equal(downloads.length, TRACKS - 1, "every track but the one on disk fetched once");
    assert.equal(files().filter((n) => n.endsWith(".mp3")).length, 37);
    assert.equal(files().filter((n) => n.endsWith(".part")).length, 0);
    assert.equal((await library()).length, 37);
    // The end is announced once, politely, and no track of the batch is announced on its own.
    const during = (await announced()).slice(said);
    assert.deepEqual(
      during.filter((t) => /^Saved \d+ of/.test(t) || /^Saved to /.test(t) || /^Save failed/.test(t)),
      ["Saved 37 of 40 · 3 failed"]
    );
    assert.equal(await page.getAttribute("#announce", "aria-live"), "polite");

    // All the Browse rows are drawn (Load more) to see the failed ones.
    while (await page.isVisible("#browse-more")) {
      const n = await rows().count();
      await page.click("#browse-more");
      await waitFor(async () => (await rows().count()) > n, "the next page");
    }
    for (const id of ["3", "17", "29"]) {
      assert.equal((await saveControl(id).textContent()).trim(), "Failed — Retry", `track ${id}`);
      assert.match(await saveControl(id).getAttribute("aria-label"), /^Retry saving .+, it failed: origin returned 500$/);
    }
    await env.shot(page, "save-all-failed");

    await useService([]);
    await saveControl("17").click();
    await waitFor(async () => (await rowOf("17").locator(".saved").count()) === 1, "the retried track on disk");
    assert.equal((await library()).length, 38);
  });

  test("every row's buttons are named with their track in chromium's accessibility tree", async () => {
    const titles = await rows().evaluateAll((rs) => rs.map((r) => r.dataset.title));
    for (const t of titles.slice(0, 10)) {
      assert.equal(await page.getByRole("button", { name: `Play ${t}`, exact: true }).count(), 1, `Play ${t}`);
    }
    assert.equal(await page.getByRole("button", { name: "Play", exact: true }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Save", exact: true }).count(), 0);
    await tab(page, "library");
    // The view first draws the listing it read before and then the fresh one, which may put other rows
    // on top: the rows are read once the newest saves head the list.
    const newest = (await library()).slice(0, 3).map((e) => e.title);
    const drawn = () => page.locator("#lib-list .trk").evaluateAll((rs) => rs.slice(0, 3).map((r) => r.dataset.title));
    await waitFor(async () => JSON.stringify(await drawn()) === JSON.stringify(newest), "the library's newest rows");
    // The rows in view (rows further down are laid out only near the view).
    for (const t of newest) {
      assert.equal(await page.getByRole("button", { name: `Remove ${t}`, exact: true }).count(), 1, `Remove ${t}`);
    }
    assert.equal(await page.getByRole("button", { name: "Remove", exact: true }).count(), 0);
    await tab(page, "browse");
  });

  test("a download cut half-way is resumed with a Range request and holds the service's bytes", async () => {
    await forgetAll();
    await useService(["--cut-downloads-after", "30000"]);
    const id = await rows().nth(2).getAttribute("data-id");
    const before = serviceLog().length;
    await saveControl(id).click();
    await waitFor(async () => (await rowOf(id).locator(".saved").count()) === 1, "the track on disk", 30000);
    const log = serviceLog().slice(before);
    assert.deepEqual(log.match(new RegExp(`^download ${id} .*$`, "gm")), [`download ${id} from the start`, `download ${id} bytes=30000-`]);
    const served = Buffer.from(await (await fetch(`http://127.0.0.1:${SERVICE_PORT}/stream/${id}.mp3`)).arrayBuffer());
    const entry = (await library()).find((e) => String(e.id) === id);
    const saved = fs.readFileSync(env.localPath(entry.file));
    // Our tag in front, then the service's bytes as they are.
    assert.equal(saved.subarray(0, 3).toString(), "ID3");
    assert.ok(saved.subarray(saved.length - served.length).equals(served), "the service's bytes after the tag");
    assert.deepEqual(files().filter((n) => n.endsWith(".part")), []);
  });
});
