// apng.js - an animated PNG, lossless: every frame the renderer drew, each
// row Sub-filtered and deflated by the browser's CompressionStream, each
// with its own delay. The first frame is also the PNG's still picture.

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k)
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; ++i)
    crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i)
    out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, (crc32(out.subarray(4, 8 + data.length)) ^ 0xffffffff) >>> 0);
  return out;
}

function fields(...pairs) { // [bytes, value] pairs, big-endian
  const length = pairs.reduce((n, [b]) => n + b, 0);
  const out = new Uint8Array(length);
  let at = 0;
  for (const [b, v] of pairs) {
    for (let i = b - 1; i >= 0; --i)
      out[at + i] = (v / 256 ** (b - 1 - i)) & 0xff;
    at += b;
  }
  return out;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export class ApngWriter {
  /** alpha: keep the fourth byte (RGBA); otherwise RGB. */
  constructor(width, height, { alpha = false } = {}) {
    Object.assign(this, { width, height, alpha });
    this.parts = [];
    this.frames = 0;
    this.sequence = 0;
  }

  /** One frame of RGBA bytes, shown for delayNumerator / delayDenominator seconds. */
  async add(rgba, delayNumerator, delayDenominator) {
    const { width, height, alpha } = this;
    const channels = alpha ? 4 : 3, stride = width * channels;
    const raw = new Uint8Array(height * (stride + 1));
    for (let y = 0; y < height; ++y) {
      const row = y * (stride + 1), from = y * width * 4;
      raw[row] = 1; // Sub: each byte less the one a pixel before
      for (let x = 0; x < width; ++x) {
        for (let c = 0; c < channels; ++c) {
          const i = from + x * 4 + c;
          raw[row + 1 + x * channels + c] = rgba[i] - (x ? rgba[i - 4] : 0);
        }
      }
    }
    const compressed = await deflate(raw);
    this.parts.push(chunk('fcTL', fields([4, this.sequence++], [4, width], [4, height], [4, 0], [4, 0],
      [2, delayNumerator], [2, delayDenominator], [1, 0], [1, 0])));
    if (this.frames === 0) {
      this.parts.push(chunk('IDAT', compressed));
    } else {
      const data = new Uint8Array(4 + compressed.length);
      new DataView(data.buffer).setUint32(0, this.sequence++);
      data.set(compressed, 4);
      this.parts.push(chunk('fdAT', data));
    }
    this.frames += 1;
  }

  /** The file: each frame for its delay, played over and over (num_plays 0, as
   * a GIF's loop), the way a transition is looked at on a page. */
  finish() {
    const signature = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const header = chunk('IHDR', fields([4, this.width], [4, this.height], [1, 8], [1, this.alpha ? 6 : 2],
      [1, 0], [1, 0], [1, 0]));
    const animation = chunk('acTL', fields([4, this.frames], [4, 0]));
    return new Blob([signature, header, animation, ...this.parts, chunk('IEND', new Uint8Array(0))], { type: 'image/apng' });
  }
}
