// The signature agent's token may arrive in the page address; it leaves the
// address at boot and is kept in memory for the card-station view only.

let token: string | undefined

export function takeTokenFromAddress(win: Window = window): void {
  const url = new URL(win.location.href)
  const value = url.searchParams.get('qesAgentToken')
  if (value === null) return
  token = value
  url.searchParams.delete('qesAgentToken')
  win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash)
}

export function qesAgentToken(): string | undefined {
  return token
}
