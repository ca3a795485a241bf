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

// One instance of the module serves every peel made from the same source of
// the .wasm (by default the file beside this script): the renderer keeps no
// state, and each peel has its own buffers.
let defaultModule = null;
const modulesByName = new Map();
const modulesByObject = new WeakMap();

function describe(v) {
  if (v === null)
    return 'null';
  if (typeof v === 'object')
    return v.constructor ? `a ${v.constructor.name}` : 'an object';
  if (typeof v === 'string')
    return `the string ${JSON.stringify(v.length > 40 ? `${v.slice(0, 37)}...` : v)}`;
  return `${typeof v} ${String(v)}`;
}

// The loader's arguments for a source of the .wasm: its address (fetched as
// the loader fetches its own), its bytes, a compiled WebAssembly.Module, a
// fetch() Response, or a promise of one of these.
async function loaderArguments(source) {
  source = await source;
  if (typeof source === 'string' || source instanceof URL) {
    const address = String(source);
    return { locateFile: () => address };
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source))
    return { wasmBinary: source instanceof ArrayBuffer ? new Uint8Array(source) : source };
  if (typeof WebAssembly === 'object' && source instanceof WebAssembly.Module) {
    return {
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(source, imports).then((instance) => done(instance));
        return {};
      },
    };
  }
  if (typeof Response === 'function' && source instanceof Response) {
    if (!source.ok)
      throw new Error(`fourpeel: the .wasm could not be fetched (${source.status} ${source.url})`);
    return { wasmBinary: new Uint8Array(await source.arrayBuffer()) };
  }
  throw new TypeError(`fourpeel: wasm must be a URL, the .wasm's bytes, a WebAssembly.Module or a Response, not ${describe(source)}`);
}

function loadModule(options) {
  const source = options.wasm !== undefined ? options.wasm : options.wasmBinary;
  const make = () => {
    const loading = (async () => createFourpeelModule(source === undefined ? {} : await loaderArguments(source)))();
    return loading;
  };
  let cache, key;
  if (source === undefined) {
    if (!defaultModule) {
      defaultModule = make();
      defaultModule.catch(() => { defaultModule = null; });
    }
    return defaultModule;
  }
  if (typeof source === 'string') {
    cache = modulesByName;
    key = source;
  } else if (source !== null && (typeof source === 'object' || typeof source === 'function')) {
    cache = modulesByObject;
    key = source;
  } else {
    return loaderArguments(source); // throws the TypeError
  }
  if (!cache.has(key)) {
    const loading = make();
    cache.set(key, loading);
    loading.catch(() => cache.delete(key));
  }
  return cache.get(key);
}

function isBytes(a) {
  return a instanceof Uint8ClampedArray || a instanceof Uint8Array;
}

// ImageData, or anything shaped like it (an object with data, width and
// height), as in a Worker's message or under Node.
function isImage(a) {
  return a !== null && typeof a === 'object' && !ArrayBuffer.isView(a) && 'data' in a && 'width' in a && 'height' in a;
}

function checkPicture(name, a, bytes) {
  if (!isBytes(a))
    throw new TypeError(`fourpeel: ${name} must be a Uint8ClampedArray or Uint8Array (ImageData.data), not ${describe(a)}`);
  if (a.length === 0 && bytes > 0 && a.buffer.byteLength === 0)
    throw new RangeError(`fourpeel: ${name} is a view of memory that has moved (the module's memory grew): take buffers() again`);
  if (a.length !== bytes)
    throw new RangeError(`fourpeel: ${name} holds ${a.length} bytes; width * height * 4 is ${bytes}`);
}

function checkSize(name, v) {
  if (typeof v !== 'number')
    throw new TypeError(`fourpeel: ${name} must be a number of pixels, not ${describe(v)}`);
  if (!Number.isInteger(v) || v < 0)
    throw new RangeError(`fourpeel: ${name} must be a whole number of pixels, not ${String(v)}`);
}

function checkProgress(progress, raw) {
  if (typeof progress !== 'number')
    throw new TypeError(`fourpeel: progress must be a number, not ${describe(progress)}`);
  if (!Number.isFinite(progress))
    throw new RangeError(`fourpeel: progress must be a finite number, not ${String(progress)}`);
  // Beyond 0..1 the effect module shows one picture: a percentage or an
  // easing that overshoots would flash back to the first picture.
  const narrow = Math.fround(progress);
  if (!raw && !(narrow >= 0 && narrow <= 1))
    throw new RangeError(`fourpeel: progress ${String(progress)} is outside 0..1 (0 shows first, 1 second); ` +
                         'rawProgress: true passes it on as the effect module reads it');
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
 *   const image = peel.frame(imageA, imageB, 0.375);   // ImageData in, ImageData out
 *
 * first, second: RGBA bytes, rows top-down, as ImageData.data holds them
 * (any channel order with alpha last works alike: the roll darkens the three
 * colour bytes of a pixel alike and carries the alpha byte of the pixel it
 * shows), or two ImageData of one size. progress: from 0 (first) to 1
 * (second); beyond that a RangeError, unless the rawProgress option asks for
 * the effect module's own reading (a frame of one picture). Options:
 * reverse (false: first peels away; true: second curls in over first),
 * start (one of START_CORNERS' names; 'top-left' by default), out (a
 * Uint8ClampedArray or Uint8Array of the pictures' size, or an ImageData,
 * that receives the frame; it may be first or second itself), rawProgress.
 * Returns out, or a new Uint8ClampedArray (a new ImageData for ImageData).
 *
 * createPeel's options: wasm, where the .wasm comes from when it is not the
 * file beside this script (its URL, its bytes, a WebAssembly.Module or a
 * Response; or a promise of one); peels of one source share one instance.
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
  if (options === null || typeof options !== 'object')
    throw new TypeError(`fourpeel: createPeel's options must be an object, not ${describe(options)}`);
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

  function frame(first, second, ...rest) {
    if (isImage(first))
      return frameOfImages(first, second, ...rest);
    return frameOfBytes(first, second, ...rest);
  }

  function readOptions(opts) {
    if (opts === null || typeof opts !== 'object')
      throw new TypeError('fourpeel: the options must be an object');
    const { reverse = false, start = 'top-left', out, rawProgress = false } = opts;
    if (typeof reverse !== 'boolean')
      throw new TypeError(`fourpeel: reverse must be true or false, not ${describe(reverse)}`);
    if (typeof rawProgress !== 'boolean')
      throw new TypeError(`fourpeel: rawProgress must be true or false, not ${describe(rawProgress)}`);
    if (typeof start !== 'string')
      throw new TypeError(`fourpeel: start must be the name of a corner, not ${describe(start)}`);
    if (!Object.prototype.hasOwnProperty.call(START_CORNERS, start))
      throw new RangeError(`fourpeel: start must be one of ${Object.keys(START_CORNERS).join(', ')}; not ${start}`);
    return { reverse, start, out, rawProgress };
  }

  // frame(ImageData, ImageData, progress, options): the same frame as an
  // ImageData (a plain { data, width, height } where there is no ImageData).
  function frameOfImages(first, second, progress, opts = {}) {
    if (!isImage(second))
      throw new TypeError(`fourpeel: second must be an ImageData like first, not ${describe(second)}`);
    const { width, height } = first;
    checkSize('first.width', width);
    checkSize('first.height', height);
    if (second.width !== width || second.height !== height)
      throw new RangeError(`fourpeel: second is ${second.width}x${second.height}; first is ${width}x${height}`);
    const o = readOptions(opts);
    let out = o.out;
    if (out !== undefined && isImage(out)) {
      if (out.width !== width || out.height !== height)
        throw new RangeError(`fourpeel: out is ${out.width}x${out.height}; the pictures are ${width}x${height}`);
      frameOfBytes(first.data, second.data, width, height, progress, { ...o, out: out.data });
      return out;
    }
    const data = frameOfBytes(first.data, second.data, width, height, progress, o);
    if (out !== undefined)
      return data;
    return typeof ImageData === 'function' ? new ImageData(data, width, height) : { data, width, height, colorSpace: 'srgb' };
  }

  function frameOfBytes(first, second, width, height, progress, opts = {}) {
    checkSize('width', width);
    checkSize('height', height);
    const bytes = width * height * 4;
    if (bytes > MAX_PICTURE_BYTES)
      throw new RangeError(`fourpeel: ${width}x${height} is too large (at most ${MAX_PICTURE_BYTES / 4} pixels)`);
    checkPicture('first', first, bytes);
    checkPicture('second', second, bytes);
    const { reverse, start, out, rawProgress } = readOptions(opts);
    checkProgress(progress, rawProgress);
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
