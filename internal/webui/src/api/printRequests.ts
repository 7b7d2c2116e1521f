// Whether a call prints, kept apart from the printing client so that the
// first chunk, whose root component counts printing calls, stays small.

// Which calls print: the status card of the root component counts them.
export function isPrintRequest(path: string, method: string | undefined): boolean {
  if ((method ?? 'GET').toUpperCase() !== 'POST') return false
  const at = path.indexOf('?')
  const route = at >= 0 ? path.slice(0, at) : path
  const query = new URLSearchParams(at >= 0 ? path.slice(at + 1) : '')
  if (route === '/api/v1/print/test' || route === '/api/v1/print/batch') return true
  if (route === '/api/v1/print/documents') return query.get('print') === '1'
  return route.startsWith('/api/v1/print/log/') && route.endsWith('/reprint')
}
