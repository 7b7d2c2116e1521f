// Reloads the whole application: through the native window when it offers
// that, else by loading the path in the page.

import { bridgeFrame } from './windowBindings'

export function reloadApplication(path: string, win: Window = window): void {
  const frame = bridgeFrame(win)
  const reload = frame?.reload
  if (typeof reload === 'function') {
    reload.call(frame)
    return
  }
  win.location.assign(path)
}

// Hands https links (primary button, not already handled, no user or
// password) to the native window's system browser when it offers one.
export function installExternalLinks(win: Window = window): void {
  win.document.addEventListener('click', (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return
    const frame = bridgeFrame(win)
    const open = frame?.openExternal
    if (typeof open !== 'function') return
    const link = (event.target as Element | null)?.closest?.('a[href]') as HTMLAnchorElement | null
    if (!link) return
    let url: URL
    try {
      url = new URL(link.href)
    } catch {
      return
    }
    if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return
    event.preventDefault()
    open.call(frame, url.href)
  })
}
