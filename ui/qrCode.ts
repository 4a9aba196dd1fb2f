// A QR Code encoder for the short texts the pages show as codes (store links, ntfy topics, pairing):
// byte mode, error correction level L, versions 1 to 6.

export interface QrSymbol {
  version: number;
  /** Modules per side, 17 + 4 × version. */
  size: number;
  mask: number;
  /** Row by row; true is dark. */
  modules: boolean[][];
}

// Level L, per version 1 to 6: data codewords, error correction codewords per block, blocks.
const VERSIONS: ReadonlyArray<readonly [number, number, number]> = [
  [19, 7, 1],
  [34, 10, 1],
  [55, 15, 1],
  [80, 20, 1],
  [108, 26, 1],
  [136, 18, 2],
];
const ALIGNMENT = [0, 18, 22, 26, 30, 34];
// The 4-bit mode and the 8-bit count take two codewords, rounded up.
export const QR_MAX_BYTES = VERSIONS[VERSIONS.length - 1]![0] - 2;

const LEVEL_L = 1;
const FORMAT_POLY = 0x537;
const FORMAT_MASK = 0x5412;

export function qrCodeError(bytes: number): string | null {
  if (bytes === 0) return "QR code text is empty";
  if (bytes > QR_MAX_BYTES) return `QR code text is ${bytes} bytes, the limit is ${QR_MAX_BYTES}`;
  return null;
}

/** Throws an Error with the plain reason when the text is empty or longer than 134 UTF-8 bytes.
 * `mask` forces one of the eight masks instead of the one with the lowest penalty. */
export function encodeQr(text: string, mask?: number): QrSymbol {
  const bytes = new TextEncoder().encode(text);
  const error = qrCodeError(bytes.length);
  if (error) throw new Error(error);
  const index = VERSIONS.findIndex(([data]) => data - 2 >= bytes.length);
  const version = index + 1;
  const [dataCount, ecPerBlock, blocks] = VERSIONS[index]!;
  const codewords = interleave(dataCodewords(bytes, dataCount), ecPerBlock, blocks);

  const grid = new Grid(17 + 4 * version);
  grid.drawFunctionPatterns(version);
  grid.drawCodewords(codewords);
  let best = mask ?? -1;
  let bestPenalty = Infinity;
  for (let m = 0; m < 8 && mask === undefined; m++) {
    grid.applyMask(m);
    grid.drawFormat(m);
    const p = penalty(grid.modules);
    if (p < bestPenalty) {
      best = m;
      bestPenalty = p;
    }
    grid.applyMask(m); // XOR undoes it
  }
  grid.applyMask(best);
  grid.drawFormat(best);
  return { version, size: grid.size, mask: best, modules: grid.modules };
}

/** The symbol as an SVG of `size` px with a quiet zone of 4 modules. Throws like `encodeQr`. */
export function renderQrCodeSvg(text: string, size = 176): string {
  const qr = encodeQr(text);
  const side = qr.size + 8;
  const squares: string[] = [];
  qr.modules.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) squares.push(`M${x + 4} ${y + 4}h1v1h-1z`);
    }),
  );
  const radius = +((12 * side) / size).toFixed(3);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${side} ${side}" ` +
    `role="img" aria-label="QR Code" shape-rendering="crispEdges" style="filter:drop-shadow(0 1px 4px rgba(0,0,0,.22))">` +
    `<rect width="${side}" height="${side}" rx="${radius}" fill="#fff"/>` +
    `<path fill="#000" d="${squares.join("")}"/></svg>`
  );
}

export function dataCodewords(bytes: Uint8Array, capacity: number): number[] {
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, 8);
  bytes.forEach((b) => put(b, 8));
  put(0, Math.min(4, capacity * 8 - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  const out: number[] = [];
  for (let i = 0; i < bits.length; i += 8) out.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  for (let pad = 0xec; out.length < capacity; pad ^= 0xec ^ 0x11) out.push(pad);
  return out;
}

function interleave(data: number[], ecPerBlock: number, blocks: number): number[] {
  const perBlock = data.length / blocks;
  const divisor = rsDivisor(ecPerBlock);
  const dataBlocks: number[][] = [];
  const ecBlocks: number[][] = [];
  for (let b = 0; b < blocks; b++) {
    const block = data.slice(b * perBlock, (b + 1) * perBlock);
    dataBlocks.push(block);
    ecBlocks.push(rsRemainder(block, divisor));
  }
  const out: number[] = [];
  for (const group of [dataBlocks, ecBlocks])
    for (let i = 0; i < group[0]!.length; i++) for (const block of group) out.push(block[i]!);
  return out;
}

// GF(256) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (285).
function gfMul(a: number, b: number): number {
  let r = 0;
  for (let i = 7; i >= 0; i--) {
    r = (r << 1) ^ ((r >>> 7) * 0x11d);
    r ^= ((b >>> i) & 1) * a;
  }
  return r;
}

// The generator (x - α^0)(x - α^1)…(x - α^(n-1)), leading coefficient left out.
function rsDivisor(degree: number): number[] {
  const result = new Array<number>(degree).fill(0);
  result[degree - 1] = 1;
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      result[j] = gfMul(result[j]!, root) ^ (j + 1 < degree ? result[j + 1]! : 0);
    }
    root = gfMul(root, 2);
  }
  return result;
}

function rsRemainder(data: number[], divisor: number[]): number[] {
  const result = new Array<number>(divisor.length).fill(0);
  for (const b of data) {
    const factor = b ^ result.shift()!;
    result.push(0);
    divisor.forEach((coef, i) => (result[i] = result[i]! ^ gfMul(coef, factor)));
  }
  return result;
}

class Grid {
  readonly modules: boolean[][];
  private readonly reserved: boolean[][];

  constructor(readonly size: number) {
    this.modules = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
    this.reserved = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  }

  private set(x: number, y: number, dark: boolean): void {
    this.modules[y]![x] = dark;
    this.reserved[y]![x] = true;
  }

  drawFunctionPatterns(version: number): void {
    const n = this.size;
    for (let i = 0; i < n; i++) {
      this.set(6, i, i % 2 === 0);
      this.set(i, 6, i % 2 === 0);
    }
    // Finders with their separators.
    for (const [cx, cy] of [[3, 3], [n - 4, 3], [3, n - 4]] as const) {
      for (let dy = -4; dy <= 4; dy++)
        for (let dx = -4; dx <= 4; dx++) {
          const x = cx + dx;
          const y = cy + dy;
          if (x < 0 || y < 0 || x >= n || y >= n) continue;
          const ring = Math.max(Math.abs(dx), Math.abs(dy));
          this.set(x, y, ring !== 2 && ring !== 4);
        }
    }
    const at = ALIGNMENT[version - 1]!;
    if (at) {
      for (let dy = -2; dy <= 2; dy++)
        for (let dx = -2; dx <= 2; dx++) this.set(at + dx, at + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
    }
    // Reserve the format areas; drawFormat fills them.
    this.drawFormat(0);
  }

  drawFormat(mask: number): void {
    const n = this.size;
    const data = (LEVEL_L << 3) | mask;
    let rem = data;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * FORMAT_POLY);
    const bits = ((data << 10) | rem) ^ FORMAT_MASK;
    const bit = (i: number) => ((bits >>> i) & 1) === 1;
    for (let i = 0; i <= 5; i++) this.set(8, i, bit(i));
    this.set(8, 7, bit(6));
    this.set(8, 8, bit(7));
    this.set(7, 8, bit(8));
    for (let i = 9; i < 15; i++) this.set(14 - i, 8, bit(i));
    for (let i = 0; i < 8; i++) this.set(n - 1 - i, 8, bit(i));
    for (let i = 8; i < 15; i++) this.set(8, n - 15 + i, bit(i));
    this.set(8, n - 8, true); // the dark module
  }

  // Zigzag in two-module columns from the bottom right, skipping the vertical timing column;
  // the remainder bits stay light.
  drawCodewords(codewords: number[]): void {
    const n = this.size;
    let i = 0;
    for (let right = n - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      const upward = ((right + 1) & 2) === 0;
      for (let vert = 0; vert < n; vert++) {
        const y = upward ? n - 1 - vert : vert;
        for (const x of [right, right - 1]) {
          if (this.reserved[y]![x] || i >= codewords.length * 8) continue;
          this.modules[y]![x] = ((codewords[i >>> 3]! >>> (7 - (i & 7))) & 1) === 1;
          i++;
        }
      }
    }
  }

  applyMask(mask: number): void {
    for (let y = 0; y < this.size; y++)
      for (let x = 0; x < this.size; x++) {
        if (this.reserved[y]![x] || !MASKS[mask]!(x, y)) continue;
        this.modules[y]![x] = !this.modules[y]![x];
      }
  }
}

const MASKS: ReadonlyArray<(x: number, y: number) => boolean> = [
  (x, y) => (x + y) % 2 === 0,
  (_x, y) => y % 2 === 0,
  (x) => x % 3 === 0,
  (x, y) => (x + y) % 3 === 0,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0,
  (x, y) => ((x * y) % 2) + ((x * y) % 3) === 0,
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2 === 0,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2 === 0,
];

const FINDER_AFTER = [1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0];
const FINDER_BEFORE = [0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1];

export function penalty(modules: boolean[][]): number {
  const n = modules.length;
  const lines: boolean[][] = [...modules, ...modules.map((_, x) => modules.map((row) => row[x]!))];
  let score = 0;
  for (const line of lines) {
    let run = 1;
    for (let i = 1; i <= n; i++) {
      if (i < n && line[i] === line[i - 1]) {
        run++;
        continue;
      }
      if (run >= 5) score += 3 + (run - 5);
      run = 1;
    }
    for (let i = 0; i + FINDER_AFTER.length <= n; i++) {
      for (const pattern of [FINDER_AFTER, FINDER_BEFORE])
        if (pattern.every((v, k) => line[i + k] === (v === 1))) score += 40;
    }
  }
  for (let y = 0; y + 1 < n; y++)
    for (let x = 0; x + 1 < n; x++) {
      const c = modules[y]![x];
      if (c === modules[y]![x + 1] && c === modules[y + 1]![x] && c === modules[y + 1]![x + 1]) score += 3;
    }
  const dark = modules.reduce((sum, row) => sum + row.filter(Boolean).length, 0);
  const total = n * n;
  score += Math.floor(Math.abs(dark * 100 - total * 50) / (total * 5)) * 10;
  return score;
}
