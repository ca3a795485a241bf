// player_check.mjs - a video file in a browser, as a viewer's player and a
// web application meet it: a <video> element plays it through to its end
// and is sought to each given time, the frame shown there drawn and
// compared with ffmpeg's decode of the same frame; and WebCodecs'
// VideoDecoder decodes every sample of the file, read from its MP4 sample
// table, with the configuration its avc1 sample entry gives. The page runs
// on its own and sends its findings back, so the same page serves headless
// Chromium (driven over its DevTools pipe) and Firefox (started on the
// page's address). Both reach 127.0.0.1 only.
//   node player_check.mjs --browser chromium|firefox --program PATH --file VIDEO --fps F --times T1,T2,...
//                         --work DIR [--webcodecs] [--frame-times S0,S1,...,END]
// --frame-times: each frame's time from the start and the end of the last,
// for frames that are not evenly spaced (else frame k is at k / F).
// Prints one line per problem and exits 1 when there is any.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const { launch } = await import(join(here, '..', '..', '..', 'web', 'tests', 'browser.mjs'));

const args = {};
for (let i = 2; i < process.argv.length; ++i) {
  const key = process.argv[i].replace(/^--/, '');
  args[key] = i + 1 < process.argv.length && !process.argv[i + 1].startsWith('--') ? process.argv[++i] : true;
}
const fps = Number(args.fps);
const times = String(args.times).split(',').map(Number);
const frameTimes = args['frame-times'] ? String(args['frame-times']).split(',').map(Number) : null;
const W = Number(args.width || 320), H = Number(args.height || 240);
// The mean difference, of 255, of a frame the browser shows from ffmpeg's:
// colour conversions differ a little (Chromium 1, Firefox 9).
const LIMIT = 12;

// ffmpeg's frames, made small, to compare the browser's with.
const raw = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', args.file, '-map', '0:v:0', '-fps_mode',
  'passthrough', '-vf', `scale=${W}:${H}:flags=bicubic,format=rgb24`, '-f', 'rawvideo', '-'], { maxBuffer: 1 << 28 });
const reference = [];
for (let at = 0; at + W * H * 3 <= raw.length; at += W * H * 3)
  reference.push(raw.subarray(at, at + W * H * 3));

const PAGE = `<!doctype html><meta charset="utf-8"><title>player check</title><body><script type="module">
const W = ${W}, H = ${H}, fps = ${fps}, count = ${reference.length}, LIMIT = ${LIMIT};
const times = ${JSON.stringify(times)}, useCodecs = ${args.webcodecs ? 'true' : 'false'};
const frameTimes = ${JSON.stringify(frameTimes)};
// The frame shown at t, and whether t is that frame's own time.
const frameAt = (t) => {
  if (!frameTimes) return Math.min(count - 1, Math.floor(t * fps + 1e-3));
  let k = 0;
  while (k + 1 < count && frameTimes[k + 1] <= t + 1e-6) ++k;
  return k;
};
const onItsEdge = (t, at) => at > 0 && (frameTimes ? Math.abs(t - frameTimes[at]) < 1e-3
  : Math.abs(t * fps - Math.round(t * fps)) < 1e-3);
const drainedRefusal = ${args.browser === 'firefox' ? 'true' : 'false'};
const result = { errors: [], seeks: [], redone: [] };
const once = (el, ok, bad = 'error') => new Promise((resolve, reject) => {
  const done = (e) => { el.removeEventListener(ok, done); el.removeEventListener(bad, fail); resolve(e); };
  const fail = () => { el.removeEventListener(ok, done); el.removeEventListener(bad, fail);
    reject(new Error('media error ' + (el.error ? el.error.code + ' ' + el.error.message : ''))); };
  el.addEventListener(ok, done); el.addEventListener(bad, fail);
});
// A step that makes no progress (its time and state unchanged) for 90 s has
// stalled: a player stuck on a frame it cannot decode sends no error.
const guard = (el, promise, what) => new Promise((resolve, reject) => {
  let last = '', still = 0;
  const timer = setInterval(() => {
    const now = el.currentTime + '|' + el.readyState + '|' + el.seeking;
    still = now === last ? still + 1 : 0;
    last = now;
    if (still >= 90) { clearInterval(timer); reject(new Error(what + ' stalled at ' + el.currentTime + ' s')); }
  }, 1000);
  promise.then((v) => { clearInterval(timer); resolve(v); }, (e) => { clearInterval(timer); reject(e); });
});
const canvas = document.createElement('canvas');
canvas.width = W; canvas.height = H;
const g = canvas.getContext('2d', { willReadFrequently: true });
const pixels = (source) => {
  g.imageSmoothingEnabled = true; g.imageSmoothingQuality = 'high';
  g.drawImage(source, 0, 0, W, H);
  const d = g.getImageData(0, 0, W, H).data, rgb = [];
  for (let i = 0; i < d.length; i += 4) rgb.push(d[i], d[i + 1], d[i + 2]);
  return rgb;
};
// The frame shown after a seek must be the frame at that time: nearer to
// ffmpeg's frame there than to any of the two frames on either side, and
// near in itself (a frame decoded with another part's parameter sets is
// grey mush or torn blocks). At a frame's own time a player may still show
// the one before it. A paused element may paint the new frame a little
// after 'seeked' on a busy machine, so it is looked at again for up to 20 s.
const frames = new Map();
const frame = async (k) => {
  if (!frames.has(k)) frames.set(k, new Uint8Array(await (await fetch('/frame/' + k)).arrayBuffer()));
  return frames.get(k);
};
const distance = (rgb, ref) => { let n = 0; for (let i = 0; i < rgb.length; ++i) n += Math.abs(rgb[i] - ref[i]); return n / rgb.length; };
async function shown(el, t) {
  const at = frameAt(t);
  const onEdge = onItsEdge(t, at);
  const refs = new Map();
  for (let k = Math.max(0, at - 3); k <= Math.min(count - 1, at + 2); ++k) refs.set(k, await frame(k));
  const fits = (rgb, k) => {
    const d = distance(rgb, refs.get(k));
    for (let j = k - 2; j <= k + 2; ++j)
      if (j !== k && refs.has(j) && distance(rgb, refs.get(j)) <= d) return Infinity;
    return d;
  };
  let d = Infinity, near = Infinity;
  for (let tries = 0; tries < 200; ++tries) {
    const rgb = pixels(el);
    d = Math.min(fits(rgb, at), onEdge ? fits(rgb, at - 1) : Infinity);
    near = distance(rgb, refs.get(at));
    if (d < LIMIT) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return { t, at, d, near };
}
const element = () => {
  const v = document.createElement('video');
  v.muted = true; v.preload = 'auto'; v.src = '/video';
  document.body.append(v);
  return v;
};
async function video() {
  const v = element();
  await guard(v, once(v, 'loadedmetadata'), 'loading');
  result.duration = v.duration;
  v.playbackRate = 4;
  const ended = once(v, 'ended');
  await guard(v, v.play().then(() => ended), 'playing');
  result.ended = v.ended;
  if (v.getVideoPlaybackQuality) result.frames = v.getVideoPlaybackQuality().totalVideoFrames;
  if (v.error) result.errors.push('video: ' + v.error.code + ' ' + v.error.message);
  v.remove();
  // The seeks in a second element, as a viewer opening the file and
  // jumping about: Firefox ESR's decoder, drained at the end, now and then
  // refuses the packet of a seek made right after 'ended'.
  // On a busy machine it does so at a seek a quiet run passes: that one
  // refusal, and only it, gets the same seek again (twice at most) in a
  // fresh element, as a viewer reloading the page would; any other error,
  // or the same one a third time, is the file's.
  const open = async () => {
    const el = element();
    await guard(el, once(el, 'loadeddata'), 'loading');
    return el;
  };
  let s = await open();
  for (const t of times) {
    for (let again = 0; ; ++again) {
      try {
        const sought = once(s, 'seeked');
        s.currentTime = t;
        await guard(s, sought, 'the seek to ' + t + ' s');
        const seen = await shown(s, t);
        if (s.error) throw new Error('media error ' + s.error.code + ' ' + s.error.message);
        result.seeks.push(seen);
        break;
      } catch (e) {
        if (!drainedRefusal || again >= 2 || !String(e.message).includes('avcodec_send_packet error: End of file'))
          throw e;
        result.redone.push(t + ' s: ' + e.message);
        s.remove();
        s = await open();
      }
    }
  }
  if (s.error) result.errors.push('video: ' + s.error.code + ' ' + s.error.message);
}
// An MP4's video track from its boxes: the sample entry, sizes, offsets, sync samples.
function track(buf) {
  const dv = new DataView(buf), u8 = new Uint8Array(buf);
  const type = (at) => String.fromCharCode(...u8.subarray(at + 4, at + 8));
  const boxes = (from, to) => { const out = []; for (let at = from; at + 8 <= to;) {
    let size = dv.getUint32(at), head = 8; if (size === 1) { size = Number(dv.getBigUint64(at + 8)); head = 16; }
    if (size < head || at + size > to) break; out.push({ type: type(at), at, body: at + head, end: at + size }); at += size; } return out; };
  const find = (list, t) => list.find((b) => b.type === t);
  const moov = find(boxes(0, buf.byteLength), 'moov');
  for (const trak of boxes(moov.body, moov.end).filter((b) => b.type === 'trak')) {
    const mdia = find(boxes(trak.body, trak.end), 'mdia');
    const hdlr = find(boxes(mdia.body, mdia.end), 'hdlr');
    if (type(hdlr.body + 4) !== 'vide') continue;
    const minf = find(boxes(mdia.body, mdia.end), 'minf');
    const stbl = find(boxes(minf.body, minf.end), 'stbl');
    const s = boxes(stbl.body, stbl.end), get = (t) => find(s, t);
    const stsd = get('stsd'), entry = stsd.body + 8, entryEnd = entry + dv.getUint32(entry);
    const config = boxes(entry + 8 + 78, entryEnd).find((b) => b.type === 'avcC' || b.type === 'hvcC');
    const stsz = get('stsz'), count = dv.getUint32(stsz.body + 8), fixed = dv.getUint32(stsz.body + 4);
    const sizes = []; for (let i = 0; i < count; ++i) sizes.push(fixed || dv.getUint32(stsz.body + 12 + 4 * i));
    const co = get('stco') || get('co64'), wide = co.type === 'co64', chunks = [];
    for (let i = 0, n = dv.getUint32(co.body + 4); i < n; ++i)
      chunks.push(wide ? Number(dv.getBigUint64(co.body + 8 + 8 * i)) : dv.getUint32(co.body + 8 + 4 * i));
    const stsc = get('stsc'), runs = [];
    for (let i = 0, n = dv.getUint32(stsc.body + 4); i < n; ++i)
      runs.push({ first: dv.getUint32(stsc.body + 8 + 12 * i) - 1, per: dv.getUint32(stsc.body + 12 + 12 * i) });
    const offsets = [];
    for (let c = 0, r = 0, k = 0; c < chunks.length; ++c) {
      while (r + 1 < runs.length && runs[r + 1].first <= c) ++r;
      for (let i = 0, at = chunks[c]; i < runs[r].per && k < count; ++i, ++k) { offsets.push(at); at += sizes[k]; }
    }
    const stss = get('stss'), sync = new Set();
    if (stss) for (let i = 0, n = dv.getUint32(stss.body + 4); i < n; ++i) sync.add(dv.getUint32(stss.body + 8 + 4 * i) - 1);
    return { entry: type(entry), config: u8.slice(config.body, config.end), sizes, offsets, sync: stss ? sync : null };
  }
  throw new Error('no video track');
}
async function webcodecs() {
  const buf = await (await fetch('/video')).arrayBuffer();
  const t = track(buf), u8 = new Uint8Array(buf);
  const hex = (n) => n.toString(16).padStart(2, '0');
  const codec = t.entry === 'avc1' ? 'avc1.' + hex(t.config[1]) + hex(t.config[2]) + hex(t.config[3]) : null;
  const w = { entry: t.entry, samples: t.sizes.length, decoded: 0, codec };
  result.webcodecs = w;
  if (!codec) return;
  const config = { codec, description: t.config };
  w.supported = (await VideoDecoder.isConfigSupported(config)).supported;
  if (!w.supported) return;
  let failed = null;
  const dec = new VideoDecoder({ output: (f) => { ++w.decoded; f.close(); }, error: (e) => { failed = String(e); } });
  dec.configure(config);
  for (let k = 0; k < t.sizes.length && !failed; ++k) {
    const key = t.sync ? t.sync.has(k) : k === 0;
    dec.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: k * 1000, data: u8.subarray(t.offsets[k], t.offsets[k] + t.sizes[k]) }));
    while (dec.decodeQueueSize > 8 && !failed) await new Promise((r) => setTimeout(r, 1));
  }
  if (!failed) await dec.flush().catch((e) => { failed = String(e); });
  if (failed) result.errors.push('webcodecs: ' + failed);
}
try { await video(); } catch (e) { result.errors.push('video: ' + e.message); }
if (useCodecs) { try { await webcodecs(); } catch (e) { result.errors.push('webcodecs: ' + e.message); } }
await fetch('/result', { method: 'POST', body: JSON.stringify(result) });
</script>`;

// The file, with byte ranges as players ask for them; the page; its findings.
let resolveResult;
const findings = new Promise((r) => { resolveResult = r; });
const outside = [];
const size = statSync(args.file).size;
const server = createServer((req, res) => {
  if (req.method === 'CONNECT' || !req.url.startsWith('/')) {
    // The browser's own update checks are refused too; the page must ask
    // for nothing outside.
    if (String(req.headers.referer || req.headers.origin || '').startsWith('http://127.0.0.1'))
      outside.push(req.url);
    res.writeHead(403); res.end(); return;
  }
  if (req.url.startsWith('/result') && req.method === 'POST') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => { res.writeHead(204); res.end(); resolveResult(JSON.parse(body)); });
    return;
  }
  const f = /^\/frame\/(\d+)$/.exec(req.url);
  if (f && Number(f[1]) < reference.length) {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(reference[Number(f[1])]);
    return;
  }
  if (req.url.startsWith('/video')) {
    const m = /bytes=(\d*)-(\d*)/.exec(req.headers.range || '');
    const from = m && m[1] ? Number(m[1]) : 0, to = m && m[2] ? Math.min(Number(m[2]), size - 1) : size - 1;
    const data = readFileSync(args.file).subarray(from, to + 1);
    const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': data.length };
    if (m) headers['Content-Range'] = `bytes ${from}-${to}/${size}`;
    res.writeHead(m ? 206 : 200, headers);
    res.end(req.method === 'HEAD' ? undefined : data);
    return;
  }
  if (req.url === '/' || req.url.startsWith('/?')) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end(PAGE); return;
  }
  res.writeHead(404); res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port, url = `http://127.0.0.1:${port}/`;

let stop;
if (args.browser === 'chromium') {
  const browser = await launch(args.program, port);
  const page = await browser.newPage();
  await page.call('Page.navigate', { url });
  stop = () => browser.close();
} else {
  // Firefox on a fresh profile that starts nothing of its own and sends
  // everything but 127.0.0.1 to this server, which refuses it.
  const profile = join(args.work, 'firefox-profile');
  rmSync(profile, { recursive: true, force: true });
  mkdirSync(profile, { recursive: true });
  const prefs = {
    'network.proxy.type': 1, 'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': port,
    'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': port, 'network.proxy.no_proxies_on': '127.0.0.1',
    'network.dns.disableIPv6': true, 'browser.shell.checkDefaultBrowser': false, 'app.update.enabled': false,
    'app.normandy.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
    'datareporting.healthreport.uploadEnabled': false, 'toolkit.telemetry.enabled': false,
    'browser.safebrowsing.malware.enabled': false, 'browser.safebrowsing.phishing.enabled': false,
    'browser.safebrowsing.downloads.enabled': false, 'extensions.update.enabled': false,
    'extensions.getAddons.cache.enabled': false, 'network.captive-portal-service.enabled': false,
    'network.connectivity-service.enabled': false, 'browser.startup.homepage_override.mstone': 'ignore',
    'browser.aboutwelcome.enabled': false, 'media.autoplay.default': 0, 'media.gmp-manager.url': '',
    'media.gmp-gmpopenh264.enabled': false, 'media.gmp-gmpopenh264.autoupdate': false,
    'browser.newtabpage.enabled': false, 'browser.startup.page': 0, 'services.settings.server': '',
    'network.prefetch-next': false, 'browser.discovery.enabled': false,
  };
  writeFileSync(join(profile, 'user.js'), Object.entries(prefs)
    .map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});`).join('\n') + '\n');
  const child = spawn(args.program, ['--headless', '--no-remote', '--profile', profile, url],
    { stdio: ['ignore', 'ignore', 'ignore'], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' } });
  const gone = new Promise((r) => child.on('exit', r));
  stop = async () => { child.kill('SIGTERM'); await gone; rmSync(profile, { recursive: true, force: true }); };
}

const problems = [];
// Generous: a loaded two-core machine starts a browser slowly.
const timer = setTimeout(() => resolveResult({ errors: ['the page sent nothing back in 10 minutes'], seeks: [] }), 600000);
const result = await findings;
clearTimeout(timer);
await stop();
server.close();
problems.push(...result.errors);
if (!result.errors.length && !result.ended)
  problems.push('the video did not play to its end');
const expected = frameTimes ? frameTimes[frameTimes.length - 1] : reference.length / fps;
if (Math.abs(result.duration - expected) > 1.5 / fps)
  problems.push(`the video lasts ${result.duration} s, not ${expected} s`);
const distances = [];
for (const s of result.seeks) {
  distances.push(Math.min(s.d, s.near));
  if (!(s.d < LIMIT))
    problems.push(`the frame shown at ${s.t} s is not frame ${s.at} (mean difference ${s.near.toFixed(1)} of 255)`);
}
if (result.seeks.length !== times.length && !result.errors.length)
  problems.push(`${result.seeks.length} of ${times.length} seeks done`);
if (args.webcodecs) {
  const w = result.webcodecs || {};
  if (w.entry !== 'avc1' && w.entry !== 'hvc1')
    problems.push(`the sample entry is ${w.entry}`);
  else if (w.entry === 'avc1' && !w.supported)
    problems.push(`VideoDecoder does not take ${w.codec}`);
  else if (w.entry === 'avc1' && w.decoded !== w.samples)
    problems.push(`VideoDecoder gave ${w.decoded} frames for ${w.samples} samples`);
}
if (outside.length)
  problems.push(`the browser tried to reach ${outside.length} addresses outside 127.0.0.1: ${outside.slice(0, 3).join(' ')}`);
for (const r of result.redone || [])
  console.log(`seek redone in a fresh element after the drained decoder's refusal: ${r}`);
for (const p of problems)
  console.log(p);
console.log(`${args.browser}: ${result.seeks.length} seeks (largest difference ${Math.max(0, ...distances).toFixed(1)}), ${result.frames ?? '?'} frames painted, ` +
  (result.webcodecs ? `webcodecs ${result.webcodecs.decoded}/${result.webcodecs.samples} (${result.webcodecs.codec})` : '') +
  `, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
