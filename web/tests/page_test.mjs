// page_test.mjs - the page in headless Chromium, served from 127.0.0.1: the
// slider, the direction and the corner are driven as a person would, and the
// canvas read back must hold the fourpeel program's frame of the same
// pictures, byte for byte (the demo's pair, then two pictures of an odd size
// that the page's address names). The saved PNG must hold the canvas's bytes,
// and no request may leave 127.0.0.1 (the server's log and the browser's own
// list of requests). The export, the layout and dropped pictures have tests
// of their own.
//   node page_test.mjs --site DIR --cli PATH/fourpeel --chromium PATH --work DIR
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { startServer } from '../serve.mjs';
import { launch } from './browser.mjs';
import { Cli, checks, firstColourDifference, freshFolder, mirror, parseArgs, picture, readPpm } from './support.mjs';

const args = parseArgs(process.argv.slice(2), ['site', 'cli', 'chromium', 'work']);
const work = freshFolder(args.work);
const downloads = freshFolder(join(work, 'downloads'));
const cli = new Cli(args.cli, work);
// The site as built, with the test's own pictures beside it in chosen/.
const site = join(work, 'site');
cpSync(args.site, site, { recursive: true });
mkdirSync(join(site, 'chosen'));

const { check, finish } = checks();

// RGB of a PNG or PPM, through the program (a frame at progress 0 is the
// first picture as it is).
async function rgbOf(path) {
  return cli.frame(path, path, 0, false);
}

const server = await startServer(site);
const browser = await launch(args.chromium, server.port);
const pageRequests = [];
const problems = [];
let page;
try {
  page = await browser.newPage();
  browser.on((m) => {
    if (m.sessionId !== page.sessionId)
      return;
    if (m.method === 'Network.requestWillBeSent')
      pageRequests.push(m.params.request.url);
    if (m.method === 'Runtime.exceptionThrown')
      problems.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
    if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
      problems.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
  });
  await page.call('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.navigate(server.url);

  // Waits until the canvas shows the frame of these settings; returns its pixels.
  const shown = async (key) => page.evaluate(`(async () => {
    const view = document.getElementById('view');
    for (let t = performance.now(); view.dataset.drawn !== ${JSON.stringify(key)};) {
      if (performance.now() - t > 15000)
        throw new Error('the canvas did not show ${key}; it shows ' + view.dataset.drawn +
                        '; status: ' + document.getElementById('status').textContent);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    const d = view.getContext('2d').getImageData(0, 0, view.width, view.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000)
      s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
    return { width: view.width, height: view.height, pixels: btoa(s) };
  })()`);

  const set = (id, value, event) => page.evaluate(`(() => {
    const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(value)};
    e.dispatchEvent(new Event(${JSON.stringify(event)}, { bubbles: true }));
  })()`);

  // One picture pair: each state set on the page, its canvas against the
  // program's frame (mirrored pictures and the mirror of the frame for a
  // corner other than the top left).
  const settings = { direction: 'forward', start: 'top-left' };
  const compare = async (label, firstPath, secondPath, states) => {
    const [a, b] = [await rgbOf(firstPath), await rgbOf(secondPath)];
    const { width: w, height: h } = a;
    for (const s of states) {
      if (s.key)
        await page.call('Input.dispatchKeyEvent', { type: 'keyDown', key: s.key, code: s.key, windowsVirtualKeyCode: s.keyCode });
      else
        await set('progress', String(s.slider), 'input');
      if (s.direction)
        await set('direction', s.direction, 'change');
      if (s.start)
        await set('start', s.start, 'change');
      if (s.key)
        await page.call('Input.dispatchKeyEvent', { type: 'keyUp', key: s.key, code: s.key, windowsVirtualKeyCode: s.keyCode });
      // What a state leaves unset stays as the page has it.
      const direction = (settings.direction = s.direction || settings.direction);
      const start = (settings.start = s.start || settings.start);
      const progress = s.slider / 1000;
      const canvas = await shown(`${progress} ${direction} ${start}`);
      const mx = start.endsWith('right'), my = start.startsWith('bottom');
      let paths = [firstPath, secondPath];
      if (mx || my) {
        const toRgba = (rgb) => Uint8Array.from({ length: w * h * 4 }, (_, i) => (i % 4 === 3 ? 255 : rgb[(i >> 2) * 3 + (i % 4)]));
        paths = [a, b].map((p) => cli.writePicture(mirror(toRgba(p.rgb), w, h, mx, my), w, h));
      }
      const expected = await cli.frame(paths[0], paths[1], progress, direction === 'reverse');
      const rgb = mx || my ? mirror(expected.rgb, w, h, mx, my, 3) : expected.rgb;
      const pixels = Buffer.from(canvas.pixels, 'base64');
      const opaque = pixels.every((v, i) => i % 4 !== 3 || v === 255);
      const diff = canvas.width === w && canvas.height === h ? firstColourDifference(pixels, rgb, w)
        : `canvas ${canvas.width}x${canvas.height}`;
      check(diff === null && opaque, `${label}: progress ${progress} ${direction} from the ${start}: ${diff || 'not opaque'}`);
    }
  };

  // The demo's pair, shown on loading at the slider's first value.
  await shown('0.375 forward top-left');
  const demo = [join(site, 'demo-first.png'), join(site, 'demo-second.png')];
  await compare('demo pair', demo[0], demo[1], [
    { slider: 0 }, { slider: 100 }, { slider: 375 }, { slider: 620, direction: 'reverse' },
    { slider: 880, start: 'bottom-right' }, { slider: 510, direction: 'forward', start: 'top-right' },
    { slider: 1000, start: 'top-left' },
  ]);
  // The slider moved by the keyboard, as a person would: focus, arrow keys.
  await set('progress', '430', 'input');
  await page.evaluate(`document.getElementById('progress').focus()`);
  await compare('keyboard', demo[0], demo[1], [
    { key: 'ArrowRight', keyCode: 39, slider: 431 }, { key: 'ArrowLeft', keyCode: 37, slider: 430 },
  ]);

  // Two pictures of an odd size (PNG written by the program from PPM). The
  // file inputs cannot be driven here: this headless Chromium ends a page's
  // renderer that reads a file handed to it through the DevTools protocol.
  const w = 123, h = 77;
  const chosenPaths = [];
  for (const [name, seed] of [['first', 11], ['second', 12]]) {
    const ppm = cli.writePicture(picture(w, h, seed), w, h);
    const png = join(site, 'chosen', `${name}.png`);
    execFileSync(args.cli, ['frame', ppm, ppm, '-p', '0', '-o', png]);
    chosenPaths.push(png);
  }
  // Named in the page's address (first=, second=), from the same server.
  await page.navigate(`${server.url}?first=chosen/first.png&second=chosen/second.png`);
  await shown('0.375 forward top-left');
  settings.direction = 'forward';
  settings.start = 'top-left';
  await set('progress', '200', 'input');
  await compare('chosen pictures', chosenPaths[0], chosenPaths[1], [
    { slider: 200, direction: 'forward', start: 'top-left' }, { slider: 455, direction: 'reverse' },
    { slider: 790, start: 'bottom-left' },
  ]);

  // Save frame: the PNG holds the canvas's bytes.
  const canvas = await shown('0.79 reverse bottom-left');
  await page.evaluate(`document.getElementById('save-frame').click()`);
  const savedName = 'fourpeel-0.790.png';
  for (let t = Date.now(); !existsSync(join(downloads, savedName)) && Date.now() - t < 15000;)
    await new Promise((r) => setTimeout(r, 100));
  if (existsSync(join(downloads, savedName))) {
    const saved = await rgbOf(join(downloads, savedName));
    const diff = firstColourDifference(Buffer.from(canvas.pixels, 'base64'), saved.rgb, saved.width);
    check(saved.width === w && saved.height === h && diff === null, `saved PNG against the canvas: ${diff}`);
  } else {
    check(false, `no ${savedName} downloaded (${readdirSync(downloads)})`);
  }

  check(problems.length === 0, `errors in the page: ${problems.join('; ')}`);
} finally {
  await browser.close();
  await server.close();
}

// Nothing but 127.0.0.1. Every request the page made went to the server (or
// stayed in the page), and the proxy saw none from the page. Chromium's own
// services (its component updater ignores --disable-component-update) may
// still try to call out: the proxy refused them, and they are listed.
const foreign = pageRequests.filter((u) => !u.startsWith(server.url) && !/^(blob|data):/.test(u));
check(foreign.length === 0, `page requests not to ${server.url}: ${foreign.join(', ')}`);
const outside = server.requests.filter((r) => r.outside);
const fromPage = outside.filter((r) => r.from.startsWith(server.url.slice(0, -1)));
check(fromPage.length === 0, `the page asked for outside 127.0.0.1: ${fromPage.map((r) => `${r.method} ${r.url}`).join(', ')}`);
for (const r of outside.filter((o) => !fromPage.includes(o)))
  console.log(`note: refused the browser's own request ${r.method} ${r.url.replace(/\?.*/, '?...')}`);
const served = server.requests.filter((r) => !r.outside).map((r) => `${r.status} ${r.url}`);
check(served.some((s) => s.startsWith('200 /fourpeel.wasm')), `the module was served: ${served.join(', ')}`);
writeFileSync(join(work, 'requests.log'), served.join('\n') + '\n');
console.log(`server log: ${served.join(', ')}`);
finish();
