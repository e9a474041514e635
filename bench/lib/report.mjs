// The benchmark's one table: metric, ours, peer, ratio, target, met. Rows are printed as they come and
// written together to results.json.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

const rows = [];

const round = (x) => (x == null || !Number.isFinite(x) ? null : Number(x.toPrecision(4)));

// kind: 'ratio-max' (ours/peer ≤ limit), 'ratio-min' (ours/peer ≥ limit), 'max' (ours ≤ limit),
// 'added-max' (ours − peer ≤ limit), 'ratio-and-max' (limit { ratio, max }: both), or none (a figure shown beside the others, with no target).
export function addRow(metric, ours, peer, kind, limit, unit = '') {
  const ratio = peer ? ours / peer : null;
  let target = null;
  let met = null;
  if (kind === 'ratio-max') { target = `ratio ≤ ${limit}`; met = ratio != null && ratio <= limit; }
  if (kind === 'ratio-min') { target = `ratio ≥ ${limit}`; met = ratio != null && ratio >= limit; }
  if (kind === 'max') { target = `≤ ${limit} ${unit}`.trim(); met = ours <= limit; }
  if (kind === 'ratio-and-max') {
    target = `ratio ≤ ${limit.ratio}, ≤ ${limit.max} ${unit}`.trim();
    met = ratio != null && ratio <= limit.ratio && ours <= limit.max;
  }
  if (kind === 'added-max') { target = `ours − peer ≤ ${limit} ${unit}`.trim(); met = ours - peer <= limit; }
  const row = { metric, ours: round(ours), peer: round(peer), ratio: round(ratio), target, met };
  rows.push(row);
  printRow(row);
  return row;
}

const widths = [58, 11, 11, 7, 24, 5];
const cell = (text, i) => String(text).padEnd(widths[i]).slice(0, widths[i]);
const line = (cells) => cells.map(cell).join(' | ');

export function printHeader() {
  console.log(line(['metric', 'ours', 'peer', 'ratio', 'target', 'met']));
  console.log(widths.map((w) => '-'.repeat(w)).join('-|-'));
}

function printRow(r) {
  const met = r.met == null ? '' : r.met ? 'yes' : 'NO';
  console.log(line([r.metric, r.ours ?? '', r.peer ?? '', r.ratio ?? '', r.target ?? '', met]));
}

// The table again in one piece (for the README), as a Markdown table.
export function markdown() {
  const out = ['| metric | ours | peer | ratio | target | met |', '|---|---|---|---|---|---|'];
  for (const r of rows) {
    const met = r.met == null ? '' : r.met ? 'yes' : 'no';
    out.push(`| ${r.metric} | ${r.ours ?? ''} | ${r.peer ?? ''} | ${r.ratio ?? ''} | ${r.target ?? ''} | ${met} |`);
  }
  return out.join('\n');
}

export function writeResults(file) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(rows, null, 2) + '\n');
}

export const allRows = () => rows;
