// The controls of the page a person cannot reach in the window: every shown
// button, field, link, switch and tab, scrolled into view as far as its
// scrolling containers go, must then lie wholly inside the viewport, and the
// page must be no wider than the window. Answers one line for each that
// does not (none when everything fits).
//
// The body of a function run in the page, shared by the browser checks
// (e2e/console.mjs) and the server window's own tests, which read this file.
const width = window.innerWidth
const height = window.innerHeight
const out = []
const page = document.documentElement.scrollWidth
if (page > width + 1) out.push(`the page is ${page} px wide in a window of ${width} px`)
const nameOf = (e) => {
  const text = (e.getAttribute('aria-label') || e.textContent || e.getAttribute('placeholder') || '').replace(/\s+/g, ' ').trim()
  return `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${text ? ` "${text.slice(0, 60)}"` : ''}`
}
// Shown at all: not hidden, and not faded out (a notice on its way out).
const seen = (e) => {
  if (getComputedStyle(e).visibility !== 'visible') return false
  for (let at = e; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 0.05) return false
  return true
}
for (const e of document.querySelectorAll('button, input, select, textarea, a[href], [role="switch"], [role="tab"]')) {
  if (e.closest('[aria-hidden="true"], [inert]') || e.getClientRects().length === 0) continue
  if (!seen(e)) continue
  const shown = e.getBoundingClientRect()
  // Visually hidden inputs behind their own labels.
  if (shown.width < 2 || shown.height < 2) continue
  e.scrollIntoView({ block: 'nearest', inline: 'nearest' })
  const r = e.getBoundingClientRect()
  if (r.left < -1 || r.top < -1 || r.right > width + 1 || r.bottom > height + 1) {
    out.push(`${nameOf(e)} at ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} in ${width}×${height}`)
  }
}
return out
