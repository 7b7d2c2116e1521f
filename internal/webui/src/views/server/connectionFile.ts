// The server connection file a new workstation imports: fetched from the
// console and handed to the window's save dialog. Only a file the
// workstation can take is saved: JSON, 1 to 65536 bytes, under its one
// name.

import { ApiFailure, type Fault } from '../../api/fault'
import { downloadConnectionFile } from '../../api/serverWorkstations'
import type { ApiClient } from '../../api/client'
import { boundObject } from '../../frame/windowBindings'

export const CONNECTION_FILE_NAME = 'kalvento-server-connection.json'
export const CONNECTION_FILE_LIMIT = 65536
const KEPT_BINDING_FAULTS = ['request.invalid_parameter', 'resource.conflict', 'resource.locked', 'internal.unavailable']

export type SaveConnection = (text: string) => Promise<unknown>

// The window's save dialog, or nothing in a browser.
export function connectionFileSaver(win: Window = window): SaveConnection | undefined {
  const bound = boundObject('nativeconnection', 'ConnectionFiles', ['SaveConnectionFile'] as const, win)
  return bound ? async (text) => await bound.SaveConnectionFile(text) : undefined
}

const refused = () => new ApiFailure(502, { code: 'request.invalid_parameter' })

// The file's text, when its type, size and name fit.
export async function connectionFileText(blob: Blob, filename: string): Promise<string> {
  const type = (blob.type.split(';')[0] ?? '').trim().toLowerCase()
  if (blob.size < 1 || blob.size > CONNECTION_FILE_LIMIT || type !== 'application/json') throw refused()
  if (filename !== CONNECTION_FILE_NAME) throw refused()
  return blob.text()
}

// A failure of the binding as the fault the console shows.
export function bindingFault(err: unknown): Fault {
  const message = typeof err === 'string' ? err : err instanceof Error ? err.message : ''
  return { code: KEPT_BINDING_FAULTS.includes(message) ? message : 'internal.error' }
}

export interface ConnectionSaveSteps {
  api: ApiClient
  signal: AbortSignal
  // Whether the operation may go on (still current, console ready, signed in).
  current: () => boolean
  saver: () => SaveConnection | undefined
}

// Fetches, checks and saves the file; answers whether a file was saved
// (false when the dialog was cancelled or the operation stopped). Fails with
// the fault to show.
export async function saveConnectionFile(steps: ConnectionSaveSteps): Promise<boolean> {
  const gone = () => !steps.current() || steps.signal.aborted
  if (!steps.saver()) throw new ApiFailure(0, { code: 'internal.unavailable' })
  const answer = await downloadConnectionFile(steps.api, { signal: steps.signal })
  if (gone()) return false
  const text = await connectionFileText(answer.blob, answer.filename)
  if (gone()) return false
  const save = steps.saver()
  if (!save) throw new ApiFailure(0, { code: 'internal.unavailable' })
  let result: unknown
  try {
    result = await save(text)
  } catch (err) {
    throw new ApiFailure(0, bindingFault(err))
  }
  const canceled = (result as { canceled?: unknown } | null)?.canceled
  if (typeof canceled !== 'boolean') throw new ApiFailure(0, { code: 'internal.error' })
  return !canceled
}
