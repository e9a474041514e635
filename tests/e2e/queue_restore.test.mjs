// The generation queue across restarts of the program: cards come back, unfinished jobs are followed to
// the end, a track finished while the program was closed is saved once with auto-save on (never again at
// later starts), ended jobs stay until dismissed, and an unreadable queue file is set aside.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { SERVICE_PORT } from "../support/service_port_lock.mjs";
import { Env, generateJob, queueItem, recordRequests, recordToasts, requests, toasts, waitFor, waitToast } from "./harness.mjs";

describe("queue across restarts", () => {
  let env;
  const queueFile = () => path.join(env.config, "Veltrino", "queue.json");
  const storedJobs = () => JSON.parse(fs.readFileSync(queueFile(), "utf8")).jobs;

  // A fresh page on the program's current address, recording its requests and toasts from the start.
  async function reopen() {
    if (env.page) await env.page.close();
    env.page = await env.newPage();
    await recordRequests(env.page);
    await recordToasts(env.page);
    await env.open(env.page);
    return env.page;
  }

  // Every request the page made to save, once the stored queue and settings have been acted on.
  async function savesAfterRestore(page) {
    await waitFor(async () => {
      const r = await requests(page);
      return r.handled.includes("/native/queue") && r.handled.includes("/native/settings");
    }, "the stored queue and settings handled");
    return (await requests(page)).made.filter((p) => p === "/native/saves");
  }

  async function onDisk(page, title) {
    await waitFor(async () => (await queueItem(page, title).locator(".trk .saved").count()) === 1, `${title} on disk`, 40000);
  }

  async function libraryCount(id) {
    const lib = await env.native("/native/library");
    return lib.entries.filter((e) => String(e.id) === id).length;
  }

  async function serviceJob(token) {
    const res = await fetch(`http://127.0.0.1:${SERVICE_PORT}/api/job/${encodeURIComponent(token)}`);
    return res.json();
  }

  before(async () => {
    env = await Env.start("queue-restore", { renderSeconds: 5 });
    await env.turnAutoSaveOn();
    await reopen();
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a job still rendering at the restart comes back, reaches ready and is saved once", async () => {
    await generateJob(env.page, "Kept Running", "slow ambient pads");
    await waitFor(() => fs.existsSync(queueFile()) && storedJobs().some((j) => j.title === "Kept Running"), "the job stored");
    const stored = storedJobs().find((j) => j.title === "Kept Running");
    assert.notEqual(stored.status, "done", "the job must still be rendering when the program goes");
    assert.ok(stored.sentAt > 0);
    await env.page.close();
    env.page = null;
    await env.restartProgram();

    const page = await reopen();
    assert.equal(await queueItem(page, "Kept Running").count(), 1, "the card is back at start-up");
    await onDisk(page, "Kept Running");
    assert.equal(await queueItem(page, "Kept Running").locator(".q-state").textContent(), "ready");
    const id = await queueItem(page, "Kept Running").locator(".trk").getAttribute("data-id");
    assert.deepEqual(await savesAfterRestore(page), ["/native/saves"]);
    assert.equal(await libraryCount(id), 1);
    await waitFor(() => storedJobs().find((j) => j.title === "Kept Running").saved === true, "the save recorded");
  });

  test("a job that finished while the program was closed shows ready and is saved once, never again", async () => {
    await generateJob(env.page, "Done Meanwhile", "bright folk, banjo");
    await waitFor(() => storedJobs().some((j) => j.title === "Done Meanwhile"), "the job stored");
    const token = storedJobs().find((j) => j.title === "Done Meanwhile").token;
    await env.page.close();
    env.page = null;
    await env.restartProgram();
    await waitFor(async () => (await serviceJob(token)).status === "done", "the service to finish the job", 40000);

    let page = await reopen();
    await onDisk(page, "Done Meanwhile");
    const id = await queueItem(page, "Done Meanwhile").locator(".trk").getAttribute("data-id");
    assert.equal(await queueItem(page, "Done Meanwhile").locator(".q-state").textContent(), "ready");
    assert.deepEqual(await savesAfterRestore(page), ["/native/saves"]);
    await waitFor(() => storedJobs().every((j) => j.saved === true), "both saves recorded");

    for (let round = 0; round < 2; round++) {
      await env.restartProgram();
      page = await reopen();
      assert.equal(await page.textContent("#queue-count"), "2");
      await onDisk(page, "Done Meanwhile");
      await onDisk(page, "Kept Running");
      assert.deepEqual(await savesAfterRestore(page), [], `restart ${round + 1} saves nothing`);
    }
    assert.equal(await libraryCount(id), 1);
  });

  test("an ended job stays until dismissed, and a dismissed one stays gone", async () => {
    const page = env.page;
    await queueItem(page, "Kept Running").locator("[data-dismiss]").click();
    assert.equal(await queueItem(page, "Kept Running").count(), 0);
    assert.equal(await page.textContent("#queue-count"), "1");
    await waitFor(() => storedJobs().length === 1, "the dismissal stored");
    const again = await reopen();
    assert.equal(await queueItem(again, "Kept Running").count(), 0);
    assert.equal(await queueItem(again, "Done Meanwhile").count(), 1);
  });

  test("an unreadable queue file is set aside and the queue starts empty with a toast", async () => {
    const whole = fs.readFileSync(queueFile(), "utf8");
    const cut = whole.slice(0, Math.floor(whole.length / 2));
    await env.restartProgram();
    fs.writeFileSync(queueFile(), cut);
    const page = await reopen();
    const t = await waitToast(page, /queue\.json\.bad/);
    assert.equal(t.err, true);
    assert.equal(await page.textContent("#queue-count"), "0");
    assert.equal(await page.isVisible("#queue-empty"), true);
    assert.equal(fs.readFileSync(queueFile() + ".bad", "utf8"), cut);
    // Said once: the next start has nothing to set aside.
    const next = await reopen();
    await waitFor(async () => (await requests(next)).handled.includes("/native/queue"), "the stored queue handled");
    assert.equal((await toasts(next)).length, 0);
    assert.deepEqual(await savesAfterRestore(next), []);
  });
});
