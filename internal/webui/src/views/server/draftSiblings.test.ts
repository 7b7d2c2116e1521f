import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { readServerRoomConfig, readSharedSettings, saveServerRoomConfig, saveSharedSettings } from '../../api/sharedSettings'
import { setToastSink } from '../../api/notices'
import { deepDifference, type Json } from '../../lib/deepDiff'
import { runComposable } from '../../testing/composable'
import { json, type Call } from '../../testing/fakeFetch'
import { createDraftSiblings, DRAFT_SIBLINGS_KEY } from './draftSiblings'
import { useRevisionedDraft } from './useRevisionedDraft'

afterEach(() => setToastSink(null))

// The server as the console meets it: a room's revision carries the
// settings' revision, so saving the rules changes every room's revision.
function pharmacyServer() {
  const state = { settings: 1, room: 1, statuses: ['new'], rules: ['new'] }
  const roomRevision = () => `${state.settings}:filling:${state.room}`
  const answers = { settings: () => json(200, { revision: `${state.settings}`, settings: { workflow: { filling: { statuses: state.rules } } } }) }
  const handler = (call: Call) => {
    const body = call.body as Record<string, unknown> | undefined
    if (call.path.endsWith('/settings')) {
      if (call.init.method === 'PUT') {
        if (body?.revision !== `${state.settings}`) return json(409, { error: { code: 'resource.conflict' } })
        const patch = body.settings as { workflow: { filling: { statuses: string[] } } }
        state.rules = patch.workflow.filling.statuses
        state.settings++
      }
      return answers.settings()
    }
    if (call.init.method === 'PUT') {
      if (body?.revision !== roomRevision()) return json(409, { error: { code: 'resource.conflict' } })
      state.statuses = body.statuses as string[]
      state.room++
    }
    return json(200, { revision: roomRevision(), room: 'filling', documents: {}, statuses: state.statuses })
  }
  return { state, handler }
}

type Doc = Record<string, Json>

function editors(handler: (call: Call) => Response) {
  return runComposable(
    (api) => ({
      rules: useRevisionedDraft<{ revision: string; settings: Doc }, Doc, Doc>({
        read: (o) => readSharedSettings(api, o) as Promise<{ revision: string; settings: Doc }>,
        write: (revision, settings, signal) =>
          saveSharedSettings(api, { revision, settings }, { signal }) as Promise<{ revision: string; settings: Doc }>,
        draftOf: (s) => s.settings,
        changes: (a, b): Doc => deepDifference(a, b),
        enabled: () => true,
        refreshState: () => undefined,
        topics: ['settings'],
      }),
      room: useRevisionedDraft<{ revision: string; statuses: string[] }, { statuses: string[] }, Doc>({
        read: (o) => readServerRoomConfig(api, { room: 'filling' }, o),
        write: (revision, config, signal) => saveServerRoomConfig(api, { room: 'filling', revision, config }, { signal }),
        draftOf: (s) => ({ statuses: [...s.statuses] }),
        changes: (a, b): Doc => (JSON.stringify(a) === JSON.stringify(b) ? {} : { statuses: b.statuses }),
        rebase: (next, old, current) => (JSON.stringify(old) === JSON.stringify(current) ? next : current),
        enabled: () => true,
        refreshState: () => undefined,
        topics: ['stations'],
      }),
    }),
    { handler, provide: { [DRAFT_SIBLINGS_KEY as symbol]: createDraftSiblings() } },
  )
}

describe('editors of one page', () => {
  it('save a room right after its rules on top of what the page wrote', async () => {
    const server = pharmacyServer()
    const { result, toasts } = editors(server.handler)
    await flushPromises()
    result.rules.replaceDraft({ workflow: { filling: { statuses: ['new', 'confirmed'] } } })
    result.room.replaceDraft({ statuses: ['new', 'inprocess'] })
    expect(await result.rules.submit()).toBe(true)
    // At once, before any data change reaches the page.
    expect(await result.room.submit()).toBe(true)
    expect([server.state.rules, server.state.statuses]).toEqual([['new', 'confirmed'], ['new', 'inprocess']])
    expect(toasts.filter((t) => t.kind === 'error')).toEqual([])
  })

  it('keep the draft over a real conflict and offer to save it on the newer data', async () => {
    const server = pharmacyServer()
    const { result, toasts } = editors(server.handler)
    await flushPromises()
    // Another workstation changed the room meanwhile.
    server.state.room++
    result.room.replaceDraft({ statuses: ['new', 'inprocess'] })
    expect(await result.room.submit()).toBe(false)
    await flushPromises()
    expect([result.room.conflict.value, result.room.uncertain.value, result.room.draft.value]).toEqual([
      true,
      false,
      { statuses: ['new', 'inprocess'] },
    ])
    // No fault that asks for a reload, which would lose the edit.
    expect(toasts.filter((t) => t.kind === 'error')).toEqual([])
    expect(await result.room.submit()).toBe(true)
    expect([server.state.statuses, result.room.conflict.value]).toEqual([['new', 'inprocess'], false])
  })
})
