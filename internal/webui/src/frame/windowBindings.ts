// The bridge the native window places at window.kalvento: its bound objects,
// reached by package and type name (window.kalvento.<package>.<Type>), its
// event subscription (window.kalvento.events.on) and its frame operations
// (window.kalvento.frame). In a browser none of them exist: callers fall back
// as their views say.

type Operation = (...args: unknown[]) => unknown

export interface BridgeEvents {
  // Subscribes; answers the unsubscribe function when the window offers one.
  on?: (name: string, callback: (...data: unknown[]) => void) => unknown
  off?: (name: string) => void
}

export interface BridgeFrame {
  reload?: () => void
  openExternal?: (url: string) => void
  // Puts text on the system clipboard; false or a failure is a refusal.
  writeClipboard?: (text: string) => unknown
}

// Every other member is a package of bound objects by type name.
interface Bridge {
  events?: BridgeEvents
  frame?: BridgeFrame
  [pkg: string]: unknown
}

function bridge(win: Window): Bridge | undefined {
  const value = (win as unknown as { kalvento?: unknown }).kalvento
  return typeof value === 'object' && value !== null ? (value as Bridge) : undefined
}

// The window's frame operations, or nothing outside the native window.
export function bridgeFrame(win: Window = window): BridgeFrame | undefined {
  return bridge(win)?.frame
}

// The bound object's operations by name, or nothing when the window does not
// bind the object or any of the named operations.
export function boundObject<N extends string>(
  pkg: string,
  type: string,
  operations: readonly N[],
  win: Window = window,
): Record<N, Operation> | undefined {
  if (pkg === 'events' || pkg === 'frame') return undefined
  const objects = bridge(win)?.[pkg] as Record<string, unknown> | undefined
  const object = objects?.[type] as Record<string, unknown> | undefined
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

const isUnsubscribe = (value: unknown): value is () => unknown => typeof value === 'function'
const isSubscribe = (value: unknown): value is NonNullable<BridgeEvents['on']> => typeof value === 'function'
export type EventSubscription = (name: string, callback: (data: unknown) => void) => Unsubscribe

// The window's event subscription, or nothing outside the native window.
export function windowEvents(win: Window = window): EventSubscription | undefined {
  const events = bridge(win)?.events
  // The window is outside this program's types: its member is checked, not trusted.
  const on: unknown = events?.on
  if (!isSubscribe(on)) return undefined
  return (name, callback) => {
    const off = on.call(events, name, (...data: unknown[]) => callback(data[0]))
    return () => {
      if (isUnsubscribe(off)) off()
      else events?.off?.(name)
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
