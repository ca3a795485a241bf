// The public face of fourpeel.js, appended after the WebAssembly loader that
// emscripten generates (createFourpeelModule): createPeel() and the names of
// its options. Everything here is bookkeeping around one call of the
// renderer's fourpeelRender; the peel itself is only in the .wasm.

// From peel/fourpeel_view.h and module/fourpeel.h.
const LAYOUT_ALPHA_LAST = 2;
const DIR_FORWARD = 0x40000;
const DIR_REVERSE = 0x80000;

/** The starting corners and their bits in the renderer's flags. */
export const START_CORNERS = Object.freeze({
  'top-left': 0x0,
  'top-right': 0x1,
  'bottom-left': 0x2,
  'bottom-right': 0x3,
});

// The largest picture taken: the three pictures must fit in the module's
// memory (2 GiB, less the module's own few pages), and width * 4 must be a
// 32-bit row step.
const MAX_PICTURE_BYTES = 0x20000000;

let sharedModule = null;

// One instance of the module serves every peel of a page or a Node process:
// the renderer keeps no state, and each peel has its own buffers.
function loadModule(options) {
  if (options.wasmBinary !== undefined)
    return createFourpeelModule({ wasmBinary: options.wasmBinary });
  if (!sharedModule) {
    sharedModule = (async () => {
      const args = {};
      // Node has no fetch() for files: read the .wasm beside this file.
      if (typeof process === 'object' && process.versions && process.versions.node &&
          typeof window === 'undefined') {
        const fs = await import('node:fs/promises');
        args.wasmBinary = await fs.readFile(new URL('fourpeel.wasm', import.meta.url));
      }
      return createFourpeelModule(args);
    })();
    sharedModule.catch(() => { sharedModule = null; });
  }
  return sharedModule;
}

function isBytes(a) {
  return a instanceof Uint8ClampedArray || a instanceof Uint8Array;
}

function checkPicture(name, a, bytes) {
  if (!isBytes(a))
    throw new TypeError(`fourpeel: ${name} must be a Uint8ClampedArray or Uint8Array (ImageData.data), not ${
      a === null ? 'null' : typeof a === 'object' ? a.constructor.name : typeof a}`);
  if (a.length === 0 && bytes > 0 && a.buffer.byteLength === 0)
    throw new RangeError(`fourpeel: ${name} is a view of memory that has moved (the module's memory grew): take buffers() again`);
  if (a.length !== bytes)
    throw new RangeError(`fourpeel: ${name} holds ${a.length} bytes; width * height * 4 is ${bytes}`);
}

function checkSize(name, v) {
  if (!Number.isInteger(v) || v < 0)
    throw new RangeError(`fourpeel: ${name} must be a whole number of pixels, not ${String(v)}`);
}

/**
 * Loads the renderer and returns a peel: an object whose frame() draws one
 * frame of the transition, the bytes `fourpeel frame` gives for the same
 * pictures.
 *
 *   const peel = await createPeel();
 *   const pixels = peel.frame(a.data, b.data, a.width, a.height, 0.375,
 *                             { reverse: false, start: 'top-left' });
 *   context.putImageData(new ImageData(pixels, a.width, a.height), 0, 0);
 *
 * first, second: RGBA bytes, rows top-down, as ImageData.data holds them
 * (any channel order with alpha last works alike: the roll darkens the three
 * colour bytes of a pixel alike and carries the alpha byte of the pixel it
 * shows). progress: 0 shows first, 1 shows second; any finite number is
 * taken (outside 0..1 a frame shows one of the pictures). Options: reverse
 * (false: first peels away; true: second curls in over first), start (one
 * of START_CORNERS' names; 'top-left' by default), out (a Uint8ClampedArray
 * or Uint8Array of the pictures' size that receives the frame; it may be
 * first or second itself). Returns out, or a new Uint8ClampedArray.
 *
 * The peel keeps one block of the module's memory for the three pictures,
 * grown when a larger frame comes and reused for every frame after it;
 * release() gives it back. A frame copies the two pictures into the block
 * and the frame out of it, unless they are the views buffers(width, height)
 * gives of the block itself:
 *
 *   const v = peel.buffers(width, height);   // { first, second, out }
 *   v.first.set(a.data); v.second.set(b.data);
 *   peel.frame(v.first, v.second, width, height, p, { out: v.out });
 */
export async function createPeel(options = {}) {
  const m = await loadModule(options);
  let block = 0;
  let capacity = 0;

  function reserve(bytes) {
    if (bytes <= capacity)
      return;
    if (block)
      m._free(block);
    block = m._malloc(bytes * 3);
    capacity = block ? bytes : 0;
    if (!block)
      throw new RangeError(`fourpeel: no memory for three pictures of ${bytes} bytes`);
  }

  function frame(first, second, width, height, progress, opts = {}) {
    checkSize('width', width);
    checkSize('height', height);
    const bytes = width * height * 4;
    if (bytes > MAX_PICTURE_BYTES)
      throw new RangeError(`fourpeel: ${width}x${height} is too large (at most ${MAX_PICTURE_BYTES / 4} pixels)`);
    checkPicture('first', first, bytes);
    checkPicture('second', second, bytes);
    if (typeof progress !== 'number' || !Number.isFinite(progress))
      throw new RangeError(`fourpeel: progress must be a finite number, not ${String(progress)}`);
    if (opts === null || typeof opts !== 'object')
      throw new TypeError('fourpeel: the options must be an object');
    const { reverse = false, start = 'top-left', out } = opts;
    if (typeof reverse !== 'boolean')
      throw new TypeError(`fourpeel: reverse must be true or false, not ${String(reverse)}`);
    if (!Object.prototype.hasOwnProperty.call(START_CORNERS, start))
      throw new RangeError(`fourpeel: start must be one of ${Object.keys(START_CORNERS).join(', ')}; not ${String(start)}`);
    let result;
    if (out === undefined) {
      result = new Uint8ClampedArray(bytes);
    } else {
      checkPicture('out', out, bytes);
      result = out;
    }
    if (bytes === 0)
      return result;

    // Pictures that are views of the module's memory: the peel's own
    // buffers() in their places are drawn from (and into) as they are; any
    // other view is copied out first, since the copies into the block below
    // could overwrite it. So is every view before the block is replaced.
    const own = (a, k) => a.buffer === m.HEAPU8.buffer && a.byteOffset === block + k * bytes && bytes <= capacity;
    const outside = (a, k) => (a.buffer === m.HEAPU8.buffer && !own(a, k) ? a.slice() : a);
    const f = outside(first, 0), s = outside(second, 1);
    reserve(bytes);
    const heap = m.HEAPU8;
    if (!own(f, 0))
      heap.set(f, block);
    if (!own(s, 1))
      heap.set(s, block + bytes);
    const flags = (reverse ? DIR_REVERSE : DIR_FORWARD) | START_CORNERS[start];
    const drawn = m._fourpeelRender(block, block + bytes, block + 2 * bytes, width, height, width * 4,
                                    LAYOUT_ALPHA_LAST, progress, flags);
    if (drawn !== 1)
      throw new Error(`fourpeel: the renderer refused a ${width}x${height} frame`);
    if (!own(result, 2))
      result.set(heap.subarray(block + 2 * bytes, block + 3 * bytes));
    return result;
  }

  // Views of the peel's block for pictures of this size: frame(first,
  // second, ..., { out }) on them copies nothing. What they hold stays until
  // the peel gets a larger frame or is released; the views themselves end
  // when the module's memory grows (for any peel), and buffers() of the same
  // size then gives new views of the same bytes.
  function buffers(width, height) {
    checkSize('width', width);
    checkSize('height', height);
    const bytes = width * height * 4;
    if (bytes > MAX_PICTURE_BYTES)
      throw new RangeError(`fourpeel: ${width}x${height} is too large (at most ${MAX_PICTURE_BYTES / 4} pixels)`);
    if (bytes)
      reserve(bytes);
    const view = (k) => (bytes ? new Uint8ClampedArray(m.HEAPU8.buffer, block + k * bytes, bytes) : new Uint8ClampedArray(0));
    return Object.freeze({ first: view(0), second: view(1), out: view(2) });
  }

  function release() {
    if (block)
      m._free(block);
    block = 0;
    capacity = 0;
  }

  return Object.freeze({ frame, buffers, release });
}
