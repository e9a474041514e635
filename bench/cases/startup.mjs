// Start-up: from exec to the first answered GET /, ours beside nginx started the same way.
import { startUp } from '../lib/load.mjs';
import { nginxArgs, nginxProgram, writeConfig } from '../lib/nginx.mjs';
import { freePort } from '../lib/procs.mjs';
import { homeEnv } from '../lib/veltrino.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { join } from 'node:path';

export async function startUpTime({ build, folders, work, siteDir }) {
  const ours = { program: join(build, 'veltrino'), args: ['-no-gui'], env: homeEnv(folders) };
  const dir = join(work, 'nginx-startup');
  const port = await freePort();
  writeConfig(dir, port, { '/': { root: siteDir } });
  const peer = { program: nginxProgram, args: nginxArgs(dir), port };
  const batch = (t, runs) => async () =>
    (await startUp(t.program, t.args, { runs, port: t.port, env: t.env })).median_ms;
  await batch(ours, 2)();
  await batch(peer, 2)();
  const ms = await interleave(3, { ours: batch(ours, 5), peer: batch(peer, 5) });
  addRow('start-up: exec to first answered GET /, median (ms)', median(ms.ours), median(ms.peer), 'max', 10, 'ms');
}
