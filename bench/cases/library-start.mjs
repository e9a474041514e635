// The save folder read at start: a program with 10,000 saved tracks from start to its first listing
// answered, beside the same index with an empty save folder (its files kept in another folder), so the two
// differ only in the save folder the library looks in. And a library rebuilt at start from 10,000 files
// without an index, beside the same files with their index (a figure, with no target).
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { writeLibrary } from '../lib/fixtures.mjs';
import { fetchBody } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { homeFolders, startVeltrino } from '../lib/veltrino.mjs';

const TRACKS = 10000;

// Milliseconds from exec to the first /native/library answered with `count` entries listed.
async function startToListing(build, folders, count, before = () => {}) {
  before();
  const t0 = performance.now();
  const bridge = await startVeltrino(build, folders);
  try {
    const listing = JSON.parse(await fetchBody(bridge.port, '/native/library', bridge.token));
    const ms = performance.now() - t0;
    if (listing.count !== count) throw new Error(`the first listing gave ${listing.count} entries, not ${count}`);
    return ms;
  } finally {
    await bridge.stop();
  }
}

export async function libraryStart({ build, work }) {
  const inFolder = homeFolders(join(work, 'home-start-scan'));
  writeLibrary(inFolder, TRACKS);
  const elsewhere = homeFolders(join(work, 'home-start-elsewhere'));
  const kept = join(elsewhere.home, 'kept');
  mkdirSync(kept, { recursive: true });
  writeLibrary({ data: elsewhere.data, music: kept }, TRACKS);

  const ours = () => startToListing(build, inFolder, TRACKS);
  const peer = () => startToListing(build, elsewhere, TRACKS);
  await ours();
  await peer();
  const ms = await interleave(5, { ours, peer });
  addRow(`library: start to first listing, ${TRACKS} saved files (ms; peer: empty save folder)`, median(ms.ours),
    median(ms.peer), 'added-max', 50, 'ms');

  // The index lost: every entry comes back from the files (untagged here, so by their names).
  const index = join(inFolder.data, 'library.json');
  await startToListing(build, inFolder, TRACKS);
  const saved = readFileSync(index); // the index as the program writes it, put back between runs
  const rebuilt = () => startToListing(build, inFolder, TRACKS, () => rmSync(index, { force: true }));
  const indexed = () => startToListing(build, inFolder, TRACKS, () => writeFileSync(index, saved));
  await rebuilt();
  const rb = await interleave(3, { rebuilt, indexed });
  addRow(`library: start to first listing, index rebuilt from ${TRACKS} files (ms; peer: with its index)`,
    median(rb.rebuilt), median(rb.indexed));
  writeFileSync(index, saved);
}
