// A library of 10,000 saved tracks: the listing (beside nginx sending the same bytes as a file) and one
// save into it (beside the same save into an empty library).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fetchBody, sequential } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { timeSave } from './save.mjs';

export async function libraryScale({ large, empty, dlServer, siteDir, smallDlId, smallDlBytes }) {
  const listing = await fetchBody(large.bridge.port, '/native/library', large.bridge.token);
  const count = JSON.parse(listing).count;
  if (count < 10000) throw new Error(`the library lists ${count} entries, not 10,000`);
  writeFileSync(join(siteDir, 'library-10000.json'), listing);
  const ours = async () =>
    (await sequential(large.bridge.port, ['/native/library'], { requests: 10, token: large.bridge.token })).median_us / 1000;
  const peer = async () => {
    const r = await sequential(dlServer.port, ['/library-10000.json'], { requests: 10 });
    if (r.bytes !== listing.length * 10) throw new Error(`the peer sent ${r.bytes / 10} bytes, not ${listing.length}`);
    return r.median_us / 1000;
  };
  await ours();
  await peer();
  const list = await interleave(3, { ours, peer });
  addRow('library: /native/library, 10,000 entries, median (ms)', median(list.ours), median(list.peer), 'max', 40, 'ms');

  const save = (side) => () => timeSave(side.bridge, smallDlId, 'ScaleSave', side.folders.music, smallDlBytes);
  await save(large)();
  await save(empty)();
  const saves = await interleave(5, { large: save(large), empty: save(empty) });
  addRow('library: one save into 10,000 entries (ms; peer: empty library)', median(saves.large), median(saves.empty), 'added-max', 30, 'ms');
}
