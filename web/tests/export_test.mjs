// export_test.mjs - the page's export in headless Chromium: the transition
// drawn frame by frame at the chosen rate, with the first and the last
// frame held at each end. The WebM (VP9, lossy) must hold every frame at
// its timestamp, k / rate, and end on the finished frame; the animated PNG
// (lossless) every frame of the transition byte for byte as `fourpeel
// frame` draws it, with the holds as the ends' delays.
//   node export_test.mjs --site DIR --cli PATH/fourpeel --chromium PATH --work DIR
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { startServer } from '../serve.mjs';
import { launch } from './browser.mjs';
import { Cli, checks, freshFolder, parseArgs } from './support.mjs';

const args = parseArgs(process.argv.slice(2), ['site', 'cli', 'chromium', 'work']);
const work = freshFolder(args.work);
const downloads = freshFolder(join(work, 'downloads'));
const cli = new Cli(args.cli, work);
const site = join(work, 'site');
cpSync(args.site, site, { recursive: true });

const { check, finish } = checks();

// The demo's pair (opaque, 480x270): pictures with edges and flat colour,
// as a lossy encoding meets them.
const W = 480, H = 270;
const pngs = ['demo-first.png', 'demo-second.png'].map((name) => join(site, name));

// The frames of a video file as RGB, one per frame stored (none dropped or
// repeated), with their timestamps.
function framesOf(path) {
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'frame=pts_time,pkt_duration_time:stream=codec_name,width,height', '-of', 'json', path]).toString());
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', path, '-fps_mode', 'passthrough',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 28 });
  const size = W * H * 3;
  const pictures = [];
  for (let at = 0; at + size <= raw.length; at += size)
    pictures.push(raw.subarray(at, at + size));
  return { stream: probe.streams[0], times: probe.frames.map((f) => Number(f.pts_time)),
    durations: probe.frames.map((f) => Number(f.pkt_duration_time)), pictures };
}

const meanDifference = (a, b) => a.reduce((n, v, i) => n + Math.abs(v - b[i]), 0) / a.length;

const RATE = 10, SECONDS = 1, HOLD = 0.5;
const COUNT = SECONDS * RATE + 1, HELD = HOLD * RATE;
const expected = [];
for (let k = 0; k < COUNT; ++k)
  expected.push((await cli.frame(pngs[0], pngs[1], Math.fround(k / (COUNT - 1)), true)).rgb);

const server = await startServer(site);
const browser = await launch(args.chromium, server.port);
const problems = [];
try {
  const page = await browser.newPage();
  browser.on((m) => {
    if (m.sessionId === page.sessionId && m.method === 'Runtime.exceptionThrown')
      problems.push(m.params.exceptionDetails.exception?.description || m.params.exceptionDetails.text);
  });
  await page.call('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.navigate(server.url);
  const set = (id, value) => page.evaluate(`(() => {
    const e = document.getElementById(${JSON.stringify(id)});
    e.value = ${JSON.stringify(value)};
    e.dispatchEvent(new Event('change', { bubbles: true }));
  })()`);
  await page.evaluate(`(async () => {
    while (!document.getElementById('view').dataset.drawn) await new Promise((r) => setTimeout(r, 20));
  })()`);
  await set('fps', String(RATE));
  await set('duration', String(SECONDS));
  await set('hold', String(HOLD));
  await set('direction', 'reverse');

  const exported = async (format, name) => {
    await set('format', format);
    rmSync(join(downloads, name), { force: true });
    await page.evaluate(`document.getElementById('export').click()`);
    const path = join(downloads, name);
    for (let t = Date.now(); !existsSync(path) && Date.now() - t < 60000;)
      await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    const status = await page.evaluate(`document.getElementById('status').textContent`);
    return existsSync(path) ? { path, status } : { path: null, status };
  };

  // WebM: every frame, the holds included, at k / rate.
  const webm = await exported('webm', 'fourpeel.webm');
  if (!webm.path) {
    check(false, `no fourpeel.webm: ${webm.status}`);
  } else {
    const v = framesOf(webm.path);
    const total = COUNT + 2 * HELD;
    check(v.stream.codec_name === 'vp9' && v.stream.width === W && v.stream.height === H,
      `WebM stream: ${JSON.stringify(v.stream)}`);
    check(v.times.length === total && v.pictures.length === total, `WebM has ${v.times.length} frames (${v.pictures.length} decoded), not ${total}`);
    const late = v.times.map((t, i) => Math.abs(t - i / RATE)).findIndex((d) => d > 0.0015);
    check(late < 0, `WebM frame ${late} is at ${v.times[late]} s, not ${late / RATE} s`);
    // Each frame is nearest to the transition frame it should show (the
    // encoding is lossy), the last one the finished frame.
    let worst = 0;
    for (let i = 0; i < v.pictures.length; ++i) {
      const k = Math.min(COUNT - 1, Math.max(0, i - HELD));
      const d = expected.map((e) => meanDifference(v.pictures[i], e));
      worst = Math.max(worst, d[k]);
      const nearest = d.indexOf(Math.min(...d));
      check(d[k] < 6 && (nearest === k || d[nearest] === d[k]),
        `WebM frame ${i}: ${d[k].toFixed(2)} from transition frame ${k}, nearest is ${nearest}`);
    }
    console.log(`WebM: ${v.pictures.length} frames, at most ${worst.toFixed(2)} of 255 a byte from the program's frames`);
    check(/Saved fourpeel\.webm: 21 frames at 10 fps, 2\.10 s, 480\s×\s270/.test(webm.status), `the status after the WebM: ${webm.status}`);
  }

  // Animated PNG: each transition frame once, exactly, the ends held.
  const apng = await exported('apng', 'fourpeel.png');
  if (!apng.path) {
    check(false, `no fourpeel.png: ${apng.status}`);
  } else {
    const v = framesOf(apng.path);
    check(v.stream.codec_name === 'apng', `APNG stream: ${JSON.stringify(v.stream)}`);
    check(v.pictures.length === COUNT, `APNG has ${v.pictures.length} frames, not ${COUNT}`);
    for (let k = 0; k < Math.min(COUNT, v.pictures.length); ++k)
      check(Buffer.compare(Buffer.from(v.pictures[k]), Buffer.from(expected[k])) === 0, `APNG frame ${k} differs from the program's`);
    // Frame k starts after the first frame's hold; the last is held too.
    const want = Array.from({ length: COUNT }, (_, k) => (k === 0 ? 0 : HOLD + k / RATE));
    const off = v.times.findIndex((t, k) => Math.abs(t - want[k]) > 0.0015);
    check(v.times.length === COUNT && off < 0, `APNG times ${v.times.join(', ')}; want ${want.join(', ')}`);
    const end = v.times[COUNT - 1] + v.durations[COUNT - 1];
    check(Math.abs(end - (COUNT + 2 * HELD) / RATE) < 0.0015, `APNG ends at ${end} s`);
    const file = readFileSync(apng.path);
    check(file.subarray(1, 4).toString() === 'PNG', 'APNG is a PNG file');
    // acTL holds num_frames then num_plays; 0 plays is for ever.
    const actl = file.indexOf('acTL');
    check(actl > 0 && file.readUInt32BE(actl + 4) === COUNT && file.readUInt32BE(actl + 8) === 0,
      `APNG acTL: ${actl > 0 ? `${file.readUInt32BE(actl + 4)} frames, ${file.readUInt32BE(actl + 8)} plays` : 'none'}, not ${COUNT} frames played for ever`);
  }
  check(problems.length === 0, `errors in the page: ${problems.join('; ')}`);
} finally {
  await browser.close();
  await server.close();
}
finish();
