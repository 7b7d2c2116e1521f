// The objects the native window binds into the page, reached by package and
// type name, and the window's event subscription. In a browser none of them
// exist: callers fall back as their views say.

type Operation = (...args: unknown[]) => unknown

interface ShellWindow {
  go?: Record<string, Record<string, Record<string, unknown> | undefined> | undefined>
  runtime?: {
    EventsOn?: (name: string, callback: (...data: unknown[]) => void) => unknown
    EventsOff?: (name: string) => void
  }
}

function shell(win: Window): ShellWindow {
  return win as unknown as ShellWindow
}

// The bound object's operations by name, or nothing when the window does not
// bind the object or any of the named operations.
export function boundObject<N extends string>(
  pkg: string,
  type: string,
  operations: readonly N[],
  win: Window = window,
): Record<N, Operation> | undefined {
  const object = shell(win).go?.[pkg]?.[type]
  if (typeof object !== 'object' || object === null) return undefined
  const out = {} as Record<N, Operation>
  for (const name of operations) {
    const op = object[name]
    if (typeof op !== 'function') return undefined
    out[name] = (...args: unknown[]) => (op as Operation).apply(object, args)
  }
  return out
}

export type Unsubscribe = () => void
export type EventSubscription = (name: string, callback: (data: unknown) => void) => Unsubscribe

// The window's event subscription, or nothing outside the native window.
export function windowEvents(win: Window = window): EventSubscription | undefined {
  const runtime = shell(win).runtime
  const on = runtime?.EventsOn
  if (typeof on !== 'function') return undefined
  return (name, callback) => {
    const off = on.call(runtime, name, (...data: unknown[]) => callback(data[0]))
    return () => {
      if (typeof off === 'function') off()
      else runtime?.EventsOff?.(name)
    }
  }
}

// The hand-off flag the set-up window leaves for the application it hands
// over to; without the binding both operations answer false.
async function callFlag(operation: 'Mark' | 'Take', win: Window): Promise<boolean> {
  const flag = boundObject('handoff', 'Flag', [operation], win)
  if (!flag) return false
  try {
    return (await flag[operation]()) === true
  } catch {
    return false
  }
}

export const markHandoff = (win: Window = window) => callFlag('Mark', win)
export const takeHandoff = (win: Window = window) => callFlag('Take', win)
