// webm.js - a WebM file around VP8 or VP9 frames that WebCodecs encoded:
// the EBML header, the segment's info and its one video track, and the
// frames in clusters (one from each key frame), each at its own timestamp.
// Written in memory and handed back as a Blob; nothing is streamed.

const ID = {
  EBML: 0x1a45dfa3, EBMLVersion: 0x4286, EBMLReadVersion: 0x42f7, EBMLMaxIDLength: 0x42f2,
  EBMLMaxSizeLength: 0x42f3, DocType: 0x4282, DocTypeVersion: 0x4287, DocTypeReadVersion: 0x4285,
  Segment: 0x18538067, Info: 0x1549a966, TimestampScale: 0x2ad7b1, Duration: 0x4489, MuxingApp: 0x4d80,
  WritingApp: 0x5741, Tracks: 0x1654ae6b, TrackEntry: 0xae, TrackNumber: 0xd7, TrackUID: 0x73c5,
  TrackType: 0x83, CodecID: 0x86, DefaultDuration: 0x23e383, Video: 0xe0, PixelWidth: 0xb0,
  PixelHeight: 0xba, FlagLacing: 0x9c, Cluster: 0x1f43b675, Timestamp: 0xe7, SimpleBlock: 0xa3,
  SeekHead: 0x114d9b74, Seek: 0x4dbb, SeekID: 0x53ab, SeekPosition: 0x53ac, Cues: 0x1c53bb6b, CuePoint: 0xbb,
  CueTime: 0xb3, CueTrackPositions: 0xb7, CueTrack: 0xf7, CueClusterPosition: 0xf1,
};

function idBytes(id) {
  const out = [];
  for (let v = id; v > 0; v = Math.floor(v / 256))
    out.unshift(v & 0xff);
  return out;
}

// A size as an EBML variable-length integer, in as few bytes as it takes.
function sizeBytes(n) {
  let length = 1;
  while (n >= 2 ** (7 * length) - 1)
    ++length;
  const out = new Array(length);
  let v = n;
  for (let i = length - 1; i >= 0; --i) {
    out[i] = v % 256;
    v = Math.floor(v / 256);
  }
  out[0] |= 1 << (8 - length);
  return out;
}

function uintBytes(v) {
  const out = [];
  do {
    out.unshift(v % 256);
    v = Math.floor(v / 256);
  } while (v > 0);
  return out;
}

const text = (s) => [...new TextEncoder().encode(s)];

// An element: its id, its size, then its parts (byte arrays, elements).
function element(id, parts) {
  const bodies = parts.map((p) => (p instanceof Uint8Array ? p : Uint8Array.from(p)));
  const size = bodies.reduce((n, p) => n + p.length, 0);
  const head = [...idBytes(id), ...sizeBytes(size)];
  const out = new Uint8Array(head.length + size);
  out.set(head);
  let at = head.length;
  for (const b of bodies) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

const uint = (id, v) => element(id, [uintBytes(v)]);
// In eight bytes whatever its value, so that an element's size does not
// depend on the positions it holds.
const uint8 = (id, v) => element(id, [Array.from({ length: 8 }, (_, i) => Math.floor(v / 256 ** (7 - i)) % 256)]);
const string = (id, s) => element(id, [text(s)]);
function float(id, v) {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, v);
  return element(id, [b]);
}

export class WebmWriter {
  /** codec: 'V_VP9' or 'V_VP8'; frameRate: frames a second. */
  constructor({ codec, width, height, frameRate }) {
    Object.assign(this, { codec, width, height, frameRate });
    this.clusters = [];
    this.current = null; // { timestamp (ms), blocks }
    this.frames = 0;
    this.end = 0;
  }

  /** One encoded frame (an EncodedVideoChunk), in presentation order. */
  add(chunk) {
    const bytes = new Uint8Array(chunk.byteLength);
    chunk.copyTo(bytes);
    const ms = Math.round(chunk.timestamp / 1000);
    const key = chunk.type === 'key';
    if (!this.current || key || ms - this.current.timestamp > 30000)
      this.current = this.clusters[this.clusters.push({ timestamp: ms, blocks: [] }) - 1];
    const relative = ms - this.current.timestamp;
    const head = Uint8Array.from([0x81, (relative >> 8) & 0xff, relative & 0xff, key ? 0x80 : 0x00]);
    this.current.blocks.push(element(ID.SimpleBlock, [head, bytes]));
    this.frames += 1;
    this.end = Math.max(this.end, (chunk.timestamp + (chunk.duration || 1e6 / this.frameRate)) / 1000);
  }

  /** The file. */
  finish() {
    const header = element(ID.EBML, [
      uint(ID.EBMLVersion, 1), uint(ID.EBMLReadVersion, 1), uint(ID.EBMLMaxIDLength, 4),
      uint(ID.EBMLMaxSizeLength, 8), string(ID.DocType, 'webm'), uint(ID.DocTypeVersion, 4),
      uint(ID.DocTypeReadVersion, 2),
    ]);
    const info = element(ID.Info, [
      uint(ID.TimestampScale, 1000000), float(ID.Duration, this.end), string(ID.MuxingApp, 'fourpeel'),
      string(ID.WritingApp, 'fourpeel page'),
    ]);
    const tracks = element(ID.Tracks, [element(ID.TrackEntry, [
      uint(ID.TrackNumber, 1), uint(ID.TrackUID, 1), uint(ID.TrackType, 1), uint(ID.FlagLacing, 0),
      string(ID.CodecID, this.codec), uint(ID.DefaultDuration, Math.round(1e9 / this.frameRate)),
      element(ID.Video, [uint(ID.PixelWidth, this.width), uint(ID.PixelHeight, this.height)]),
    ])]);
    const clusters = this.clusters.map((c) => element(ID.Cluster, [uint(ID.Timestamp, c.timestamp), ...c.blocks]));
    // A seek head that points at the info, the tracks and the cues, and a
    // cue for each cluster (each begins with a key frame), so that players
    // seek without reading the whole file. Positions count from the start
    // of the segment's data.
    const seekHead = (positions) => element(ID.SeekHead, [ID.Info, ID.Tracks, ID.Cues].map((id, k) =>
      element(ID.Seek, [element(ID.SeekID, [idBytes(id)]), uint8(ID.SeekPosition, positions[k])])));
    const head = seekHead([0, 0, 0]).length;
    let at = head + info.length + tracks.length;
    const cuePoints = clusters.map((c, k) => {
      const cue = element(ID.CuePoint, [uint(ID.CueTime, this.clusters[k].timestamp),
        element(ID.CueTrackPositions, [uint(ID.CueTrack, 1), uint8(ID.CueClusterPosition, at)])]);
      at += c.length;
      return cue;
    });
    const cues = element(ID.Cues, cuePoints);
    const segment = element(ID.Segment, [seekHead([head, head + info.length, at]), info, tracks, ...clusters, cues]);
    return new Blob([header, segment], { type: 'video/webm' });
  }
}
