// module_test.mjs - fourpeel.js under Node against the fourpeel program:
// each frame of a table of sizes, progress values, directions and starting
// corners must hold the colour bytes of `fourpeel frame` on the same
// pictures, byte for byte; the alpha byte, the out option, the peel's own
// buffers and every argument error are checked on their own.
// The module is loaded as Node loads the package: its "node" entry.
//   node module_test.mjs --package DIR --cli PATH/fourpeel --work DIR
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { Cli, checks, firstColourDifference, freshFolder, inParallel, mirror, parseArgs, picture } from './support.mjs';

const args = parseArgs(process.argv.slice(2), ['package', 'cli', 'work']);
const { createPeel, START_CORNERS } = await import(pathToFileURL(join(args.package, 'fourpeel.node.js')).href);
const cli = new Cli(args.cli, freshFolder(args.work));

const { check, finish } = checks();

const peel = await createPeel();

// Sizes: single pixels and rows, odd widths and heights (the odd column and
// row go to particular quarters), wide and tall, and one larger than the
// module's first memory block so that the block grows between cases.
const SIZES = [[1, 1], [2, 3], [7, 5], [16, 16], [33, 21], [5, 40], [101, 57], [320, 180], [1281, 721]];
// Progress: both ends, each quarter's start and end, mid-quarter values,
// values a hair from the ends and outside 0..1 (defined: one picture).
// (those beyond 0..1 with rawProgress).
const PROGRESS = [0, 0.0001, 0.01, 0.2, 0.25, 0.3, 0.375, 0.5, 0.55, 0.75, 0.8, 0.97, 0.9999, 1, -0.25, 1.5];

const cases = [];
for (const [w, h] of SIZES)
  for (const p of PROGRESS)
    for (const reverse of [false, true])
      if (w * h < 100000 || [0.3, 0.55, 0.8, 0.97].includes(p))
        cases.push({ w, h, p, reverse, start: 'top-left' });
// Other corners: the mirror of the program's frame of the mirrored pictures.
for (const [w, h] of [[7, 5], [33, 21], [101, 57], [320, 180]])
  for (const p of [0.1, 0.375, 0.6, 0.9])
    for (const reverse of [false, true])
      for (const start of ['top-right', 'bottom-left', 'bottom-right'])
        cases.push({ w, h, p, reverse, start });

const pictures = new Map();
function picturesOf(w, h, start) {
  const key = `${w}x${h} ${start}`;
  if (!pictures.has(key)) {
    const a = picture(w, h, w * 7 + h), b = picture(w, h, w * 13 + h * 3 + 1);
    const mx = START_CORNERS[start] & 1, my = START_CORNERS[start] & 2;
    // The program peels from the top left: it gets the mirrored pictures.
    const am = mirror(a, w, h, mx, my), bm = mirror(b, w, h, mx, my);
    pictures.set(key, { a, b, mx, my, paths: [cli.writePicture(am, w, h), cli.writePicture(bm, w, h)] });
  }
  return pictures.get(key);
}

const expected = await inParallel(cases, 4, (c) => {
  const pics = picturesOf(c.w, c.h, c.start);
  return cli.frame(pics.paths[0], pics.paths[1], c.p, c.reverse);
});
for (const [k, c] of cases.entries()) {
  const pics = picturesOf(c.w, c.h, c.start);
  const got = peel.frame(pics.a, pics.b, c.w, c.h, c.p, { reverse: c.reverse, start: c.start, rawProgress: true });
  const e = expected[k];
  const rgb = pics.mx || pics.my ? mirror(e.rgb, c.w, c.h, pics.mx, pics.my, 3) : e.rgb;
  const diff = e.width === c.w && e.height === c.h ? firstColourDifference(got, rgb, c.w) : 'size';
  check(diff === null && got instanceof Uint8ClampedArray,
    `${c.w}x${c.h} progress ${c.p} ${c.reverse ? 'reverse' : 'forward'} from the ${c.start}: ${diff}`);
}
console.log(`${cases.length} frames against fourpeel frame`);

// Alpha: carried from the pixel shown, never darkened. With one alpha value
// per picture every output alpha is one of the two, all of the first's at 0
// and of the second's at 1, and a mid-peel frame shows both.
{
  const w = 101, h = 57;
  const a = picture(w, h, 3), b = picture(w, h, 4);
  for (let i = 3; i < a.length; i += 4) {
    a[i] = 201;
    b[i] = 77;
  }
  for (const [p, reverse, want] of [[0, false, [201]], [1, true, [77]], [0.4, false, [201, 77]],
    [0.6, true, [201, 77]], [0.95, false, [201, 77]]]) {
    const f = peel.frame(a, b, w, h, p, { reverse });
    const seen = new Set();
    for (let i = 3; i < f.length; i += 4)
      seen.add(f[i]);
    check([...seen].sort().join() === [...want].sort().join(),
      `alpha at progress ${p}${reverse ? ' reverse' : ''}: saw ${[...seen]}, want ${want}`);
  }
  // The colour bytes do not depend on the alpha bytes.
  const opaqueA = a.map((v, i) => (i % 4 === 3 ? 255 : v)), opaqueB = b.map((v, i) => (i % 4 === 3 ? 255 : v));
  const f1 = peel.frame(a, b, w, h, 0.45), f2 = peel.frame(opaqueA, opaqueB, w, h, 0.45);
  check(f1.every((v, i) => i % 4 === 3 || v === f2[i]), 'colour bytes independent of alpha');
}

// out: filled and returned, of either byte array type, also when it is one
// of the pictures; a second peel in the same module gives the same bytes.
{
  const w = 64, h = 48;
  const a = picture(w, h, 5), b = picture(w, h, 6);
  const want = peel.frame(a, b, w, h, 0.62, { reverse: true });
  const out = new Uint8Array(w * h * 4);
  check(peel.frame(a, b, w, h, 0.62, { reverse: true, out }) === out && out.every((v, i) => v === want[i]),
    'out filled and returned');
  const inPlace = Uint8ClampedArray.from(a);
  peel.frame(inPlace, b, w, h, 0.62, { reverse: true, out: inPlace });
  check(inPlace.every((v, i) => v === want[i]), 'out that is the first picture');
  const other = await createPeel();
  const again = other.frame(a, b, w, h, 0.62, { reverse: true });
  check(again.every((v, i) => v === want[i]), 'a second peel');
  other.release();
  check(other.frame(a, b, w, h, 0.62, { reverse: true }).every((v, i) => v === want[i]), 'a peel after release()');
  check(peel.frame(new Uint8Array(0), new Uint8Array(0), 0, 7, 0.5).length === 0, 'an empty picture');
  // ImageData-shaped pictures (Node has no ImageData): a new one, or out.
  const image = (data) => ({ data: Uint8ClampedArray.from(data), width: w, height: h });
  const made = peel.frame(image(a), image(b), 0.62, { reverse: true });
  check(made.width === w && made.height === h && made.data.every((v, i) => v === want[i]), 'frame of two images');
  const target = image(new Uint8Array(w * h * 4));
  check(peel.frame(image(a), image(b), 0.62, { reverse: true, out: target }) === target &&
        target.data.every((v, i) => v === want[i]), 'frame of two images into an image');
  // Peels share one instance of the module: their buffers() are views of
  // one memory.
  check(peel.buffers(w, h).first.buffer === other.buffers(w, h).first.buffer, 'one module for every peel');
}

// buffers(): the peel's own block as views; frames drawn on them copy
// nothing and equal the frames of plain arrays, also with the views swapped
// or the frame drawn over a picture; views that the memory's growth ended
// are refused by name.
{
  const w = 97, h = 61;
  const a = picture(w, h, 8), b = picture(w, h, 9);
  const p = 0.43;
  const v = peel.buffers(w, h);
  v.first.set(a);
  v.second.set(b);
  for (const [reverse, start] of [[false, 'top-left'], [true, 'bottom-right']]) {
    const want = peel.frame(a, b, w, h, p, { reverse, start });
    const view = peel.buffers(w, h);
    view.first.set(a);
    view.second.set(b);
    const got = peel.frame(view.first, view.second, w, h, p, { reverse, start, out: view.out });
    check(got === view.out && got.every((x, i) => x === want[i]), `frame on buffers() ${reverse ? 'reverse' : 'forward'} from the ${start}`);
    const swapped = peel.frame(view.second, view.first, w, h, p, { reverse, start });
    const wantSwapped = peel.frame(b, a, w, h, p, { reverse, start });
    view.first.set(a);
    view.second.set(b);
    check(swapped.every((x, i) => x === wantSwapped[i]), `buffers() swapped ${reverse ? 'reverse' : 'forward'}`);
    peel.frame(view.first, view.second, w, h, p, { reverse, start, out: view.first });
    check(view.first.every((x, i) => x === want[i]), `buffers() drawn over the first ${reverse ? 'reverse' : 'forward'}`);
  }
  // A frame larger than any before grows the module's memory.
  const big = 3000 * 2000 * 4;
  const old = peel.buffers(w, h);
  peel.frame(new Uint8Array(big), new Uint8Array(big), 3000, 2000, 0.5);
  let error = null;
  try {
    peel.frame(old.first, old.second, w, h, p);
  } catch (e) {
    error = e;
  }
  check(error instanceof RangeError && /first is a view of memory that has moved/.test(error.message),
    `views after the memory grew: ${error ? error.message : 'no error'}`);
  const fresh = peel.buffers(w, h);
  fresh.first.set(a);
  fresh.second.set(b);
  const want = peel.frame(a, b, w, h, p);
  check(peel.frame(fresh.first, fresh.second, w, h, p).every((x, i) => x === want[i]), 'fresh buffers() after growth');
  peel.release();
}

// Every argument error: its type and the words that name the fault.
{
  const w = 4, h = 3, n = w * h * 4;
  const a = new Uint8Array(n), b = new Uint8ClampedArray(n);
  const errors = [
    ['first not a byte array', () => peel.frame(new Float32Array(n), b, w, h, 0.5), TypeError, 'first must be'],
    ['second an Array', () => peel.frame(a, Array.from(b), w, h, 0.5), TypeError, 'second must be'],
    ['second null', () => peel.frame(a, null, w, h, 0.5), TypeError, 'not null'],
    ['first too short', () => peel.frame(a.subarray(4), b, w, h, 0.5), RangeError, 'first holds 44 bytes'],
    ['second too long', () => peel.frame(a, new Uint8Array(n + 4), w, h, 0.5), RangeError, 'second holds 52'],
    ['width fractional', () => peel.frame(a, b, 4.5, h, 0.5), RangeError, 'width must be a whole number'],
    ['height negative', () => peel.frame(a, b, w, -3, 0.5), RangeError, 'height must be a whole number'],
    ['height a string', () => peel.frame(a, b, w, '3', 0.5), TypeError, 'height must be a number of pixels, not the string "3"'],
    ['too large', () => peel.frame(a, b, 100000, 100000, 0.5), RangeError, 'too large'],
    ['progress NaN', () => peel.frame(a, b, w, h, NaN), RangeError, 'progress must be a finite number, not NaN'],
    ['progress infinite', () => peel.frame(a, b, w, h, -Infinity), RangeError, 'not -Infinity'],
    ['progress a string', () => peel.frame(a, b, w, h, '0.5'), TypeError, 'progress must be a number, not the string "0.5"'],
    ['progress undefined', () => peel.frame(a, b, w, h), TypeError, 'progress must be a number, not undefined'],
    ['progress a percentage', () => peel.frame(a, b, w, h, 50), RangeError, 'progress 50 is outside 0..1'],
    ['progress overshooting', () => peel.frame(a, b, w, h, 1.01), RangeError, 'rawProgress: true passes it on'],
    ['progress a hair below 0', () => peel.frame(a, b, w, h, -1e-9), RangeError, 'progress -1e-9 is outside 0..1'],
    ['rawProgress a string', () => peel.frame(a, b, w, h, 2, { rawProgress: 'yes' }), TypeError, 'rawProgress must be'],
    ['reverse a number', () => peel.frame(a, b, w, h, 0.5, { reverse: 1 }), TypeError, 'reverse must be'],
    ['unknown corner', () => peel.frame(a, b, w, h, 0.5, { start: 'middle' }), RangeError, 'start must be one of'],
    ['corner a number', () => peel.frame(a, b, w, h, 0.5, { start: 1 }), TypeError, 'start must be the name of a corner'],
    ['options not an object', () => peel.frame(a, b, w, h, 0.5, 'reverse'), TypeError, 'options must be'],
    ['out too short', () => peel.frame(a, b, w, h, 0.5, { out: new Uint8Array(n - 1) }), RangeError, 'out holds'],
    ['image and bytes', () => peel.frame({ data: b, width: w, height: h }, a, 0.5), TypeError, 'second must be an ImageData'],
    ['images of two sizes', () => peel.frame({ data: b, width: w, height: h }, { data: b, width: h, height: w }, 0.5),
      RangeError, 'second is 3x4; first is 4x3'],
    ['image progress a string', () => peel.frame({ data: b, width: w, height: h }, { data: b, width: w, height: h }, '1'),
      TypeError, 'progress must be a number'],
    ['buffers() of a fractional size', () => peel.buffers(2.5, 2), RangeError, 'width must be'],
    ['buffers() too large', () => peel.buffers(20000, 20000), RangeError, 'too large'],
  ];
  // Within float rounding of the ends is the end: no error.
  check(peel.frame(a, b, w, h, 1 + 1e-12).length === n && peel.frame(a, b, w, h, 2, { rawProgress: true }).length === n,
    'progress within rounding of 1, and rawProgress');
  for (const [what, call, type, words] of errors) {
    let error = null;
    try {
      call();
    } catch (e) {
      error = e;
    }
    check(error instanceof type && error.message.startsWith('fourpeel: ') && error.message.includes(words),
      `${what}: ${error ? `${error.name}: ${error.message}` : 'no error'}`);
  }
}


// createPeel's sources of the .wasm: its bytes, a compiled module, a bad one.
{
  const { readFile } = await import('node:fs/promises');
  const bytes = await readFile(join(args.package, 'fourpeel.wasm'));
  const a = picture(9, 7, 1), b = picture(9, 7, 2);
  const want = peel.frame(a, b, 9, 7, 0.4);
  for (const [what, wasm] of [['bytes', bytes], ['a WebAssembly.Module', await WebAssembly.compile(bytes)],
    ['a promise of bytes', readFile(join(args.package, 'fourpeel.wasm'))]]) {
    const p = await createPeel({ wasm });
    check(p.frame(a, b, 9, 7, 0.4).every((v, i) => v === want[i]), `createPeel({ wasm: ${what} })`);
  }
  for (const [what, options, words] of [['a number', { wasm: 5 }, 'wasm must be a URL'], ['null options', null, "createPeel's options must be an object"]]) {
    let error = null;
    try {
      await createPeel(options);
    } catch (e) {
      error = e;
    }
    check(error instanceof TypeError && error.message.includes(words), `createPeel with ${what}: ${error && error.message}`);
  }
}

finish();
