// The filling bench: an order loaded by scan or search, its positions
// weighed on the balance or typed, a batch per position with a first-expiry
// proposal, packaging, and the saved filling record with its optional
// status. The view renders this state and calls these actions; focus and
// navigation are the view's, asked for through the hooks.

import { computed, reactive, ref, shallowRef, watch } from 'vue'
import type { ApiClient } from '../api/client'
import { faultNamed, faultOf, type Fault } from '../api/fault'
import { listFillingBatches, type FillingBatch } from '../api/inventory'
import { checkCoverage, type CoverageEntry } from '../api/batchProduction'
import { notify, showFault, showFieldFaults } from '../api/notices'
import { changeOrderStatus, searchOrders } from '../api/orders'
import { readFillingProfile, saveFillingProfile, type RoomConfig } from '../api/stations'
import { placeOnScale } from '../api/scale'
import { readSettings, type PharmacySettings } from '../api/settings'
import { recordWeighing, scanOrder, type ScanView, type WeighingRecord } from '../api/weighing'
import type { StatusSubmit } from '../components/orders/choices'
import { reloadOnDataChange, type DataChangeFeed } from '../frame/dataChanges'
import type { Translate } from '../i18n/catalogue'
import { mailDefaultFor, mailOptionsToSend } from '../orders/mailOptions'
import { useOrderHold } from '../orders/orderHold'
import { normaliseScan } from '../orders/scan'
import { orderStatusKey } from '../orders/vocabulary'
import { holdsWork, type BenchDraft, type DraftStore } from './benchDraft'
import {
  batchKey, batchVerdict, deviationOf, isPznScan, optionsOf, refusalKey, totalOf, verdictOf, weighingMode, weightOf,
  type BatchVerdict, type DecimalMark, type Deviation, type Verdict, type WeightProblem,
} from './filling'
import type { ScaleTarget } from './scale'

export interface BatchList {
  loading: boolean
  batches: FillingBatch[]
  proposal?: FillingBatch
  fault?: Fault
}

export interface Position {
  measured: string
  batch: string
  // Set by hand: a proposal is never adopted over it.
  manual: boolean
  // The proposal the field adopted, sent along as the one proposed.
  adopted: string
  verdict: BatchVerdict
  prefilled: boolean
}

// `statusFailed`: the weighing is recorded, the status it was to set was
// not written; the status can be written again.
export type ResultKind = 'recorded' | 'deviation' | 'blocked' | 'rehearsal' | 'statusFailed'
export interface FillingResult {
  kind: ResultKind
  revision?: number
  grams?: number
  customer: string
  orderNumber: string
  // The weighing lies outside the tolerance (a rehearsal says so as well).
  outOfTolerance: boolean
  // Of a status not written: what stopped it, and the status with its mail.
  fault?: Fault
  pending?: StatusSubmit
}

// What the pharmacy's deviation rule does with a status chosen for a
// weighing outside its tolerance: the server refuses it (and nothing is
// saved), or saves the weighing as a deviation and sets the status.
export type DeviationRule = 'refuse' | 'record'

export type FocusTarget = 'order' | 'operator' | 'firstBatch' | 'total' | 'firstInvalid' | 'firstMeasured'
// What the bench reads of the filling room's configuration.
export type FillingRoom = Pick<RoomConfig, 'statuses' | 'completionStatuses' | 'mailDefaults'>

export interface FillingOptions {
  api: ApiClient
  t: Translate
  config: () => FillingRoom | null
  operator: () => string
  // Moves the focus; the view knows where its fields are.
  focus?: (target: FocusTarget) => void
  // A new filling starts: the view drops the order from its address.
  restarted?: () => void
  clock?: () => number
  // The data-change feed; the view's own when not given.
  feed?: DataChangeFeed | null
  // The station the session speaks for; a browser that is none has no
  // filling profile to read.
  station?: () => string | null
  // Grams as a field shows them for editing (the language's decimal mark).
  typedGrams?: (grams: number) => string
  // Nothing is recorded (test mode): the confirmation says so.
  rehearsal?: () => boolean
  // A demonstration weighs on the simulated balance: the position chosen
  // puts its target on the pan, so the bench works as with a real balance.
  simulatedPan?: () => boolean
  // Where the bench's unsaved work outlives a reload; none keeps nothing.
  drafts?: DraftStore | null
}

// Loading failures that mean "not an order code": the text is searched.
const SEARCH_FALLBACK = new Set(['order.not_found', 'weighing.qr_unreadable', 'data.snapshot_cold'])
export const COVERAGE_SHOWN = 20
const SEARCH_DAYS = 14

const emptyPosition = (): Position => ({ measured: '', batch: '', manual: false, adopted: '', verdict: null, prefilled: false })

export function useFilling(o: FillingOptions) {
  const { api } = o
  const clock = o.clock ?? Date.now
  const typed = o.typedGrams ?? String
  // The language's decimal mark, as the fields show grams.
  const mark = (): DecimalMark => (typed(1.5).includes(',') ? ',' : '.')
  const drafts = o.drafts ?? null
  const focus = (target: FocusTarget) => o.focus?.(target)

  const orderText = ref('')
  const order = shallowRef<ScanView | null>(null)
  const positions = ref<Position[]>([])
  const coverage = shallowRef<CoverageEntry | null>(null)
  const hits = ref<Array<{ orderNumber: string; name: string }> | null>(null)
  const busy = ref(false)
  const total = ref('')
  const scaleEnabled = ref(true)
  const withoutWeighing = ref(false)
  const accepted = ref<{ grams: number; text: string; stability?: string } | null>(null)
  // The position the next balance reading goes to.
  const focusIndex = ref(0)
  const profile = ref<{ proposeBatch: boolean } | null>(null)
  const lists = reactive(new Map<string, BatchList>())
  const settings = shallowRef<PharmacySettings | null>(null)
  const settingsFault = ref<Fault | null>(null)
  const packaging = ref('')
  const boveda = ref('')
  const packageCount = ref('1')
  const confirming = ref<{ at: number; builtAt: string } | null>(null)
  const saving = ref<'' | 'stations.filling.saving' | 'stations.filling.savingWithStatus'>('')
  const operatorFault = ref(false)
  const result = ref<FillingResult | null>(null)
  // A finish was tried: an empty weight is now said to be missing.
  const checked = ref(false)
  // The bench was filled in again from the work kept over a reload.
  const restored = ref(false)
  let generation = 0
  // The order whose work the drafts follow: set once its kept work is back
  // on the bench, so that the empty bench before never overwrites it.
  let draftFor: string | null = null
  let search: AbortController | null = null

  const hold = useOrderHold(api, () => clearOrder())

  // ---- settings ---------------------------------------------------------
  const cannabis = computed(() => settings.value?.cannabis)
  const packagingOptions = computed(() => optionsOf(cannabis.value?.packmittelOptions, packaging.value))
  const bovedaEnabled = computed(() => cannabis.value?.bovedaEnabled === true)
  const bovedaOptions = computed(() => optionsOf(cannabis.value?.bovedaOptions, boveda.value))

  async function loadSettings(background = false): Promise<void> {
    try {
      const doc = await readSettings(api, { background })
      const first = settings.value === null
      settings.value = doc
      settingsFault.value = null
      const chosen = doc.cannabis.defaultPackmittel.trim()
      if (first && packaging.value === '' && packagingOptions.value.includes(chosen)) packaging.value = chosen
    } catch (err) {
      if (!background || !settings.value) settingsFault.value = faultOf(err)
    }
  }

  // ---- profile and batches ------------------------------------------------
  async function loadProfile(): Promise<void> {
    if (o.station && !o.station()) {
      profile.value = null
      return
    }
    try {
      profile.value = await readFillingProfile(api, { background: true })
    } catch {
      profile.value = null
    }
  }

  async function setProposeBatch(on: boolean): Promise<void> {
    try {
      profile.value = await saveFillingProfile(api, { proposeBatch: on })
    } catch (err) {
      showFault(faultOf(err))
      return
    }
    if (profile.value.proposeBatch) {
      void loadBatches(false)
      return
    }
    lists.clear()
    for (const p of positions.value) {
      if (p.batch === p.adopted && !p.manual) p.batch = ''
      p.adopted = ''
    }
  }

  function listOf(index: number): BatchList | undefined {
    const item = order.value?.items[index]
    return item ? lists.get(batchKey(item)) : undefined
  }

  async function loadBatches(background: boolean): Promise<void> {
    const view = order.value
    if (!profile.value?.proposeBatch || !view) return
    const mine = generation
    // Positions of one product share one request.
    const products = new Map(view.items.map((item) => [batchKey(item), item]))
    await Promise.all(
      [...products].map(async ([key, item]) => {
        const have = lists.get(key)
        if (!background) lists.set(key, { loading: true, batches: have?.batches ?? [], proposal: have?.proposal })
        try {
          const answer = await listFillingBatches(api, { pzn: item.pzn, name: item.name }, { background })
          if (mine !== generation) return
          // A background reload refreshes the lists, never the proposals.
          lists.set(key, { loading: false, batches: answer.batches, proposal: background ? have?.proposal : answer.proposal })
        } catch (err) {
          if (mine !== generation) return
          lists.set(key, { loading: false, batches: have?.batches ?? [], proposal: have?.proposal, fault: faultOf(err) })
        }
      }),
    )
    if (mine === generation && !background) adoptProposals()
  }

  function adoptProposals(): void {
    positions.value.forEach((p, i) => {
      const proposal = listOf(i)?.proposal?.batchNumber ?? ''
      if (p.batch === '' && !p.manual && proposal !== '') {
        Object.assign(p, { batch: proposal, adopted: proposal, verdict: 'confirmed' })
      } else if (p.adopted !== '' && p.batch === p.adopted && proposal === '') {
        Object.assign(p, { batch: '', adopted: '', verdict: null })
      }
    })
  }

  // ---- loading an order -----------------------------------------------------
  function clearOrder(): void {
    generation++
    draftFor = null
    order.value = null
    positions.value = []
    coverage.value = null
    confirming.value = null
    total.value = ''
    accepted.value = null
    lists.clear()
  }

  async function searchFor(term: string): Promise<void> {
    search?.abort()
    const own = new AbortController()
    search = own
    try {
      const answer = await searchOrders(api, { q: term, maxAgeDays: SEARCH_DAYS }, { signal: own.signal })
      if (own.signal.aborted) return
      hits.value = answer.map((row) => ({ orderNumber: row.orderNumber, name: row.name }))
    } catch (err) {
      if (!own.signal.aborted) showFault(faultOf(err))
    }
  }

  function showLoadFault(fault: Fault): void {
    const key = refusalKey(fault)
    if (key) notify({ kind: 'error', key, params: { status: o.t(orderStatusKey(fault.params?.status)) } })
    else showFault(fault)
  }

  async function load(raw: string, fallback = true): Promise<void> {
    const value = raw.trim()
    if (busy.value || value === '') return
    hold.end()
    clearOrder()
    result.value = null
    operatorFault.value = false
    checked.value = false
    restored.value = false
    hits.value = null
    const mine = generation
    busy.value = true
    try {
      let view: ScanView
      try {
        view = await scanOrder(api, { qr: value, room: 'filling' })
      } catch (err) {
        if (mine !== generation) return
        const fault = faultOf(err)
        if (fallback && SEARCH_FALLBACK.has(fault.code)) await searchFor(value)
        else showLoadFault(fault)
        return
      }
      if (mine !== generation) return
      if (!(await hold.hold([view.orderNumber], 'filling')) || mine !== generation) return
      order.value = view
      orderText.value = view.orderNumber
      positions.value = view.items.map(emptyPosition)
      focusIndex.value = 0
      coverage.value = await loadCoverage(view.orderNumber)
      if (mine !== generation) return
      prefill()
      restore(view.orderNumber)
      await loadBatches(false)
      if (mine !== generation) return
      focus(o.operator() === '' ? 'operator' : 'firstBatch')
    } finally {
      if (mine === generation) busy.value = false
    }
  }

  // A failed coverage request counts as no coverage.
  async function loadCoverage(orderNumber: string): Promise<CoverageEntry | null> {
    try {
      return (await checkCoverage(api, { orderNumbers: [orderNumber] })).find((e) => e.orderNumber === orderNumber) ?? null
    } catch {
      return null
    }
  }

  // Released batch stock that covers single lines fills them in: the batch
  // production number and the target weight (the first match of a line wins).
  function prefill(): void {
    const view = order.value
    if (!coverage.value || coverage.value.covered || !view) return
    const done = new Set<number>()
    for (const m of coverage.value.matches) {
      const index = (m.line ?? 0) - 1
      if (index < 0 || index >= positions.value.length || done.has(index)) continue
      done.add(index)
      const p = positions.value[index]
      Object.assign(p, { batch: m.batchProductionNumber, manual: true, prefilled: true })
      const target = view.items[index].targetGrams
      if (typeof target === 'number') p.measured = typed(target)
    }
  }

  // ---- unsaved work -------------------------------------------------------
  function draftNow(): BenchDraft {
    return {
      positions: positions.value.map(({ measured, batch, manual, adopted, verdict }) => ({ measured, batch, manual, adopted, verdict })),
      total: total.value,
      packaging: packaging.value,
      boveda: boveda.value,
      packageCount: packageCount.value,
      accepted: accepted.value,
    }
  }
  function restore(orderNumber: string): void {
    draftFor = orderNumber
    const draft = drafts?.read(orderNumber)
    if (!draft || draft.positions.length !== positions.value.length || !holdsWork(draft)) return
    draft.positions.forEach((p, i) => Object.assign(positions.value[i], p))
    packaging.value = draft.packaging
    boveda.value = draft.boveda
    packageCount.value = draft.packageCount
    // The measured values' watch sums the total; a total of its own (an
    // order without positions) comes back as it was.
    total.value = draft.total
    accepted.value = draft.accepted
    restored.value = true
  }
  watch(
    [positions, total, packaging, boveda, packageCount, accepted],
    () => {
      const view = order.value
      if (!drafts || !view || draftFor !== view.orderNumber || coverage.value?.covered) return
      drafts.write(view.orderNumber, draftNow())
    },
    { deep: true, flush: 'sync' },
  )
  // The weighing is filed: its work is no longer unsaved.
  function filed(orderNumber: string): void {
    drafts?.drop(orderNumber)
    restored.value = false
    // A further weighing of this order replaces the one just filed.
    if (order.value?.orderNumber === orderNumber) order.value = { ...order.value, alreadyRecorded: true }
  }

  // ---- weights ----------------------------------------------------------
  const weights = computed(() => positions.value.map((p) => weightOf(p.measured, mark())))
  const measuredValues = computed(() => weights.value.map((w) => w.grams ?? null))
  // What is wrong with a position's weight, said at its field; an empty
  // field only once a finish was tried.
  function weightProblem(index: number): WeightProblem | null {
    const problem = weights.value[index]?.problem ?? null
    return problem === 'missing' && !checked.value ? null : problem
  }
  const totalWeight = computed(() => weightOf(total.value, mark()))
  const totalProblem = computed<WeightProblem | null>(() => {
    if (positions.value.length > 0 || withoutWeighing.value) return null
    const problem = totalWeight.value.problem ?? null
    return problem === 'missing' && !checked.value ? null : problem
  })
  // The positions (1-based) that stop a finish: every weighed filling needs
  // a valid weight in each position (in the total without positions).
  const unweighed = computed(() => {
    if (withoutWeighing.value) return []
    if (positions.value.length === 0) return totalWeight.value.problem ? [0] : []
    return weights.value.flatMap((w, i) => (w.problem ? [i + 1] : []))
  })
  watch(measuredValues, (values) => {
    // A weight that cannot be read makes no total: the sum of the others
    // would stand for less than was weighed.
    if (weights.value.some((w) => w.problem && w.problem !== 'missing')) {
      if (positions.value.length > 0) total.value = ''
      return
    }
    const sum = totalOf(values)
    if (sum !== null) total.value = typed(sum)
    const a = accepted.value
    if (a && positions.value.length > 0 && !values.some((v) => v === a.grams)) accepted.value = null
  })
  watch(total, (value) => {
    if (accepted.value && positions.value.length === 0 && value !== accepted.value.text) accepted.value = null
  })
  watch(scaleEnabled, (on) => {
    if (!on) accepted.value = null
  })
  const mode = computed(() => weighingMode(withoutWeighing.value, accepted.value !== null))
  const scaleShown = computed(() => scaleEnabled.value && !withoutWeighing.value)
  // The balance tares by itself only when it appears together with the page.
  const autoTare = ref(true)
  watch(scaleShown, (shown, before) => {
    if (before && !shown) autoTare.value = false
  })

  function acceptReading(grams: number, stability: string | undefined): void {
    if (!scaleShown.value) return
    const text = typed(grams)
    accepted.value = { grams, text, stability }
    if (positions.value.length === 0) {
      total.value = text
      return
    }
    const index = Math.min(focusIndex.value, positions.value.length - 1)
    positions.value[index].measured = text
    focusIndex.value = Math.min(index + 1, positions.value.length - 1)
  }

  function verdict(index: number): Verdict {
    const item = order.value?.items[index]
    return item ? verdictOf(measuredValues.value[index] ?? null, item, order.value?.toleranceGrams) : null
  }
  // The positions (1-based) whose weight lies outside their tolerance.
  const deviating = computed(() => positions.value.flatMap((_, i) => (verdict(i) === 'deviating' ? [i + 1] : [])))
  function deviation(index: number): Deviation | null {
    const item = order.value?.items[index]
    return item ? deviationOf(measuredValues.value[index] ?? null, item, order.value?.toleranceGrams) : null
  }
  const deviations = computed(() =>
    deviating.value.flatMap((position) => {
      const d = deviation(position - 1)
      return d ? [{ position, deviation: d }] : []
    }),
  )
  // What the load on the pan is weighed against: the position the next
  // reading goes into, or the order's total when it has no positions.
  const readingTarget = computed<ScaleTarget | null>(() => {
    const view = order.value
    if (!view) return null
    const tolerance = (t?: number | null) => (typeof t === 'number' && Number.isFinite(t) && t > 0 ? t : null)
    if (view.items.length === 0) {
      const total = view.target?.totalGrams
      return typeof total === 'number' ? { grams: total, toleranceGrams: tolerance(view.toleranceGrams), position: null } : null
    }
    const index = Math.min(focusIndex.value, view.items.length - 1)
    const item = view.items[index]
    if (typeof item.targetGrams !== 'number') return null
    return { grams: item.targetGrams, toleranceGrams: tolerance(item.toleranceGrams) ?? tolerance(view.toleranceGrams), position: index + 1 }
  })

  // The demonstration's pan holds the target of the position being weighed
  // (the total's target for an order without positions). A balance that is
  // not the simulator refuses, which changes nothing here.
  // The pan is loaded once the panel has tared it, or its tare would take
  // the load away again.
  const panSettled = ref(false)
  watch(scaleShown, (shown) => {
    if (!shown) panSettled.value = false
  })
  const panTarget = computed(() => {
    const view = order.value
    if (!view || !scaleShown.value || !panSettled.value || !(o.simulatedPan?.() ?? false)) return null
    if (view.items.length === 0) return view.target?.totalGrams ?? null
    return view.items[Math.min(focusIndex.value, view.items.length - 1)]?.targetGrams ?? null
  })
  watch(panTarget, (grams) => {
    if (typeof grams === 'number' && grams >= 0) void placeOnScale(api, { grams }, { background: true }).catch(() => undefined)
  })
  function selectPosition(index: number): void {
    focusIndex.value = index
  }

  // ---- batch fields -------------------------------------------------------
  function typeBatch(index: number, value: string): void {
    Object.assign(positions.value[index], { batch: value, manual: true, verdict: null })
  }

  // Enter in a batch field: a scanned PZN is refused and the field keeps the
  // focus ('stay'); any other code is taken and the focus moves on ('next').
  function enterBatch(index: number, value: string): 'ignored' | 'stay' | 'next' {
    if (value.trim() === '') return 'ignored'
    const p = positions.value[index]
    p.manual = true
    if (isPznScan(value, order.value?.items[index]?.pzn)) {
      p.batch = ''
      p.verdict = 'pzn'
      notify({ kind: 'error', key: 'stations.filling.batchIsPzn' })
      return 'stay'
    }
    p.batch = normaliseScan(value)
    p.verdict = batchVerdict(p.batch, listOf(index)?.proposal?.batchNumber)
    return 'next'
  }

  function chooseBatch(index: number, batch: string): void {
    const verdict = batchVerdict(batch, listOf(index)?.proposal?.batchNumber) ?? 'deviating'
    Object.assign(positions.value[index], { batch, manual: true, verdict })
  }

  // The listed batch (or proposal) a field names, for its expiry note.
  function namedBatch(index: number): { batch: FillingBatch; proposal: boolean } | null {
    const list = listOf(index)
    const value = positions.value[index]?.batch ?? ''
    if (!list || value === '') return null
    if (list.proposal?.batchNumber === value) return { batch: list.proposal, proposal: true }
    const found = list.batches.find((b) => b.batchNumber === value)
    return found ? { batch: found, proposal: false } : null
  }

  // ---- finishing ----------------------------------------------------------
  const finishStatus = computed(() => {
    const c = o.config()
    if (!c) return 'manufactured'
    const wanted = c.completionStatuses?.finish ?? 'manufactured'
    return c.statuses.includes(wanted) ? wanted : ''
  })
  const choosable = computed(() => {
    const c = o.config()
    return c ? c.statuses : ['manufactured']
  })
  const deviationRule = computed<DeviationRule>(() =>
    settings.value?.cannabis.blockStatusOnToleranceDeviation === false ? 'record' : 'refuse',
  )
  // Under a rule that refuses a status with a deviation, none is offered:
  // the weighing is then saved as a deviation, as the server would.
  const confirmStatuses = computed(() =>
    deviating.value.length > 0 && deviationRule.value === 'refuse' && !o.rehearsal?.() ? [] : choosable.value,
  )
  // A weighing outside its tolerance is never finished with a status
  // chosen in advance: the staff member decides with the deviation in view.
  const confirmStatus = computed(() => (deviating.value.length > 0 ? '' : finishStatus.value))
  const confirmDescription = computed(() => {
    if (o.rehearsal?.()) return 'stations.filling.confirmRehearsal'
    if (deviating.value.length === 0) return 'stations.filling.confirmDescription'
    return deviationRule.value === 'refuse' ? 'stations.filling.confirmDeviationRefused' : 'stations.filling.confirmDeviationRecorded'
  })
  const mailDefault = computed(() => mailDefaultFor(o.config()?.mailDefaults, 'finish'))
  // The room's page hands over its configuration anew on every reload
  // (each order lock announces the stations' data), unchanged as a rule: a
  // confirmation ends on a real change only, never by itself.
  const configShown = computed(() => JSON.stringify(o.config() ?? null))
  watch([() => order.value?.orderNumber, configShown, o.operator], () => (confirming.value = null))

  function finish(): void {
    if (busy.value || confirming.value) return
    if (o.operator() === '') {
      operatorFault.value = true
      showFieldFaults([{ field: 'operator', code: 'validation.required' }])
      return
    }
    // Nothing is confirmed while a weight is missing or cannot be read: the
    // fields say what is wrong.
    checked.value = true
    if (unweighed.value.length > 0) {
      focus('firstInvalid')
      return
    }
    confirming.value = { at: clock(), builtAt: new Date(clock()).toISOString() }
  }

  function recordOf(submit: StatusSubmit): WeighingRecord {
    const view = order.value!
    const grams = totalWeight.value.grams ?? null
    const record: WeighingRecord = {
      orderNumber: view.orderNumber,
      operator: o.operator(),
      confirmedAt: confirming.value!.builtAt,
      source: mode.value,
      confirmedAgeMs: 0,
    }
    if (mode.value !== 'not-weighed' && grams !== null) Object.assign(record, { value: grams, unit: 'g' })
    if (mode.value === 'scale' && accepted.value?.stability) record.stability = accepted.value.stability
    if (packaging.value.trim() !== '') record.packagingMaterial = packaging.value.trim()
    if (boveda.value.trim() !== '') record.boveda = boveda.value.trim()
    const count = packageCount.value.trim()
    if (/^\d+$/.test(count) && Number(count) >= 1) record.packageCount = Number(count)
    if (view.alreadyRecorded) record.allowReplace = true
    const items = positions.value.map((p, i) => {
      const item: NonNullable<WeighingRecord['items']>[number] = {}
      const measured = measuredValues.value[i]
      if (measured !== null && measured !== undefined) item.measuredGrams = measured
      // The proposal goes along as the batch number it proposed, so the
      // record can tell where the entered batch deviates from it.
      if (p.batch.trim() !== '') {
        item.batchNumber = p.batch.trim()
        if (p.adopted.trim() !== '') item.batchProposed = p.adopted.trim()
      }
      return item
    })
    if (items.some((i) => Object.keys(i).length > 0)) record.items = items
    record.confirmedAgeMs = Math.max(0, Math.round(clock() - confirming.value!.at))
    if (submit.status) record.completion = { status: submit.status, ...mailOptionsToSend(submit.mail) }
    return record
  }

  async function save(submit: StatusSubmit): Promise<void> {
    const view = order.value
    if (busy.value || !view || !confirming.value) return
    if (submit.status && !confirmStatuses.value.includes(submit.status)) return
    if (unweighed.value.length > 0) {
      confirming.value = null
      return
    }
    const record = recordOf(submit)
    busy.value = true
    saving.value = submit.status ? 'stations.filling.savingWithStatus' : 'stations.filling.saving'
    try {
      const answer = await recordWeighing(api, record)
      const customer = [view.customer?.firstName, view.customer?.lastName].filter(Boolean).join(' ')
      const verdicts = [answer.record?.comparison?.status, ...(answer.record?.items ?? []).map((i) => i.status)]
      const shown = {
        revision: answer.record?.revision,
        grams: answer.record?.measuredGrams,
        customer,
        orderNumber: view.orderNumber,
        outOfTolerance: verdicts.includes('exceeded') || deviating.value.length > 0,
      }
      if (answer.recorded) filed(view.orderNumber)
      if (!answer.recorded) result.value = { kind: 'rehearsal', ...shown }
      else if (answer.releasePermitted) {
        result.value = { kind: 'recorded', ...shown }
        hold.end()
      } else result.value = { kind: answer.statusChangePermitted ? 'deviation' : 'blocked', ...shown }
    } catch (err) {
      const fault = faultOf(err)
      // The weighing stands; only its status is not written yet.
      if (fault.params?.weighingRecorded === true && submit.status) {
        filed(view.orderNumber)
        const revision = typeof fault.params.revision === 'number' ? fault.params.revision : undefined
        result.value = {
          kind: 'statusFailed',
          revision,
          grams: totalWeight.value.grams,
          customer: [view.customer?.firstName, view.customer?.lastName].filter(Boolean).join(' '),
          orderNumber: view.orderNumber,
          outOfTolerance: deviating.value.length > 0,
          fault,
          pending: submit,
        }
      } else showLoadFault(fault)
    } finally {
      // Any answer closes the confirmation, an expired one included.
      confirming.value = null
      busy.value = false
      saving.value = ''
    }
  }

  // Writes the status of a recorded weighing again, through the filling
  // room as the weighing would have.
  async function retryStatus(): Promise<void> {
    const r = result.value
    if (busy.value || r?.kind !== 'statusFailed' || !r.pending?.status) return
    const pending = r.pending
    busy.value = true
    try {
      const answer = await changeOrderStatus(api, {
        room: 'filling',
        orderNumber: r.orderNumber,
        status: pending.status!,
        mail: mailOptionsToSend(pending.mail),
      })
      if (answer.updated) {
        result.value = { ...r, kind: r.outOfTolerance ? 'deviation' : 'recorded', fault: undefined, pending: undefined }
        if (!r.outOfTolerance) hold.end()
      } else {
        result.value = { ...r, fault: faultNamed(answer.error) }
      }
    } catch (err) {
      result.value = { ...r, fault: faultOf(err) }
    } finally {
      busy.value = false
    }
  }

  function cancelConfirmation(): void {
    if (saving.value === '') confirming.value = null
  }

  // After a weighing kept out of tolerance: weigh the positions again on
  // the same bench; the lots, packaging and packs stay, and the next
  // filling replaces the one kept.
  function reweigh(): void {
    result.value = null
    checked.value = false
    accepted.value = null
    for (const p of positions.value) p.measured = ''
    total.value = ''
    focusIndex.value = 0
    focus(positions.value.length > 0 ? 'firstMeasured' : 'total')
  }

  // "Yes" after a recorded filling: a new order on an empty bench.
  function again(): void {
    result.value = null
    o.restarted?.()
    hold.end()
    drafts?.leave()
    clearOrder()
    orderText.value = ''
    focus('order')
  }

  // ---- life -----------------------------------------------------------
  watch(orderText, (value) => {
    if (order.value && value === order.value.orderNumber) return
    search?.abort()
    hits.value = null
  })

  function start(requested?: string): void {
    void loadSettings()
    void loadProfile()
    // Without an order asked for, the one left open with unsaved work.
    const given = requested ?? drafts?.current() ?? undefined
    if (given) {
      orderText.value = given
      void load(given, false)
    } else focus('order')
  }

  function stop(): void {
    generation++
    search?.abort()
    hold.end()
  }

  const feed = o.feed === undefined ? {} : { feed: o.feed, dataRuns: null }
  reloadOnDataChange(() => loadSettings(true), () => !busy.value, ['settings'], feed)
  reloadOnDataChange(() => loadBatches(true), () => !busy.value && !confirming.value, ['inventory', 'batch-production'], feed)

  return {
    // state
    orderText, order, positions, coverage, hits, busy, total, scaleEnabled, withoutWeighing, profile, settings,
    settingsFault, packaging, boveda, packageCount, confirming, saving, operatorFault, result, focusIndex, restored, checked,
    // derived
    packagingOptions, bovedaEnabled, bovedaOptions, measuredValues, mode, scaleShown, autoTare, finishStatus,
    choosable, confirmStatuses, deviationRule, mailDefault, deviating, deviations, readingTarget, confirmStatus,
    confirmDescription, unweighed, totalProblem,
    // actions
    start, stop, load, loadSettings, setProposeBatch, listOf, acceptReading, verdict, deviation, selectPosition, typeBatch,
    enterBatch, retryStatus, weightProblem, reweigh,
    panReady: () => (panSettled.value = true),
    chooseBatch, namedBatch, finish, save, cancelConfirmation, again,
    dismissResult: () => (result.value = null),
  }
}

export type Filling = ReturnType<typeof useFilling>
