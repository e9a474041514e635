// Files the cases need: large files of random bytes, and a library index whose entries' files exist.
import { closeSync, openSync, writeFileSync, writeSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { join } from 'node:path';

export const MiB = 1024 * 1024;

export function randomFile(path, bytes) {
  const fd = openSync(path, 'w', 0o644);
  const chunk = Buffer.alloc(MiB);
  try {
    for (let left = bytes; left > 0; left -= chunk.length) {
      randomFillSync(chunk);
      writeSync(fd, chunk, 0, Math.min(left, chunk.length));
    }
  } finally {
    closeSync(fd);
  }
}

// One library entry in the form of the index file, keys in their fixed order.
export function libEntry(id, title, file, size, savedAt) {
  return { id, title, genre: 'Bench', length: '2:00', file, size, savedAt };
}

// A time stamp `secondsAgo` before a fixed moment, in the index's text form.
export function stampBefore(secondsAgo) {
  const d = new Date(Date.UTC(2024, 4, 1, 12, 0, 0) - secondsAgo * 1000);
  return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// `count` saved tracks, each with a small file of its own in the save folder, plus the given entries.
// `named` gives the path the program knows a file by (a Windows path for a program under Wine).
export function writeLibrary(folders, count, extra = [], named = (file) => file) {
  const entries = [...extra];
  const body = Buffer.alloc(2048, 0x55);
  for (let i = 0; i < count; i++) {
    const id = `lib${String(i).padStart(5, '0')}`;
    const file = join(folders.music, `Library-Track-${id}.mp3`);
    writeFileSync(file, body);
    entries.push(libEntry(id, `Library Track ${id}`, named(file), body.length, stampBefore(i + 1)));
  }
  writeFileSync(join(folders.data, 'library.json'), JSON.stringify(entries, null, 2));
  return entries;
}

// A song's words, as long as most (about 1,200 characters over 36 lines), different for every `seed`;
// without the letter q, which LYRICS_KEY finds only in every tenth song's lyrics.
const WORDS = ['night', 'harbor', 'light', 'water', 'slow', 'over', 'dream', 'city', 'rain', 'fire', 'heart', 'road',
  'silver', 'hold', 'wind', 'open', 'morning', 'shadow', 'river', 'echo', 'golden', 'stay', 'home', 'dance'];
export const LYRICS_KEY = 'q';

function songWords(seed) {
  let n = seed * 2654435761 % 4294967296;
  const next = () => (n = (n * 1103515245 + 12345) % 2147483648);
  const lines = [];
  for (let stanza = 0; stanza < 6; stanza++) {
    lines.push(stanza % 2 ? '[chorus]' : '[verse]');
    for (let l = 0; l < 5; l++) lines.push(Array.from({ length: 5 }, () => WORDS[next() % WORDS.length]).join(' '));
    lines.push('');
  }
  if (seed % 10 === 7) lines.push('quiet tide');
  return lines.join('\n');
}

// Descriptions (descriptions.json) for the given library entries, as if each had been generated here.
export function writeDescriptions(folders, entries) {
  const tracks = {};
  entries.forEach((e, i) => {
    tracks[e.id] = { title: e.title, style: 'warm synthwave, female vocal, 110 bpm', lyrics: songWords(i), genre: '', lang: 'en', duration: 120 };
  });
  writeFileSync(join(folders.data, 'descriptions.json'), JSON.stringify({ jobs: [], tracks }, null, 2));
}
