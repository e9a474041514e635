// A large saved file played from disk: whole-file reads and random 64 KiB ranges, as a player seeks.
import { sequential } from '../lib/load.mjs';
import { addRow } from '../lib/report.mjs';
import { interleave, median } from '../lib/stats.mjs';
import { MiB } from '../lib/fixtures.mjs';

export async function audioFile({ bridge, nginx, bigId, bigName, bigBytes }) {
  const ours = { port: bridge.port, path: `/native/file/${bigId}`, token: bridge.token };
  const peer = { port: nginx.port, path: `/file/${bigName}` };
  // A single 64 MiB read on loopback runs at 2.3 GiB/s when the kernel keeps sender and reader on one CPU
  // and up to 8 on two, for either server, as the scheduler happens to place them: each round is a mean of
  // eight reads and the row a median of 25 rounds, so the split falls alike on both (about ±15 %).
  const whole = (t) => async () => {
    const r = await sequential(t.port, [t.path], { requests: 8, token: t.token });
    return bigBytes / MiB / (r.mean_us / 1e6);
  };
  const range = { size: bigBytes, chunk: 64 * 1024 };
  const ranges = (t) => async (round) =>
    (await sequential(t.port, [t.path], { requests: 500, token: t.token, range, seed: round + 1 })).median_us;
  await whole(ours)();
  await whole(peer)();
  const mbps = await interleave(25, { ours: whole(ours), peer: whole(peer) });
  addRow('audio file: 64 MiB whole, 1 conn (MiB/s)', median(mbps.ours), median(mbps.peer), 'ratio-min', 0.85);
  const us = await interleave(3, { ours: ranges(ours), peer: ranges(peer) });
  addRow('audio file: random 64 KiB range, median (µs)', median(us.ours), median(us.peer), 'ratio-max', 1.5);
}
