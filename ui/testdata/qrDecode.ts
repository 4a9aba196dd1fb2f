// Test support: reads a drawn QR symbol back the way a camera app would.
import jsQR from "jsqr";

const PX = 4;

// Paints the SVG's squares at PX pixels per module, quiet zone included, and hands them to a decoder.
export function decodeSvg(svg: string): ReturnType<typeof jsQR> {
  const side = Number(/viewBox="0 0 (\d+) \1"/.exec(svg)?.[1]);
  const d = /<path fill="#000" d="([^"]*)"/.exec(svg)?.[1] ?? "";
  const w = side * PX;
  const pixels = new Uint8ClampedArray(w * w * 4).fill(255);
  for (const [, x, y] of d.matchAll(/M(\d+) (\d+)h1v1h-1z/g)) {
    for (let py = 0; py < PX; py++)
      for (let px = 0; px < PX; px++) {
        const at = ((Number(y) * PX + py) * w + Number(x) * PX + px) * 4;
        pixels.fill(0, at, at + 3);
      }
  }
  return jsQR(pixels, w, w);
}
