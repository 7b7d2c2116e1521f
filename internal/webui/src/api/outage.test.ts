import { afterEach, describe, expect, it } from 'vitest'
import { createApiClient } from './client'
import { databaseLost, resetDatabaseOutage } from './outage'
import { readSharedSettings } from './sharedSettings'
import { fakeFetch, json } from '../testing/fakeFetch'

afterEach(() => resetDatabaseOutage())

describe('the lost database', () => {
  it('is noted from the first answer that says so and stays noted', async () => {
    let lost = false
    const server = fakeFetch(() =>
      lost
        ? json(503, { error: { code: 'database.restart_required', number: 'KV-5048' } })
        : json(200, { revision: 'r1', settings: {} }),
    )
    const api = createApiClient({ fetch: server.fetch })
    await readSharedSettings(api)
    expect(databaseLost.value).toBe(false)
    lost = true
    await expect(readSharedSettings(api)).rejects.toMatchObject({ status: 503 })
    expect(databaseLost.value).toBe(true)
    // The server answers again only after its restart; this page keeps
    // saying what happened.
    lost = false
    await readSharedSettings(api)
    expect(databaseLost.value).toBe(true)
  })

  it('is not noted for other unavailabilities', async () => {
    const server = fakeFetch(() => json(503, { error: { code: 'internal.unavailable' } }))
    await expect(readSharedSettings(createApiClient({ fetch: server.fetch }))).rejects.toMatchObject({ status: 503 })
    expect(databaseLost.value).toBe(false)
  })
})
