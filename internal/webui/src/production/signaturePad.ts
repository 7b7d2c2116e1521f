// The drawing pad's geometry and image limits.

export const PAD_WIDTH = 800
export const PAD_HEIGHT = 260
export const PAD_MIN_STEP = 2
export const PAD_MAX_POINTS = 4096
export const PAD_MAX_IMAGE_BYTES = 262144

export interface PadPoint {
  x: number
  y: number
}

interface Box {
  left: number
  top: number
  width: number
  height: number
}

const clamp = (v: number, max: number) => Math.min(max, Math.max(0, v))

// Maps a pointer position inside the element's box onto the canvas; an
// element without size takes no points.
export function padPoint(box: Box, clientX: number, clientY: number): PadPoint | null {
  if (!(box.width > 0) || !(box.height > 0)) return null
  return {
    x: clamp(((clientX - box.left) / box.width) * PAD_WIDTH, PAD_WIDTH),
    y: clamp(((clientY - box.top) / box.height) * PAD_HEIGHT, PAD_HEIGHT),
  }
}

export function decodedBytes(base64: string): number {
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0
  return Math.floor((base64.length * 3) / 4) - padding
}

// The canvas as PNG in Base64 without its data prefix; empty when it cannot
// be produced or is too large to send.
export function padImageOf(canvas: HTMLCanvasElement): string {
  let url: string
  try {
    url = canvas.toDataURL('image/png')
  } catch {
    return ''
  }
  const prefix = 'data:image/png;base64,'
  if (!url.startsWith(prefix)) return ''
  const image = url.slice(prefix.length)
  if (image === '' || decodedBytes(image) > PAD_MAX_IMAGE_BYTES) return ''
  return image
}
