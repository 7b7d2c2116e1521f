// Reloads the whole application: through the window shell when it offers
// that, else by loading the path in the page.

interface ShellRuntime {
  WindowReloadApp?: () => void
  BrowserOpenURL?: (url: string) => void
}

export function shellRuntime(win: Window = window): ShellRuntime | undefined {
  return (win as unknown as { runtime?: ShellRuntime }).runtime
}

export function reloadApplication(path: string, win: Window = window): void {
  const reloadApp = shellRuntime(win)?.WindowReloadApp
  if (typeof reloadApp === 'function') {
    reloadApp()
    return
  }
  win.location.assign(path)
}

// Hands https links (primary button, not already handled, no user or
// password) to the shell's system browser when it offers one.
export function installExternalLinks(win: Window = window): void {
  win.document.addEventListener('click', (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return
    const open = shellRuntime(win)?.BrowserOpenURL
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
    open(url.href)
  })
}
