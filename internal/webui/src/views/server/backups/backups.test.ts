import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createApiClient } from '../../../api/client'
import { setToastSink } from '../../../api/notices'
import { readRecoveryStatus } from '../../../api/serverBackups'
import { runComposable } from '../../../testing/composable'
import { fakeFetch, json, type Call } from '../../../testing/fakeFetch'
import { mountWith } from '../../../testing/mountWith'
import BackupRestorePanel from './BackupRestorePanel.vue'
import { backupFault, checkBackupStatus, useBackupBinding, type BackupBinding } from './backupBinding'
import { useRecoveryTarget } from './useRecoveryTarget'
import { useServerBackups } from './useServerBackups'

afterEach(() => {
  setToastSink(null)
  vi.useRealTimers()
})

const IDLE = { available: true, scope: 'server', phase: 'idle', restartRequired: false }

describe('the backup binding', () => {
  it('refuses a status that breaks a rule as backup.failed', () => {
    const cases: Array<[string, Record<string, unknown>, boolean]> = [
      ['idle', IDLE, true],
      ['completed with restart', { ...IDLE, phase: 'completed', restartRequired: true }, true],
      ['a member of its own', { ...IDLE, foo: 1 }, false],
      ['restart while running', { ...IDLE, phase: 'running', restartRequired: true }, false],
      ['another scope', { ...IDLE, scope: 'desktop' }, false],
      ['a path as backup id', { ...IDLE, backupId: 'a/b' }, false],
      ['a negative size', { ...IDLE, sizeBytes: -1 }, false],
      ['an unknown stage', { ...IDLE, phase: 'running', stage: 'copying' }, false],
      ['when the chosen backup was taken', { ...IDLE, phase: 'selected', createdAt: '2026-03-02T07:30:00.000000Z' }, true],
      ['a taking time that is none', { ...IDLE, phase: 'selected', createdAt: 'gestern' }, false],
    ]
    for (const [name, status, ok] of cases) {
      let got: unknown
      try {
        got = checkBackupStatus(status)
      } catch (err) {
        got = backupFault(err)
      }
      expect(ok ? got : (got as { code: string }).code, name).toEqual(ok ? expect.objectContaining({ phase: status.phase }) : 'backup.failed')
    }
    expect(checkBackupStatus({ ...IDLE, phase: 'failed', restartRequired: true, errorCode: 'disk.gone' }).errorCode).toBe('backup.failed')
    expect([backupFault(new Error('backup.wrong_key')).code, backupFault({ code: 'authz.forbidden' }).code, backupFault('oops').code]).toEqual([
      'backup.wrong_key', 'authz.forbidden', 'backup.failed',
    ])
  })

  it('confirms a save that wrote its file, and says nothing when the dialog was cancelled', async () => {
    let answer: Record<string, unknown> = { ...IDLE }
    const binding: BackupBinding = {
      Status: () => Promise.resolve(IDLE),
      Create: () => Promise.resolve(answer),
      Select: () => Promise.resolve(IDLE),
      Restore: () => Promise.resolve(IDLE),
      Close: () => Promise.resolve(undefined),
    }
    const run = runComposable(() => useBackupBinding({ enabled: () => true, refreshState: () => undefined, binding: () => binding }), {
      handler: () => json(200, {}),
    })
    await flushPromises()
    const toasts: Array<[string, string]> = []
    setToastSink((kind, message) => toasts.push([kind, message]))
    await run.result.create()
    expect(toasts).toEqual([])
    answer = { ...IDLE, savedFileName: 'kalvento-2026-12-31.dump' }
    await run.result.create()
    expect(toasts).toEqual([['success', 'Die Sicherung wurde als „kalvento-2026-12-31.dump“ gespeichert.']])
    expect(() => checkBackupStatus({ ...IDLE, savedFileName: '../x.dump' })).toThrow()
    run.unmount()
  })

  it('reads while a restore runs and offers only the close once a restart is due', async () => {
    vi.useFakeTimers()
    let status: Record<string, unknown> = { ...IDLE, phase: 'selected', fileName: 'x.dump' }
    const binding: BackupBinding = {
      Status: () => Promise.resolve(status),
      Create: () => Promise.resolve(status),
      Select: () => Promise.resolve(status),
      Restore: () => {
        status = { ...IDLE, phase: 'running', stage: 'importing' }
        return Promise.resolve(status)
      },
      Close: () => Promise.resolve(undefined),
    }
    const run = runComposable(() => useBackupBinding({ enabled: () => true, refreshState: () => undefined, binding: () => binding }), {
      handler: () => json(200, {}),
    })
    const b = run.result
    await vi.advanceTimersByTimeAsync(0)
    expect([b.ready.value, b.canRestore.value]).toEqual([true, true])
    await b.restore()
    expect([b.busy.value, b.ready.value, b.status.value?.stage]).toEqual([true, false, 'importing'])
    status = { ...IDLE, phase: 'completed', restartRequired: true }
    await vi.advanceTimersByTimeAsync(1000)
    expect([b.status.value?.phase, b.canClose.value, b.ready.value]).toEqual(['completed', true, false])
    run.unmount()
  })
})

describe('the restore', () => {
  it('asks naming the chosen file and when it was taken', async () => {
    const selected = { ...IDLE, phase: 'selected', fileName: 'montag.dump', sizeBytes: 265069, createdAt: '2026-03-02T07:30:00.000000Z' }
    const restores: unknown[] = []
    const binding: BackupBinding = {
      Status: () => Promise.resolve(selected),
      Create: () => Promise.resolve(selected),
      Select: () => Promise.resolve(selected),
      Restore: () => (restores.push(1), Promise.resolve(selected)),
      Close: () => Promise.resolve(undefined),
    }
    ;(window as unknown as { kalvento?: unknown }).kalvento = { nativebackup: { Backups: binding } }
    try {
      const { wrapper } = mountWith(BackupRestorePanel, { props: { enabled: true }, handler: () => json(200, {}) })
      await flushPromises()
      const restore = wrapper.findAll('button').find((b) => b.text() === 'Wiederherstellen')!
      await restore.trigger('click')
      await flushPromises()
      const dialog = document.body.querySelector('[role="alertdialog"]')
      expect(dialog?.textContent).toContain('„montag.dump“ vom 02.03.2026')
      expect(restores).toEqual([])
      wrapper.unmount()
    } finally {
      delete (window as unknown as { kalvento?: unknown }).kalvento
    }
  })
})

describe('the manual backups', () => {
  it('reports a backup missing from the reloaded list as failed', async () => {
    const made = { id: `manual-20240102T030405.123456789Z-${'b'.repeat(32)}`, createdAt: '2024-01-02T03:04:05Z', sizeBytes: 5 }
    const run = runComposable((api) => useServerBackups(api, { enabled: () => true, refreshState: () => undefined }), {
      handler: (call: Call) => (call.init.method === 'POST' ? json(201, made) : json(200, { backups: [] })),
    })
    await run.result.page.reload()
    expect(await run.result.create()).toBe(false)
    expect(run.result.fault.value).toEqual({ code: 'internal.error' })
  })
})

describe('the recovery target', () => {
  it('needs the acknowledgement for the check and the save, and unticking it drops the check', async () => {
    const handler = (call: Call) => {
      if (call.path.endsWith('/databases')) return json(200, { databases: ['leer'] })
      if (call.path.endsWith('/probe')) return new Response(null, { status: 204 })
      return json(200, { configured: false })
    }
    const { result: target } = runComposable((api) => useRecoveryTarget(api, { enabled: () => true, refreshState: () => undefined }), {
      handler,
    })
    target.firstLoad()
    await flushPromises()
    target.edit('host', 'db')
    target.edit('user', 'u')
    target.edit('password', 'p')
    await target.database.discover()
    target.edit('name', 'leer')
    expect(target.canProbe.value).toBe(false)
    target.acknowledge(true)
    await target.probe()
    expect([target.database.verified.value, target.canSave.value]).toEqual([true, true])
    target.acknowledge(false)
    expect([target.database.verified.value, target.canSave.value]).toEqual([false, false])
  })

  it('refuses a recovery status naming ".." as a backup', async () => {
    const api = createApiClient({
      fetch: fakeFetch(() => json(200, { phase: 'imported', operationId: 'op-1', backupId: '..', safetyBackupId: 's.1' })).fetch,
    })
    const got = await readRecoveryStatus(api).then(
      () => 'read',
      (err: { status: number; error: { code: string } }) => `${err.status} ${err.error.code}`,
    )
    expect(got).toBe('502 internal.error')
  })
})
