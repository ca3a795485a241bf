// page.js - the page around the renderer: two pictures in, the frame at the
// chosen progress on the canvas, played, saved as PNG or recorded as WebM.
// Every frame is one peel.frame() call on the pictures' RGBA bytes; the page
// itself only reads pictures and moves bytes to and from the canvas.
import { createPeel } from './fourpeel.js';

const $ = (id) => document.getElementById(id);
const view = $('view');
const status = $('status');
const slider = $('progress');
const progressText = $('progress-value');
const direction = $('direction');
const start = $('start');
const duration = $('duration');
const playButton = $('play');
const saveFrameButton = $('save-frame');
const saveVideoButton = $('save-video');
const viewContext = view.getContext('2d', { willReadFrequently: true });

const SLIDER_STEPS = Number(slider.max);

let peel = null;
// The pictures as chosen (ImageBitmaps, with their names), and the pixels the
// renderer gets: both at the first picture's size.
const chosen = { first: null, second: null };
let pixels = null; // { width, height }: the pictures are in the peel's buffers()
let progress = Number(slider.value) / SLIDER_STEPS;
let pending = false;
let playing = null; // { stop(): void } while playing

function say(text, isError = false) {
  status.textContent = text;
  status.classList.toggle('error', isError);
}

// Pictures are read without colour conversion and without premultiplied
// alpha, so the renderer gets the bytes of the file.
async function decode(blob, name) {
  try {
    return await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error(`${name}: not a picture this browser can read`);
  }
}

// The picture's RGBA bytes at width x height: as it is when the sizes agree,
// else scaled to cover the size and centred (the excess cut off).
function rgbaOf(bitmap, width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (bitmap.width === width && bitmap.height === height) {
    context.drawImage(bitmap, 0, 0);
  } else {
    const scale = Math.max(width / bitmap.width, height / bitmap.height);
    const sw = width / scale, sh = height / scale;
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, (bitmap.width - sw) / 2, (bitmap.height - sh) / 2, sw, sh, 0, 0, width, height);
  }
  return context.getImageData(0, 0, width, height).data;
}

function controlsEnabled(on) {
  for (const c of [slider, playButton, saveFrameButton])
    c.disabled = !on;
  saveVideoButton.disabled = !on || !recordingType();
}

function preparePixels() {
  if (!chosen.first || !chosen.second) {
    pixels = null;
    controlsEnabled(false);
    say(chosen.first || chosen.second ? 'Now choose the other picture.' : 'Choose two pictures.');
    return;
  }
  if (!peel)
    return;
  const a = chosen.first.bitmap, b = chosen.second.bitmap;
  const width = a.width, height = a.height;
  // The pictures go into the module's memory once; each frame then copies
  // nothing but the finished frame onto the canvas.
  try {
    const v = peel.buffers(width, height);
    v.first.set(rgbaOf(a, width, height));
    v.second.set(rgbaOf(b, width, height));
  } catch (e) {
    pixels = null;
    controlsEnabled(false);
    say(e.message, true);
    return;
  }
  pixels = { width, height };
  view.width = width;
  view.height = height;
  controlsEnabled(true);
  const fitted = b.width !== width || b.height !== height
    ? ` The second picture (${b.width}×${b.height}) is scaled to cover the first one's size.` : '';
  say(`${chosen.first.name} → ${chosen.second.name}, ${width}×${height}.${fitted}`);
  draw();
}

function draw() {
  if (!pixels || !peel)
    return;
  const { width, height } = pixels;
  // Views are taken afresh: they end when the module's memory grows.
  const v = peel.buffers(width, height);
  try {
    peel.frame(v.first, v.second, width, height, progress,
               { reverse: direction.value === 'reverse', start: start.value, out: v.out });
  } catch (e) {
    say(e.message, true);
    return;
  }
  viewContext.putImageData(new ImageData(v.out, width, height), 0, 0);
  // What the canvas now shows, for anyone driving the page from outside.
  view.dataset.drawn = `${progress} ${direction.value} ${start.value}`;
}

// Scrubbing draws at most once per display frame.
function drawSoon() {
  if (pending)
    return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    draw();
  });
}

function setProgress(p, fromSlider = false) {
  progress = p;
  if (!fromSlider)
    slider.value = String(Math.round(p * SLIDER_STEPS));
  progressText.value = p.toFixed(3);
}

async function choose(which, blob, name) {
  try {
    chosen[which] = { bitmap: await decode(blob, name), name };
  } catch (e) {
    chosen[which] = null;
    preparePixels();
    say(e.message, true);
    return;
  }
  preparePixels();
}

// Two pictures from the page's own server: the demo's pair, or the ones the
// page's address names (index.html?first=a.png&second=b.jpg).
async function useServed(names, what) {
  try {
    const [a, b] = await Promise.all(names.map(async (name) => {
      let response;
      try {
        response = await fetch(new URL(name, location.href));
      } catch {
        throw new Error(`${what} ${name} could not be fetched`);
      }
      if (!response.ok)
        throw new Error(`${what} ${name} is missing (${response.status})`);
      return { bitmap: await decode(await response.blob(), name), name };
    }));
    chosen.first = a;
    chosen.second = b;
    $('first-file').value = '';
    $('second-file').value = '';
    preparePixels();
  } catch (e) {
    say(`${e.message}; choose two pictures.`, true);
  }
}

// Plays from 0 to 1 over the chosen duration; resolves when it ends.
function play() {
  if (playing)
    playing.stop();
  const seconds = Number(duration.value);
  if (!(seconds > 0)) {
    say('The duration must be a number of seconds above 0.', true);
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    let frame = 0;
    const t0 = performance.now();
    const stop = () => {
      cancelAnimationFrame(frame);
      playing = null;
      playButton.textContent = 'Play';
      resolve();
    };
    const step = (now) => {
      const p = Math.min(1, (now - t0) / (seconds * 1000));
      setProgress(p);
      draw();
      if (p < 1)
        frame = requestAnimationFrame(step);
      else
        stop();
    };
    playing = { stop };
    playButton.textContent = 'Stop';
    setProgress(0);
    draw();
    frame = requestAnimationFrame(step);
  });
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function recordingType() {
  if (typeof MediaRecorder === 'undefined' || typeof view.captureStream !== 'function')
    return '';
  return ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
    .find((t) => MediaRecorder.isTypeSupported(t)) || '';
}

async function recordTransition() {
  const type = recordingType();
  const stream = view.captureStream(60);
  const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 12e6 });
  const chunks = [];
  recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
  const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
  for (const c of [playButton, saveVideoButton, slider])
    c.disabled = true;
  say('Recording the transition…');
  recorder.start();
  await play();
  // Hold the last frame a moment, so that a player shows it.
  await new Promise((resolve) => setTimeout(resolve, 300));
  recorder.stop();
  await stopped;
  stream.getTracks().forEach((t) => t.stop());
  controlsEnabled(true);
  download(new Blob(chunks, { type: 'video/webm' }), 'fourpeel.webm');
  say(`Saved fourpeel.webm (${(chunks.reduce((n, c) => n + c.size, 0) / 1e6).toFixed(1)} MB; the browser's encoding is lossy).`);
}

slider.addEventListener('input', () => {
  if (playing)
    playing.stop();
  setProgress(Number(slider.value) / SLIDER_STEPS, true);
  drawSoon();
});
direction.addEventListener('change', drawSoon);
start.addEventListener('change', drawSoon);
playButton.addEventListener('click', () => (playing ? playing.stop() : play()));
saveFrameButton.addEventListener('click', () => {
  view.toBlob((blob) => download(blob, `fourpeel-${progress.toFixed(3)}.png`), 'image/png');
});
saveVideoButton.addEventListener('click', () => {
  recordTransition().catch((e) => { controlsEnabled(true); say(`Recording failed: ${e.message}`, true); });
});
saveVideoButton.title = recordingType() ? '' : 'This browser cannot record a canvas as WebM.';
for (const which of ['first', 'second']) {
  $(`${which}-file`).addEventListener('change', async (e) => {
    const input = e.target, file = input.files[0];
    if (!file)
      return;
    let bytes;
    try {
      bytes = new Blob([await file.arrayBuffer()], { type: file.type });
    } catch {
      say(`${file.name}: could not be read`, true);
      return;
    }
    // The input is emptied once the file is read: choosing the same file
    // again then reads it again, and the status line names the pictures.
    input.value = '';
    choose(which, bytes, file.name);
  });
}
const DEMO = ['demo-first.png', 'demo-second.png'];
$('demo').addEventListener('click', () => useServed(DEMO, 'the demo picture'));

setProgress(progress);
try {
  peel = await createPeel();
  const named = new URLSearchParams(location.search);
  if (named.has('first') || named.has('second')) {
    if (named.get('first') && named.get('second'))
      await useServed([named.get('first'), named.get('second')], 'the picture');
    else
      say('The address names one picture: give both first= and second=.', true);
  } else {
    await useServed(DEMO, 'the demo picture');
  }
} catch (e) {
  say(`The renderer could not be loaded: ${e.message}`, true);
}
