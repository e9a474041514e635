// Memory (idle, under 200 slow audio streams, growth after 10,000 mixed requests) and the latency of a
// small native request while those streams are open. The peer is nginx serving the same files.
import { sequential } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { start, stop, sleep } from '../lib/procs.mjs';
import { vtload } from '../lib/load.mjs';

const MB = 1e6;
const STREAMS = 200;
const READ_RATE = 32 * 1024; // bytes a second per stream: a 256 kbit/s track played in real time

// Opens the slow streams; resolves once every stream's reply head has arrived.
async function holdStreams(port, path, token) {
  const env = { ...process.env, VTLOAD_HEADERS: token ? `X-VT-Token: ${token}` : '' };
  const child = start(vtload(), ['hold', '--port', String(port), '--streams', String(STREAMS),
    '--rate', String(READ_RATE), path], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('ready')) resolve(); });
    child.exited.then(() => reject(new Error(`slow streams ended early: ${child.stderrText}`)));
  });
  return {
    release: async () => {
      child.stdin.end();
      const timer = setTimeout(() => stop(child), 5000);
      await child.exited;
      clearTimeout(timer);
    },
  };
}

// 10,000 requests over 4 connections, the paths taken in turn.
async function mixed(port, paths, token) {
  await Promise.all([1, 2, 3, 4].map(() => sequential(port, paths, { requests: 2500, token })));
}

async function measure(server, { paths, streamPath, pingPath, token }) {
  await sequential(server.port, ['/'], { requests: 1 });
  await sleep(1000);
  const idle = server.rss();
  await mixed(server.port, paths, token);
  await sleep(1000);
  const after = server.rss();
  const streams = await holdStreams(server.port, streamPath, token);
  let underStreams;
  let ping;
  try {
    await sleep(1000);
    underStreams = server.rss();
    ping = await sequential(server.port, [pingPath], { requests: 1000, token });
  } finally {
    await streams.release();
  }
  return { idle, growth: after - idle, underStreams, pingP99Ms: ping.p99_us / 1000 };
}

export async function memoryAndStarvation({ startBridge, startPeer, bigId, bigName, smallId }) {
  const bridge = await startBridge();
  let ours;
  try {
    ours = await measure(bridge, {
      paths: ['/', '/app.js', '/app.css', '/api/tracks?limit=30', '/native/info', '/native/library',
        '/native/settings', `/native/file/${smallId}`],
      streamPath: `/native/file/${bigId}`,
      pingPath: '/native/info',
      token: bridge.token,
    });
  } finally {
    await bridge.stop();
  }
  const nginx = await startPeer();
  let peer;
  try {
    peer = await measure(nginx, {
      paths: ['/', '/app.js', '/app.css', '/api/tracks?limit=30', '/info.json', '/library.json',
        '/settings.json', '/file/small.mp3'],
      streamPath: `/file/${bigName}`,
      pingPath: '/info.json',
    });
  } finally {
    await nginx.stop();
  }
  // Context beside nginx's, no target: most of it is the shared-library pages of the TLS stack.
  addRow('memory: RSS idle (MB)', ours.idle / MB, peer.idle / MB);
  addRow(`memory: RSS with ${STREAMS} slow audio streams (MB)`, ours.underStreams / MB, peer.underStreams / MB, 'max', 80, 'MB');
  addRow('memory: RSS growth after 10,000 mixed requests (MB)', ours.growth / MB, peer.growth / MB, 'max', 2, 'MB');
  addRow(`no starvation: p99 of /native/info, ${STREAMS} streams open (ms)`, ours.pingP99Ms, peer.pingP99Ms, 'max', 10, 'ms');
}
