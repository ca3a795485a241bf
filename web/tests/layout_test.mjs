// layout_test.mjs - the page in headless Chromium at a phone's, a small
// phone's and a laptop's window (360x740, 390x844, 1366x900), on real
// wallpapers (Debian's gnome-backgrounds, 4096x4096) fitted into a portrait
// 1080x1920 output and on the demo's landscape pair: no horizontal
// scrolling, the canvas whole and in view with the progress slider and the
// play button, its shape kept, each picture's title with its size uncut; screenshots kept beside the test's files.
// Then the accessible names and value texts, pictures dropped on the page
// (the last pick of a slot wins, the names stay shown) and the page opened
// as a file.
//   node layout_test.mjs --site DIR --chromium PATH --work DIR --pictures DIR
import { cpSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { startServer } from '../serve.mjs';
import { launch } from './browser.mjs';
import { checks, freshFolder, parseArgs } from './support.mjs';

const args = parseArgs(process.argv.slice(2), ['site', 'chromium', 'work', 'pictures']);
const work = freshFolder(args.work);
const shots = freshFolder(join(work, 'screenshots'));
const site = join(work, 'site');
cpSync(args.site, site, { recursive: true });
mkdirSync(join(site, 'chosen'));
const WALLPAPERS = ['wood-d.webp', 'adwaita-l.webp'];
for (const name of WALLPAPERS) {
  if (!existsSync(join(args.pictures, name))) {
    console.log(`FAIL ${join(args.pictures, name)} is missing (Debian: gnome-backgrounds)`);
    process.exit(1);
  }
  cpSync(join(args.pictures, name), join(site, 'chosen', name));
}

const { check, finish } = checks();

const server = await startServer(site);
const browser = await launch(args.chromium, server.port);
const problems = [];
try {
  const page = await browser.newPage();
  browser.on((m) => {
    if (m.sessionId !== page.sessionId)
      return;
    if (m.method === 'Runtime.exceptionThrown')
      problems.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
    if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error')
      problems.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
  });
  const until = (condition, what, ms = 20000) => page.evaluate(`(async () => {
    for (const t = performance.now(); !(${condition});) {
      if (performance.now() - t > ${ms})
        throw new Error(${JSON.stringify(what)} + ': status ' + document.getElementById('status').textContent);
      await new Promise((r) => setTimeout(r, 20));
    }
  })()`);
  const set = (id, value) => page.evaluate(`(() => {
    const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(value)};
    e.dispatchEvent(new Event('change', { bubbles: true }));
  })()`);
  // Where things are, in the window's coordinates, at the top of the page.
  const geometry = () => page.evaluate(`(() => {
    scrollTo(0, 0);
    const box = (id) => { const r = document.getElementById(id).getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
    const view = document.getElementById('view');
    return { innerWidth, innerHeight, scrollWidth: document.documentElement.scrollWidth,
      bodyWidth: document.body.scrollWidth, canvas: box('view'), slider: box('progress'), play: box('play'),
      value: box('progress-value'), frame: [view.width, view.height],
      titles: [...document.querySelectorAll('.slot-title')].map((e) => ({ text: e.textContent,
        scrollWidth: e.scrollWidth, clientWidth: e.clientWidth, scrollHeight: e.scrollHeight, clientHeight: e.clientHeight })) };
  })()`);

  for (const [width, height] of [[360, 740], [390, 844], [1366, 900]]) {
    await page.call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: width < 800 });
    for (const [label, address, size, frame] of [
      ['portrait wallpapers', `?first=chosen/${WALLPAPERS[0]}&second=chosen/${WALLPAPERS[1]}`, '1080x1920', [1080, 1920]],
      ['demo pair', '', 'first', [480, 270]],
    ]) {
      await page.navigate(server.url + address);
      await until(`document.getElementById('view').dataset.drawn`, 'the first frame');
      await set('size', size);
      if (size !== 'first')
        await set('fit', 'crop');
      await until(`document.getElementById('view').width === ${frame[0]} && document.getElementById('view').height === ${frame[1]}`,
        `the ${frame.join('x')} frame`);
      await new Promise((r) => setTimeout(r, 200));
      const g = await geometry();
      const at = `${width}x${height}, ${label}`;
      check(g.scrollWidth <= g.innerWidth && g.bodyWidth <= g.innerWidth,
        `${at}: the page is ${Math.max(g.scrollWidth, g.bodyWidth)} px wide in a ${g.innerWidth} px window`);
      const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= g.innerWidth + 0.5 && r.bottom <= g.innerHeight + 0.5;
      for (const [name, r] of [['canvas', g.canvas], ['slider', g.slider], ['play button', g.play], ['progress value', g.value]])
        check(inView(r) && r.width > 0, `${at}: the ${name} is not in view together with the rest: ${JSON.stringify(r)}`);
      // Each picture's title is read whole: "Second (at 1) · 480 × 270".
      check(g.titles.length === 2, `${at}: ${g.titles.length} picture titles`);
      for (const t of g.titles)
        check(t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight && /·/.test(t.text),
          `${at}: the title "${t.text}" is cut: ${t.scrollWidth}x${t.scrollHeight} px of text in ${t.clientWidth}x${t.clientHeight}`);
      const shape = (g.canvas.width / g.canvas.height) / (frame[0] / frame[1]);
      check(Math.abs(shape - 1) < 0.02, `${at}: the canvas is ${g.canvas.width}x${g.canvas.height}, not of the frame's shape`);
      // The space is used: the canvas reaches the width or the height it has.
      check(g.canvas.width >= Math.min(g.innerWidth * 0.5, 300) || g.canvas.height >= g.innerHeight * 0.4,
        `${at}: the canvas is only ${g.canvas.width}x${g.canvas.height}`);
      const shot = await page.call('Page.captureScreenshot', { format: 'png' });
      writeFileSync(join(shots, `${width}x${height}-${label.replace(/ /g, '-')}.png`), Buffer.from(shot.data, 'base64'));
    }
  }
  await page.call('Emulation.clearDeviceMetricsOverride');

  // Every control has an accessible name; the slider says its value.
  const unnamed = await page.evaluate(`[...document.querySelectorAll('input, select, button, output, canvas, progress')]
    .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
    .map((e) => e.id || e.outerHTML.slice(0, 60))`);
  check(unnamed.length === 0, `controls without an accessible name: ${unnamed.join(', ')}`);
  await page.evaluate(`(() => { const s = document.getElementById('progress'); s.value = '625';
    s.dispatchEvent(new Event('input', { bubbles: true })); })()`);
  const valueText = await page.evaluate(`document.getElementById('progress').getAttribute('aria-valuetext')`);
  check(valueText === '0.625 (62.5 %)', `the slider's aria-valuetext: ${valueText}`);

  // Pictures dropped on a slot: a slow pick (a 4096x4096 wallpaper) and a
  // quick one right after it; the quick one, picked last, must stay.
  const drop = (target, names) => page.evaluate(`(async () => {
    const t = new DataTransfer();
    for (const name of ${JSON.stringify(names)}) {
      const blob = await (await fetch(name)).blob();
      t.items.add(new File([blob], name.split('/').pop(), { type: blob.type }));
    }
    document.getElementById(${JSON.stringify(target)}).dispatchEvent(
      new DragEvent('drop', { dataTransfer: t, bubbles: true, cancelable: true }));
  })()`);
  await drop('slot-first', [`chosen/${WALLPAPERS[0]}`]);
  await drop('slot-first', ['demo-second.png']);
  await new Promise((r) => setTimeout(r, 3000)); // long enough for the wallpaper's decoding to end
  const afterSlots = await page.evaluate(`[document.getElementById('name-first').textContent, document.getElementById('view').width]`);
  check(afterSlots[0] === 'demo-second.png' && afterSlots[1] === 480,
    `the last pick of a slot wins: the first slot shows ${afterSlots[0]}, the frame is ${afterSlots[1]} wide`);
  await drop('stage', ['demo-second.png', 'demo-first.png']);
  await until(`document.getElementById('name-second').textContent === 'demo-first.png'`, 'two pictures dropped on the preview');
  const names = await page.evaluate(`[document.getElementById('name-first').textContent, document.getElementById('name-second').textContent]`);
  check(names[0] === 'demo-second.png' && names[1] === 'demo-first.png',
    `two pictures dropped on the preview: ${names}`);

  // Opened as a file: a message that says how to serve the page.
  await page.navigate(pathToFileURL(join(site, 'index.html')).href);
  await new Promise((r) => setTimeout(r, 500));
  const message = await page.evaluate(`document.getElementById('status').textContent`);
  check(/opened as a file/.test(message) && /scripts\/web/.test(message) && /http:\/\/127\.0\.0\.1:8000\//.test(message),
    `opened as a file, the status says: ${message}`);
  problems.splice(0, problems.length, ...problems.filter((p) => !/file:|CORS|Failed to load module|origin 'null'/i.test(p)));
  check(problems.length === 0, `errors in the page: ${problems.join('; ')}`);
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${shots}`);
finish();
