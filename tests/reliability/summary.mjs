// Sums the counters that the suites left in the ledger (one JSON object a line) and prints them.
import { readFileSync, existsSync } from "node:fs";

const file = process.argv[2];
const rows = existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : [];
const sum = (key) => rows.reduce((n, r) => n + (r[key] || 0), 0);
const by = (key) =>
  rows.filter((r) => r[key]).map((r) => `${r.suite} ${r[key].toLocaleString("en")}`).join(", ") || "none";

const lines = [
  ["requests sent", sum("requests"), by("requests")],
  ["faults injected", sum("faults"), by("faults")],
  ["kills survived", sum("kills"), by("kills")],
  ["bad inputs tried", sum("badInputs"), by("badInputs")],
  ["data lost", sum("dataLost"), by("dataLost")],
];
console.log("\n== Reliability and security summary");
for (const [label, total, detail] of lines) console.log(`  ${label.padEnd(18)}${String(total.toLocaleString("en")).padStart(12)}   (${detail})`);
console.log("");
