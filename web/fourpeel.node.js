// fourpeel.node.js - the module under Node, which has no fetch() for files:
// the same createPeel, reading fourpeel.wasm from beside this file unless
// told otherwise. Bundlers for the browser take fourpeel.js instead (the
// package's "exports"), which has no node: imports.
import { readFile } from 'node:fs/promises';

import createFourpeelModule, { createPeel as createPeelFrom, START_CORNERS } from './fourpeel.js';

let wasm = null; // one promise of the bytes: every peel then shares one instance

export function createPeel(options = {}) {
  if (options !== null && typeof options === 'object' && options.wasm === undefined && options.wasmBinary === undefined) {
    wasm ??= readFile(new URL('./fourpeel.wasm', import.meta.url));
    options = { ...options, wasm };
  }
  return createPeelFrom(options);
}

export { START_CORNERS };
export default createFourpeelModule;
