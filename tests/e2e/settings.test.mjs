// The Settings view: save folder, auto-save, the launch update check and its notice.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { Env, folderLine, openBrowse, recordRequests, recordToasts, requests, tab, toasts, waitFor, waitToast } from "./harness.mjs";

describe("settings", () => {
  let env;
  let page;
  let folder; // as the program names it
  let localFolder; // as Linux does
  const updates = [];
  const updateReplies = [];

  before(async () => {
    env = await Env.start("settings", { renderSeconds: 2 });
    page = env.page;
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/native/update") updates.push(r.url());
    });
    page.on("response", (r) => {
      if (new URL(r.url()).pathname === "/native/update") updateReplies.push(r);
    });
    await recordToasts(page);
    await recordRequests(page);
    await env.open(page);
    localFolder = path.join(env.root, "my music", "Saved Songs");
    folder = env.programPath(localFolder);
  });
  after(async () => {
    if (env) await env.stop();
  });

  test("a first start checks for a newer build, and the same build shows no notice", async () => {
    await waitFor(() => updates.length === 1, "the update check");
    await waitFor(() => updateReplies.length === 1, "the update reply");
    assert.equal((await updateReplies[0].json()).outdated, false);
    await waitFor(async () => (await requests(page)).handled.includes("/native/update"), "the page to handle the update reply");
    assert.equal(await page.innerHTML("#update-box"), "");
    assert.deepEqual(await toasts(page), []);
  });

  test("without a window no folder chooser is offered", async () => {
    await tab(page, "settings");
    await waitFor(async () => (await page.textContent("#about-list")).includes("Saves to"), "the about list");
    assert.equal(await page.isVisible("#set-choose"), false);
    assert.equal(await page.isVisible("#set-dir"), true);
    const info = await env.native("/native/info");
    assert.equal(info.folderChooser, false);
    const r = await env.native("/native/choose");
    assert.equal(r.error, "no folder chooser can be shown: Veltrino runs without its window");
  });

  // The window's side stood in: /native/info offering the chooser, and /native/choose answered only when
  // the test lets it, as a chooser open until the user answers.
  test("Choose… fills the field with the folder chosen, once, and saves nothing", async () => {
    const p = await env.newPage();
    await p.route("**/native/info", async (route) => {
      const reply = await route.fetch();
      route.fulfill({ response: reply, json: Object.assign(await reply.json(), { folderChooser: true }) });
    });
    let asked = 0;
    let answer;
    const answered = new Promise((done) => (answer = done));
    await p.route("**/native/choose", async (route) => {
      asked++;
      route.fulfill({ contentType: "application/json", body: JSON.stringify(await answered) });
    });
    await env.open(p);
    await tab(p, "settings");
    await waitFor(() => p.isVisible("#set-choose"), "Choose… shown where a chooser can be");
    await p.click("#set-choose");
    await waitFor(() => asked === 1, "the chooser asked for");
    await p.click("#set-choose"); // while it is open: nothing
    answer({ dir: folder, ok: true });
    await waitFor(async () => (await p.inputValue("#set-dir")) === folder, "the field filled");
    assert.equal(asked, 1);
    assert.equal(await p.textContent("#set-status"), "Press Save to keep this folder.");
    assert.equal((await env.native("/native/settings")).saveDir, "");
    await p.close();
  });

  test("a folder typed with spaces around it is saved trimmed", async () => {
    await tab(page, "settings");
    await page.fill("#set-dir", `   ${folder}  `);
    await page.click("#set-save");
    await waitFor(async () => (await page.textContent("#set-status")) === "Saved.", "Saved.");
    const s = await env.native("/native/settings");
    assert.equal(s.saveDir, folder);
    assert.equal(s.checkOnUp, true);
    assert.equal(s.autoSave, false);
    assert.equal(s.volume, 100);
    // Only a save makes the folder (the next case's): choosing it, or listing it, makes none, so a drive
    // plugged back in never lands inside an empty folder of the same name.
    assert.equal(fs.existsSync(localFolder), false);
    await tab(page, "library");
    await waitFor(async () => (await page.textContent("#lib-dir")) === folderLine(folder, 0), "the folder line");
    await env.open(page);
    assert.equal(await page.inputValue("#set-dir"), folder);
  });

  test("a saved track goes to the chosen folder", async () => {
    await openBrowse(page);
    await page.locator("#browse-list .trk [data-save]").first().click();
    const t = await waitToast(page, /^Saved to /);
    assert.equal(env.pathRules.dirname(t.text.slice("Saved to ".length)), folder);
    assert.ok(fs.statSync(localFolder).isDirectory(), "the save made its folder");
  });

  test("with auto-save on, a finished track is saved without a click", async () => {
    await tab(page, "settings");
    await page.check("#set-autosave");
    await page.click("#set-save");
    await waitFor(async () => (await env.native("/native/settings")).autoSave === true, "auto-save stored");
    await tab(page, "create");
    await page.fill("input[name=title]", "Auto Kept");
    await page.fill("textarea[name=style]", "bright folk, banjo");
    await page.selectOption("select[name=duration]", "60");
    await page.click("#gen-submit");
    const row = page.locator("#queue-list .trk");
    await waitFor(async () => (await row.locator(".saved").count()) === 1, "the finished row to show on disk", 40000);
    const id = await row.getAttribute("data-id");
    const lib = await env.native("/native/library");
    const entry = lib.entries.find((e) => String(e.id) === id);
    assert.ok(entry, "the library holds the track");
    assert.equal(entry.title, "Auto Kept");
    assert.equal(env.pathRules.dirname(entry.file), folder);
    assert.ok(fs.statSync(env.localPath(entry.file)).size > 1024);
  });

  test("with the launch check off, no update request is made", async () => {
    await tab(page, "settings");
    await page.uncheck("#set-check");
    await page.click("#set-save");
    await waitFor(async () => (await env.native("/native/settings")).checkOnUp === false, "the check turned off");
    updates.length = 0;
    await env.open(page);
    await waitFor(async () => (await page.locator("#about-list dd").count()) === 5, "the about list");
    // The update request, if any, is made in handling the stored settings.
    await waitFor(async () => (await requests(page)).handled.includes("/native/settings"), "the page to handle the settings");
    assert.deepEqual((await requests(page)).made.filter((p) => p === "/native/update"), []);
    assert.deepEqual(updates, []);
    assert.equal(await page.isChecked("#set-check"), false);
    assert.equal(await page.isChecked("#set-autosave"), true);
    await tab(page, "settings");
    await env.shot(page, "settings");
  });

  test("a newer published build shows a notice and a toast", async () => {
    const latest = "1.2.3";
    const url = "https://downloads.example/veltrino?os=linux&v=<1.2.3>";
    await env.restartService(["--latest", latest, "--url", url]);
    await tab(page, "settings");
    await page.check("#set-check");
    await page.click("#set-save");
    await waitFor(async () => (await env.native("/native/settings")).checkOnUp === true, "the check turned on");
    updates.length = 0;
    await env.open(page);
    const t = await waitToast(page, `Version ${latest} is available`);
    assert.equal(t.err, false);
    assert.equal(updates.length, 1);
    await tab(page, "settings");
    const box = await page.evaluate(() => {
      const b = document.getElementById("update-box");
      const p = b.querySelector("p.hint");
      const a = p && p.querySelector("a");
      return {
        children: b.children.length,
        text: p && p.textContent,
        bold: p && p.querySelector("b").textContent,
        href: a && a.getAttribute("href"),
        link: a && a.textContent,
        target: a && a.getAttribute("target"),
      };
    });
    assert.deepEqual(box, {
      children: 1,
      text: `A newer build is published: ${latest} (you have 1.0.0). Download: ${url}`,
      bold: latest,
      href: url,
      link: url,
      target: null,
    });
    await env.shot(page, "settings-update");
    assert.deepEqual(env.pageErrors, []);
  });

  // The settings file's name taken by a folder: the bridge cannot put the new file in its place.
  test("a change that cannot be written says why, and nothing changes", async () => {
    const file = path.join(env.config, "Veltrino", "settings.json");
    const before = await env.native("/native/settings");
    fs.rmSync(file, { force: true });
    fs.mkdirSync(file);
    try {
      await tab(page, "settings");
      await page.setChecked("#set-autosave", !before.autoSave);
      await page.click("#set-save");
      const t = await waitToast(page, /^Settings not saved: /);
      assert.equal(t.err, true);
      assert.equal(await page.textContent("#set-status"), t.text);
      assert.deepEqual(await env.native("/native/settings"), before);
    } finally {
      fs.rmSync(file, { recursive: true, force: true });
    }
  });
});
