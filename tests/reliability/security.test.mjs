// Security: the token guard on every native route and method, the loopback-only listener, no CORS, no
// way out of the embedded files, the save folder and the data folder, bounded oversized inputs, and no
// trace of the session token on disk after a full session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { existsSync, mkdirSync, readFileSync, readlinkSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createHash } from "node:crypto";
import {
  freshUser, holdServicePort, startFakeService, startProgram, startWindowed, canOpenWindow, request, rawExchange, procInfo, listFiles,
  program, waitUntil, stats, saveStats, bridgeRoutes, servicePort,
} from "./lib.mjs";
import { run } from "../cli/helpers.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

let service, user, prog;
before(async () => {
  service = await startFakeService();
  user = freshUser();
  prog = await startProgram(user);
});
after(async () => {
  await prog?.kill();
  await service?.stop();
  user?.cleanup();
  saveStats("security");
});

// Every route that needs the token, a subtree's by a path below it.
const nativeRoutes = bridgeRoutes().filter((r) => r.needsToken).map((r) => r.pattern.endsWith("/") ? `${r.pattern}x` : r.pattern);
const methods = ["GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"];

test("every native route and method refuses a missing, empty, wrong-case or wrong token with 403", async () => {
  const t = prog.token;
  const flip = (c) => "0123456789abcdef"[("0123456789abcdef".indexOf(c) + 1) % 16];
  const wrongTokens = [
    ["missing", {}, ""],
    ["empty header", { "X-VT-Token": "" }, ""],
    ["empty query", {}, "?t="],
    ["upper case", { "X-VT-Token": t.toUpperCase() }, ""],
    ["upper case in query", {}, `?t=${t.toUpperCase()}`],
    ["last digit wrong", { "X-VT-Token": t.slice(0, 31) + flip(t[31]) }, ""],
    ["first digit wrong", { "X-VT-Token": flip(t[0]) + t.slice(1) }, ""],
    ["one digit short", { "X-VT-Token": t.slice(0, 31) }, ""],
    ["one digit long", { "X-VT-Token": t + "0" }, ""],
    ["with spaces", { "X-VT-Token": ` ${t} x` }, ""],
    ["wrong header, right query", { "X-VT-Token": "0".repeat(32) }, `?t=${t}`],
    ["another header name", { "X-VT-Tokens": t, Authorization: `Bearer ${t}` }, ""],
  ];
  let refused = 0;
  for (const route of nativeRoutes) {
    for (const method of methods) {
      for (const [what, headers, query] of wrongTokens) {
        const body = method === "POST" || method === "PUT" ? JSON.stringify({ volume: 1 }) : undefined;
        const res = await request(prog, { method, path: route + query, headers, body });
        stats.badInputs++;
        const where = `${method} ${route} (${what})`;
        assert.equal(res.status, 403, where);
        assert.equal(res.headers["content-type"], "application/json; charset=utf-8", where);
        assert.equal(res.headers["cache-control"], "no-store", where);
        assert.equal(res.body.toString(), method === "HEAD" ? "" : '{"error":"bad token"}\n', where);
        refused++;
      }
    }
  }
  assert.equal(refused, nativeRoutes.length * methods.length * wrongTokens.length);
  // Nothing behind the guard ran: no settings file, no library file.
  assert.equal(existsSync(join(user.dataDir, "settings.json")), false);
  assert.equal(existsSync(join(user.dataDir, "library.json")), false);
});

test("the server listens on 127.0.0.1 only", async () => {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${prog.pid}/fd`)) {
    try {
      const m = readlinkSync(`/proc/${prog.pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch {
      // the descriptor closed meanwhile
    }
  }
  const listening = (file) =>
    readFileSync(file, "utf8").split("\n").slice(1).map((l) => l.trim().split(/\s+/))
      .filter((f) => f.length > 9 && f[3] === "0A" && inodes.has(f[9])).map((f) => f[1]);
  const v4 = listening("/proc/net/tcp");
  const port = prog.port.toString(16).toUpperCase().padStart(4, "0");
  assert.deepEqual(v4, [`0100007F:${port}`], "one IPv4 listener, on 127.0.0.1");
  assert.deepEqual(listening("/proc/net/tcp6"), [], "no IPv6 listener");
  // Another loopback address reaches nothing.
  const refused = await new Promise((resolve) => {
    const s = net.connect({ host: "127.0.0.2", port: prog.port });
    s.on("connect", () => (s.destroy(), resolve(false)));
    s.on("error", () => resolve(true));
  });
  assert.ok(refused, "127.0.0.2 is refused");
});

test("no reply carries CORS headers, whatever the origin asks", async () => {
  const evil = { Origin: "http://evil.example", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "x-vt-token" };
  const own = { Origin: `http://127.0.0.1:${prog.port}`, "Content-Type": "application/json" };
  const ui = (name) => readFileSync(new URL(`../../ui/${name}`, import.meta.url), "latin1");
  const tracks = JSON.stringify({ total: 30, tracks: Array.from({ length: 30 }, (_, i) => ({ id: String(i + 1), title: `Track ${i + 1}` })) });
  const badToken = '{"error":"bad token"}\n';
  const notFound = "404 page not found\n";
  const json = (check) => (body) => check(JSON.parse(body));
  // `proxied`: the service is asked and answers with its permissive CORS header, which must stop here.
  const asks = [
    { method: "OPTIONS", path: "/native/library", headers: evil, status: 403, body: badToken },
    { method: "OPTIONS", path: "/api/tracks", headers: evil, status: 200, body: tracks, proxied: true },
    { method: "GET", path: "/", headers: evil, status: 200, body: ui("index.html") },
    { method: "GET", path: "/app.js", headers: evil, status: 200, body: ui("app.js") },
    { method: "GET", path: "/nothing-here", headers: evil, status: 404, body: notFound },
    { method: "GET", path: "/api/tracks", headers: evil, status: 200, body: tracks, proxied: true },
    { method: "POST", path: "/api/generate", send: "{}", headers: evil, status: 403, body: '{"error":"cross-origin request"}\n' },
    { method: "POST", path: "/api/generate", send: "{}", headers: own, status: 200, body: '{"path":"/api/generate","method":"POST"}', proxied: true },
    { method: "POST", path: "/api/generate", send: "{}", headers: {}, status: 200, body: '{"path":"/api/generate","method":"POST"}', proxied: true },
    { method: "GET", path: "/native/library", token: true, headers: evil, status: 200, body: json((b) => Array.isArray(b.entries) && b.entries.length === 0) },
    { method: "GET", path: "/native/info", token: true, headers: evil, status: 200, body: json((b) => typeof b.version === "string") },
    { method: "GET", path: "/native/settings", headers: evil, status: 403, body: badToken },
    { method: "GET", path: "/native/file/none", token: true, headers: evil, status: 404, body: notFound },
  ];
  for (const ask of asks) {
    const where = `${ask.method} ${ask.path} from ${ask.headers.Origin ?? "no origin"}`;
    const seenBefore = service.seen.length;
    const { method, path, headers, token, send } = ask;
    const res = await request(prog, { method, path, headers, token, body: send });
    const cors = Object.keys(res.headers).filter((h) => h.startsWith("access-control-"));
    assert.deepEqual(cors, [], where);
    assert.equal(res.status, ask.status, where);
    if (typeof ask.body === "function") assert.ok(ask.body(res.body.toString("latin1")), `${where}: ${res.body}`);
    else assert.equal(res.body.toString("latin1"), ask.body, where);
    const asked = service.seen.slice(seenBefore).filter((r) => r.url === path && r.method === method);
    assert.equal(asked.length, ask.proxied ? 1 : 0, `${where}: the service was ${ask.proxied ? "not " : ""}asked`);
  }
  // The stand-in does send the header the program must drop.
  const direct = await request({ port: servicePort }, { method: "POST", path: "/api/generate", headers: own, body: "{}" });
  assert.equal(direct.headers["access-control-allow-origin"], "*");
});

function snapshot(root) {
  const files = new Map();
  for (const p of listFiles(root)) files.set(p, createHash("sha256").update(readFileSync(p)).digest("hex"));
  return files;
}

test("traversal and injection never read or write outside the embedded files, save folder and data folder", async () => {
  const secret = `canary-${prog.token.slice(0, 8)}-do-not-serve`;
  const canaries = [join(user.root, "canary.txt"), join(user.config, "canary.txt"), join(user.home, "Music", "canary.txt")];
  // The music folder too: nothing before this made it (only a save makes the save folder in it).
  for (const c of canaries) {
    mkdirSync(dirname(c), { recursive: true });
    writeFileSync(c, secret);
  }
  const saveDir = join(user.home, "Music", "Veltrino");
  const allowed = (p) => p.startsWith(user.dataDir + "/") || p.startsWith(saveDir + "/");
  const before = snapshot(user.root);
  const embedded = [];
  for (const name of ["/", "/app.css", "/app.js"]) embedded.push((await request(prog, { path: name })).body.toString("latin1"));
  const seenBefore = service.seen.length;

  const abs = canaries[0];
  const enc = (s) => encodeURIComponent(s);
  const targets = [
    "/../../../../etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd", "/..\\..\\etc\\passwd",
    "/%5c..%5c..%5cetc%5cpasswd", "/app.js%00", "/%00", "/index.html%00.js", "//etc/passwd", "/etc/passwd",
    "/./app.js/../../../etc/passwd", "/C:/Windows/win.ini", "http://127.0.0.1/../../etc/passwd", abs, enc(abs),
    "/%2F" + enc(abs.slice(1)), "/native/../../canary.txt", "/%252e%252e/%252e%252e/etc/passwd", "/..;/..;/etc/passwd",
    `/native/file/../../../${abs}`, `/native/file/..%2f..%2f..%2fcanary.txt`, `/native/file/${abs}`, `/native/file/${enc(abs)}`,
    "/native/file/%2e%2e%2f%2e%2e%2fcanary.txt", "/native/file/..%5c..%5ccanary.txt", "/native/file/%00", "/native/file/a%00b",
    "/native/file/C:%5cWindows%5cwin.ini", `/native/file//${abs}`,
  ];
  for (const target of targets) {
    for (const token of [false, true]) {
      const raw = `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\n${token ? `X-VT-Token: ${prog.token}\r\n` : ""}Connection: close\r\n\r\n`;
      const reply = await rawExchange(prog.port, raw);
      stats.badInputs++;
      const status = Number(reply.slice(9, 12));
      const body = reply.slice(reply.indexOf("\r\n\r\n") + 4);
      // 421: a target in absolute form naming another authority than the bridge's own address and port.
      assert.ok([200, 301, 400, 403, 404, 421].includes(status), `${target}: status ${status}`);
      assert.ok(!body.includes(secret) && !body.includes("root:x:0:0"), `${target} served an outside file`);
      if (status === 200) assert.ok(embedded.includes(body), `${target}: 200 only for an embedded file`);
    }
  }

  // Saves and forgets with hostile ids and titles.
  const ids = ["../x", "..%2f..%2fx", "a%5cb", "a%00b", enc(abs), "%2e%2e", "..", ".", "x%2f..%2f..%2fy", "..\\..\\x", "a%0d%0ab"];
  const titles = ["../../../../tmp/evil", "..\\..\\evil", "a%00b", enc("/abs/evil"), "%2e%2e%2f%2e%2e%2fevil", "..", "nul%0aline"];
  for (const id of ids) {
    for (const title of [...titles, ""]) {
      const res = await request(prog, { path: `/native/save?id=${id}&title=${title}`, token: true });
      stats.badInputs++;
      assert.ok([200, 400, 500].includes(res.status), `save id=${id} title=${title}: ${res.status}`);
      if (res.status === 200) assert.ok(allowed(JSON.parse(res.body).path), `saved outside: ${res.body}`);
    }
  }
  for (const id of [abs, "../canary.txt", "../../canary.txt", enc(abs), "..%2fcanary.txt", "*"]) {
    const res = await request(prog, { path: `/native/forget?id=${enc(id)}&delete=1`, token: true });
    stats.badInputs++;
    assert.equal(res.status, 200);
    assert.deepEqual(JSON.parse(res.body), { ok: false }, `forget ${id}`);
  }
  for (const c of canaries) assert.equal(readFileSync(c, "utf8"), secret, `${c} is untouched`);

  // Every download asked the service for one path segment under /dl/.
  for (const { url } of service.seen.slice(seenBefore)) {
    const path = url.split("?")[0];
    if (!path.startsWith("/dl/")) continue;
    assert.ok(!path.slice(4).includes("/") && !["", ".", ".."].includes(path.slice(4)), `download path ${url}`);
  }
  // Only the save folder and the data folder changed.
  const afterFiles = snapshot(user.root);
  for (const [p, hash] of afterFiles) {
    if (before.get(p) !== hash) assert.ok(allowed(p), `written outside the save and data folders: ${p}`);
  }
  for (const p of before.keys()) if (!afterFiles.has(p)) assert.ok(allowed(p), `removed outside: ${p}`);
});

// Sends a request head and then `size` bytes of body in pieces, reading the reply as it comes; stops
// sending once the reply has ended or the connection is gone. Gives the reply and the bytes sent.
function sendHuge(port, head, size, piece = Buffer.alloc(1 << 20, 0x20)) {
  stats.requests++;
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1");
    let reply = "";
    let sent = 0;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      s.destroy();
      resolve({ reply, sent });
    };
    const pump = () => {
      while (!done && sent < size) {
        const n = Math.min(piece.length, size - sent);
        sent += n;
        if (!s.write(piece.subarray(0, n))) return s.once("drain", pump);
      }
    };
    s.on("connect", () => {
      s.write(head);
      pump();
    });
    s.on("data", (d) => {
      reply += d.toString("latin1");
      const end = reply.indexOf("\r\n\r\n");
      const len = /content-length: (\d+)/i.exec(reply);
      if (end >= 0 && len && reply.length >= end + 4 + Number(len[1])) finish();
    });
    s.on("error", finish);
    s.on("close", finish);
  });
}

test("oversized inputs are bounded: huge headers, 100 MiB bodies, long queries", async () => {
  const start = procInfo(prog.pid);
  const MiB = 1 << 20;
  const token = `X-VT-Token: ${prog.token}\r\n`;

  // A 2 MiB header, and 1.5 MiB spread over many headers: 431, and the program carries on.
  for (const head of [
    `GET / HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\nX-Big: ${"a".repeat(2 * MiB)}\r\n\r\n`,
    `GET /native/library HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\n${token}${"X-Many: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n".repeat(18000)}\r\n`,
  ]) {
    const reply = await rawExchange(prog.port, head);
    stats.badInputs++;
    assert.match(reply, /^HTTP\/1\.1 431 /);
  }

  // 100 MiB to the settings: read through 64 KiB only, 400 "bad json".
  const settings = await sendHuge(prog.port, `POST /native/settings HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\n${token}Content-Length: ${100 * MiB}\r\n\r\n`, 100 * MiB);
  stats.badInputs++;
  assert.match(settings.reply, /^HTTP\/1\.1 400 /);
  assert.ok(settings.reply.endsWith('{"error":"bad json"}\n'), settings.reply.slice(0, 300));

  // 100 MiB to the proxy: the service gets the first MiB, the page the service's reply.
  const seenBefore = service.seen.length;
  const proxied = await sendHuge(prog.port, `POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\nContent-Length: ${100 * MiB}\r\n\r\n`, 100 * MiB);
  stats.badInputs++;
  assert.match(proxied.reply, /^HTTP\/1\.1 200 /);
  const upload = service.seen.slice(seenBefore).find((r) => r.url === "/api/upload");
  assert.equal(upload?.bodyBytes, MiB);

  // A 30,000-character query, within the head's 32 KiB: read as any other, and passed to the service
  // whole. A million characters: 431, as for any head that long.
  const q = "q".repeat(30000);
  const lib = await request(prog, { path: `/native/library?x=${q}`, token: true });
  assert.equal(lib.status, 200);
  const tracks = await request(prog, { path: `/api/tracks?q=${q}` });
  assert.equal(tracks.status, 200);
  assert.ok(service.seen.some((r) => r.url === `/api/tracks?q=${q}`));
  const save = await request(prog, { path: `/native/save?id=${q}`, token: true });
  assert.equal(save.status, 500, "a file name that long cannot be made");
  const million = await request(prog, { path: `/api/tracks?q=${"q".repeat(1000000)}` });
  assert.equal(million.status, 431);
  stats.badInputs += 4;

  assert.ok(prog.alive());
  const end = procInfo(prog.pid);
  const grewMiB = (end.peakKiB - start.peakKiB) / 1024;
  assert.ok(grewMiB < 48, `peak memory grew by ${grewMiB.toFixed(1)} MiB`);
  assert.equal((await request(prog, { path: "/native/info", token: true })).status, 200);
});

// Waits until a band of the window reads as `pattern`; a timeout says what was read last.
async function waitToRead(p, band, pattern, what) {
  let read = "";
  try {
    await waitUntil(async () => pattern.test((read = await p.screenText(band))), 30000, what);
  } catch (e) {
    throw new Error(`${e.message}; the window last read ${JSON.stringify(read.trim())}`);
  }
}

// In the window: opens My library, narrows it to the one playable track saved for this, starts it from
// the keyboard and waits until the player bar shows its time moving, as a person sees it play. Each
// sequence of keys waits for the screen that it is meant for.
async function playFromLibrary(p) {
  const res = await request(p, { path: "/native/save?id=mp3-tok&title=Silent+Song", token: true });
  assert.equal(res.status, 200);
  const header = { top: 0, height: 60 };
  const toolbarAndRows = { top: 60, height: 180 }; // below the header: the toolbar (about 60 px), the rows
  await waitToRead(p, header, /My library/, "the page's tabs");
  await p.keys("Tab", "Tab", "Tab", "Return"); // the tabs Create, Browse, My library
  await waitToRead(p, toolbarAndRows, /Open folder/, "the library's toolbar");
  await p.keys("Tab", "Tab", "s", "i", "l", "e", "n", "t"); // Settings, then the library's filter
  // The filter as typed, and the track's row under it (the reader may drop the title's last letter).
  await waitToRead(p, toolbarAndRows, /silent[\s\S]*Silent So/, "the library to list the track");
  await p.keys("Tab", "Tab", "Tab", "Return"); // Open folder, Refresh, the row's play button
  const bar = { top: 820 - 50, height: 50 }; // the player bar along the window's bottom edge
  // Its elapsed time, then its length: the first moves once it plays.
  const elapsed = async () => (await p.screenText(bar)).match(/\b\d+:\d\d\b/g)?.[0];
  await waitUntil(async () => !["0:00", undefined].includes(await elapsed()), 30000, "the track to play");
}

// A full session: the page in the window when this build has one (its web profile is then on disk too,
// and the page plays a saved file from the library, by the address with the token in it), saves, a file
// fetched with the token in its address, settings, the update check, a forget, then a self-test run in
// the same folders. Every file they left is searched for the token, and the web profile holds no record
// of the engine's cache, which would keep the addresses it loaded.
test("after a full session the token is nowhere on disk: log, settings, library, web profile", async (t) => {
  const session = freshUser();
  const windowed = canOpenWindow();
  t.diagnostic(windowed ? "the page ran in a window on a virtual display" : "a build without the window host: -no-gui");
  const seenBefore = service.seen.length;
  const p = windowed ? await startWindowed(session) : await startProgram(session);
  const tokens = [p.token];
  try {
    if (windowed) {
      // The page has run once it has asked the service for something through the program.
      await waitUntil(() => service.seen.slice(seenBefore).some((r) => r.url.startsWith("/api/")), 30000, "the page to start");
    }
    for (const id of ["tok-1", "tok-2", "small-tok"]) {
      const res = await request(p, { path: `/native/save?id=${id}&title=Token+${id}`, token: true });
      assert.equal(res.status, 200);
    }
    if (windowed) await playFromLibrary(p);
    const file = await request(p, { path: `/native/file/tok-1?t=${p.token}`, headers: { Range: "bytes=0-99" } });
    assert.equal(file.status, 206);
    const body = JSON.stringify({ saveDir: "", volume: 40, autoSave: true, checkOnUp: true });
    assert.equal((await request(p, { method: "POST", path: "/native/settings", token: true, body })).status, 200);
    for (const path of ["/native/library", "/native/info", "/native/update", "/native/forget?id=small-tok&delete=1"])
      assert.equal((await request(p, { path, token: true })).status, 200, path);
    assert.equal((await request(p, { path: `/?t=${p.token}` })).status, 200);
  } finally {
    await p.kill();
  }
  const selftest = await run(program, ["-selftest", "-no-gui"], session.env);
  assert.match(selftest.stdout, /selftest: \d+ checks failed/);

  try {
    const files = listFiles(session.root);
    assert.ok(files.some((f) => f.endsWith("veltrino.log")) && files.some((f) => f.endsWith("settings.json")));
    assert.ok(files.some((f) => f.endsWith("library.json")));
    if (windowed) {
      const profile = files.filter((f) => f.startsWith(join(session.config, "veltrino") + "/"));
      assert.ok(profile.length > 0, "the web profile is on disk");
      // The engine's disk cache keeps each record under Records/ (a large body under Blobs/), keyed by
      // its address: with the cache on, the page's own address, token and all, would be one.
      assert.deepEqual(profile.filter((f) => /\/(Records|Blobs)\//.test(f)), [], "the web profile holds cache records");
    }
    // Any token-like address or header, which also catches the self-test run's own token.
    const pattern = /[?&]t=[0-9a-f]{32}|x-vt-token:\s*[0-9a-f]{32}/i;
    const leaks = [];
    for (const f of files) {
      const bytes = readFileSync(f);
      const text = bytes.toString("latin1");
      for (const t of tokens) {
        if (text.toLowerCase().includes(t) || bytes.includes(Buffer.from(t, "utf16le"))) leaks.push(`the session token is in ${f}`);
      }
      if (pattern.test(text)) leaks.push(`a token-like address is in ${f}`);
    }
    assert.deepEqual(leaks, []);
  } finally {
    session.cleanup();
  }
});
