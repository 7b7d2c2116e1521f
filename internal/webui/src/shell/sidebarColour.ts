// The pharmacy's own sidebar colour, used only where the sidebar's texts
// stay readable on it.

const FOREGROUND = '#1f1f1f'
const ACCENT_FOREGROUND = '#1f1f1f'
const DESTRUCTIVE = '#cc2729'
const MIN_CONTRAST = 4.5

type Rgb = [number, number, number]

export function parseHexColour(text: unknown): Rgb | undefined {
  if (typeof text !== 'string') return undefined
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim())
  if (!m) return undefined
  const v = Number.parseInt(m[1], 16)
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
}

// Relative luminance as WCAG 2 defines it.
function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number]
  return (hi + 0.05) / (lo + 0.05)
}

function hex(rgb: Rgb): string {
  return `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`
}

function towardWhite(rgb: Rgb, share: number): Rgb {
  return rgb.map((c) => Math.round(c + (255 - c) * share)) as Rgb
}

export interface SidebarColours {
  background: string
  accent: string
  border: string
}

// The sidebar's colours for a brand colour, or nothing when the colour is
// malformed or too weak in contrast against any of the sidebar's texts.
export function brandSidebarColours(brand: unknown): SidebarColours | undefined {
  const rgb = parseHexColour(brand)
  if (!rgb) return undefined
  for (const text of [FOREGROUND, ACCENT_FOREGROUND, DESTRUCTIVE]) {
    if (contrastRatio(rgb, parseHexColour(text)!) < MIN_CONTRAST) return undefined
  }
  return { background: hex(rgb), accent: hex(towardWhite(rgb, 0.1)), border: hex(towardWhite(rgb, 0.22)) }
}
