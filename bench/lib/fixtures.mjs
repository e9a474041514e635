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
