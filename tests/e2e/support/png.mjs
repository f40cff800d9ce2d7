// Decodes a PNG file fully (chunk CRCs, zlib stream, scanline filters), so a test knows the image
// a page sent is real and can look at its pixels. Non-interlaced 8-bit images only: what a
// canvas encoder writes.
import { inflateSync, crc32 } from "node:zlib";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function chunks(file) {
  if (!file.subarray(0, 8).equals(SIGNATURE)) throw new Error("not a PNG file: bad signature");
  const found = [];
  for (let at = 8; at < file.length; ) {
    if (at + 12 > file.length) throw new Error("PNG chunk cut short");
    const length = file.readUInt32BE(at);
    const type = file.subarray(at + 4, at + 8).toString("latin1");
    const end = at + 12 + length;
    if (end > file.length) throw new Error(`PNG chunk ${type} cut short`);
    if (crc32(file.subarray(at + 4, at + 8 + length)) !== file.readUInt32BE(at + 8 + length)) throw new Error(`PNG chunk ${type} has a bad CRC`);
    found.push({ type, data: file.subarray(at + 8, at + 8 + length) });
    at = end;
    if (type === "IEND") break;
  }
  return found;
}

const paeth = (a, b, c) => {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

/** { width, height, channels, pixel(x, y) -> [r, g, b, a] }; throws when the file does not decode. */
export function decodePng(file) {
  const all = chunks(file);
  if (all[0]?.type !== "IHDR" || all.at(-1)?.type !== "IEND") throw new Error("PNG does not start with IHDR and end with IEND");
  const header = all[0].data;
  const [width, height] = [header.readUInt32BE(0), header.readUInt32BE(4)];
  const [depth, colour, interlace] = [header[8], header[9], header[12]];
  const channels = CHANNELS[colour];
  if (depth !== 8 || !channels || interlace !== 0) throw new Error(`PNG form not handled: depth ${depth}, colour ${colour}, interlace ${interlace}`);
  const raw = inflateSync(Buffer.concat(all.filter((chunk) => chunk.type === "IDAT").map((chunk) => chunk.data)));
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) throw new Error(`PNG data holds ${raw.length} bytes, not ${height} rows of ${stride + 1}`);
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[y * stride + i - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const corner = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][filter];
      if (predictor === undefined) throw new Error(`PNG row ${y} has filter ${filter}`);
      pixels[y * stride + i] = (line[i] + predictor) & 0xff;
    }
  }
  const pixel = (x, y) => {
    const at = (y * width + x) * channels;
    const value = [...pixels.subarray(at, at + channels)];
    if (channels < 3) return [value[0], value[0], value[0], channels === 2 ? value[1] : 255];
    return channels === 3 ? [...value, 255] : value;
  };
  return { width, height, channels, pixel };
}
