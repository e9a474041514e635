// Our program as the benchmark runs it: `veltrino -no-gui` with a home, configuration and temporary
// folder of its own, its address and session token read from the line it prints.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { start, stop, rssBytes } from './procs.mjs';

export function homeFolders(home) {
  const folders = {
    home,
    config: join(home, '.config'),
    tmp: join(home, 'tmp'),
    data: join(home, '.config', 'Veltrino'),
    music: join(home, 'Music', 'Veltrino'),
  };
  for (const dir of [folders.config, folders.tmp, folders.data, folders.music]) mkdirSync(dir, { recursive: true });
  return folders;
}

export function homeEnv(folders) {
  return { ...process.env, HOME: folders.home, XDG_CONFIG_HOME: folders.config, TMPDIR: folders.tmp };
}

export async function startVeltrino(build, folders) {
  const child = start(join(build, 'veltrino'), ['-no-gui'], { env: homeEnv(folders) });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('veltrino printed no address within 10 s')), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const found = out.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?t=([0-9a-f]{32})/);
      if (found) {
        clearTimeout(timer);
        resolve(found);
      }
    });
    child.exited.then(() => reject(new Error(`veltrino ended at start: ${child.stderrText}`)));
  });
  return {
    child,
    pid: child.pid,
    port: Number(line[1]),
    token: line[2],
    rss: () => rssBytes(child.pid),
    stop: () => stop(child),
  };
}
