// support.mjs - what the web tests share: their command line, pictures made
// from a seed, binary PPM in and out, mirrors, and the fourpeel program run
// as a child process (whose frames are the native renderer's bytes).
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// --name value pairs; every name in `required` must be given.
export function parseArgs(argv, required) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length)
      throw new Error(`usage: --name value pairs, not '${argv[i]}'`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of required)
    if (!args[name])
      throw new Error(`missing --${name}`);
  return args;
}

export function freshFolder(path) {
  rmSync(path, { recursive: true, force: true });
  mkdirSync(path, { recursive: true });
  return path;
}

// RGBA pictures from a 32-bit xorshift: noise over smooth gradients, so that
// every pixel differs from its neighbours and a shifted source shows.
export function picture(width, height, seed) {
  const rgba = new Uint8Array(width * height * 4);
  let s = (seed * 2654435761) >>> 0 || 1;
  const next = () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s; };
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4, r = next();
      rgba[o] = ((x * 255) / Math.max(1, width - 1) + (r & 63)) & 255;
      rgba[o + 1] = ((y * 255) / Math.max(1, height - 1) + ((r >>> 6) & 63)) & 255;
      rgba[o + 2] = (seed * 37 + ((r >>> 12) & 255)) & 255;
      rgba[o + 3] = (r >>> 20) & 255;
    }
  }
  return rgba;
}

export function toPpm(rgba, width, height) {
  const head = Buffer.from(`P6\n${width} ${height}\n255\n`, 'ascii');
  const body = Buffer.alloc(width * height * 3);
  for (let i = 0, j = 0; i < body.length; i += 3, j += 4) {
    body[i] = rgba[j];
    body[i + 1] = rgba[j + 1];
    body[i + 2] = rgba[j + 2];
  }
  return Buffer.concat([head, body]);
}

// The RGB bytes of a binary PPM with maxval 255, and its size.
export function readPpm(path) {
  const data = readFileSync(path);
  const fields = [];
  let i = 0;
  while (fields.length < 4) {
    while (i < data.length && /\s/.test(String.fromCharCode(data[i])))
      ++i;
    if (data[i] === 0x23) { // a comment line
      while (i < data.length && data[i] !== 0x0a)
        ++i;
      continue;
    }
    const begin = i;
    while (i < data.length && !/\s/.test(String.fromCharCode(data[i])))
      ++i;
    fields.push(data.toString('ascii', begin, i));
  }
  const [magic, w, h, max] = fields;
  if (magic !== 'P6' || max !== '255')
    throw new Error(`${path}: not a binary PPM with 8-bit samples`);
  const width = Number(w), height = Number(h);
  const rgb = data.subarray(i + 1, i + 1 + width * height * 3);
  if (rgb.length !== width * height * 3)
    throw new Error(`${path}: truncated`);
  return { width, height, rgb };
}

// The picture mirrored: columns (mx), rows (my) or both.
export function mirror(rgba, width, height, mx, my, bytesPerPixel = 4) {
  const out = new Uint8Array(rgba.length);
  for (let y = 0; y < height; ++y) {
    const sy = my ? height - 1 - y : y;
    for (let x = 0; x < width; ++x) {
      const sx = mx ? width - 1 - x : x;
      const s = (sy * width + sx) * bytesPerPixel, d = (y * width + x) * bytesPerPixel;
      for (let c = 0; c < bytesPerPixel; ++c)
        out[d + c] = rgba[s + c];
    }
  }
  return out;
}

// The first differing pixel of an RGBA frame against RGB bytes (the colour
// bytes only), or null when they agree.
export function firstColourDifference(rgba, rgb, width) {
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
    if (rgba[i] !== rgb[j] || rgba[i + 1] !== rgb[j + 1] || rgba[i + 2] !== rgb[j + 2]) {
      const p = j / 3;
      return `pixel (${p % width}, ${Math.floor(p / width)}): ` +
        `${[rgba[i], rgba[i + 1], rgba[i + 2]]} against the program's ${[rgb[j], rgb[j + 1], rgb[j + 2]]}`;
    }
  }
  return null;
}

// Progress as the program must be told it: the float the module passes to
// the renderer, written out exactly, so that both render the same float.
export function progressText(p) {
  return String(Math.fround(p));
}

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      if (error)
        reject(new Error(`${program} ${args.join(' ')}: ${stderr.trim() || error.message}`));
      else
        resolve(stdout);
    });
  });
}

// The fourpeel program's frame of two RGBA pictures (as PPM files in dir),
// read back as RGB.
export class Cli {
  constructor(program, dir) {
    this.program = program;
    this.dir = dir;
    this.count = 0;
  }

  writePicture(rgba, width, height) {
    const path = join(this.dir, `in-${this.count++}.ppm`);
    writeFileSync(path, toPpm(rgba, width, height));
    return path;
  }

  async frame(firstPath, secondPath, progress, reverse) {
    const out = join(this.dir, `out-${this.count++}.ppm`);
    // Outside 0..1 the program takes the module's own reading only when asked.
    const raw = progress >= 0 && progress <= 1 ? [] : ['--raw-progress'];
    await run(this.program, ['frame', firstPath, secondPath, '-p', progressText(progress), ...raw,
      '-d', reverse ? 'reverse' : 'forward', '-o', out]);
    const frame = readPpm(out);
    rmSync(out);
    return frame;
  }
}

// Runs async jobs, at most `limit` at a time, in order of the list.
export async function inParallel(items, limit, job) {
  const results = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const k = next++;
      results[k] = await job(items[k], k);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

// The tests' tally: check() counts a result and names a failure as it
// comes; finish() prints the count and ends the process with its verdict.
export function checks() {
  let failures = 0, passed = 0;
  return {
    check(ok, what) {
      if (ok) {
        ++passed;
      } else {
        ++failures;
        console.log(`FAIL ${what}`);
      }
    },
    finish() {
      console.log(`${passed} checks passed, ${failures} failed`);
      process.exit(failures ? 1 : 0);
    },
  };
}
