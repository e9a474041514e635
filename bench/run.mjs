// make bench: measures the program beside its peers (the service reached directly, nginx, curl) in one
// run on this machine, prints one table and writes build/bench/results.json.
// Usage: node run.mjs BUILD [CASE...] (case names as printed, e.g. save 'library scale'; default all)
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, release, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { MiB, libEntry, randomFile, stampBefore, writeDescriptions, writeLibrary } from './lib/fixtures.mjs';
import { fetchBody, setTools } from './lib/load.mjs';
import { startNginx } from './lib/nginx.mjs';
import { freePort, killAllNow, portOpen, start, stop, stopAll, stoppingLeftovers, waitForPort, waitForPortClosed } from './lib/procs.mjs';
import { allRows, markdown, printHeader, writeResults } from './lib/report.mjs';
import { homeFolders, startVeltrino } from './lib/veltrino.mjs';
import { proxyLatency, proxyThroughput } from './cases/proxy.mjs';
import { pageAssets } from './cases/assets.mjs';
import { audioFile } from './cases/audio.mjs';
import { memoryAndStarvation } from './cases/memory.mjs';
import { startUpTime } from './cases/startup.mjs';
import { saveTrack } from './cases/save.mjs';
import { SAVE_ALL_PREFIX, SAVE_ALL_RATE, saveAll } from './cases/save-all.mjs';
import { libraryScale } from './cases/library.mjs';
import { libraryPage } from './cases/library-page.mjs';
import { libraryStart } from './cases/library-start.mjs';
import { windowStart } from './cases/window.mjs';
import { releaseServicePort, takeServicePort } from '../tests/support/service_port_lock.mjs';

const TIME_LIMIT_MS = 15 * 60 * 1000;
const build = resolve(process.argv[2] ?? 'build');
const only = process.argv.slice(3);
const failures = [];
let work = '';

function fail(message) {
  console.error(`bench: ${message}`);
  process.exit(1);
}

function servicePortOf(buildDir) {
  const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
  const url = cache.match(/^VELTRINO_SERVICE_URL:STRING=(.*)$/m)?.[1] ?? '';
  const found = url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/?$/);
  if (!found) fail(`the program in ${buildDir} talks to ${url}: the benchmark needs a service address on 127.0.0.1`);
  return Number(found[1]);
}

function cleanUp() {
  killAllNow();
  releaseServicePort();
  if (work) rmSync(work, { recursive: true, force: true });
}

async function runCase(name, body) {
  if (only.length && !only.includes(name)) return;
  const began = Date.now();
  try {
    await stoppingLeftovers(body);
  } catch (error) {
    failures.push(name);
    console.log(`${name}: not measured: ${error.message}`);
  }
  if (process.env.VT_BENCH_VERBOSE) console.error(`${name}: ${((Date.now() - began) / 1000).toFixed(1)} s`);
}

function machine() {
  const cpu = cpus();
  return `${cpu[0]?.model?.trim() ?? 'unknown CPU'}, ${cpu.length} logical CPUs, Linux ${release()}`;
}

async function main() {
  for (const program of ['veltrino', 'veltrino-service', 'bench/vtload']) {
    if (!existsSync(join(build, program))) fail(`${join(build, program)} is missing: build first`);
  }
  const servicePort = servicePortOf(build);
  // The test suites run a service on the same port: the benchmark waits for its turn, as they do.
  await takeServicePort();
  if (await portOpen(servicePort)) {
    fail(`127.0.0.1:${servicePort} is taken; the program talks to its service there, so the benchmark must run it itself`);
  }
  work = mkdtempSync(join(tmpdir(), 'veltrino-bench-'));
  setTools(join(build, 'bench', 'vtload'), work);
  const watchdog = setTimeout(() => {
    console.error('bench: over the time limit, stopping');
    cleanUp();
    process.exit(1);
  }, TIME_LIMIT_MS);
  watchdog.unref();

  console.log(`Veltrino benchmarks, ${new Date().toISOString()}, ${machine()}, load average at start ${loadavg()[0].toFixed(2)}`);

  // Fixtures: one saved 64 MiB file and one of 1 MiB; downloads of 32 MiB and 1 MiB; the peers' folders.
  const files = homeFolders(join(work, 'home-files'));
  const bigBytes = 64 * MiB;
  const bigName = 'Bench-Big-big.mp3';
  const smallName = 'small.mp3';
  randomFile(join(files.music, bigName), bigBytes);
  randomFile(join(files.music, smallName), 1 * MiB);
  writeLibrary(files, 0, [
    libEntry('big', 'Bench Big', join(files.music, bigName), bigBytes, stampBefore(0)),
    libEntry('small', 'small', join(files.music, smallName), MiB, stampBefore(1)),
  ]);
  const dlDir = join(work, 'dl');
  homeFolders(dlDir);
  const bigDlBytes = 32 * MiB;
  const smallDlBytes = 1 * MiB;
  randomFile(join(dlDir, 'big32'), bigDlBytes);
  randomFile(join(dlDir, 'small1'), smallDlBytes);
  const siteDir = join(work, 'site');
  homeFolders(siteDir);
  const peerLocations = (port) => ({ '/api/': { proxy: port }, '/file/': { alias: files.music }, '/': { root: siteDir } });

  const service = start(join(build, 'veltrino-service'),
    ['--port', String(servicePort), '--data', join(build, 'bench', 'service-data')]);
  await waitForPort(servicePort, service, 180000);

  printHeader();

  const bridge = await startVeltrino(build, files);
  // The peer serves the very bytes the bridge serves.
  for (const [path, file] of [['/', 'index.html'], ['/app.js', 'app.js'], ['/app.css', 'app.css']]) {
    writeFileSync(join(siteDir, file), await fetchBody(bridge.port, path));
  }
  for (const name of ['info', 'settings', 'library']) {
    writeFileSync(join(siteDir, `${name}.json`), await fetchBody(bridge.port, `/native/${name}`, bridge.token));
  }
  const nginx = await startNginx(join(work, 'nginx-peer'), await freePort(), peerLocations(servicePort));
  const ctx = { servicePort, bridge, nginx, bigId: 'big', bigName, bigBytes };
  await runCase('proxy latency', () => proxyLatency(ctx));
  await runCase('proxy throughput', () => proxyThroughput(ctx));
  await runCase('page assets', () => pageAssets(ctx));
  await runCase('audio file', () => audioFile(ctx));
  await bridge.stop();
  await nginx.stop();

  await runCase('memory', async () => memoryAndStarvation({
    startBridge: () => startVeltrino(build, files),
    startPeer: async () => startNginx(join(work, 'nginx-memory'), await freePort(), peerLocations(servicePort)),
    bigId: 'big', bigName, smallId: 'small',
  }));
  await runCase('start-up', () => startUpTime({ build, folders: homeFolders(join(work, 'home-startup')), work, siteDir }));
  await runCase('window start', () => windowStart({ build, work }));

  // Downloads come from a server of our own at the service's address, so ours and curl fetch the same bytes.
  await stop(service);
  await waitForPortClosed(servicePort);
  const batchDir = join(work, 'dl-batch');
  mkdirSync(batchDir);
  const dlServer = await startNginx(join(work, 'nginx-dl'), servicePort, {
    '/dl/': { alias: dlDir },
    [`/dl/${SAVE_ALL_PREFIX}`]: { alias: batchDir, rate: SAVE_ALL_RATE },
    '/': { root: siteDir },
  });
  const empty = { folders: homeFolders(join(work, 'home-save')) };
  empty.bridge = await startVeltrino(build, empty.folders);
  await runCase('save', () => saveTrack({ bridge: empty.bridge, folders: empty.folders, dlPort: servicePort, bigDlId: 'big32', bigDlBytes, smallDlId: 'small1', smallDlBytes }));
  const large = { folders: homeFolders(join(work, 'home-library')) };
  writeDescriptions(large.folders, writeLibrary(large.folders, 10000));
  large.bridge = await startVeltrino(build, large.folders);
  await runCase('library scale', () => libraryScale({ large, empty, dlServer, siteDir, smallDlId: 'small1', smallDlBytes }));
  await runCase('library page', () => libraryPage({ large, empty, siteDir, dlDir }));
  await runCase('library start', () => libraryStart({ build, work }));
  await runCase('save all', () => saveAll({ bridge: empty.bridge, siteDir, folder: batchDir, dlPort: servicePort, work }));
  await stopAll();

  const results = join(build, 'bench', 'results.json');
  writeResults(results);
  const missed = allRows().filter((r) => r.met === false).map((r) => r.metric);
  console.log(`\nload average at end ${loadavg()[0].toFixed(2)}; results in ${results}`);
  if (process.env.VT_BENCH_MARKDOWN) writeFileSync(process.env.VT_BENCH_MARKDOWN, markdown() + '\n');
  if (missed.length) console.log(`targets missed: ${missed.length} (${missed.join('; ')})`);
  if (failures.length) console.log(`cases not measured: ${failures.join(', ')}`);
  cleanUp();
  process.exit(failures.length ? 1 : 0);
}

// An uncaught error ends the process without main's own clean-up: the folder goes, and procs.mjs ends
// every process it started.
process.once('exit', () => {
  releaseServicePort();
  if (work) rmSync(work, { recursive: true, force: true });
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    cleanUp();
    process.exit(130);
  });
}

main().catch((error) => {
  console.error(`bench: ${error.stack ?? error.message}`);
  cleanUp();
  process.exit(1);
});
