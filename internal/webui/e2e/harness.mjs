// What every browser run shares: its arguments, the skip when the cluster
// login or the browser is missing, clean-up steps run last first, one end
// for success, failure, a signal or the time limit, and a server of the
// run's own on a free port.

import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { freePort, startServer, stopServer, waitUntilServing } from './installation.mjs'

export const SKIPPED = 77

// --name=value arguments; the required names must be present.
export function parseOptions(argv, required) {
  const out = {}
  for (const arg of argv) {
    const m = /^--([a-z-]+)=(.*)$/s.exec(arg)
    if (!m) throw new Error(`unknown argument ${arg}`)
    out[m[1]] = m[2]
  }
  for (const name of required) {
    if (!out[name]) throw new Error(`--${name} is required`)
  }
  return out
}

// A run of one browser test: exits with SKIPPED when the cluster login
// (scripts/test sets it) or the browser is missing.
export class Run {
  constructor(opts, defaultTimeoutSeconds) {
    this.opts = opts
    this.superUrl = process.env.KALVENTO_TEST_SUPER_DATABASE_URL
    if (!this.superUrl) {
      console.log('KALVENTO_TEST_SUPER_DATABASE_URL is not set (scripts/test sets it): skipped')
      process.exit(SKIPPED)
    }
    if (!existsSync(opts.chromium)) {
      console.log(`no browser at ${opts.chromium} (scripts/setup installs chromium): skipped`)
      process.exit(SKIPPED)
    }
    this.tools = { server: opts.server, prepareDatabase: opts['prepare-database'], psql: opts.psql }
    this.cleanups = []
    this.cleaning = undefined
    // Aborted when the run ends: checks stop at their next step.
    this.stopping = new AbortController()
    const timeoutMs = Number(opts.timeout ?? defaultTimeoutSeconds) * 1000
    process.on('SIGINT', () => this.finish(130))
    process.on('SIGTERM', () => this.finish(143))
    setTimeout(() => {
      console.error(`FAIL: the test did not finish within ${timeoutMs / 1000} s`)
      this.finish(1)
    }, timeoutMs).unref()
  }

  // Registers a clean-up step; steps run last first.
  onCleanUp(what, step) {
    const entry = [what, step]
    this.cleanups.push(entry)
    return entry
  }

  // Runs the clean-up steps once, each bounded in time.
  cleanUp() {
    this.cleaning ??= (async () => {
      while (this.cleanups.length > 0) {
        const [what, step] = this.cleanups.pop()
        let timer
        const limit = new Promise((_, fail) => {
          timer = setTimeout(() => fail(new Error('took longer than 30 s')), 30000)
        })
        try {
          await Promise.race([step(), limit])
        } catch (err) {
          console.error(`clean-up: ${what}: ${err.message}`)
        } finally {
          clearTimeout(timer)
        }
      }
    })()
    return this.cleaning
  }

  // Ends the run once, after cleaning up.
  finish(code) {
    if (this.stopping.signal.aborted) return
    this.stopping.abort()
    this.cleanUp().then(() => process.exit(code))
  }

  // Runs main and ends with its exit code; a thrown failure ends with 1.
  main(body) {
    body().then(
      (code) => this.finish(code),
      (err) => {
        if (!this.stopping.signal.aborted) console.error(`FAIL: ${err.stack ?? err}`)
        this.finish(1)
      },
    )
  }

  // Starts the server on a free port. Another process may take the port
  // before the server binds it; then another port is tried.
  async serve(plan, dir, standIns = undefined) {
    for (let attempt = 1; ; attempt++) {
      const server = await startServer(this.tools, plan, dir, await freePort(), standIns)
      const stop = this.onCleanUp('stop the server', () => stopServer(server))
      try {
        await waitUntilServing(server, join(dir, 'data'), 60000)
        return server
      } catch (err) {
        if (attempt === 3 || !server.exited || !/address already in use/.test(err.message)) throw err
        this.cleanups.splice(this.cleanups.indexOf(stop), 1)
      }
    }
  }
}
