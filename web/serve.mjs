// serve.mjs - a static server for the page on 127.0.0.1 only, which logs
// every request it sees. A request in proxy form (a browser told to use this
// server as its proxy, for anything that is not 127.0.0.1) is refused and
// logged as going outside.
//   node serve.mjs ROOT [PORT]     (PORT 0 or none: any free port)
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

// Resolves to { url, port, requests, close() }; requests is the log, one
// { method, url, status, outside, from (the Referer or Origin) } per
// request, in order.
export function startServer(root, port = 0, onRequest = () => {}) {
  const base = resolve(root);
  const requests = [];
  const server = createServer(async (req, res) => {
    const entry = { method: req.method, url: req.url, status: 0, outside: false,
      from: req.headers.referer || req.headers.origin || '' };
    requests.push(entry);
    const reply = (status, body, type = 'text/plain; charset=utf-8') => {
      entry.status = status;
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
      onRequest(entry);
    };
    if (req.method === 'CONNECT' || !req.url.startsWith('/')) {
      entry.outside = true;
      reply(403, 'this server reaches nothing outside 127.0.0.1\n');
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      reply(405, 'method not allowed\n');
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      reply(400, 'bad path\n');
      return;
    }
    if (path.endsWith('/'))
      path += 'index.html';
    const file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) {
      reply(403, 'outside the site\n');
      return;
    }
    try {
      if (!(await stat(file)).isFile())
        throw new Error('not a file');
      const body = await readFile(file);
      reply(200, req.method === 'HEAD' ? '' : body, TYPES[extname(file)] || 'application/octet-stream');
    } catch {
      reply(404, 'not found\n');
    }
  });
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const { port: actual } = server.address();
      resolvePromise({
        url: `http://127.0.0.1:${actual}/`,
        port: actual,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, port = '0'] = process.argv.slice(2);
  if (!root || !/^\d+$/.test(port)) {
    console.error('usage: node serve.mjs ROOT [PORT]');
    process.exit(2);
  }
  try {
    const s = await startServer(root, Number(port), (e) =>
      console.log(`${e.status} ${e.method} ${e.url}${e.outside ? ' (refused: outside 127.0.0.1)' : ''}`));
    console.log(`serving ${resolve(root)} at ${s.url} (Ctrl-C stops)`);
  } catch (e) {
    console.error(`serve.mjs: cannot listen on 127.0.0.1:${port}: ${e.message}`);
    process.exit(1);
  }
}
