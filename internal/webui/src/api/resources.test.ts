import { describe, expect, it } from 'vitest'
import * as account from './account'
import * as batches from './batchProduction'
import * as card from './cardStation'
import { createApiClient, type ApiClient } from './client'
import * as consumables from './consumables'
import * as diagnostics from './diagnostics'
import * as help from './help'
import * as freshness from './freshness'
import * as inventory from './inventory'
import * as orders from './orders'
import * as locks from './orderLocks'
import * as prescriptions from './prescriptions'
import * as printing from './printing'
import { isPrintRequest } from './printRequests'
import * as productTypes from './productTypes'
import * as protocols from './protocols'
import * as scale from './scale'
import * as session from './session'
import * as settings from './settings'
import * as mailTemplates from './mailTemplates'
import * as setup from './setup'
import * as shipping from './shipping'
import * as stations from './stations'
import * as weighing from './weighing'
import * as install from './installation'
import * as analytics from './serverAnalytics'
import * as backups from './serverBackups'
import * as consoleApi from './serverConsole'
import * as records from './serverRecords'
import * as sync from './serverSync'
import * as shared from './sharedSettings'
import * as workstations from './serverWorkstations'
import { fakeFetch, json } from '../testing/fakeFetch'

// Every client function: the request it sends for a well-formed answer, and
// an answer of the wrong form refused as internal.error (502) and never
// handed on. `answer` undefined stands for an empty 204.
interface Case {
  name: string
  call: (api: ApiClient) => Promise<unknown>
  method?: string
  path: string
  body?: unknown
  answer: unknown
  malformed: unknown
}

function answerWith(value: unknown): Response {
  return value === undefined ? new Response(null, { status: 204 }) : json(200, value)
}

async function exercise(cases: Case[]): Promise<void> {
  for (const c of cases) {
    const good = fakeFetch(() => answerWith(c.answer))
    await c.call(createApiClient({ fetch: good.fetch }))
    const sent = good.calls[0]
    expect([sent.init.method ?? 'GET', sent.path], c.name).toEqual([c.method ?? 'GET', c.path])
    if (c.body !== undefined) expect(sent.body, c.name).toEqual(c.body)
    const bad = fakeFetch(() => answerWith(c.malformed))
    const refused = await c.call(createApiClient({ fetch: bad.fetch })).then(
      () => null,
      (err: unknown) => err,
    )
    expect(refused, `${c.name}: malformed answer`).toMatchObject({ name: 'ApiFailure', status: 502, error: { code: 'internal.error' } })
  }
}

const ROW = { orderNumber: 'A-1', reservationStatus: 'new' }
const CONFIG = { room: 'office', documents: { label: true }, statuses: ['new'] }

describe('session, set-up and account clients', () => {
  it('check every answer', async () => {
    const who = { user: { id: 'u1', displayName: 'Anna', role: 'admin' }, session: { idleTimeoutSeconds: 900 } }
    await exercise([
      { name: 'readSession', call: (a) => session.readSession(a), path: '/api/v1/auth/session', answer: who, malformed: { user: { id: 7 } } },
      {
        name: 'signIn', call: (a) => session.signIn(a, { email: 'a@b', password: 'p', code: '' }), method: 'POST', path: '/api/v1/auth/login',
        body: { email: 'a@b', password: 'p' }, answer: who, malformed: { session: { idleTimeoutSeconds: '900' } },
      },
      { name: 'signOut', call: (a) => session.signOut(a), method: 'POST', path: '/api/v1/auth/logout', answer: undefined, malformed: [1] },
      { name: 'checkDeviceStatus', call: (a) => session.checkDeviceStatus(a), path: '/api/v1/auth/device-status', answer: {}, malformed: 'yes' },
      { name: 'readPublicInfo', call: (a) => session.readPublicInfo(a), path: '/api/v1/info', answer: { demo: true, version: '1' }, malformed: { demo: 'true' } },
      { name: 'readSetupState', call: (a) => setup.readSetupState(a), path: '/api/v1/setup/state', answer: { setupRequired: true }, malformed: { setupRequired: 1 } },
      {
        name: 'checkSetupDatabase', call: (a) => setup.checkSetupDatabase(a, { driver: 'postgres', dsn: 'x', resetDatabase: true }), method: 'POST',
        path: '/api/v1/setup/database', body: { driver: 'postgres', dsn: 'x', resetDatabase: true }, answer: undefined, malformed: [],
      },
      {
        name: 'listSetupDatabases', call: (a) => setup.listSetupDatabases(a, { host: ' db:5432 ', user: ' owner ', password: ' p ' }), method: 'POST',
        path: '/api/v1/setup/databases', body: { host: 'db:5432', user: 'owner', password: ' p ' }, answer: { databases: ['kalvento', 'postgres'], databaseUse: [{ name: 'postgres', use: 'maintenance' }] },
        malformed: { databases: ['kalvento'], databaseUse: [{ name: 'kalvento', use: 'borrowed' }] },
      },
      { name: 'readWizardState', call: (a) => setup.readWizardState(a), path: '/api/v1/setup/state', answer: { setupRequired: false }, malformed: {} },
      {
        name: 'saveSetupPartner', call: (a) => setup.saveSetupPartner(a, { apiKey: 'k' }, true), method: 'POST', path: '/api/v1/setup/partner',
        body: { apiKey: 'k', demo: true }, answer: { street: 'Weg 1' }, malformed: { street: 1 },
      },
      { name: 'completeSetup', call: (a) => setup.completeSetup(a, {}), method: 'POST', path: '/api/v1/setup/complete', body: {}, answer: {}, malformed: [1] },
      { name: 'readAccount', call: (a) => account.readAccount(a), path: '/api/v1/account', answer: { displayName: 'Anna' }, malformed: { displayName: ['Anna'] } },
      {
        name: 'renameAccount', call: (a) => account.renameAccount(a, { displayName: 'Bea' }), method: 'PATCH', path: '/api/v1/account',
        body: { displayName: 'Bea' }, answer: { displayName: 'Bea' }, malformed: null,
      },
      { name: 'uploadAvatar', call: (a) => account.uploadAvatar(a, { file: new Blob(['x'], { type: 'image/png' }) }), method: 'PUT', path: '/api/v1/account/avatar', answer: undefined, malformed: {} },
      { name: 'removeAvatar', call: (a) => account.removeAvatar(a), method: 'DELETE', path: '/api/v1/account/avatar', answer: undefined, malformed: { removed: true } },
      {
        name: 'changePassword', call: (a) => account.changePassword(a, { password: 'a', newPassword: 'b' }), method: 'POST', path: '/api/v1/auth/password',
        body: { password: 'a', newPassword: 'b' }, answer: { needsLogin: true }, malformed: {},
      },
      { name: 'listFaultNumbers', call: (a) => help.listFaultNumbers(a), path: '/api/v1/help/error-codes', answer: { codes: [{ number: 'KV-1001', code: 'x.y', class: 1 }] }, malformed: { codes: [{ number: 1001 }] } },
    ])
  })
})

describe('frame clients', () => {
  it('check every answer', async () => {
    const view = { parts: [{ name: 'orders', state: 'fresh', ageMs: 5 }], connection: { state: 'ok' } }
    await exercise([
      { name: 'readFreshness', call: (a) => freshness.readFreshness(a), path: '/api/v1/data-freshness', answer: view, malformed: { parts: {} } },
      { name: 'readFreshness console', call: (a) => freshness.readFreshness(a, { console: true }), path: '/api/v1/server-management/data-freshness', answer: view, malformed: [] },
      {
        name: 'readFreshnessJobs', call: (a) => freshness.readFreshnessJobs(a), path: '/api/v1/data-freshness?view=jobs',
        answer: { refreshing: true, analyticsJob: { state: 'failed', error: { code: 'analytics.day_fill_failed' } } },
        malformed: { analyticsJob: { error: 'failed' } },
      },
      {
        name: 'readDataChanges', call: (a) => freshness.readDataChanges(a, { cursor: 'c 1' }), path: '/api/v1/data-changes?cursor=c+1',
        answer: { cursor: 'c2', reset: false, changed: ['orders'] }, malformed: { cursor: 'c2', reset: 'no', changed: [] },
      },
      {
        name: 'readSettings', call: (a) => settings.readSettings(a), path: '/api/v1/settings',
        answer: { cannabis: { packmittelOptions: ['Dose'] }, users: [{ id: 'u', role: ['pharmacist'], active: true }] }, malformed: { cannabis: { packmittelOptions: 'Dose' } },
      },
      {
        name: 'nominateDailyPharmacist', call: (a) => settings.nominateDailyPharmacist(a, { name: 'Dr. K', date: '2026-03-14' }), method: 'PATCH',
        path: '/api/v1/settings/daily-pharmacist', body: { cannabis: { dailyPharmacistName: 'Dr. K', dailyPharmacistDate: '2026-03-14' } },
        answer: {}, malformed: { tables: { defaultPageSize: '10' } },
      },
      {
        name: 'listMailTemplates', call: (a) => mailTemplates.listMailTemplates(a, { type: 'status' }), path: '/api/v1/mail-templates?type=status',
        answer: { items: [{ id: 't1', name: 'A' }] }, malformed: { items: [{ name: 'A' }] },
      },
      {
        name: 'listMailTemplates console', call: (a) => mailTemplates.listMailTemplates(a, { type: 'status', console: true }),
        path: '/api/v1/server-management/mail-templates?type=status', answer: { items: [] }, malformed: {},
      },
    ])
  })
})

describe('order clients', () => {
  it('check every answer', async () => {
    const shop = { room: 'office', orderNumber: 'A-1', status: 'delivered', shopId: 's', mail: { sendMail: true } }
    await exercise([
      { name: 'listInbox', call: (a) => orders.listInbox(a, { maxAgeDays: 14, q: 'Eva' }), path: '/api/v1/orders?maxAgeDays=14&q=Eva', answer: { orders: [ROW] }, malformed: { orders: [{ name: 'no number' }] } },
      { name: 'searchOrders', call: (a) => orders.searchOrders(a, { q: 'x', maxAgeDays: 14 }), path: '/api/v1/orders?maxAgeDays=14&q=x', answer: { orders: [] }, malformed: { orders: null } },
      { name: 'lookupOrders', call: (a) => orders.lookupOrders(a, { q: 'A 1' }), path: '/api/v1/orders/lookup?q=A+1', answer: { orders: [ROW], truncated: false }, malformed: { truncated: 'no' } },
      {
        name: 'readOrderDetails', call: (a) => orders.readOrderDetails(a, { orderNumber: 'A/1', local: true }), path: '/api/v1/orders/details?orderNumber=A%2F1&local=1',
        answer: { orderNumber: 'A/1', items: [{ name: 'Blüte', amount: 5 }] }, malformed: { orderNumber: 'A/1', items: [{ amount: '5 g' }] },
      },
      {
        name: 'approveIntake', call: (a) => orders.approveIntake(a, { orderNumber: 'A/1', proof: { password: 'p' } }), method: 'POST',
        path: '/api/v1/orders/A%2F1/approval', body: { password: 'p' }, answer: { required: true, approved: true }, malformed: { approved: 'yes' },
      },
      {
        name: 'changeOrderStatus', call: (a) => orders.changeOrderStatus(a, shop), method: 'POST', path: '/api/v1/orders/status',
        body: { room: 'office', orderNumber: 'A-1', status: 'delivered', shopId: 's', sendMail: true }, answer: { orderNumber: 'A-1', updated: true }, malformed: { updated: 1 },
      },
      {
        name: 'changeOrderStatuses', call: (a) => orders.changeOrderStatuses(a, { room: 'office', orderNumbers: ['A-1'], targetStatus: 'delivered' }), method: 'POST',
        path: '/api/v1/orders/bulk-status', body: { room: 'office', orderNumbers: ['A-1'], targetStatus: 'delivered' },
        answer: { results: [{ orderNumber: 'A-1', updated: true }], updated: 1 }, malformed: { results: [{ orderNumber: 'A-1' }], updated: 1 },
      },
      {
        name: 'cancelOrders', call: (a) => orders.cancelOrders(a, { entries: [{ orderNumber: 'A-1' }], mail: { sendMail: false } }), method: 'POST',
        path: '/api/v1/orders/cancel', body: { entries: [{ orderNumber: 'A-1' }], sendMail: false },
        answer: { results: [{ orderNumber: 'A-1', cancelled: true }], cancelled: 1 }, malformed: { results: [], cancelled: '1' },
      },
      {
        name: 'listOrderLocks', call: (a) => orders.listOrderLocks(a), path: '/api/v1/orders/locks',
        answer: { locks: [{ orderNumber: 'A-1', leased: true }] }, malformed: { locks: [{ leased: 'yes' }] },
      },
      {
        name: 'claimOrderLocks', call: (a) => locks.claimOrderLocks(a, { step: 'filling', orderNumbers: ['A-1'] }), method: 'POST', path: '/api/v1/orders/locks/claim',
        body: { step: 'filling', orderNumbers: ['A-1'] }, answer: { held: true, leases: [{ orderNumber: 'A-1', leaseId: 'L' }] }, malformed: { held: true, leases: [{ orderNumber: 'A-1' }] },
      },
      {
        name: 'renewOrderLocks', call: (a) => locks.renewOrderLocks(a, { leases: [{ orderNumber: 'A-1', leaseId: 'L' }] }), method: 'POST',
        path: '/api/v1/orders/locks/renew', answer: { lost: [] }, malformed: { lost: [1] },
      },
      {
        name: 'releaseOrderLocks', call: (a) => locks.releaseOrderLocks(a, { leases: [] }), method: 'POST', path: '/api/v1/orders/locks/release',
        body: { leases: [] }, answer: undefined, malformed: 'released',
      },
      {
        name: 'listPrescriptions', call: (a) => prescriptions.listPrescriptions(a), path: '/api/v1/prescriptions',
        answer: { actions: ['accept'], rows: [{ id: 'p1', status: 'new', items: [{ name: 'x', quantity: 5 }] }] }, malformed: { rows: [{ status: 'new' }] },
      },
      {
        name: 'acceptPrescriptions', call: (a) => prescriptions.acceptPrescriptions(a, { prescriptionIds: ['p1'] }), method: 'POST', path: '/api/v1/prescriptions/confirm',
        body: { prescriptionIds: ['p1'] }, answer: { results: [{ prescriptionId: 'p1', ok: true }] }, malformed: { results: [{ ok: true }] },
      },
      {
        name: 'setPrescriptionStatus', call: (a) => prescriptions.setPrescriptionStatus(a, { prescriptionIds: ['p1'], status: 'canceled' }), method: 'POST',
        path: '/api/v1/prescriptions/status', body: { prescriptionIds: ['p1'], status: 'canceled' }, answer: { results: [] }, malformed: { results: 'none' },
      },
      {
        name: 'previewAssignment', call: (a) => prescriptions.previewAssignment(a, { prescriptionId: 'p1', prescriptionNumber: 'R1', orderNumber: 'A-1' }), method: 'POST',
        path: '/api/v1/prescriptions/assignment-preview', answer: { state: { prescriptionId: 'p1' }, reason: '', version: 'v' }, malformed: { reason: '' },
      },
      {
        name: 'assignPrescription', call: (a) => prescriptions.assignPrescription(a, { prescriptionId: 'p1', prescriptionNumber: 'R1', orderNumber: 'A-1', version: 'v' }),
        method: 'PUT', path: '/api/v1/prescriptions/assignment', answer: { linkedOrderNumber: 'A-1' }, malformed: { linkedOrderNumber: 7 },
      },
    ])
  })
})

describe('station, weighing and batch clients', () => {
  it('check every answer', async () => {
    const scan = { orderNumber: 'A-1', items: [{ name: 'Blüte', targetGrams: 5, toleranceGrams: null }], target: { complete: true } }
    const run = { batchNumber: 'D/1', status: 'open', product: { name: 'Blüte', thc: 22 } }
    await exercise([
      { name: 'listRooms', call: (a) => stations.listRooms(a), path: '/api/v1/rooms', answer: { rooms: [{ key: 'filling', inboxStatuses: ['confirmed'] }] }, malformed: { rooms: [{ key: 'filling', inboxStatuses: 'confirmed' }] } },
      { name: 'readRoomConfig', call: (a) => stations.readRoomConfig(a, { room: 'quick print' }), path: '/api/v1/rooms/quick%20print/config', answer: CONFIG, malformed: { documents: { label: 'yes' } } },
      { name: 'listRoomOrders', call: (a) => stations.listRoomOrders(a, { room: 'shipping' }), path: '/api/v1/rooms/shipping/orders', answer: { orders: [ROW] }, malformed: { queue: [] } },
      { name: 'readFillingProfile', call: (a) => stations.readFillingProfile(a), path: '/api/v1/stations/filling-profile', answer: { proposeBatch: true }, malformed: { proposeBatch: 'on' } },
      {
        name: 'saveFillingProfile', call: (a) => stations.saveFillingProfile(a, { proposeBatch: false }), method: 'PUT', path: '/api/v1/stations/filling-profile',
        body: { proposeBatch: false }, answer: { proposeBatch: false }, malformed: [],
      },
      {
        name: 'scanOrder', call: (a) => weighing.scanOrder(a, { qr: 'A-1', room: 'filling' }), method: 'POST', path: '/api/v1/scan',
        body: { qr: 'A-1', room: 'filling' }, answer: scan, malformed: { ...scan, items: [{ targetGrams: '5' }] },
      },
      {
        name: 'recordWeighing', call: (a) => weighing.recordWeighing(a, { orderNumber: 'A-1', operator: 'Anna', confirmedAt: 'now', source: 'manual', confirmedAgeMs: 3 }),
        method: 'POST', path: '/api/v1/scan/weight', answer: { recorded: true, record: { revision: 1 } }, malformed: { recorded: true, record: { revision: '1' } },
      },
      { name: 'readScaleStatus', call: (a) => scale.readScaleStatus(a), path: '/api/v1/scale', answer: { ok: true, commands: ['tare'] }, malformed: { commands: 'tare' } },
      { name: 'readWeight', call: (a) => scale.readWeight(a, { waitMs: 3400 }), path: '/api/v1/scale/weight?wait=3400', answer: { ok: true, grams: 2.5, ready: true }, malformed: { ok: true, grams: '2.5' } },
      { name: 'sendScaleCommand', call: (a) => scale.sendScaleCommand(a, { command: 'tare' }), method: 'POST', path: '/api/v1/scale/tare', answer: { ok: true }, malformed: { ok: 'true' } },
      { name: 'placeOnScale', call: (a) => scale.placeOnScale(a, { grams: 10.05 }), method: 'POST', path: '/api/v1/scale/place', body: { grams: 10.05 }, answer: { ok: true }, malformed: { ok: 'true' } },
      { name: 'readDevices', call: (a) => scale.readDevices(a), path: '/api/v1/devices', answer: { scale: '/dev/ttyUSB0', scaleBaud: 9600 }, malformed: { scaleBaud: '9600' } },
      { name: 'saveDevices', call: (a) => scale.saveDevices(a, { scale: '' }), method: 'PUT', path: '/api/v1/devices', body: { scale: '' }, answer: {}, malformed: { dialects: 'sbi' } },
      { name: 'listSerialPorts', call: (a) => scale.listSerialPorts(a), path: '/api/v1/scale/ports', answer: { ports: [{ device: '/dev/ttyS0' }], best: '/dev/ttyS0' }, malformed: { ports: [{}] } },
      { name: 'sniffPort', call: (a) => scale.sniffPort(a, { port: '/dev/ttyS0' }), method: 'POST', path: '/api/v1/scale/sniff', answer: { port: '/dev/ttyS0', verdict: { outcome: 'matched' } }, malformed: { results: [{ bytes: 'many' }] } },
      {
        name: 'listFillingBatches', call: (a) => inventory.listFillingBatches(a, { pzn: '0123', name: ' ' }), path: '/api/v1/filling/batches?pzn=0123',
        answer: { proposal: { batchNumber: 'L1' }, batches: [{ batchNumber: 'L1', expiry: '2027-03' }] }, malformed: { batches: [{ expiry: '2027-03' }] },
      },
      {
        name: 'checkCoverage', call: (a) => batches.checkCoverage(a, { orderNumbers: ['A-1'] }), method: 'POST', path: '/api/v1/batch-production/coverage',
        body: { orderNumbers: ['A-1'] }, answer: { orders: [{ orderNumber: 'A-1', covered: false, matches: [{ batchProductionNumber: 'D1', line: 1 }] }] },
        malformed: { orders: [{ orderNumber: 'A-1', matches: [{ batchProductionNumber: 'D1', line: '1' }] }] },
      },
      { name: 'bookFulfilment', call: (a) => batches.bookFulfilment(a, { orderNumber: 'A-1' }), method: 'POST', path: '/api/v1/batch-production/fulfilment', answer: { alreadyApplied: true }, malformed: { alreadyApplied: 'yes' } },
      {
        name: 'listBatchRuns', call: (a) => batches.listBatchRuns(a, { page: 2, size: 10, sort: { sort: 'number' } }), path: '/api/v1/batch-production?page=2&size=10&sort=number',
        answer: { items: [run], total: 1, summary: { total: 1, quota: { limit: 5 } } }, malformed: { items: [{ ...run, remaining: '3' }] },
      },
      { name: 'createBatchRun', call: (a) => batches.createBatchRun(a, { productName: 'x' }), method: 'POST', path: '/api/v1/batch-production', body: { productName: 'x' }, answer: { batchNumber: 'D/1' }, malformed: { batchNumber: 1 } },
      { name: 'sellFromRun', call: (a) => batches.sellFromRun(a, { batchNumber: 'D/1', quantity: 2 }), method: 'POST', path: '/api/v1/batch-production/D%2F1/sales', body: { quantity: 2 }, answer: run, malformed: [run] },
      {
        name: 'setRunWeights', call: (a) => batches.setRunWeights(a, { batchNumber: 'D/1', weighedAmountsMg: [500] }), method: 'PUT', path: '/api/v1/batch-production/D%2F1/weights',
        body: { weighedAmountsMg: [500] }, answer: run, malformed: 'ok',
      },
      { name: 'removeBatchRun', call: (a) => batches.removeBatchRun(a, { batchNumber: 'D/1' }), method: 'DELETE', path: '/api/v1/batch-production/D%2F1', answer: undefined, malformed: 3 },
      {
        name: 'listProductionProducts', call: (a) => batches.listProductionProducts(a), path: '/api/v1/batch-production/products',
        answer: { products: [{ id: 'p', name: 'Blüte', thc: '22' }] }, malformed: { products: [{ id: 'p', stockGrams: 'many' }] },
      },
      { name: 'listProductionOperators', call: (a) => batches.listProductionOperators(a), path: '/api/v1/batch-production/operators', answer: { operators: [{ id: 'o', name: 'Anna' }] }, malformed: { operators: [{ id: 1 }] } },
      {
        name: 'readCardStation', call: (a) => card.readCardStation(a), path: '/api/v1/qes-station', answer: { ok: true, ready: true }, malformed: { ready: 'yes' },
      },
      { name: 'identifyStationCard', call: (a) => card.identifyStationCard(a), path: '/api/v1/qes-station/identify', answer: { ok: true, ready: true, certChain: ['c'] }, malformed: { certChain: 'c' } },
      { name: 'signAtStation', call: (a) => card.signAtStation(a, { payload: 'eA==' }), method: 'POST', path: '/api/v1/qes-station/sign', body: { payload: 'eA==' }, answer: { ok: true, value: 's' }, malformed: { value: 5 } },
      {
        name: 'prepareCardSignature', call: (a) => card.prepareCardSignature(a, { kind: 'protocols', id: 'A/1', certificateName: 'Anna' }), method: 'POST',
        path: '/api/v1/protocols/A%2F1/qes/prepare', body: { certificateName: 'Anna' }, answer: { payload: 'eA==', ticket: 't' }, malformed: { payload: 1 },
      },
      {
        name: 'finishCardSignature',
        call: (a) => card.finishCardSignature(a, { kind: 'batch-production', id: 'D1', filing: { payload: 'eA==', signature: { value: 's', algorithm: 'a', certificate: { subject: '', serial: '', chain: [] } } } }),
        method: 'POST', path: '/api/v1/batch-production/D1/qes/finish', answer: undefined, malformed: [],
      },
    ])
  })
})

describe('printing, shipping, protocol and stock clients', () => {
  it('check every answer', async () => {
    const job = { orderNumber: 'A-1', doctype: 'label', copies: 1, printed: true, simulated: false }
    const assignment = { profile: { default: { printer: 'Zebra' } }, documents: [{ key: 'label', papers: ['62x29'] }], paperSizes: ['a4'] }
    const proof = { password: 'p' }
    const revision = { revision: 2, measuredGrams: 5, comparison: { status: 'within', toleranceGrams: null } }
    const type = { key: 'pt-1', productName: 'Blüte', status: 'open', thc: 22 }
    await exercise([
      {
        name: 'printDocument', call: (a) => printing.printDocument(a, { orderNumber: 'A-1', doctype: 'label', copies: 1 }), method: 'POST', path: '/api/v1/print/documents?print=1',
        body: { orderNumber: 'A-1', doctype: 'label', copies: 1 }, answer: job, malformed: { ...job, printed: 'yes' },
      },
      {
        name: 'printBatch', call: (a) => printing.printBatch(a, { orderNumbers: ['A-1'], channel: 'versand', documents: [{ doctype: 'label', copies: 1 }], runId: 'r' }), method: 'POST',
        path: '/api/v1/print/batch', answer: { total: 1, simulated: false, results: [{ orderNumber: 'A-1', documents: [{ doctype: 'label', copies: 1, ok: true }] }] },
        malformed: { total: 1, simulated: false, results: [{ orderNumber: 'A-1', documents: [{ doctype: 'label', ok: true }] }] },
      },
      {
        name: 'readPrintLog', call: (a) => printing.readPrintLog(a, { onlyFailed: true, after: 'c1' }), path: '/api/v1/print/log?onlyFailed=1&after=c1',
        answer: { entries: [{ id: 'e1', ok: true, charges: { L1: '2 g' } }], nextCursor: '' }, malformed: { entries: [{ id: 'e1', copies: 'one' }] },
      },
      { name: 'reprint', call: (a) => printing.reprint(a, { entryId: 'e/1', printer: 'Zebra 2' }), method: 'POST', path: '/api/v1/print/log/e%2F1/reprint?printer=Zebra+2', answer: job, malformed: { ...job, simulated: 0 } },
      { name: 'printTestPage', call: (a) => printing.printTestPage(a, { doctype: 'label' }), method: 'POST', path: '/api/v1/print/test', body: { doctype: 'label' }, answer: { simulated: true }, malformed: { simulated: 'yes' } },
      {
        name: 'listPrinters', call: (a) => printing.listPrinters(a), path: '/api/v1/print/printers',
        answer: { reachable: true, printers: [{ name: 'Zebra', capabilities: { media: [{ name: 'm62', widthMm: 62 }] } }] }, malformed: { reachable: true, printers: [{ model: 'no name' }] },
      },
      { name: 'readPrintAssignment', call: (a) => printing.readPrintAssignment(a), path: '/api/v1/workstation/print-profile', answer: assignment, malformed: { ...assignment, documents: [{ papers: [] }] } },
      {
        name: 'savePrintAssignment', call: (a) => printing.savePrintAssignment(a, { default: { printer: 'Z', paper: '', scale: 'printerDefault', orientation: 'auto' } }), method: 'PUT',
        path: '/api/v1/workstation/print-profile', answer: assignment, malformed: { scales: 'fit' },
      },
      {
        name: 'buyLabel', call: (a) => shipping.buyLabel(a, { orderNumber: 'A-1', serviceLevel: 'express' }), method: 'POST', path: '/api/v1/shipping/labels',
        body: { orderNumber: 'A-1', serviceLevel: 'express' }, answer: { orderNumber: 'A-1', tracking: 'T1', hasLabel: true }, malformed: { orderNumber: 'A-1', recoverable: 'yes' },
      },
      {
        name: 'readLabelReceipt', call: (a) => shipping.readLabelReceipt(a, { orderNumber: 'A/1' }), path: '/api/v1/shipping/labels/A%2F1?metadata=1',
        answer: { orderNumber: 'A/1', hasLabel: false }, malformed: { orderNumber: 'A/1' },
      },
      {
        name: 'readShipmentProgress', call: (a) => shipping.readShipmentProgress(a, { orderNumber: 'A/1' }), path: '/api/v1/shipping/shipments/A%2F1',
        answer: { orderNumber: 'A/1', labelStored: true, tracking: 'T1', printed: ['shipping-label'] }, malformed: { orderNumber: 'A/1', labelStored: true, printed: 'invoice' },
      },
      { name: 'recordShippingOperator', call: (a) => shipping.recordShippingOperator(a, { operator: 'Anna' }), method: 'POST', path: '/api/v1/shipping/operators', body: { operator: 'Anna' }, answer: { recorded: true }, malformed: ['Anna'] },
      {
        name: 'listProtocols', call: (a) => protocols.listProtocols(a, { sort: { sort: 'orderNumber', order: 'asc' }, query: 'Eva', limit: 'all' }),
        path: '/api/v1/protocols?group=order&sort=orderNumber&order=asc&limit=all&query=Eva', answer: { protocols: [{ orderNumber: 'A-1', revision: 1 }] }, malformed: { protocols: [{ orderNumber: 'A-1' }] },
      },
      { name: 'listRevisions', call: (a) => protocols.listRevisions(a, { orderNumber: 'A/1' }), path: '/api/v1/protocols/A%2F1', answer: { revisions: [revision] }, malformed: { revisions: [{ ...revision, revision: '2' }] } },
      { name: 'checkProtocolChain', call: (a) => protocols.checkProtocolChain(a), path: '/api/v1/protocol-chain', answer: { valid: false, brokenAt: 3 }, malformed: { valid: 'no' } },
      {
        name: 'releaseProtocols', call: (a) => protocols.releaseProtocols(a, { orderNumbers: ['A-1'], proof }), method: 'POST', path: '/api/v1/protocols/releases',
        body: { orderNumbers: ['A-1'], password: 'p' }, answer: { outcomes: [{ orderNumber: 'A-1', ok: true }] }, malformed: { outcomes: [{ batchNumber: 'A-1', ok: true }] },
      },
      {
        name: 'releaseBatchRuns', call: (a) => protocols.releaseBatchRuns(a, { batchNumbers: ['D1'], proof: { method: 'drawn', signatureImage: 'img' } }), method: 'POST',
        path: '/api/v1/batch-production/releases', body: { batchNumbers: ['D1'], method: 'drawn', signatureImage: 'img' },
        answer: { outcomes: [{ batchNumber: 'D1', ok: false }] }, malformed: { outcomes: {} },
      },
      { name: 'listProductTypes', call: (a) => productTypes.listProductTypes(a), path: '/api/v1/product-types', answer: { productTypes: [type] }, malformed: { productTypes: [{ productName: 'x' }] } },
      {
        name: 'saveProductType', call: (a) => productTypes.saveProductType(a, { productName: 'x' }), method: 'POST', path: '/api/v1/product-types',
        answer: { documentNumbers: { manufacture: 'HA-1' } }, malformed: { documentNumbers: { manufacture: 1 } },
      },
      {
        name: 'releaseProductType', call: (a) => productTypes.releaseProductType(a, { key: 'pt 1', password: 'p' }), method: 'POST', path: '/api/v1/product-types/pt%201/release',
        body: { password: 'p' }, answer: { release: { signedBy: 'Dr. K' } }, malformed: { release: 'Dr. K' },
      },
      { name: 'removeProductType', call: (a) => productTypes.removeProductType(a, { key: 'pt-1' }), method: 'DELETE', path: '/api/v1/product-types/pt-1', answer: undefined, malformed: true },
      {
        name: 'listSuperseded', call: (a) => productTypes.listSuperseded(a, { key: 'pt-1' }), path: '/api/v1/product-types/pt-1/superseded',
        answer: { revisions: [{ sequence: 1 }] }, malformed: { revisions: [{ sequence: 'one' }] },
      },
      {
        name: 'listProducts', call: (a) => inventory.listProducts(a, { page: 1, size: 10, query: 'sour' }), path: '/api/v1/inventory/products?page=1&size=10&query=sour',
        answer: { items: [{ id: 'p1', kind: 'flower', stockGrams: 5 }], total: 1 }, malformed: { items: [{ id: 'p1', stockGrams: '5 g' }] },
      },
      {
        name: 'setAvailability', call: (a) => inventory.setAvailability(a, { productId: 'p1', kind: 'flower', availability: 1, pricePerGram: 9.5 }), method: 'POST',
        path: '/api/v1/inventory/products/availability', answer: {}, malformed: 'done',
      },
      {
        name: 'listProductBatches', call: (a) => inventory.listProductBatches(a, { id: 'p1', kind: 'flower' }), path: '/api/v1/inventory/products/stock?id=p1&kind=flower',
        answer: { rows: [{ charge: 'L1', availableGrams: 2 }] }, malformed: { rows: [{ availableGrams: 2 }] },
      },
      { name: 'adjustStock', call: (a) => inventory.adjustStock(a, { charge: 'L1' }), method: 'POST', path: '/api/v1/inventory/products/stock-adjustment', body: { charge: 'L1' }, answer: undefined, malformed: 5 },
      {
        name: 'listExpiring', call: (a) => inventory.listExpiring(a, { soonDays: 30, expiringOnly: true, extracts: false, page: 1, size: 10 }),
        path: '/api/v1/inventory/expiry?soonDays=30&expiringOnly=1&extracts=0&page=1&size=10', answer: { items: [], total: 0 }, malformed: { items: [{ charge: 'L1', daysLeft: 'soon' }] },
      },
      {
        name: 'listConsumables', call: (a) => consumables.listConsumables(a), path: '/api/v1/consumables',
        answer: { items: [{ id: 'c1', name: 'Dose', pricePerUnit: 0.5 }], summary: { count: 1 } }, malformed: { items: [{ id: 'c1', pricePerUnit: '0,50' }] },
      },
      {
        name: 'createConsumable', call: (a) => consumables.createConsumable(a, { name: 'Dose', pricePerUnit: '0.5', perOrder: '1', notes: '' }), method: 'POST',
        path: '/api/v1/consumables', body: { name: 'Dose', pricePerUnit: '0.5', perOrder: '1', notes: '' }, answer: { id: 'c1' }, malformed: [],
      },
      {
        name: 'updateConsumable', call: (a) => consumables.updateConsumable(a, { id: 'c/1', fields: { pricePerUnit: null, perOrder: '2', notes: 'n' } }), method: 'PATCH',
        path: '/api/v1/consumables/c%2F1', body: { pricePerUnit: null, perOrder: '2', notes: 'n' }, answer: {}, malformed: 'saved',
      },
      { name: 'removeConsumable', call: (a) => consumables.removeConsumable(a, { id: 'c1' }), method: 'DELETE', path: '/api/v1/consumables/c1', answer: undefined, malformed: 0 },
    ])
  })

  it('fetch documents by their addresses and hand the front-end report straight to the transport', async () => {
    const downloads: Array<[(a: ApiClient) => Promise<unknown>, string]> = [
      [(a) => orders.downloadOrderPrescription(a, { orderNumber: 'A/1' }), '/api/v1/orders/prescription?orderNumber=A%2F1'],
      [(a) => prescriptions.downloadPrescription(a, { prescriptionId: 'p1' }), '/api/v1/prescriptions/document?prescriptionId=p1'],
      [(a) => printing.downloadDocument(a, { doctype: 'protocol', orderNumber: 'A-1' }), '/api/v1/print/documents?doctype=protocol&orderNumber=A-1'],
      [(a) => printing.downloadTestPage(a, { doctype: 'label' }), '/api/v1/print/test?doctype=label'],
      [(a) => printing.downloadSpecimen(a, { name: 'batch label' }), '/api/v1/print/test?sample=batch+label'],
      [(a) => printing.downloadSpecimen(a, { name: 'batch label', console: true }), '/api/v1/server-management/specimens/batch%20label'],
      [(a) => shipping.downloadLabel(a, { orderNumber: 'A-1' }), '/api/v1/shipping/labels/A-1'],
      [(a) => batches.downloadRunDocument(a, { batchNumber: 'D/1', paper: 'label' }), '/api/v1/batch-production/D%2F1/documents/label'],
      [(a) => productTypes.downloadProductTypeDocument(a, { key: 'pt-1', paper: 'inspection' }), '/api/v1/product-types/pt-1/documents/inspection'],
    ]
    for (const [call, path] of downloads) {
      const server = fakeFetch(() => new Response(new Blob(['%PDF']), { status: 200, headers: { 'Content-Disposition': 'attachment; filename="x.pdf"' } }))
      const answer = (await call(createApiClient({ fetch: server.fetch }))) as { filename: string }
      expect([server.calls[0].path, answer.filename], path).toEqual([path, 'x.pdf'])
    }
    expect(inventory.expiryCsvAddress(30)).toBe('/api/v1/inventory/expiry.csv?soonDays=30')
    const printCalls: Array<[string, string, boolean]> = [
      ['/api/v1/print/documents?print=1', 'POST', true],
      ['/api/v1/print/documents?doctype=label', 'POST', false],
      ['/api/v1/print/log/e1/reprint', 'post', true],
      ['/api/v1/print/batch', 'GET', false],
      ['/api/v1/print/test', 'POST', true],
    ]
    for (const [path, method, counted] of printCalls) expect(isPrintRequest(path, method), path).toBe(counted)
    const report = fakeFetch(() => json(200, { anything: true }))
    await diagnostics.postFrontendReport(report.fetch, '{}', new AbortController().signal)
    expect(report.calls[0].path).toBe('/api/v1/diagnostics/frontend')
    expect(report.calls[0].init.credentials).toBe('omit')
  })
})

const PARTNER = { apiKey: ' key ', interim: { host: ' https://dash.example ', email: ' a@b.example ', password: ' pw ' } }
const TRIMMED = { apiKey: 'key', interim: { host: 'https://dash.example', email: 'a@b.example', password: ' pw ' } }
const CANDIDATE = {
  id: 'c1', pharmacyId: 'p1', pharmacyName: 'Apotheke', userId: 'u1', deviceId: 'd1', instanceId: 'i1', name: 'PC 1',
  expiresAt: '2030-01-01T00:00:00Z', approved: false, consumed: false,
}
const PHARMACY = {
  name: 'A', officialName: 'B', street: 'C', zip: '1', city: 'D', licenseNumber: 'E', phone: 'F', email: 'G', logoText: 'H',
  logoUrl: 'I', brandColor: 'J',
}
const BACKUP = { id: `manual-20240102T030405.123456789Z-${'a'.repeat(32)}`, createdAt: '2024-01-02T03:04:05Z', sizeBytes: 10 }
const DB = { host: 'db', user: 'u', password: 'p', name: 'target' }
const SNAPSHOT = { source: 'x', parts: [], connection: { state: 'ok', lastOkAt: null, failingSince: null } }

describe('console and installation clients', () => {
  it('check every answer', async () => {
    const state = { setupRequired: false, authenticated: true, username: 'admin', pharmacyBinding: 'pending' }
    await exercise([
      { name: 'readConsoleState', call: (a) => consoleApi.readConsoleState(a), path: '/api/v1/server-management/state', answer: state, malformed: { ...state, username: 'root' } },
      {
        name: 'signInToConsole', call: (a) => consoleApi.signInToConsole(a, { password: 'secret' }), method: 'POST', path: '/api/v1/server-management/login',
        body: { username: 'admin', password: 'secret' }, answer: undefined, malformed: 'ok',
      },
      { name: 'signOutOfConsole', call: (a) => consoleApi.signOutOfConsole(a), method: 'POST', path: '/api/v1/server-management/logout', body: {}, answer: undefined, malformed: [] },
      {
        name: 'checkServerPartner', call: (a) => consoleApi.checkServerPartner(a, { demo: false, partner: PARTNER }), method: 'POST',
        path: '/api/v1/server-management/partner', body: { partner: TRIMMED }, answer: { pharmacy: { name: 'A' } }, malformed: { pharmacy: { name: 1 } },
      },
      {
        name: 'completeServerSetup',
        call: (a) => consoleApi.completeServerSetup(a, { language: 'de', password: 'p', demo: true, partner: PARTNER, preset: 'shipping' }),
        method: 'POST', path: '/api/v1/server-management/setup', body: { language: 'de', password: 'p', demo: true, preset: 'shipping' },
        answer: {}, malformed: 'done',
      },
      {
        name: 'changeConsolePassword', call: (a) => consoleApi.changeConsolePassword(a, { currentPassword: 'a', newPassword: 'b' }), method: 'POST',
        path: '/api/v1/server-management/password', body: { currentPassword: 'a', newPassword: 'b' }, answer: undefined, malformed: [],
      },
      {
        name: 'readSessionPolicy', call: (a) => records.readSessionPolicy(a), path: '/api/v1/server-management/session-policy',
        answer: { idleTimeoutSeconds: 900, source: 'server', editable: true }, malformed: { idleTimeoutSeconds: 90, source: 'server', editable: true },
      },
      {
        name: 'saveSessionPolicy', call: (a) => records.saveSessionPolicy(a, { minutes: 20 }), method: 'PUT', path: '/api/v1/server-management/session-policy',
        body: { idleTimeoutSeconds: 1200 }, answer: { idleTimeoutSeconds: 1200, source: 'server', editable: true }, malformed: { idleTimeoutSeconds: 1200 },
      },
      {
        name: 'readPartnerAccess', call: (a) => records.readPartnerAccess(a), path: '/api/v1/server-management/partner',
        answer: { revision: 'r1', host: 'h', email: 'e', apiKeyConfigured: true, passwordConfigured: false }, malformed: { revision: '', host: 'h' },
      },
      {
        name: 'savePartnerAccess', call: (a) => records.savePartnerAccess(a, { revision: 'r1', partner: PARTNER }), method: 'PUT',
        path: '/api/v1/server-management/partner', body: { revision: 'r1', partner: PARTNER }, answer: undefined, malformed: [],
      },
      { name: 'readPharmacy', call: (a) => records.readPharmacy(a), path: '/api/v1/server-management/pharmacy', answer: { revision: 'r', pharmacy: PHARMACY }, malformed: { revision: 'r', pharmacy: { ...PHARMACY, zip: 1 } } },
      {
        name: 'savePharmacy', call: (a) => records.savePharmacy(a, { revision: 'r', pharmacy: PHARMACY }), method: 'PUT', path: '/api/v1/server-management/pharmacy',
        body: { revision: 'r', pharmacy: { name: 'A', officialName: 'B', street: 'C', zip: '1', city: 'D', licenseNumber: 'E', phone: 'F', email: 'G', logoText: 'H' } },
        answer: { revision: 'r2', pharmacy: PHARMACY }, malformed: { revision: 'r2' },
      },
      { name: 'readSharedSettings', call: (a) => shared.readSharedSettings(a), path: '/api/v1/server-management/settings', answer: { revision: 'r', settings: {} }, malformed: { revision: 'r', settings: [] } },
      {
        name: 'saveSharedSettings', call: (a) => shared.saveSharedSettings(a, { revision: 'r', settings: { tables: { defaultPageSize: 20 } } }), method: 'PUT',
        path: '/api/v1/server-management/settings', body: { revision: 'r', settings: { tables: { defaultPageSize: 20 } } }, answer: { revision: 'r2', settings: {} }, malformed: {},
      },
      { name: 'listServerRooms', call: (a) => shared.listServerRooms(a), path: '/api/v1/server-management/rooms', answer: { rooms: [{ key: 'office' }] }, malformed: { rooms: [{}] } },
      {
        name: 'readServerRoomConfig', call: (a) => shared.readServerRoomConfig(a, { room: 'quick-print' }), path: '/api/v1/server-management/rooms/quick-print/config',
        answer: { revision: 'r', statuses: [] }, malformed: { statuses: [] },
      },
      {
        name: 'saveServerRoomConfig', call: (a) => shared.saveServerRoomConfig(a, { room: 'pickup', revision: 'r', config: { statuses: ['pickupready'] } }), method: 'PUT',
        path: '/api/v1/server-management/rooms/pickup/config', body: { revision: 'r', statuses: ['pickupready'] }, answer: { revision: 'r2' }, malformed: { revision: 3 },
      },
      {
        name: 'readWorkflowPresets', call: (a) => shared.readWorkflowPresets(a), path: '/api/v1/server-management/workflow-presets',
        answer: { revision: 'r', presets: [{ key: 'shipping', matches: true }] }, malformed: { revision: 'r', presets: [{ key: 'shipping' }] },
      },
      {
        name: 'applyWorkflowPreset', call: (a) => shared.applyWorkflowPreset(a, { revision: 'r', preset: 'pickup' }), method: 'POST',
        path: '/api/v1/server-management/workflow-presets/apply', body: { revision: 'r', preset: 'pickup' }, answer: { revision: 'r2', presets: [] }, malformed: { presets: [] },
      },
      { name: 'listPairingCandidates', call: (a) => workstations.listPairingCandidates(a), path: '/api/v1/server-management/pairing-candidates', answer: { candidates: [CANDIDATE] }, malformed: { candidates: [{ ...CANDIDATE, consumed: true }] } },
      { name: 'approvePairing', call: (a) => workstations.approvePairing(a, { id: 'c1' }), method: 'POST', path: '/api/v1/server-management/pairing-approval', body: { id: 'c1' }, answer: undefined, malformed: 7 },
      {
        name: 'listClients', call: (a) => workstations.listClients(a), path: '/api/v1/server-management/clients',
        answer: { clients: [{ id: 'w1', instanceId: 'i', name: 'PC', pairedAt: '2024-01-01T00:00:00Z', presence: 'online', version: '1.2.3' }] },
        malformed: { clients: [{ id: 'w1', instanceId: 'i', name: 'PC', pairedAt: '2024-01-01T00:00:00Z', presence: 'away' }] },
      },
      { name: 'revokeClient', call: (a) => workstations.revokeClient(a, { id: 'w/1' }), method: 'POST', path: '/api/v1/server-management/clients/w%2F1/revoke', body: {}, answer: undefined, malformed: [] },
      { name: 'listServerOrderLocks', call: (a) => workstations.listServerOrderLocks(a), path: '/api/v1/server-management/order-locks', answer: {}, malformed: { locks: [{ orderNumber: 1 }] } },
      {
        name: 'releaseServerOrderLock', call: (a) => workstations.releaseServerOrderLock(a, { orderNumber: 'A-1' }), method: 'POST',
        path: '/api/v1/server-management/order-locks/release', body: { orderNumber: 'A-1' }, answer: { released: false }, malformed: {},
      },
      { name: 'listServerBackups', call: (a) => backups.listServerBackups(a), path: '/api/v1/server-management/backups', answer: { backups: [BACKUP] }, malformed: { backups: [{ ...BACKUP, id: 'manual-x' }] } },
      { name: 'createServerBackup', call: (a) => backups.createServerBackup(a), method: 'POST', path: '/api/v1/server-management/backups', body: {}, answer: BACKUP, malformed: { ...BACKUP, sizeBytes: 0 } },
      {
        name: 'readRecoveryTarget', call: (a) => backups.readRecoveryTarget(a), path: '/api/v1/server-management/recovery-target',
        answer: { configured: true, databaseName: 'target', verifiedAt: '2024-01-01T00:00:00Z' }, malformed: { configured: false, databaseName: 'x' },
      },
      {
        name: 'discoverRecoveryDatabases', call: (a) => backups.discoverRecoveryDatabases(a, DB), method: 'POST', path: '/api/v1/server-management/recovery-target/databases',
        body: { host: 'db', user: 'u', password: 'p' }, answer: { databases: ['target'] }, malformed: { databases: [''] },
      },
      {
        name: 'probeRecoveryTarget', call: (a) => backups.probeRecoveryTarget(a, DB), method: 'POST', path: '/api/v1/server-management/recovery-target/probe',
        body: { database: DB, dedicatedTarget: true }, answer: undefined, malformed: 'x',
      },
      {
        name: 'saveRecoveryTarget', call: (a) => backups.saveRecoveryTarget(a, DB), method: 'PUT', path: '/api/v1/server-management/recovery-target',
        body: { database: DB, dedicatedTarget: true }, answer: { configured: false }, malformed: { configured: true, databaseName: 't', verifiedAt: '2024-01-01T00:00:00+01:00' },
      },
      {
        name: 'readRecoveryStatus', call: (a) => backups.readRecoveryStatus(a), path: '/api/v1/server-management/recovery',
        answer: { phase: 'prepared', operationId: 'o', backupId: 'b', safetyBackupId: 's' }, malformed: { phase: 'prepared', operationId: 'o', backupId: '..', safetyBackupId: 's' },
      },
      { name: 'readOperations', call: (a) => analytics.readOperations(a, { range: 'monat' }), path: '/api/v1/server-management/analytics?range=monat', answer: {}, malformed: { orders: 'many' } },
      {
        name: 'readDailyPerformance', call: (a) => analytics.readDailyPerformance(a, { range: 'custom', from: '2024-01-01', to: '2024-01-02' }),
        path: '/api/v1/server-management/analytics/daily-performance?range=custom&from=2024-01-01&to=2024-01-02', answer: { missing: ['2024-01-01'] }, malformed: { missing: 'all' },
      },
      { name: 'readChannelInsights', call: (a) => analytics.readChannelInsights(a, { range: '7tage' }), path: '/api/v1/server-management/analytics/insights?range=7tage', answer: {}, malformed: { insights: [] } },
      { name: 'readStaffReport', call: (a) => analytics.readStaffReport(a), path: '/api/v1/server-management/analytics/staff', answer: {}, malformed: { pharmacists: {} } },
      {
        name: 'startFillJob', call: (a) => analytics.startFillJob(a, { dayKeys: ['2024-01-01'] }), method: 'POST', path: '/api/v1/server-management/analytics/daily-performance/fill-jobs',
        body: { dayKeys: ['2024-01-01'] }, answer: { state: 'running', total: 1, completed: 0, revision: 1 }, malformed: { state: 'running' },
      },
      { name: 'listServerProducts', call: (a) => analytics.listServerProducts(a, { size: 2000 }), path: '/api/v1/server-management/inventory/products?page=1&size=2000', answer: { items: [] }, malformed: { items: [{}] } },
      {
        name: 'readSyncStatus', call: (a) => sync.readSyncStatus(a), path: '/api/v1/server-management/sync', answer: { bound: true, snapshot: SNAPSHOT },
        malformed: { bound: true, snapshot: { ...SNAPSHOT, historyProgress: { total: 7, completed: 5, retry: 3 } } },
      },
      { name: 'refreshServerData', call: (a) => sync.refreshServerData(a), method: 'POST', path: '/api/v1/server-management/data-freshness/refresh', answer: undefined, malformed: 'x' },
      {
        name: 'prepareServer', call: (a) => install.prepareServer(a, { database: DB, listenAddr: '0.0.0.0:8443', origin: 'https://s:8443', resetDatabase: false, databaseInUseConfirmed: false }),
        method: 'POST', path: '/api/v1/installation/server', body: { database: DB, listenAddr: '0.0.0.0:8443', origin: 'https://s:8443' },
        answer: { restartRequired: true }, malformed: {},
      },
      { name: 'resumeInstallation', call: (a) => install.resumeInstallation(a), method: 'POST', path: '/api/v1/installation/resume', body: {}, answer: { restartRequired: true }, malformed: { restartRequired: false } },
      {
        name: 'beginPairing', call: (a) => install.beginPairing(a, { serverConnection: '{}', deviceName: 'PC', user: { email: 'e', password: 'p', code: '' } }),
        method: 'POST', path: '/api/v1/installation/network/begin', body: { serverConnection: '{}', deviceName: 'PC', user: { email: 'e', password: 'p' } },
        answer: { phase: 'pending', candidate: CANDIDATE }, malformed: { phase: 'pending', candidate: CANDIDATE, reason: 'expired' },
      },
      {
        name: 'continuePairing', call: (a) => install.continuePairing(a, { step: 'redeem', user: { email: 'e', password: 'p', code: '1' } }), method: 'POST',
        path: '/api/v1/installation/network/redeem', body: { user: { email: 'e', password: 'p', code: '1' } }, answer: { phase: 'restart-required' }, malformed: { phase: 'restart-required', candidate: CANDIDATE },
      },
      { name: 'pollPairing', call: (a) => install.pollPairing(a), method: 'POST', path: '/api/v1/installation/network/poll', body: {}, answer: { phase: 'renewal-required', reason: 'expired' }, malformed: { phase: 'done' } },
      {
        name: 'readInstallationState', call: (a) => install.readInstallationState(a), path: '/api/v1/setup/state',
        answer: { setupRequired: true, installationRequired: true, installationRole: 'server', installationPrepared: false, installationCapabilities: { server: true } },
        malformed: { setupRequired: true, installationRequired: true, installationRole: 'server', installationPrepared: false, installationCapabilities: {}, installationPairingPending: true },
      },
    ])
    expect(records.pharmacyLogoAddress(3)).toBe('/api/v1/server-management/pharmacy/logo?v=3')
    const file = fakeFetch(() => new Response('{}', { status: 200, headers: { 'Content-Type': 'application/json' } }))
    await workstations.downloadConnectionFile(createApiClient({ fetch: file.fetch }))
    expect(file.calls[0].path).toBe('/api/v1/server-management/connection')
  })
})
