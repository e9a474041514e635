// Small statistics over repeated rounds.
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Runs each measurement once per round, alternating between them, so a change in the machine's load
// falls on all of them alike; gives each measurement's list of results.
export async function interleave(rounds, measurements) {
  const results = Object.fromEntries(Object.keys(measurements).map((k) => [k, []]));
  for (let round = 0; round < rounds; round++) {
    for (const [name, measure] of Object.entries(measurements)) results[name].push(await measure(round));
  }
  return results;
}
