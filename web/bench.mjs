// bench.mjs - what a frame of the WebAssembly module costs beside the native
// renderer's, on one machine in one run: rounds of the native program
// (bench/view_frames.cpp), the module under Node and the module in headless
// Chromium, interleaved, each round the 101 frames at progress 0, 0.01, ...,
// 1 of both directions; the least mean time per frame of each wins. For the
// module three figures: the renderer's call alone (fourpeelRender on
// pictures already in the module's memory), peel.frame() on the peel's own
// buffers() (what the page pays) and peel.frame() on other arrays (which
// also copies the two pictures in and the frame out).
//   node bench.mjs --site DIR --native PATH/fourpeel_view_frames [--chromium PATH]
//                  [--rounds N] [--size WxH]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { startServer } from './serve.mjs';
import { launch } from './tests/browser.mjs';
import { parseArgs } from './tests/support.mjs';

const args = parseArgs(process.argv.slice(2), ['site', 'native']);
const rounds = Number(args.rounds || 5);
const [W, H] = (args.size || '1920x1080').split('x').map(Number);
if (!(rounds >= 1) || !(W >= 2 && H >= 2))
  throw new Error('--rounds takes a count, --size WIDTHxHEIGHT');

// One round, as source text: it runs under Node and in the page alike. The
// pictures and the hash are those of view_frames.cpp.
const ROUND = `async (createModule, createPeel, wasmBinary, W, H) => {
  const n = W * H * 4;
  const m = await createModule(wasmBinary ? { wasmBinary } : {});
  const p = m._malloc(n * 3);
  const heap = () => m.HEAPU8;
  for (let i = 0; i < n; ++i) {
    heap()[p + i] = Math.imul(i, 2654435761) >>> 24;
    heap()[p + n + i] = ((Math.imul(i, 40503) + 7) >>> 8) & 255;
  }
  const raw = (flags) => {
    const t0 = performance.now();
    for (let k = 0; k <= 100; ++k)
      m._fourpeelRender(p, p + n, p + 2 * n, W, H, W * 4, 2, k / 100, flags);
    return (performance.now() - t0) / 101;
  };
  raw(0x40000);
  const forward = raw(0x40000), reverse = raw(0x80000);
  m._fourpeelRender(p, p + n, p + 2 * n, W, H, W * 4, 2, 0.37, 0x40000);
  let hash = 2166136261;
  const d = heap();
  for (let i = p + 2 * n; i < p + 3 * n; ++i)
    hash = Math.imul(hash ^ d[i], 16777619) >>> 0;
  const a = heap().slice(p, p + n), b = heap().slice(p + n, p + 2 * n);
  m._free(p);
  const peel = await createPeel(wasmBinary ? { wasmBinary } : {});
  const out = new Uint8ClampedArray(n);
  const whole = (reverse) => {
    const t0 = performance.now();
    for (let k = 0; k <= 100; ++k)
      peel.frame(a, b, W, H, k / 100, { reverse, out });
    return (performance.now() - t0) / 101;
  };
  whole(false);
  const frameForward = whole(false), frameReverse = whole(true);
  const v = peel.buffers(W, H);
  v.first.set(a);
  v.second.set(b);
  const viewed = (reverse) => {
    const t0 = performance.now();
    for (let k = 0; k <= 100; ++k)
      peel.frame(v.first, v.second, W, H, k / 100, { reverse, out: v.out });
    return (performance.now() - t0) / 101;
  };
  const viewedForward = viewed(false), viewedReverse = viewed(true);
  peel.release();
  return { forward, reverse, frameForward, frameReverse, viewedForward, viewedReverse,
           hash: hash.toString(16).padStart(8, '0') };
}`;

const site = args.site;
const moduleUrl = pathToFileURL(join(site, 'fourpeel.js')).href;
const { default: createModule, createPeel } = await import(moduleUrl);
const wasmBinary = readFileSync(join(site, 'fourpeel.wasm'));
// eslint-disable-next-line no-eval
const nodeRound = eval(ROUND);

let server = null, browser = null, page = null;
if (args.chromium) {
  server = await startServer(site);
  browser = await launch(args.chromium, server.port);
  page = await browser.newPage();
  await page.navigate(server.url);
  await page.evaluate(`window.benchRound = ${ROUND}; 0`);
}

const best = {};
const keep = (name, v) => { best[name] = Math.min(best[name] ?? Infinity, v); };
const hashes = new Set();
try {
  for (let r = 0; r < rounds; ++r) {
    const native = execFileSync(args.native, [String(W), String(H)], { encoding: 'utf8' }).trim().split(/\s+/);
    keep('native forward', Number(native[1]));
    keep('native reverse', Number(native[3]));
    hashes.add(`native ${native[5]}`);
    const n = await nodeRound(createModule, createPeel, wasmBinary, W, H);
    keep('node forward', n.forward); keep('node reverse', n.reverse);
    keep('node frame() forward', n.frameForward); keep('node frame() reverse', n.frameReverse);
    keep('node buffers() forward', n.viewedForward); keep('node buffers() reverse', n.viewedReverse);
    hashes.add(`wasm ${n.hash}`);
    if (page) {
      const c = await page.evaluate(`(async () => {
        const m = await import('./fourpeel.js');
        return benchRound(m.default, m.createPeel, null, ${W}, ${H});
      })()`);
      keep('chromium forward', c.forward); keep('chromium reverse', c.reverse);
      keep('chromium frame() forward', c.frameForward); keep('chromium frame() reverse', c.frameReverse);
      keep('chromium buffers() forward', c.viewedForward); keep('chromium buffers() reverse', c.viewedReverse);
      hashes.add(`wasm ${c.hash}`);
    }
  }
} finally {
  if (browser)
    await browser.close();
  if (server)
    await server.close();
}

const versions = [`node ${process.version}`];
if (args.chromium)
  versions.push(execFileSync(args.chromium, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim());
console.log(`${W}x${H}, the 101 frames of each direction, least mean of ${rounds} interleaved rounds (${versions.join(', ')})`);
console.log('| where | dir | renderer | × native | frame() on buffers() | × native | frame() of copies | × native |');
console.log('|---|---|---|---|---|---|---|---|');
const cell = (v, nat) => `${v.toFixed(2)} ms | ${(v / nat).toFixed(2)}×`;
for (const dir of ['forward', 'reverse']) {
  const nat = best[`native ${dir}`];
  console.log(`| native | ${dir} | ${nat.toFixed(2)} ms | 1 | | | | |`);
  for (const where of page ? ['node', 'chromium'] : ['node'])
    console.log(`| ${where} | ${dir} | ${cell(best[`${where} ${dir}`], nat)} | ${cell(best[`${where} buffers() ${dir}`], nat)} | ` +
      `${cell(best[`${where} frame() ${dir}`], nat)} |`);
}
const wasm = readFileSync(join(site, 'fourpeel.wasm')), js = readFileSync(join(site, 'fourpeel.js'));
console.log(`module: fourpeel.wasm ${wasm.length} bytes (${gzipSync(wasm, { level: 9 }).length} gzipped), ` +
  `fourpeel.js ${js.length} bytes (${gzipSync(js, { level: 9 }).length} gzipped)`);
const distinct = new Set([...hashes].map((h) => h.split(' ')[1]));
console.log(`frame at progress 0.37: ${distinct.size === 1 ? 'the same bytes' : 'DIFFERENT bytes'} natively and in WebAssembly (${[...hashes].join(', ')})`);
process.exit(distinct.size === 1 ? 0 : 1);
