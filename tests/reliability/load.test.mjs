// Load: many clients at once sending the page's whole mix of requests, then slow and idle clients that
// must not hold up anyone else. Afterwards the program holds no more descriptors or threads than before.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import {
  freshUser, holdServicePort, startFakeService, startProgram, request, trackBytes, procInfo, clientConnections, unreadByProgram,
  waitUntil, stats, saveStats,
} from "./lib.mjs";

// The service's port is this file's until it ends.
await holdServicePort();

const clients = Number(process.env.VT_LOAD_CLIENTS || 64);
const perClient = Number(process.env.VT_LOAD_REQUESTS || 84);
const savedIds = Array.from({ length: 8 }, (_, i) => `load-${i}`);

let service, user, prog, initial;
before(async () => {
  service = await startFakeService();
  user = freshUser();
  prog = await startProgram(user);
  for (const id of [...savedIds, "big-hog"]) {
    const res = await request(prog, { path: `/native/save?id=${id}&title=Load`, token: true });
    assert.equal(res.status, 200, String(res.body));
  }
  // The baseline is the program at rest: its launch check-in has ended, as its log says, and it has
  // closed the saves' connections (a thread that serves one ends as it closes it).
  await waitUntil(() => /check-in (ok|failed)/.test(user.log()) && clientConnections(prog) === 0, 20000, "the program to come to rest");
  initial = procInfo(prog.pid);
});
after(async () => {
  await prog?.kill();
  await service?.stop();
  user?.cleanup();
  saveStats("load");
});

// One request of the mix, picked by `pick` in [0, 1); gives what was sent and whether the reply was right.
async function mixed(agent, pick, n) {
  const send = (opts) => request(prog, { agent, token: true, ...opts });
  if (pick < 0.2) {
    const res = await send({ path: "/api/tracks?limit=30&offset=0", token: false });
    return ["proxy GET", res.status === 200 && JSON.parse(res.body).tracks.length === 30 && !res.headers["access-control-allow-origin"]];
  }
  if (pick < 0.3) {
    const res = await send({ method: "POST", path: "/api/generate", body: JSON.stringify({ title: `t${n}` }), token: false });
    return ["proxy POST", res.status === 200];
  }
  if (pick < 0.45) {
    const res = await send({ path: "/native/library" });
    return ["library", res.status === 200 && JSON.parse(res.body).count >= savedIds.length];
  }
  if (pick < 0.55) {
    const res = await send({ path: "/native/info" });
    return ["info", res.status === 200 && JSON.parse(res.body).app === "Veltrino"];
  }
  if (pick < 0.65) {
    const write = n % 4 === 0;
    const body = JSON.stringify({ saveDir: "", volume: n % 101, autoSave: false, checkOnUp: true });
    const res = await send(write ? { method: "POST", path: "/native/settings", body } : { path: "/native/settings" });
    return [write ? "settings POST" : "settings GET", res.status === 200];
  }
  if (pick < 0.75) {
    // Mostly tracks already on disk (answered from the cache), sometimes a new download.
    const id = n % 5 === 0 ? `new-${n}` : savedIds[n % savedIds.length];
    const res = await send({ path: `/native/save?id=${id}&title=Load` });
    return ["save", res.status === 200 && JSON.parse(res.body).ok === true];
  }
  const id = savedIds[n % savedIds.length];
  const whole = trackBytes(id);
  const start = (n * 7919) % (whole.length - 2048);
  const end = start + 1 + (n % 2000);
  const res = await send({ path: `/native/file/${id}`, headers: { Range: `bytes=${start}-${end}` } });
  return ["ranged file", res.status === 206 && res.body.equals(whole.subarray(start, end + 1))];
}

async function runClients(count, each, tally) {
  const agents = [];
  const worker = async (c) => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    agents.push(agent);
    for (let i = 0; i < each; i++) {
      const n = c * each + i;
      let kind = "?";
      try {
        const [k, ok] = await mixed(agent, Math.random(), n);
        kind = k;
        tally.set(`${kind}${ok ? "" : " WRONG"}`, (tally.get(`${kind}${ok ? "" : " WRONG"}`) || 0) + 1);
      } catch (e) {
        tally.set(`no reply: ${e.message}`, (tally.get(`no reply: ${e.message}`) || 0) + 1);
      }
    }
  };
  await Promise.all(Array.from({ length: count }, (_, c) => worker(c)));
  for (const a of agents) a.destroy();
}

async function settled(baseline) {
  try {
    await waitUntil(() => {
      const now = procInfo(prog.pid);
      return now.threads <= baseline.threads && now.fds <= baseline.fds;
    }, 20000, "threads and descriptors to return");
  } catch {
    // fall through: the assertions below show the numbers
  }
  return procInfo(prog.pid);
}

test(`${clients} clients, ${clients * perClient} mixed requests: every reply right, nothing held afterwards`, async () => {
  // A first burst brings the shared client's pool of upstream connections to its working size.
  await runClients(clients, 4, new Map());
  const baseline = { threads: initial.threads, fds: (await settled({ threads: initial.threads, fds: Infinity })).fds };

  const tally = new Map();
  await runClients(clients, perClient, tally);
  const wrong = [...tally].filter(([k]) => k.includes("WRONG") || k.startsWith("no reply"));
  assert.deepEqual(wrong, [], `unexpected replies: ${JSON.stringify([...tally])}`);
  const total = [...tally.values()].reduce((a, b) => a + b, 0);
  assert.equal(total, clients * perClient);
  for (const kind of ["proxy GET", "proxy POST", "library", "info", "save", "ranged file"])
    assert.ok(tally.get(kind) > 0, `the mix held ${kind} requests`);
  assert.ok(prog.alive());

  const now = await settled(baseline);
  assert.ok(now.threads <= baseline.threads, `threads: ${now.threads} after, ${baseline.threads} before`);
  assert.ok(now.fds <= baseline.fds, `descriptors: ${now.fds} after, ${baseline.fds} before`);
});

test("200 slow and idle connections do not delay other requests", async () => {
  const before = procInfo(prog.pid);
  const hogs = [];
  const open = (onConnect) =>
    new Promise((resolve, reject) => {
      const s = net.connect(prog.port, "127.0.0.1", () => {
        onConnect(s);
        resolve(s);
      });
      s.on("error", reject);
      hogs.push(s);
    });
  // 100 send half a request and stop; 100 ask for a large file many times over and never read.
  const big = `GET /native/file/big-hog HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\nX-VT-Token: ${prog.token}\r\n\r\n`;
  for (let i = 0; i < 100; i++) {
    await open((s) => s.write(`GET /native/library HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\nX-VT-To`));
    await open((s) => {
      s.pause();
      s.write(big.repeat(6));
    });
    stats.requests += 2;
    stats.badInputs++;
  }
  await waitUntil(() => procInfo(prog.pid).threads >= before.threads + 200, 20000, "a thread for every held connection");

  const tally = new Map();
  await runClients(16, 20, tally);
  const wrong = [...tally].filter(([k]) => k.includes("WRONG") || k.startsWith("no reply"));
  assert.deepEqual(wrong, [], `replies while 200 connections hang: ${JSON.stringify([...tally])}`);
  assert.ok(hogs.every((s) => !s.destroyed), "the held connections are still open");

  for (const s of hogs) s.destroy();
  const now = await settled(before);
  assert.ok(now.threads <= before.threads, `threads: ${now.threads} after, ${before.threads} before`);
  assert.ok(now.fds <= before.fds, `descriptors: ${now.fds} after, ${before.fds} before`);
});

// A request head holds the program's memory only up to the head limit: 300 connections each holding a
// head just short of it, then 300 more each sending a 1000 KiB head (any local process can open that
// many), cost the program a bounded amount; the long heads get 431 and are let go, and other requests are
// served all along. Memory is the program's resident size, sampled throughout, over its size at the start.
test("300 heads held just under the size limit, 300 of 1000 KiB: memory bounded, 431, others served", async () => {
  const headLimit = 32 * 1024; // the program's request head limit
  const KiB = 1024;
  const before = procInfo(prog.pid);
  let highestKiB = before.rssKiB;
  const sampler = setInterval(() => (highestKiB = Math.max(highestKiB, procInfo(prog.pid).rssKiB)), 10);
  const partialHead = (size) => `GET /native/info HTTP/1.1\r\nHost: 127.0.0.1:${prog.port}\r\nX-Pad: ${"p".repeat(size)}`;
  // Each connection as a client sees it: the reply so far, and whether all it sent was taken.
  const open = (head) =>
    new Promise((resolve, reject) => {
      const c = { reply: "", written: false, closed: false };
      c.socket = net.connect(prog.port, "127.0.0.1", () => {
        c.socket.write(head, () => (c.written = true));
        resolve(c);
      });
      c.socket.on("data", (d) => (c.reply += d.toString("latin1")));
      c.socket.on("close", () => (c.closed = true));
      c.socket.on("error", (e) => (c.connected ? null : reject(e)));
      c.socket.on("connect", () => (c.connected = true));
    });
  const held = [];
  const refused = [];
  try {
    for (let i = 0; i < 300; i++) held.push(await open(partialHead(headLimit - 2 * KiB)));
    stats.requests += 300;
    stats.badInputs += 300;
    // Read by the program: all it sent was taken, and the program's side holds none of it unread.
    const readAll = (unread, c) => c.written && unread.get(c.socket.localPort) === 0;
    await waitUntil(() => {
      const unread = unreadByProgram(prog);
      return held.every((c) => readAll(unread, c));
    }, 30000, "the program to have read every held head");
    const holdingKiB = procInfo(prog.pid).rssKiB;
    const info = await request(prog, { path: "/native/info", token: true });
    assert.equal(info.status, 200, "served while 300 heads are held");

    const big = partialHead(1000 * KiB);
    for (let i = 0; i < 300; i++) refused.push(await open(big));
    stats.requests += 300;
    stats.badInputs += 300;
    // Until each is answered, or gone, or has had all it sent read by the program, which then holds it.
    const answered = (c) => c.reply.includes("\r\n\r\n") || c.closed;
    await waitUntil(() => {
      const unread = unreadByProgram(prog);
      return refused.every((c) => answered(c) || readAll(unread, c));
    }, 60000, "every long head to be answered or read");
    const afterKiB = procInfo(prog.pid).rssKiB;
    clearInterval(sampler);
    highestKiB = Math.max(highestKiB, holdingKiB, afterKiB);
    const MiB = (kib) => (kib / 1024).toFixed(1);
    const grew = { holding: holdingKiB - before.rssKiB, highest: highestKiB - before.rssKiB, after: afterKiB - before.rssKiB };
    console.log(`resident size over the start (MiB): ${MiB(grew.holding)} holding 300 heads, ${MiB(grew.highest)} at most, ${MiB(grew.after)} after the long heads`);
    assert.ok(grew.highest < 96 * KiB, `the program grew by ${MiB(grew.highest)} MiB at most (${MiB(grew.holding)} holding 300 heads, ${MiB(grew.after)} after 300 long ones)`);
    await waitUntil(() => refused.every(answered), 20000, "every long head to be answered");
    for (const c of refused) assert.match(c.reply, /^HTTP\/1\.1 431 Request Header Fields Too Large\r\n/, c.reply.slice(0, 100) || "no reply");
    assert.ok(held.every((c) => !c.closed && c.reply === ""), "the heads under the limit are still waited for");
    assert.equal((await request(prog, { path: "/native/info", token: true })).status, 200);
  } finally {
    clearInterval(sampler);
    for (const c of [...held, ...refused]) c.socket.destroy();
  }
  const now = await settled(before);
  assert.ok(now.threads <= before.threads, `threads: ${now.threads} after, ${before.threads} before`);
  assert.ok(now.fds <= before.fds, `descriptors: ${now.fds} after, ${before.fds} before`);
});
