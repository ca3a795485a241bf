// page.js - the page around the renderer: two pictures in (chosen or
// dropped), fitted into the output size, the frame at the chosen progress on
// the canvas, played, saved as PNG or exported frame by frame as WebM or an
// animated PNG. Every frame is one peel.frame() call on the pictures' RGBA
// bytes; the page itself only reads pictures and moves bytes around.
import { createPeel } from './fourpeel.js';
import { ApngWriter } from './apng.js';
import { WebmWriter } from './webm.js';

const $ = (id) => document.getElementById(id);
const view = $('view');
const stage = $('stage');
const transport = document.querySelector('.transport');
const status = $('status');
const slider = $('progress');
const progressText = $('progress-value');
const direction = $('direction');
const start = $('start');
const duration = $('duration');
const sizeChoice = $('size');
const customSize = $('custom-size');
const widthInput = $('width');
const heightInput = $('height');
const fit = $('fit');
const outputSize = $('output-size');
const format = $('format');
const fps = $('fps');
const hold = $('hold');
const playButton = $('play');
const exportButton = $('export');
const cancelButton = $('cancel-export');
const saveFrameButton = $('save-frame');
const exportProgress = $('export-progress');
const viewContext = view.getContext('2d', { willReadFrequently: true });

const SLIDER_STEPS = Number(slider.max);
// A size as text that never breaks across lines.
const dims = (w, h) => `${w}\u00a0×\u00a0${h}`;
const MAX_SIDE = 8192;

let peel = null;
// The pictures as chosen: { bitmap, name, thumbnail } for each slot; the
// latest pick of a slot wins, however long an earlier one takes to decode.
const chosen = { first: null, second: null };
const picks = { first: 0, second: 0 };
let pixels = null; // { width, height }: the fitted pictures are in the peel's buffers()
let progress = Number(slider.value) / SLIDER_STEPS;
let pending = false;
let playing = null; // { stop(): void } while playing
let exporting = null; // { cancelled: boolean } while exporting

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

// The output's size, as the size choice says.
function outputDimensions() {
  const a = chosen.first.bitmap, b = chosen.second.bitmap;
  const choice = sizeChoice.value;
  if (choice === 'first')
    return [a.width, a.height];
  if (choice === 'second')
    return [b.width, b.height];
  if (choice === 'custom') {
    const w = Number(widthInput.value), h = Number(heightInput.value);
    if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE)
      throw new Error(`The size must be whole numbers of pixels from 1 to ${MAX_SIDE}.`);
    return [w, h];
  }
  return choice.split('x').map(Number);
}

// The picture's RGBA bytes at width x height: as it is when the sizes agree,
// else fitted as the fit choice says, as `fourpeel --fit` fits it: pad
// (whole, centred on black), crop (filling the frame, centred, the overflow
// cut) or stretch; a shape within 0.2 % of the frame's is scaled to it.
function rgbaOf(bitmap, width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const bw = bitmap.width, bh = bitmap.height;
  context.imageSmoothingQuality = 'high';
  if (bw === width && bh === height) {
    context.drawImage(bitmap, 0, 0);
  } else if (fit.value === 'stretch' || Math.abs((bw / bh) / (width / height) - 1) < 0.002) {
    context.drawImage(bitmap, 0, 0, width, height);
  } else if (fit.value === 'pad') {
    const scale = Math.min(width / bw, height / bh);
    const w = Math.min(width, Math.round(bw * scale)), h = Math.min(height, Math.round(bh * scale));
    context.fillStyle = '#000';
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, Math.floor((width - w) / 2), Math.floor((height - h) / 2), w, h);
  } else {
    const scale = Math.max(width / bw, height / bh);
    const sw = width / scale, sh = height / scale;
    context.drawImage(bitmap, (bw - sw) / 2, (bh - sh) / 2, sw, sh, 0, 0, width, height);
  }
  return context.getImageData(0, 0, width, height).data;
}

function controlsEnabled(on) {
  for (const c of [slider, playButton, saveFrameButton, exportButton])
    c.disabled = !on;
}

function showNames() {
  for (const which of ['first', 'second']) {
    const c = chosen[which];
    $(`name-${which}`).textContent = c ? c.name : 'none yet';
    $(`name-${which}`).title = c ? c.name : '';
    $(`size-${which}`).textContent = c ? ` · ${dims(c.bitmap.width, c.bitmap.height)}` : '';
    const thumb = $(`thumb-${which}`);
    if (c && c.thumbnail)
      thumb.src = c.thumbnail;
    else
      thumb.removeAttribute('src');
    thumb.alt = c ? `the ${which} picture, ${c.name}` : '';
  }
}

function prepare() {
  showNames();
  if (!chosen.first || !chosen.second) {
    pixels = null;
    controlsEnabled(false);
    outputSize.textContent = 'Output: none yet';
    if (peel)
      say(chosen.first || chosen.second ? 'Now choose the other picture.' : 'Choose two pictures.');
    return;
  }
  if (!peel)
    return;
  const a = chosen.first.bitmap, b = chosen.second.bitmap;
  let width, height;
  try {
    [width, height] = outputDimensions();
    // The pictures go into the module's memory once; each frame then copies
    // nothing but the finished frame onto the canvas.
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
  const fitted = [['first', a], ['second', b]].filter(([, p]) => p.width !== width || p.height !== height)
    .map(([which]) => which);
  outputSize.textContent = `Output: ${dims(width, height)}` +
    (fitted.length ? ` (the ${fitted.join(' and ')} picture ${fit.value === 'pad' ? 'padded' : fit.value === 'crop' ? 'cropped' : 'stretched'} to fit)` : '');
  say(`${chosen.first.name} → ${chosen.second.name}, ${dims(width, height)}.`);
  layout();
  draw();
}

// The canvas scaled, keeping its shape, to the space the window leaves it:
// the width of its column, and the height left once the progress row and
// the status line below it are in view too.
function layout() {
  const w = view.width, h = view.height;
  const styles = getComputedStyle(stage);
  const padX = parseFloat(styles.paddingLeft) + parseFloat(styles.paddingRight);
  const padY = parseFloat(styles.paddingTop) + parseFloat(styles.paddingBottom);
  const top = stage.getBoundingClientRect().top + window.scrollY;
  const below = transport.offsetHeight + status.offsetHeight + 32;
  const availableWidth = Math.max(40, stage.clientWidth - padX);
  const availableHeight = Math.max(100, window.innerHeight - top - padY - below);
  const scale = Math.min(availableWidth / w, availableHeight / h);
  view.style.width = `${Math.max(1, Math.floor(w * scale))}px`;
  view.style.height = `${Math.max(1, Math.floor(h * scale))}px`;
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
  view.setAttribute('aria-label', `The frame at progress ${progress.toFixed(3)} from ${chosen.first.name} to ${chosen.second.name}`);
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
  slider.setAttribute('aria-valuetext', `${p.toFixed(3)} (${(p * 100).toFixed(1)} %)`);
}

async function pick(which, blob, name) {
  const token = ++picks[which];
  $(`name-${which}`).textContent = `${name} (reading…)`;
  let bitmap;
  try {
    bitmap = await decode(blob, name);
  } catch (e) {
    if (token === picks[which]) {
      showNames();
      say(e.message, true);
    }
    return;
  }
  if (token !== picks[which]) { // a later pick of this slot came first
    bitmap.close();
    return;
  }
  if (chosen[which] && chosen[which].thumbnail)
    URL.revokeObjectURL(chosen[which].thumbnail);
  chosen[which] = { bitmap, name, thumbnail: URL.createObjectURL(blob) };
  prepare();
}

async function pickFile(which, file) {
  let bytes;
  try {
    bytes = new Blob([await file.arrayBuffer()], { type: file.type });
  } catch {
    say(`${file.name}: could not be read`, true);
    return;
  }
  await pick(which, bytes, file.name);
}

// Two pictures from the page's own server: the demo's pair, or the ones the
// page's address names (index.html?first=a.png&second=b.jpg).
async function useServed(names, what) {
  const tokens = { first: ++picks.first, second: ++picks.second };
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
      const blob = await response.blob();
      return { bitmap: await decode(blob, name), name: name.split('/').pop(), thumbnail: URL.createObjectURL(blob) };
    }));
    if (tokens.first === picks.first)
      chosen.first = a;
    if (tokens.second === picks.second)
      chosen.second = b;
    prepare();
  } catch (e) {
    say(`${e.message}; choose two pictures.`, true);
  }
}

// Plays from 0 to 1 over the chosen duration, in real time.
function play() {
  if (playing)
    playing.stop();
  const seconds = Number(duration.value);
  if (!(seconds > 0)) {
    say('The duration must be a number of seconds above 0.', true);
    return;
  }
  let frame = 0;
  const t0 = performance.now();
  const stop = () => {
    cancelAnimationFrame(frame);
    playing = null;
    playButton.textContent = 'Play';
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
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The encoder settings for a WebM of this size: VP9, else VP8.
async function webmEncoding(width, height, rate) {
  if (typeof VideoEncoder === 'undefined')
    return null;
  const bitrate = Math.round(Math.min(60e6, Math.max(2e6, width * height * rate * 0.2)));
  for (const [codec, id] of [['vp09.00.10.08', 'V_VP9'], ['vp8', 'V_VP8']]) {
    const config = { codec, width, height, bitrate, framerate: rate, latencyMode: 'quality' };
    try {
      if ((await VideoEncoder.isConfigSupported(config)).supported)
        return { config, id };
    } catch {
      // Not this codec.
    }
  }
  return null;
}

// Every frame of the transition at the chosen rate, drawn one after the
// other as fast as the renderer and the encoder go (not in real time):
// frame k of N at progress k / (N - 1), N = duration x rate + 1, with the
// first and the last frame held for the chosen time at each end.
async function exportTransition() {
  const rate = Number(fps.value), seconds = Number(duration.value), held = Number(hold.value);
  if (!(seconds > 0) || !(held >= 0)) {
    say('The duration must be above 0 seconds and the hold at least 0.', true);
    return;
  }
  const { width, height } = pixels;
  const count = Math.max(2, Math.round(seconds * rate) + 1);
  const holdFrames = Math.round(held * rate);
  const options = { reverse: direction.value === 'reverse', start: start.value };
  const kind = format.value;
  let writer, encoder = null, encoded = null, failure = null;
  if (kind === 'webm') {
    const encoding = await webmEncoding(width, height, rate);
    if (!encoding) {
      say(`This browser cannot encode ${dims(width, height)} WebM video (no WebCodecs VP9 or VP8); export an animated PNG instead.`, true);
      return;
    }
    writer = new WebmWriter({ codec: encoding.id, width, height, frameRate: rate });
    encoder = new VideoEncoder({ output: (chunk) => writer.add(chunk), error: (e) => { failure = e; } });
    encoder.configure(encoding.config);
    encoded = encoding.config.codec.startsWith('vp09') ? 'VP9' : 'VP8';
  } else {
    let alpha = false;
    const v = peel.buffers(width, height);
    for (const picture of [v.first, v.second])
      for (let i = 3; i < picture.length && !alpha; i += 4)
        alpha = picture[i] !== 255;
    writer = new ApngWriter(width, height, { alpha });
  }
  if (playing)
    playing.stop();
  const job = (exporting = { cancelled: false });
  const total = kind === 'webm' ? count + 2 * holdFrames : count;
  controlsEnabled(false);
  for (const c of [sizeChoice, fit, format, fps, hold, duration, direction, start])
    c.disabled = true;
  cancelButton.hidden = false;
  exportProgress.hidden = false;
  try {
    for (let i = 0; i < total && !job.cancelled && !failure; ++i) {
      // Which transition frame this output frame shows (the holds repeat the ends).
      const k = kind === 'webm' ? Math.min(count - 1, Math.max(0, i - holdFrames)) : i;
      setProgress(Number(Math.fround(k / (count - 1))));
      draw();
      const frame = peel.buffers(width, height).out;
      if (kind === 'webm') {
        const picture = new VideoFrame(frame, { format: 'RGBA', codedWidth: width, codedHeight: height,
          timestamp: Math.round((i * 1e6) / rate), duration: Math.round(1e6 / rate) });
        encoder.encode(picture, { keyFrame: i % (2 * rate) === 0 });
        picture.close();
        while (encoder.encodeQueueSize > 2 && !failure)
          await new Promise((resolve) => setTimeout(resolve, 1));
      } else {
        const shown = (k === 0 || k === count - 1 ? holdFrames : 0) + 1;
        await writer.add(frame, shown, rate);
      }
      exportProgress.value = (i + 1) / total;
      say(`Exporting frame ${i + 1} of ${total}…`);
      if (i % 4 === 3)
        await new Promise((resolve) => setTimeout(resolve, 0)); // let the page breathe
    }
    if (encoder && !failure)
      await encoder.flush();
    if (failure)
      throw failure;
    if (job.cancelled) {
      say('Export cancelled.');
      return;
    }
    const blob = writer.finish();
    const name = kind === 'webm' ? 'fourpeel.webm' : 'fourpeel.png';
    download(blob, name);
    const length = (count + 2 * holdFrames) / rate;
    say(`Saved ${name}: ${kind === 'webm' ? `${total} frames` : `${count} frames (the ends held)`} at ${rate} fps, ` +
        `${length.toFixed(2)} s, ${dims(width, height)}, ${(blob.size / 1e6).toFixed(1)} MB` +
        `${kind === 'webm' ? ` (${encoded}, lossy)` : ' (lossless)'}.`);
  } finally {
    if (encoder && encoder.state !== 'closed')
      encoder.close();
    exporting = null;
    cancelButton.hidden = true;
    exportProgress.hidden = true;
    for (const c of [sizeChoice, fit, format, fps, hold, duration, direction, start])
      c.disabled = false;
    controlsEnabled(Boolean(pixels));
  }
}

slider.addEventListener('input', () => {
  if (playing)
    playing.stop();
  setProgress(Number(slider.value) / SLIDER_STEPS, true);
  drawSoon();
});
direction.addEventListener('change', drawSoon);
start.addEventListener('change', drawSoon);
for (const c of [fit, widthInput, heightInput])
  c.addEventListener('change', prepare);
sizeChoice.addEventListener('change', () => {
  customSize.hidden = sizeChoice.value !== 'custom';
  if (sizeChoice.value === 'custom' && pixels) {
    widthInput.value = String(pixels.width);
    heightInput.value = String(pixels.height);
  }
  prepare();
});
playButton.addEventListener('click', () => (playing ? playing.stop() : play()));
// Space plays and stops, as in a player, unless a control has the key.
document.addEventListener('keydown', (e) => {
  if (e.key !== ' ' || e.ctrlKey || e.metaKey || e.altKey || playButton.disabled ||
      (e.target instanceof Element && e.target.closest('input, select, button, textarea, label, a')))
    return;
  e.preventDefault();
  if (playing)
    playing.stop();
  else
    play();
});
saveFrameButton.addEventListener('click', () => {
  view.toBlob((blob) => download(blob, `fourpeel-${progress.toFixed(3)}.png`), 'image/png');
});
exportButton.addEventListener('click', () => {
  exportTransition().catch((e) => say(`Export failed: ${e.message}`, true));
});
cancelButton.addEventListener('click', () => {
  if (exporting)
    exporting.cancelled = true;
});
$('swap').addEventListener('click', () => {
  [chosen.first, chosen.second] = [chosen.second, chosen.first];
  ++picks.first;
  ++picks.second;
  prepare();
});
for (const which of ['first', 'second']) {
  $(`${which}-file`).addEventListener('change', (e) => {
    const input = e.target, file = input.files[0];
    if (!file)
      return;
    // Emptied, so that choosing the same file again reads it again; the
    // slot shows the name of the picture in use.
    input.value = '';
    pickFile(which, file);
  });
}

// Drag and drop: on a slot, that slot; on the preview, two pictures fill
// both slots, one fills the first empty slot (else the second).
function dropTarget(element, onFiles) {
  element.addEventListener('dragover', (e) => {
    if (!e.dataTransfer || ![...e.dataTransfer.types].includes('Files'))
      return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'copy';
    element.classList.add('dragging');
  });
  element.addEventListener('dragleave', () => element.classList.remove('dragging'));
  element.addEventListener('drop', (e) => {
    e.preventDefault();
    e.stopPropagation();
    element.classList.remove('dragging');
    const files = [...(e.dataTransfer ? e.dataTransfer.files : [])];
    const pictures = files.filter((f) => !f.type || f.type.startsWith('image/'));
    if (files.length && !pictures.length)
      say(`${files[0].name}: not a picture`, true);
    else if (pictures.length)
      onFiles(pictures);
  });
}
for (const which of ['first', 'second'])
  dropTarget($(`slot-${which}`), (files) => pickFile(which, files[0]));
dropTarget(stage, (files) => {
  if (files.length >= 2) {
    pickFile('first', files[0]);
    pickFile('second', files[1]);
  } else {
    pickFile(!chosen.first ? 'first' : 'second', files[0]);
  }
});
// A file dropped anywhere else is not opened in place of the page.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => e.preventDefault());

window.addEventListener('resize', () => layout());
// The stage's width follows the window, not the canvas: laid out again
// when it changes only, so that sizing the canvas cannot start a loop.
let stageWidth = 0;
new ResizeObserver((entries) => {
  const width = entries[0].contentRect.width;
  if (width !== stageWidth) {
    stageWidth = width;
    layout();
  }
}).observe(stage);

const DEMO = ['demo-first.png', 'demo-second.png'];
$('demo').addEventListener('click', () => useServed(DEMO, 'the demo picture'));

setProgress(progress);
layout();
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
