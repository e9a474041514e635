// The service proxy: what the bridge adds to /api/ requests, beside what nginx adds as a reverse proxy
// in front of the same service.
import { sequential, throughput } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';

const PATH = '/api/tracks?limit=30';

export async function proxyLatency({ servicePort, bridge, nginx }) {
  const targets = { direct: servicePort, bridge: bridge.port, nginx: nginx.port };
  for (const port of Object.values(targets)) await sequential(port, [PATH], { requests: 200 });
  const runs = await interleave(3, Object.fromEntries(Object.entries(targets).map(([name, port]) =>
    [name, () => sequential(port, [PATH], { requests: 2000 })])));
  const at = (name, key) => median(runs[name].map((r) => r[key]));
  const added = (name, key) => at(name, key) - at('direct', key);
  addRow('proxy latency: added median, 1 conn (µs)', added('bridge', 'median_us'), added('nginx', 'median_us'), 'ratio-max', 1.3);
  addRow('proxy latency: added p99, 1 conn (µs)', added('bridge', 'p99_us'), added('nginx', 'p99_us'));
  return { directMedianUs: at('direct', 'median_us') };
}

export async function proxyThroughput({ servicePort, bridge, nginx }) {
  const targets = { direct: servicePort, bridge: bridge.port, nginx: nginx.port };
  for (const port of Object.values(targets)) await throughput(port, PATH, { seconds: 1 });
  const runs = await interleave(3, Object.fromEntries(Object.entries(targets).map(([name, port]) =>
    [name, async () => (await throughput(port, PATH, { seconds: 2 })).rps])));
  addRow('proxy throughput, 16 conns (req/s; peer: direct)', median(runs.bridge), median(runs.direct), 'ratio-min', 0.7);
  addRow('proxy throughput via nginx, 16 conns (req/s; peer: direct)', median(runs.nginx), median(runs.direct));
}
