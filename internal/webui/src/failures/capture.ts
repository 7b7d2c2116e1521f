// Catches each failure of the application once: the component framework's
// error handler and the window's "error" and "unhandledrejection" events.

import type { App } from 'vue'
import type { Translate } from '../i18n/catalogue'
import { showFault } from '../api/notices'
import { categoryOf, detailsOf, FRAMEWORK_SOURCE, type Reporter, type Source } from './report'

const handled = new WeakSet<object>()
const installedWindows = new WeakSet<Window>()
let handling = false

function markHandled(value: unknown): boolean {
  if (typeof value !== 'object' || value === null) return true
  if (handled.has(value)) return false
  handled.add(value)
  return true
}

function capture(reporter: Reporter, source: Source, failure: unknown, marker?: object): void {
  if (handling) return // a failure while one is being handled is dropped
  if (marker !== undefined && !markHandled(marker)) return
  if (!markHandled(failure)) return
  handling = true
  try {
    try {
      showFault({ code: 'internal.surface' })
    } catch {
      // the toast is best effort
    }
    try {
      const category = categoryOf(failure)
      reporter(source, category, detailsOf(failure, category))
    } catch {
      // the report is best effort
    }
  } finally {
    handling = false
  }
}

export function installFailureHandling(
  app: App,
  _t: Translate,
  win: Window,
  reporter: Reporter,
): void {
  app.config.errorHandler = (failure) => {
    capture(reporter, FRAMEWORK_SOURCE, failure)
    // Hand it to the platform too; the window's echo of it is already marked.
    try {
      const err = failure instanceof Error ? failure : new Error('Unhandled UI failure')
      markHandled(err)
      win.setTimeout(() => {
        throw err
      }, 0)
    } catch {
      // nothing more to do
    }
  }
  if (installedWindows.has(win)) return
  installedWindows.add(win)
  win.addEventListener('error', (event: ErrorEvent) => {
    capture(reporter, 'error', event.error ?? event, event)
  })
  win.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    capture(reporter, 'unhandledrejection', event.reason ?? event, event)
  })
}
