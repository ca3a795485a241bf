// bundle_test.mjs - the package as a web developer uses it: a small app
// that imports 'fourpeel', bundled by esbuild for the browser (from the npm
// registry, installed once into the build tree), with the .wasm copied
// beside the bundle and found there at run time; and a module Worker, also
// bundled, that draws the frame on an OffscreenCanvas handed over by the
// page. Both run in headless Chromium from 127.0.0.1; their frames must be
// the fourpeel program's, byte for byte. TypeScript (also from the
// registry) checks a user's code against fourpeel.d.ts, and flags misuses.
//   node bundle_test.mjs --package DIR --cli PATH/fourpeel --chromium PATH --work DIR --tools DIR
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { startServer } from '../serve.mjs';
import { launch } from './browser.mjs';
import { Cli, checks, firstColourDifference, freshFolder, mirror, parseArgs, picture } from './support.mjs';

const TOOLS = { esbuild: '0.28.2', typescript: '5.9.3' };
const args = parseArgs(process.argv.slice(2), ['package', 'cli', 'chromium', 'work', 'tools']);
const work = freshFolder(args.work);
const cli = new Cli(args.cli, work);

const { check, finish } = checks();

// esbuild and TypeScript, from the npm registry the first time; kept in the
// build tree.
const esbuild = resolve(args.tools, 'node_modules', '.bin', 'esbuild');
const tsc = resolve(args.tools, 'node_modules', '.bin', 'tsc');
const manifestOfTools = JSON.stringify({ private: true, description: 'JavaScript tools of the web tests',
  devDependencies: TOOLS }, null, 2);
const toolsManifest = join(args.tools, 'package.json');
if (!existsSync(esbuild) || !existsSync(tsc) || !existsSync(toolsManifest) ||
    readFileSync(toolsManifest, 'utf8') !== manifestOfTools) {
  mkdirSync(args.tools, { recursive: true });
  writeFileSync(toolsManifest, manifestOfTools);
  const npm = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: args.tools, encoding: 'utf8' });
  if (npm.error) {
    console.log(`FAIL npm could not be run (${npm.error.message}): it installs esbuild, which this test bundles with`);
    process.exit(1);
  }
  if (npm.status !== 0 || !existsSync(esbuild) || !existsSync(tsc)) {
    const lines = (npm.stderr || '').trim().split('\n');
    const cause = lines.filter((l) => /code|network|request to|ENOTFOUND|ECONN|ETIMEDOUT|EAI_AGAIN/.test(l));
    const said = (cause.length ? cause.slice(0, 3) : lines.slice(-2)).join(' ');
    console.log(`FAIL esbuild ${TOOLS.esbuild} and TypeScript ${TOOLS.typescript} could not be installed from the npm registry into ${args.tools} ` +
      `(npm install: ${said}). ` +
      'This test needs the registry once; the tools then stay there for later runs.');
    process.exit(1);
  }
}
console.log(`esbuild ${execFileSync(esbuild, ['--version']).toString().trim()}`);

// The app's folder, with the package where npm would put it.
const app = join(work, 'app');
cpSync(args.package, join(app, 'node_modules', 'fourpeel'), { recursive: true });
const W = 131, H = 75;
const rgbaOf = (seed) => picture(W, H, seed).map((v, i) => (i % 4 === 3 ? 255 : v));
const pictures = [rgbaOf(31), rgbaOf(32)];
const ppm = pictures.map((p) => cli.writePicture(p, W, H));
const dist = join(app, 'dist');
mkdirSync(dist);
for (const [k, path] of ppm.entries())
  execFileSync(args.cli, ['frame', path, path, '-p', '0', '-q', '-o', join(dist, `picture-${k}.png`)]);

const decode = `
async function imageOf(name) {
  const bitmap = await createImageBitmap(await (await fetch(name)).blob(),
                                         { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, 0, 0);
  return context.getImageData(0, 0, bitmap.width, bitmap.height);
}
`;
writeFileSync(join(app, 'main.js'), `import { createPeel, START_CORNERS } from 'fourpeel';
${decode}
const peel = await createPeel();
const frame = peel.frame(await imageOf('picture-0.png'), await imageOf('picture-1.png'), 0.4, { start: 'top-right' });
let error = '';
try { peel.frame(frame, frame, '0.5'); } catch (e) { error = e.name + ': ' + e.message; }
window.result = { isImageData: frame instanceof ImageData, width: frame.width, height: frame.height,
                  pixels: Array.from(frame.data), corners: Object.keys(START_CORNERS), error };
`);
writeFileSync(join(app, 'worker.js'), `import { createPeel } from 'fourpeel';
${decode}
onmessage = async ({ data: { canvas } }) => {
  try {
    const peel = await createPeel();
    const frame = peel.frame(await imageOf('picture-0.png'), await imageOf('picture-1.png'), 0.7, { reverse: true });
    const context = canvas.getContext('2d');
    context.putImageData(frame, 0, 0);
    const shown = context.getImageData(0, 0, canvas.width, canvas.height);
    postMessage({ isImageData: frame instanceof ImageData, width: shown.width, pixels: shown.data });
  } catch (e) {
    postMessage({ error: String(e) });
  }
};
`);
writeFileSync(join(app, 'worker-page.js'), `const canvas = document.querySelector('canvas');
const offscreen = canvas.transferControlToOffscreen();
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
worker.onmessage = ({ data }) => { window.result = data.error ? data : { ...data, pixels: Array.from(data.pixels) }; };
worker.onerror = (e) => { window.result = { error: e.message || 'the worker failed' }; };
worker.postMessage({ canvas: offscreen }, [offscreen]);
`);
const html = (script, body = '') => `<!doctype html><meta charset="utf-8"><title>app</title>${body}<script type="module" src="${script}"></script>\n`;
writeFileSync(join(dist, 'index.html'), html('app.js'));
writeFileSync(join(dist, 'worker.html'), html('worker-page.js', `<canvas width="${W}" height="${H}"></canvas>`));

// One command each, as the package's README says; the .wasm beside them.
for (const [from, to] of [['main.js', 'app.js'], ['worker.js', 'worker.js'], ['worker-page.js', 'worker-page.js']]) {
  const r = spawnSync(esbuild, [from, '--bundle', '--platform=browser', '--format=esm', `--outfile=dist/${to}`, '--log-level=warning'],
    { cwd: app, encoding: 'utf8' });
  check(r.status === 0 && !r.stderr.trim(), `esbuild ${from}: ${r.status} ${r.error ? r.error.message : r.stderr.trim()}`);
  const bundle = existsSync(join(dist, to)) ? readFileSync(join(dist, to), 'utf8') : '';
  check(!/["']node:/.test(bundle), `${to}: the bundle imports a node: module`);
}
cpSync(join(app, 'node_modules', 'fourpeel', 'fourpeel.wasm'), join(dist, 'fourpeel.wasm'));
// The types describe the whole API that the app used.
const types = readFileSync(join(app, 'node_modules', 'fourpeel', 'fourpeel.d.ts'), 'utf8');
for (const name of ['createPeel', 'START_CORNERS', 'frame(', 'buffers(', 'release(', 'rawProgress', 'ImageData', 'wasm?'])
  check(types.includes(name), `fourpeel.d.ts does not describe ${name}`);
const manifest = JSON.parse(readFileSync(join(app, 'node_modules', 'fourpeel', 'package.json'), 'utf8'));
check(manifest.exports['.'].types === './fourpeel.d.ts' && manifest.exports['.'].default === './fourpeel.js' &&
      manifest.exports['.'].node === './fourpeel.node.js' && manifest.types === './fourpeel.d.ts', `package.json: ${JSON.stringify(manifest.exports)}`);
check(manifest.license === 'MIT' && manifest.files.includes('LICENSE') &&
      readFileSync(join(app, 'node_modules', 'fourpeel', 'LICENSE'), 'utf8').startsWith('MIT License\n'),
      `the package's licence: ${manifest.license}, files ${manifest.files}`);

// A user's TypeScript against the types: the whole API passes --strict,
// and each misuse is flagged on its line.
writeFileSync(join(app, 'user.ts'), `import { createPeel, START_CORNERS, type Peel, type StartCorner } from 'fourpeel';
export async function peel(a: ImageData, b: ImageData): Promise<ImageData> {
  const peel: Peel = await createPeel();
  const corner: StartCorner = 'top-right';
  const image: ImageData = peel.frame(a, b, 0.5, { start: corner, reverse: true });
  const bytes: Uint8ClampedArray = peel.frame(a.data, b.data, a.width, a.height, 0.25);
  const into: Uint8Array = peel.frame(a.data, b.data, a.width, a.height, 0.25, { out: new Uint8Array(a.data.length) });
  const v = peel.buffers(a.width, a.height);
  peel.frame(v.first, v.second, a.width, a.height, 0.3, { out: v.out, rawProgress: false });
  const drawn: ImageData = peel.frame(a, b, 0.4, { out: new ImageData(a.width, a.height) });
  await createPeel({ wasm: new URL('./fourpeel.wasm', import.meta.url) });
  await createPeel({ wasm: fetch('fourpeel.wasm') });
  console.log(START_CORNERS['bottom-left'], bytes.length, into.length, drawn.width);
  peel.release();
  return image;
}
`);
const MISUSES = [
  ["peel.frame(a, a, '0.5');", "Argument of type 'string' is not assignable to parameter of type 'number'"],
  ["peel.frame(a, a, 0.5, { start: 'middle' });", `Type '"middle"' is not assignable`],
  ['peel.frame(a.data, a.data, 2, 2);', 'No overload matches this call'],
  ['peel.frame(a, a, 0.5, { reverse: 1 });', "Type 'number' is not assignable to type 'boolean"],
  ["createPeel('fourpeel.wasm');", 'has no properties in common with type'],
  ['peel.buffers(2);', 'Expected 2 arguments, but got 1'],
];
writeFileSync(join(app, 'misuse.ts'), `import { createPeel } from 'fourpeel';
declare const a: ImageData;
const peel = await createPeel();
${MISUSES.map(([code]) => code).join('\n')}
export {};
`);
const typescript = (file) => spawnSync(tsc, ['--strict', '--noEmit', '--target', 'es2022', '--module', 'es2022',
  '--moduleResolution', 'bundler', '--lib', 'es2022,dom', file], { cwd: app, encoding: 'utf8' });
const good = typescript('user.ts');
check(good.status === 0, `tsc --strict on a user's code: ${good.stdout.trim()}`);
const bad = typescript('misuse.ts');
for (const [k, [code, message]] of MISUSES.entries()) {
  const said = bad.stdout.split('\n').filter((l) => l.startsWith(`misuse.ts(${k + 4},`));
  check(said.length > 0 && bad.stdout.split(/\n(?=misuse\.ts)/).some((e) => e.startsWith(`misuse.ts(${k + 4},`) && e.includes(message)),
    `tsc on ${code}: ${said.join(' ') || 'no error'}`);
}

const want = async (progress, reverse, mx) => {
  const paths = mx ? pictures.map((p) => cli.writePicture(mirror(p, W, H, 1, 0), W, H)) : ppm;
  const frame = await cli.frame(paths[0], paths[1], progress, reverse);
  return mx ? mirror(frame.rgb, W, H, 1, 0, 3) : frame.rgb;
};

const server = await startServer(dist);
const browser = await launch(args.chromium, server.port);
try {
  for (const [label, address, expected] of [
    ['bundled app', 'index.html', await want(0.4, false, true)],
    ['module Worker with an OffscreenCanvas', 'worker.html', await want(0.7, true, false)],
  ]) {
    const page = await browser.newPage();
    const problems = [];
    browser.on((m) => {
      if (m.sessionId === page.sessionId && m.method === 'Runtime.exceptionThrown')
        problems.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
    });
    await page.navigate(server.url + address);
    const result = await page.evaluate(`(async () => {
      for (const t = performance.now(); !window.result && performance.now() - t < 20000;)
        await new Promise((r) => setTimeout(r, 20));
      return window.result || { error: 'no result' };
    })()`);
    if (result.error && !result.pixels) {
      check(false, `${label}: ${result.error}; ${problems.join('; ')}`);
      continue;
    }
    const diff = firstColourDifference(Uint8Array.from(result.pixels), expected, W);
    check(result.isImageData && diff === null, `${label}: ${result.isImageData ? '' : 'not an ImageData; '}${diff}`);
    if (result.corners)
      check(result.corners.length === 4 && /^TypeError: fourpeel: progress must be a number/.test(result.error),
        `${label}: the corners ${result.corners}, the error for a string progress: ${result.error}`);
    check(problems.length === 0, `${label}: errors in the page: ${problems.join('; ')}`);
  }
  const served = server.requests.map((r) => `${r.status} ${r.url}`);
  check(served.filter((s) => s === '200 /fourpeel.wasm').length === 2, `the .wasm fetched beside the bundles: ${served.join(', ')}`);
  // Chromium's own services may still try to call out (the proxy refuses
  // them); the pages must not.
  const fromPages = server.requests.filter((r) => r.outside && r.from.startsWith(server.url.slice(0, -1)));
  check(fromPages.length === 0, `the pages asked for outside 127.0.0.1: ${fromPages.map((r) => r.url).join(', ')}`);
} finally {
  await browser.close();
  await server.close();
}
finish();
