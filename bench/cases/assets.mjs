// The page's script, served from memory by the bridge, beside nginx serving the same bytes from disk.
import { throughput } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';

export async function pageAssets({ bridge, nginx }) {
  const targets = { bridge: bridge.port, nginx: nginx.port };
  for (const port of Object.values(targets)) await throughput(port, '/app.js', { seconds: 1 });
  const runs = await interleave(3, Object.fromEntries(Object.entries(targets).map(([name, port]) =>
    [name, async () => (await throughput(port, '/app.js', { seconds: 2 })).rps])));
  addRow('page assets: /app.js, 16 conns (req/s)', median(runs.bridge), median(runs.nginx), 'ratio-min', 0.6);
}
