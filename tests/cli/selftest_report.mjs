// The self-test report as both builds print it: its eight check labels in order, and its check lines.
export const SELFTEST_LABELS = [
  "ui served",
  "ui assets embedded",
  "native/info",
  "token guard rejects strangers",
  "library index readable",
  "catalog proxy -> 127.0.0.1",
  "update check",
  "data dir writable",
];

// The report's check lines ("ok    label" or "FAIL  label  reason"), from output with either line end.
export function reportLines(stdout) {
  return stdout.split(/\r?\n/).filter((l) => l.startsWith("ok    ") || l.startsWith("FAIL  "));
}
