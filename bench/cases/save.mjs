// Saving a 32 MiB track through the bridge, beside curl writing the same download into the same folder.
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

export async function saveTrack({ bridge, folders, dlPort, bigDlId, bigDlBytes }) {
  const url = `http://127.0.0.1:${dlPort}/dl/${bigDlId}?c=desktop`;
  const curlFile = join(folders.music, 'curl-copy.mp3');
  const curl = async () => {
    const r = await run('curl', ['-s', '-f', '-o', curlFile, '-w', '%{time_total}', url]);
    if (r.code !== 0) throw new Error(`curl ${url} failed: ${r.code}`);
    rmSync(curlFile);
    return Number(r.stdout) * 1000;
  };
  const ours = () => timeSave(bridge, bigDlId, 'BenchSave', folders.music, bigDlBytes);
  await ours();
  await curl();
  const ms = await interleave(5, { ours, curl });
  addRow('save: 32 MiB track (ms; peer: curl -o)', median(ms.ours), median(ms.curl), 'ratio-max', 1.15);
}
