// The peer web server: Debian's nginx, started with a configuration of our own in a temporary folder,
// one worker, logging only errors into that folder, ended by its pid.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { start, stop, waitForPort, rssBytes, childPids } from './procs.mjs';

const NGINX = '/usr/sbin/nginx';

// locations: { '/api/': { proxy: PORT }, '/file/': { alias: DIR, rate: '1m' }, '/': { root: DIR } }; `rate`
// sends each connection at that many bytes a second (nginx's limit_rate), as a network would.
export function writeConfig(dir, port, locations) {
  mkdirSync(join(dir, 'temp'), { recursive: true });
  const upstreams = [];
  const blocks = [];
  for (const [path, where] of Object.entries(locations)) {
    if (where.proxy) {
      const name = `up${where.proxy}`;
      upstreams.push(`  upstream ${name} { server 127.0.0.1:${where.proxy}; keepalive 32; }`);
      blocks.push(`    location ${path} {
      proxy_pass http://${name};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }`);
    } else if (where.alias) {
      const rate = where.rate ? ` limit_rate ${where.rate};` : '';
      blocks.push(`    location ${path} { alias ${where.alias}/;${rate} }`);
    } else {
      blocks.push(`    location ${path} { root ${where.root}; }`);
    }
  }
  const conf = `daemon off;
worker_processes 1;
user root;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  # No TCP_CORK: with it, every keep-alive reply of a range waits out the client's delayed ACK (40 ms).
  tcp_nopush off;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  client_body_temp_path ${dir}/temp/body;
  proxy_temp_path ${dir}/temp/proxy;
  fastcgi_temp_path ${dir}/temp/fastcgi;
  uwsgi_temp_path ${dir}/temp/uwsgi;
  scgi_temp_path ${dir}/temp/scgi;
  types {
    text/html html;
    text/css css;
    text/javascript js;
    application/json json;
    audio/mpeg mp3;
  }
  default_type application/octet-stream;
${upstreams.join('\n')}
  server {
    listen 127.0.0.1:${port};
${blocks.join('\n')}
  }
}
`;
  const file = join(dir, 'nginx.conf');
  writeFileSync(file, conf);
  return file;
}

export function nginxArgs(dir) {
  return ['-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf')];
}

export async function startNginx(dir, port, locations) {
  mkdirSync(dir, { recursive: true });
  writeConfig(dir, port, locations);
  const child = start(NGINX, nginxArgs(dir));
  await waitForPort(port, child, 10000);
  return {
    child,
    port,
    // Master and worker together: what the server costs the machine.
    rss: () => rssBytes(child.pid) + childPids(child.pid).reduce((sum, pid) => sum + rssBytes(pid), 0),
    stop: () => stop(child),
  };
}

export const nginxProgram = NGINX;
