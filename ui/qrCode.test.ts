import { describe, expect, it } from "vitest";
import { dataCodewords, encodeQr, penalty, renderQrCodeSvg } from "./qrCode";
import { decodeSvg } from "./testdata/qrDecode";

describe("QR versions", () => {
  it.each([
    [1, 1],
    [17, 1],
    [18, 2],
    [32, 2],
    [33, 3],
    [53, 3],
    [54, 4],
    [78, 4],
    [79, 5],
    [106, 5],
    [107, 6],
    [134, 6],
  ])("%i bytes take version %i", (bytes, version) => {
    const qr = encodeQr("x".repeat(bytes));
    expect(qr.version).toBe(version);
    expect(qr.size).toBe(17 + 4 * version);
    expect(qr.modules).toHaveLength(qr.size);
  });

  it("counts UTF-8 bytes, not characters", () => {
    expect(encodeQr("é".repeat(9)).version).toBe(2);
    expect(encodeQr("é".repeat(67)).version).toBe(6);
    expect(() => encodeQr("é".repeat(67) + "a")).toThrow("QR code text is 135 bytes, the limit is 134");
  });

  it.each([
    ["", "QR code text is empty"],
    ["x".repeat(135), "QR code text is 135 bytes, the limit is 134"],
    ["x".repeat(400), "QR code text is 400 bytes, the limit is 134"],
  ])("refuses %j", (text, message) => {
    expect(() => encodeQr(text)).toThrow(message);
    expect(() => renderQrCodeSvg(text)).toThrow(message);
  });
});

describe("QR symbols decode back", () => {
  it.each([
    "a",
    "x".repeat(17),
    "https://ntfy.example/alerts_2-b",
    "Grüße aus der Vogelhütte, 你好 🐦",
    "The quick brown fox jumps over the lazy dog. 0123456789 ~!@#$%^&*()",
    "y".repeat(106),
    "z".repeat(107),
    "0123456789abcdef".repeat(8) + "ABCDEF",
  ])("%j", (text) => {
    const svg = renderQrCodeSvg(text);
    const found = decodeSvg(svg);
    expect(found).not.toBeNull();
    expect(found!.data).toBe(text);
    expect(found!.binaryData).toEqual([...new TextEncoder().encode(text)]);
    expect(found!.version).toBe(encodeQr(text).version);
  });

  it("decodes at every length of one version's range", () => {
    for (let n = 54; n <= 78; n++) expect(decodeSvg(renderQrCodeSvg("k".repeat(n)))?.data).toBe("k".repeat(n));
  });
});

describe("QR layout", () => {
  it.each([
    // Mode, count, the bytes, a four-bit terminator, then the fillers in turn.
    ["hi", 19, [0x40, 0x26, 0x86, 0x90, ...Array.from({ length: 15 }, (_, i) => (i % 2 ? 0x11 : 0xec))]],
    // 17 bytes leave room for the terminator and nothing more.
    ["a".repeat(17), 19, [0x41, 0x16, ...Array(16).fill(0x16), 0x10]],
  ])("data codewords of %j", (text, capacity, want) =>
    expect(dataCodewords(new TextEncoder().encode(text), capacity)).toEqual(want),
  );

  // The 15 format bits of level L for masks 0 to 7.
  const FORMATS = [0x77c4, 0x72f3, 0x7daa, 0x789d, 0x662f, 0x6318, 0x6c41, 0x6976];

  it.each([["a"], ["z".repeat(40)], ["q".repeat(134)]])("format information of %j, in both places", (text) => {
    const { modules, size } = encodeQr(text);
    const at = (x: number, y: number) => (modules[y]![x] ? 1 : 0);
    const first: Array<[number, number]> = [
      ...[0, 1, 2, 3, 4, 5, 7, 8].map((y): [number, number] => [8, y]),
      [7, 8],
      ...[5, 4, 3, 2, 1, 0].map((x): [number, number] => [x, 8]),
    ];
    const second: Array<[number, number]> = [
      ...[1, 2, 3, 4, 5, 6, 7, 8].map((i): [number, number] => [size - i, 8]),
      ...[7, 6, 5, 4, 3, 2, 1].map((i): [number, number] => [8, size - i]),
    ];
    const read = (cells: Array<[number, number]>) => cells.reduce((bits, [x, y], i) => bits | (at(x, y) << i), 0);
    expect(FORMATS).toContain(read(first));
    expect(read(second)).toBe(read(first));
    expect(at(8, size - 8)).toBe(1);
  });
});

describe("QR masks", () => {
  // A symbol in the SVG form, for the decoder.
  const svgOf = ({ size, modules }: ReturnType<typeof encodeQr>) => {
    const squares = modules.flatMap((row, y) => row.flatMap((dark, x) => (dark ? [`M${x + 4} ${y + 4}h1v1h-1z`] : [])));
    return `<svg viewBox="0 0 ${size + 8} ${size + 8}"><path fill="#000" d="${squares.join("")}"/></svg>`;
  };

  it.each([["hello"], ["q".repeat(60)], ["z".repeat(134)]])("every mask decodes, and %j takes one of the lowest penalty", (text) => {
    const forced = [0, 1, 2, 3, 4, 5, 6, 7].map((m) => encodeQr(text, m));
    for (const qr of forced) expect(decodeSvg(svgOf(qr))?.data, `mask ${qr.mask}`).toBe(text);
    const scores = forced.map((qr) => penalty(qr.modules));
    const chosen = encodeQr(text);
    expect(chosen.mask).toBe(scores.indexOf(Math.min(...scores)));
    expect(chosen.modules).toEqual(forced[chosen.mask]!.modules);
  });
});

describe("QR SVG", () => {
  it("draws one square per dark module inside a quiet zone of 4, at 176 px by default", () => {
    const qr = encodeQr("hello");
    const svg = renderQrCodeSvg("hello");
    expect(svg).toMatch(/^<svg [^>]*width="176" height="176" viewBox="0 0 29 29"/);
    expect(svg).toContain('aria-label="QR Code"');
    expect(svg).toContain('fill="#fff"');
    const squares = [...svg.matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map(([, x, y]) => [Number(x), Number(y)]);
    expect(squares).toHaveLength(qr.modules.flat().filter(Boolean).length);
    for (const [x, y] of squares) {
      expect(x).toBeGreaterThanOrEqual(4);
      expect(y).toBeGreaterThanOrEqual(4);
      expect(qr.modules[y! - 4]![x! - 4]).toBe(true);
    }
  });

  it("takes another size and keeps 12 px corners", () => {
    const svg = renderQrCodeSvg("hello", 104);
    expect(svg).toMatch(/width="104" height="104"/);
    expect(svg).toContain(`rx="${+((12 * 29) / 104).toFixed(3)}"`);
  });

  it("holds no text of the input in its markup", () => {
    expect(renderQrCodeSvg('"><script>x</script>')).not.toMatch(/script/);
  });
});

describe("QR mask penalty", () => {
  const grid = (n: number, dark: (x: number, y: number) => boolean) =>
    Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => dark(x, y)));

  it.each([
    // 42 runs of 21 (3 + 16 each), 400 one-colour 2 × 2 blocks, 50 % away from half dark.
    ["all light", grid(21, () => false), 42 * 19 + 400 * 3 + 100],
    // No runs, no blocks, 221 of 441 dark.
    ["a checkerboard", grid(21, (x, y) => (x + y) % 2 === 0), 0],
    // Stripes: every row is one run, no 2 × 2 block; columns alternate; 11 of 21 rows dark.
    ["rows of stripes", grid(21, (_x, y) => y % 2 === 0), 21 * 19],
  ])("%s", (_name, modules, want) => expect(penalty(modules)).toBe(want));

  // One row of a checkerboard replaced; no run reaches 5, no 2 × 2 block forms and the dark share stays
  // within 5 % of half, so only finder-like sequences score.
  it.each([
    ["followed by four light", "10111010000", 40],
    ["preceded by four light", "00001011101", 40],
    ["both", "000010111010000", 80],
    ["the same runs in another order", "11101010000", 0],
    ["without the four light", "10111011010", 0],
  ])("a finder-like row %s", (_name, row, want) => {
    const modules = grid(row.length, (x, y) => (x + y) % 2 === 0);
    modules[4] = [...row].map((c) => c === "1");
    expect(penalty(modules)).toBe(want);
  });
});
