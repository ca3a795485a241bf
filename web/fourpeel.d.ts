// Types of the fourpeel module (fourpeel.js in the browser and in workers,
// fourpeel.node.js under Node; the same API).

/** The starting corners: the quarter that peels first. */
export type StartCorner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

/** The corners and their bits in the renderer's flags. */
export declare const START_CORNERS: Readonly<Record<StartCorner, number>>;

/** RGBA bytes, rows top-down, alpha last: what ImageData.data holds. */
export type Pixels = Uint8ClampedArray | Uint8Array;

/** ImageData, or an object shaped like it (a Worker message, Node). */
export interface ImageLike {
  readonly data: Uint8ClampedArray;
  readonly width: number;
  readonly height: number;
}

/** Where the .wasm comes from when it is not the file beside the script. */
export type WasmSource = string | URL | ArrayBuffer | ArrayBufferView | WebAssembly.Module | Response;

export interface PeelOptions {
  /** The .wasm's URL, bytes, compiled module or fetch() response (or a promise of one). */
  wasm?: WasmSource | Promise<WasmSource>;
  /** The .wasm's bytes (the loader's own name for them). */
  wasmBinary?: ArrayBuffer | ArrayBufferView;
}

export interface FrameOptions<Out> {
  /** false (default): the first picture peels away; true: the second curls in over the first. */
  reverse?: boolean;
  /** The quarter that peels first; 'top-left' by default. Other corners mirror the transition. */
  start?: StartCorner;
  /** Receives the frame and is returned; may be one of the pictures. */
  out?: Out;
  /** Pass progress beyond 0..1 to the renderer as the effect module reads it, instead of a RangeError. */
  rawProgress?: boolean;
}

/** Views of a peel's own memory: frames drawn on them copy nothing. */
export interface PeelBuffers {
  readonly first: Uint8ClampedArray;
  readonly second: Uint8ClampedArray;
  readonly out: Uint8ClampedArray;
}

export interface Peel {
  /**
   * One frame from `first` (progress 0) to `second` (progress 1), the bytes
   * `fourpeel frame` gives. Throws TypeError for arguments of the wrong type,
   * RangeError for sizes, lengths, progress outside 0..1 and unknown corners.
   */
  frame<Out extends Pixels = Uint8ClampedArray>(first: Pixels, second: Pixels, width: number, height: number,
                                                progress: number, options?: FrameOptions<Out>): Out;
  /** The same with ImageData in and ImageData out (a new one unless `out` is given). */
  frame(first: ImageLike, second: ImageLike, progress: number, options?: FrameOptions<never>): ImageData;
  frame<Out extends ImageLike | Pixels>(first: ImageLike, second: ImageLike, progress: number,
                                        options: FrameOptions<Out> & { out: Out }): Out;
  /** Views of the peel's block for pictures of this size. */
  buffers(width: number, height: number): PeelBuffers;
  /** Gives the peel's memory back; the peel stays usable. */
  release(): void;
}

/** Loads the renderer (once per source of the .wasm) and returns a peel. */
export declare function createPeel(options?: PeelOptions): Promise<Peel>;

/** emscripten's loader, for those who call the renderer's exports themselves. */
declare function createFourpeelModule(moduleArguments?: object): Promise<unknown>;
export default createFourpeelModule;
