// Saving a track through the bridge, beside curl writing the same download into the same folder and then
// `sync FILE` (an fsync of that file): a save answers only once the file, its name and the library index
// are on the disk. The same save beside curl alone shows what that durability costs.
import { closeSync, openSync, readSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { sequential } from '../lib/load.mjs';
import { run } from '../lib/procs.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';

// Bytes of the ID3v2 tag the save put in front of the service's audio (0 when the file has none).
function tagBytes(file) {
  const head = Buffer.alloc(10);
  const fd = openSync(file, 'r');
  try {
    if (readSync(fd, head, 0, 10, 0) < 10 || head.toString('latin1', 0, 3) !== 'ID3') return 0;
  } finally {
    closeSync(fd);
  }
  return 10 + ((head[6] << 21) | (head[7] << 14) | (head[8] << 7) | head[9]);
}

// Time of one save in ms; the saved file is removed again so the next save downloads afresh.
export async function timeSave(bridge, id, title, folder, bytes) {
  const report = await sequential(bridge.port, [`/native/save?id=${id}&title=${title}`], { requests: 1, token: bridge.token });
  const file = join(folder, `${title}-${id}.mp3`);
  const size = statSync(file).size;
  const audio = size - tagBytes(file);
  if (audio !== bytes) throw new Error(`the save wrote ${audio} bytes of audio, not ${bytes}`);
  rmSync(file);
  return report.mean_us / 1000;
}

// curl's download time plus the time of `sync FILE` after it, in ms; `durable` false leaves out the sync.
async function curlCopy(url, file, durable) {
  const r = await run('curl', ['-s', '-f', '-o', file, '-w', '%{time_total}', url]);
  if (r.code !== 0) throw new Error(`curl ${url} failed: ${r.code}`);
  let ms = Number(r.stdout) * 1000;
  if (durable) {
    const start = process.hrtime.bigint();
    const s = await run('sync', [file]);
    if (s.code !== 0) throw new Error(`sync ${file} failed: ${s.code}`);
    ms += Number(process.hrtime.bigint() - start) / 1e6;
  }
  rmSync(file);
  return ms;
}

export async function saveTrack({ bridge, folders, dlPort, bigDlId, bigDlBytes, smallDlId, smallDlBytes }) {
  const curlFile = join(folders.music, 'curl-copy.mp3');
  for (const [id, bytes, label, limit] of [[bigDlId, bigDlBytes, '32 MiB', 1.10], [smallDlId, smallDlBytes, '1 MiB', null]]) {
    const url = `http://127.0.0.1:${dlPort}/dl/${id}?c=desktop`;
    const ours = () => timeSave(bridge, id, 'BenchSave', folders.music, bytes);
    const synced = () => curlCopy(url, curlFile, true);
    const plain = () => curlCopy(url, curlFile, false);
    await ours();
    await synced();
    const ms = await interleave(5, { ours, synced, plain });
    addRow(`save: ${label} track (ms; peer: curl -o, then sync FILE)`, median(ms.ours), median(ms.synced),
      limit ? 'ratio-max' : null, limit);
    addRow(`save: ${label} track (ms; peer: curl -o, nothing synced)`, median(ms.ours), median(ms.plain), null, null);
  }
}
