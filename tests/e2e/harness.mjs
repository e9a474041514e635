// Runs the real program against the reference service and drives Debian's chromium at its page.
//
// One environment per test file: a temporary folder holds the service's data, a fresh HOME /
// XDG_CONFIG_HOME / TMPDIR for the program and the browser profile. Everything started here is ended
// here, by its own child handle, and the folder is removed.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { releaseServicePort, SERVICE_PORT, takeServicePort } from "../support/service_port_lock.mjs";
import { endWindowsProgram, linuxPath, startWindowsProgram, stopWine, waitUntilFileIsFree, windowsPath } from "../windows/wine_program.mjs";

export const REPO = fileURLToPath(new URL("../../", import.meta.url));
export const BUILD_DIR = process.env.VT_BUILD_DIR ? path.resolve(process.env.VT_BUILD_DIR) : path.join(REPO, "build");
export const ARTIFACTS = path.join(REPO, "build", "e2e-artifacts");
export const APP_JS = path.join(REPO, "ui", "app.js");
// VT_PROGRAM=windows runs veltrino.exe of the Windows build (VT_WINDOWS_BUILD_DIR) under Wine instead.
const WINDOWS = process.env.VT_PROGRAM === "windows";

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `fn` until it gives a truthy value, and gives that value; fails with `what` after `timeout` ms.
export async function waitFor(fn, what, timeout = 15000, every = 100) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await sleep(every);
  }
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ host: "127.0.0.1", port });
    sock.once("connect", () => {
      sock.destroy();
      resolve(true);
    });
    sock.once("error", () => resolve(false));
  });
}

function binary(name) {
  const p = path.join(BUILD_DIR, name);
  if (!fs.existsSync(p)) throw new Error(`${p} is missing: build it first (or set VT_BUILD_DIR)`);
  return p;
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once("exit", () => resolve());
  });
}

async function endChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const done = await Promise.race([exited(child).then(() => true), sleep(5000).then(() => false)]);
  if (!done) {
    child.kill("SIGKILL");
    await exited(child);
  }
}

// Should the test process end without its after-hooks (a crash, a signal), the programs it started
// still end with it, and its folder and lock go too.
const live = new Set();
process.once("exit", () => {
  if (live.size) releaseServicePort();
  for (const env of live) {
    for (const child of [env.program, env.service]) {
      if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    // Under Wine the program outlives its launcher: its process group goes too.
    if (env.windows && env.program) {
      try {
        process.kill(-env.program.pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
    try {
      fs.rmSync(env.root, { recursive: true, force: true, maxRetries: 3 });
    } catch {
      // the browser may still be writing its profile as it goes down
    }
  }
});
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.once(sig, () => process.exit(128 + os.constants.signals[sig]));

export class Env {
  constructor(name, opts) {
    this.name = name;
    this.opts = opts;
    this.windows = Boolean(opts.windows);
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `vt-e2e-${name}-`));
    this.serviceData = path.join(this.root, "service");
    this.home = path.join(this.root, "home");
    this.config = path.join(this.root, "config");
    this.tmp = path.join(this.root, "tmp");
    this.profile = path.join(this.root, "chromium");
    for (const d of [this.serviceData, this.home, this.config, this.tmp, this.profile]) fs.mkdirSync(d, { recursive: true });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    this.service = null;
    this.program = null;
    this.context = null;
    this.page = null;
    this.pageErrors = [];
    live.add(this);
  }

  // opts: service (start the reference service, default true), renderSeconds, serviceArgs (more flags),
  // prepare (called with the environment before the program starts, to put files in its folders),
  // program (start `veltrino -no-gui`, default true; without it the test starts the program itself),
  // browser (start chromium, default true), windows (the Windows program; by default as VT_PROGRAM says).
  static async start(name, opts = {}) {
    // Environments of different test files take turns for the service's fixed port.
    await takeServicePort();
    const env = new Env(name, { service: true, renderSeconds: 2, serviceArgs: [], browser: true, windows: WINDOWS, ...opts });
    try {
      await env.boot();
    } catch (e) {
      await env.stop();
      throw e;
    }
    return env;
  }

  async boot() {
    // A port still held by someone else would put a foreign service under the test.
    await waitFor(async () => !(await portAnswers(SERVICE_PORT)), `port ${SERVICE_PORT} to be free`, 30000, 250);
    if (this.opts.service) await this.startService();
    if (this.opts.prepare) await this.opts.prepare(this);
    if (this.opts.program === false) return;
    await this.startProgram();
    if (!this.opts.browser) return;
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1180, height: 820 },
      locale: "en-US",
    });
    this.page = this.context.pages()[0] || (await this.context.newPage());
    this.watch(this.page);
  }

  watch(page) {
    page.on("pageerror", (e) => this.pageErrors.push(String(e)));
  }

  async startService() {
    const args = [
      "--port",
      String(SERVICE_PORT),
      "--data",
      this.serviceData,
      "--render-seconds",
      String(this.opts.renderSeconds),
      ...this.opts.serviceArgs,
    ];
    const log = fs.openSync(path.join(ARTIFACTS, `${this.name}-service.log`), "a");
    this.service = spawn(binary("veltrino-service"), args, { stdio: ["ignore", log, log] });
    fs.closeSync(log);
    const child = this.service;
    await waitFor(
      async () => {
        if (child.exitCode !== null) throw new Error(`veltrino-service exited with ${child.exitCode}`);
        return portAnswers(SERVICE_PORT);
      },
      "veltrino-service to answer",
      60000,
      100
    );
  }

  // The same service data under other flags (for example a newer published build).
  async restartService(serviceArgs) {
    await this.stopService();
    this.opts.serviceArgs = serviceArgs;
    await this.startService();
  }

  async stopService() {
    const child = this.service;
    this.service = null;
    await endChild(child);
  }

  // The program ended and started again on the same folders, as a user closes and reopens it: a new port
  // and token. Pages of the earlier run are left to the test.
  async restartProgram() {
    if (this.windows) {
      await endWindowsProgram(this.program);
      await waitUntilFileIsFree(path.join(this.config, "Veltrino", "veltrino.lock"));
    } else {
      await endChild(this.program);
    }
    this.program = null;
    await this.startProgram();
  }

  // The program's folders are this.config and this.home on both platforms (%AppData% and %USERPROFILE%
  // on Windows); the paths it reports are its own platform's, and localPath gives the Linux path of one.
  async startProgram() {
    const errLog = fs.openSync(path.join(ARTIFACTS, `${this.name}-veltrino.log`), "a");
    const stdio = ["ignore", "pipe", errLog];
    if (this.windows) {
      this.program = startWindowsProgram({ appData: this.config, userProfile: this.home, args: ["-no-gui"], stdio });
    } else {
      const env = { PATH: process.env.PATH, HOME: this.home, XDG_CONFIG_HOME: this.config, TMPDIR: this.tmp };
      this.program = spawn(binary("veltrino"), ["-no-gui"], { env, stdio });
    }
    fs.closeSync(errLog);
    const child = this.program;
    const lines = readline.createInterface({ input: child.stdout });
    const first = await new Promise((resolve, reject) => {
      // A Wine program's first start in a fresh prefix takes a while.
    const timer = setTimeout(() => reject(new Error("veltrino -no-gui printed no address")), this.windows ? 60000 : 20000);
      lines.once("line", (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`veltrino -no-gui exited with ${code}`));
      });
    });
    // Keep reading so the program never blocks on a full pipe.
    lines.on("line", () => {});
    const url = new URL(first);
    if (url.hostname !== "127.0.0.1" || url.pathname !== "/") throw new Error(`unexpected address line: ${first}`);
    this.url = first;
    this.origin = url.origin;
    this.token = url.searchParams.get("t") || "";
  }

  // The Linux path of a file or folder the program named (a Windows one under Wine), and back.
  localPath(p) {
    return this.windows ? linuxPath(p) : p;
  }

  programPath(p) {
    return this.windows ? windowsPath(p) : p;
  }

  // The path functions for the paths the program names.
  get pathRules() {
    return this.windows ? path.win32 : path.posix;
  }

  // A /native/ route asked directly, as the page would with its token; gives the JSON reply.
  async native(p, init = {}) {
    const res = await fetch(this.origin + p, { ...init, headers: { "X-VT-Token": this.token, ...(init.headers || {}) } });
    return res.json();
  }

  // Settings with auto-save on (the default folder, the update check off), as the Settings view saves them.
  async turnAutoSaveOn() {
    return this.native("/native/settings", {
      method: "POST",
      body: JSON.stringify({ saveDir: "", volume: 100, autoSave: true, checkOnUp: false }),
    });
  }

  // Loads the page and waits for the start-up's status and (with the token) library replies.
  async open(page = this.page, url = this.url) {
    await page.goto(url);
    const withToken = new URL(url).searchParams.has("t");
    await waitFor(
      () =>
        page.evaluate(
          (lib) =>
            document.getElementById("engine-text").textContent !== "checking…" &&
            (!lib || document.getElementById("lib-dir").textContent !== ""),
          withToken
        ),
      "start-up to finish"
    );
    return page;
  }

  async newPage() {
    const page = await this.context.newPage();
    this.watch(page);
    return page;
  }

  async shot(page, name) {
    await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
  }

  async stop() {
    try {
      if (this.context) await this.context.close();
    } catch {
      // the browser may be gone already
    }
    this.context = null;
    if (this.windows) {
      await endWindowsProgram(this.program);
      stopWine();
    } else {
      await endChild(this.program);
    }
    this.program = null;
    await this.stopService();
    fs.rmSync(this.root, { recursive: true, force: true });
    live.delete(this);
    releaseServicePort();
  }
}

// ---- page helpers shared by the tests ----

export async function text(page, selector) {
  return page.locator(selector).first().textContent();
}

export async function tab(page, name) {
  await page.click(`.tab[data-tab="${name}"]`);
}

// Records every text the toast shows, with whether it was an error, from the page's first script on.
export async function recordToasts(page) {
  await page.addInitScript(() => {
    window.__toasts = [];
    // Each message sets the toast's text, class and visibility in one go: one batch of records.
    new MutationObserver((records) => {
      const t = document.getElementById("toast");
      if (!t || t.hidden || !records.some((r) => r.target === t || t.contains(r.target))) return;
      window.__toasts.push({ text: t.textContent, err: t.classList.contains("err") });
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class", "hidden"] });
  });
}

export async function toasts(page) {
  return page.evaluate(() => window.__toasts || []);
}

// Records, from the page's first script on, the path of each request the page makes (as it calls fetch)
// and of each reply it has handled. What the page does with a reply it does in the promise callbacks
// chained on reading its text, all in the turn that read ends; a task queued as the read ends runs after
// them, and marks the reply handled. This is what proves that something does not follow a reply.
export async function recordRequests(page) {
  await page.addInitScript(() => {
    const seen = { made: [], handled: [] };
    window.__requests = seen;
    const fetch = window.fetch;
    window.fetch = function (resource, init) {
      const where = new URL(resource instanceof Request ? resource.url : resource, location.href).pathname;
      seen.made.push(where);
      return fetch.call(this, resource, init).then((res) => {
        const read = res.text;
        res.text = () => read.call(res).finally(() => setTimeout(() => seen.handled.push(where)));
        return res;
      });
    };
  });
}

export async function requests(page) {
  return page.evaluate(() => window.__requests || { made: [], handled: [] });
}

export async function waitToast(page, match, what) {
  return waitFor(async () => (await toasts(page)).find((t) => (typeof match === "string" ? t.text === match : match.test(t.text))), what || `toast ${match}`);
}

export async function audioState(page) {
  return page.evaluate(() => {
    const a = document.getElementById("pl-audio");
    return { paused: a.paused, time: a.currentTime, duration: a.duration, volume: a.volume, src: a.getAttribute("src") };
  });
}

// What the player bar shows a person: the mark on its toggle ("pause" while a track plays, "play"
// otherwise), the elapsed time, the duration, the seek slider, and the rows marked as playing.
export async function playerView(page) {
  return page.evaluate(() => {
    const shown = (el) => getComputedStyle(el).display !== "none";
    const toggle = document.getElementById("pl-toggle");
    return {
      mark: shown(toggle.querySelector(".ico-pause")) && !shown(toggle.querySelector(".ico-play")) ? "pause" : "play",
      barPlaying: document.getElementById("player").classList.contains("is-playing"),
      cur: document.getElementById("pl-cur").textContent,
      dur: document.getElementById("pl-dur").textContent,
      seek: Number(document.getElementById("pl-seek").value),
      rows: [...document.querySelectorAll(".trk.is-playing")].map((r) => r.dataset.id),
    };
  });
}

// Waits until the bar shows a track playing (and, given `id`, that track's rows marked), then for the
// elapsed time or the seek slider to move on; gives what the bar shows then.
export async function waitPlaying(page, what = "playback", id = null) {
  const showsIt = (v) => v.mark === "pause" && (id === null || v.rows.includes(String(id)));
  const from = await waitFor(async () => {
    const v = await playerView(page);
    return showsIt(v) && v;
  }, `${what}: the pause mark`);
  return waitFor(async () => {
    const v = await playerView(page);
    return showsIt(v) && (v.cur !== from.cur || v.seek !== from.seek) && v;
  }, `${what}: the time to move on`);
}

// Waits until the bar shows the play mark again; gives what it shows then.
export async function waitPaused(page, what = "the pause") {
  return waitFor(async () => {
    const v = await playerView(page);
    return v.mark === "play" && v;
  }, `${what}: the play mark`);
}

// Seconds of a "m:ss" time as the bar shows it.
export function seconds(text) {
  const [m, s] = text.split(":").map(Number);
  return m * 60 + s;
}

// Clicks a range input at a fraction of its width, as a person dragging its knob there would.
export async function clickSlider(page, selector, fraction) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
}

// Keeps the media session's action handlers in window.__actions, from the page's first script on, so a
// test calls them as the desktop's controls would.
export async function recordMediaActions(page) {
  await page.addInitScript(() => {
    window.__actions = {};
    const register = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
    navigator.mediaSession.setActionHandler = (action, handler) => register(action, (window.__actions[action] = handler));
  });
}

// Waits until the colours of `selector` (the focused element when none is given) and of what it holds
// have come to rest, as a person sees them once a hover or a focus has drawn; a transition that another
// change cuts short counts as done, and what that change starts is waited for in turn.
export async function settled(page, selector = null) {
  await page.evaluate(async (s) => {
    const el = s ? document.querySelector(s) : document.activeElement;
    if (!el) return;
    for (let moving = el.getAnimations({ subtree: true }); moving.length; moving = el.getAnimations({ subtree: true })) {
      await Promise.allSettled(moving.map((a) => a.finished));
    }
  }, selector);
}

// Scrolls My library's list until `count` rows are drawn, each time waiting for more rows to come.
export async function scrollLibrary(page, count) {
  const rows = page.locator("#lib-list .trk");
  for (let seen = await rows.count(); seen < count; ) {
    await rows.last().scrollIntoViewIfNeeded();
    const before = seen;
    seen = await waitFor(async () => {
      const n = await rows.count();
      return n > before && n;
    }, `more rows than ${before} after scrolling`);
  }
}

// The browse list after its first load.
export async function openBrowse(page) {
  await tab(page, "browse");
  await waitFor(() => page.locator("#browse-list .trk").count(), "the first catalogue page");
}

// Starts a file's programs and opens the page on Browse, its toasts recorded: the usual start of a suite
// that works from catalogue rows.
export async function startOnBrowse(name, opts) {
  const env = await Env.start(name, opts);
  await recordToasts(env.page);
  await env.open(env.page);
  await openBrowse(env.page);
  return env;
}

// The library's folder line as the page writes it: the folder and how many files it holds.
export function folderLine(dir, count) {
  return `${dir} — ${count} ${count === 1 ? "file" : "files"}`;
}

// The queue's item of the job sent under `title`.
export function queueItem(page, title) {
  return page.locator("#queue-list .q-item", { has: page.locator(".q-title", { hasText: title }) });
}

// Sends a one-minute job from the Create form and waits for its card.
export async function generateJob(page, title, style) {
  await tab(page, "create");
  await page.fill("input[name=title]", title);
  await page.fill("textarea[name=style]", style);
  await page.selectOption("select[name=duration]", "60");
  await page.click("#gen-submit");
  await waitFor(async () => (await queueItem(page, title).count()) === 1, `the card of ${title}`);
}
