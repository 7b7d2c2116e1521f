// The office's orders inbox: the applied filters and the address that
// carries them, the rows with retained search hits and optimistic statuses,
// the metric cards, the selection and dialogs, and the status and cancel
// runs. The inbox view renders this and adds the printing and fulfilment.

import { computed, onBeforeUnmount, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import type { ApiClient } from '../api/client'
import { describeFault } from '../api/faultText'
import { notify, showFault } from '../api/notices'
import { listInbox, type IntakeApproval } from '../api/orders'
import type { MailChoice } from '../components/mail/mailText'
import { useClientPager } from '../components/table/pager'
import { sortRows, useSortState } from '../components/table/sorting'
import { usePageState } from '../frame/pageState'
import type { Translate } from '../i18n/catalogue'
import { runCancel, runStatusChange, type RunOutcome, type RunResult } from './bulkRuns'
import {
  FILTER_DEFAULTS, ROUTE_MEMBERS, filtersFromQuery, inboxQuery, isBlocked, metricFilters, metricsOf, minAgeValid,
  routeMembers, sameFilters, visibleRows, type InboxAnswer, type InboxFilters, type Metric, type Metrics,
} from './inbox'
import { mailDefaultFor, useOfficeMailDefaults } from './mailOptions'
import { useOrderHold, type HoldTarget } from './orderHold'
import type { OrderRow } from './rows'
import { useInboxList } from './useInboxList'
import {
  DEFAULT_STATUS_TARGETS, approvalLabelKey, deliveryText, needsApproval, orderStatusKey, paymentAttributeKey, paymentKey,
  prescriptionKey,
} from './vocabulary'

export type InboxDialog =
  | { kind: 'approval'; row: OrderRow }
  | { kind: 'assignment'; orderNumber: string }
  | { kind: 'status'; rows: OrderRow[]; target: string; item: string }
  | { kind: 'cancel'; rows: OrderRow[] }
  | { kind: 'print'; mode: 'single' | 'batch'; rows: OrderRow[] }

const SORT_KEYS = ['orderNumber', 'date', 'name', 'value', 'delivery', 'payment', 'paymentAttribute', 'prescription', 'approval', 'status']
const AGE_PAUSE_MS = 500

export function useOrdersInbox(o: { api: ApiClient; t: Translate; language: () => string; busyElsewhere: Ref<boolean> }) {
  const { api, t } = o
  const route = useRoute()
  const router = useRouter()

  const edited = reactive<InboxFilters>(filtersFromQuery(route.query))
  const applied = ref<InboxFilters>({ ...edited })
  const retained = ref<OrderRow[]>([])
  // Statuses shown before the server confirms them, by order number.
  const overrides = reactive(new Map<string, string>())
  const lastResult = shallowRef<RunResult | null>(null)
  const filtering = ref(false)
  const metrics = ref<Metrics | null>(null)
  // A new key empties the search field.
  const searchKey = ref(0)
  let applyRun = 0
  let runInFlight = false

  const hadDeliveryOptions = ref(false)
  const page = usePageState<InboxAnswer>(
    ({ background, signal }) => listInbox(api, inboxQuery(applied.value, hadDeliveryOptions.value), { background, signal }),
    { isEmpty: (a) => a.orders.length === 0 && retained.value.length === 0 && sameFilters(applied.value, FILTER_DEFAULTS) },
  )
  const answer = computed(() => page.data.value)

  // ---- rows -----------------------------------------------------------------
  const rows = computed(() => (answer.value ? visibleRows(answer.value, overrides, applied.value, retained.value) : []))
  const statusTargets = computed(() => answer.value?.statusTargets ?? DEFAULT_STATUS_TARGETS)
  const sort = useSortState(SORT_KEYS, { key: 'date', direction: 'desc' })
  const deliveryLabel = (row: Parameters<typeof deliveryText>[0]) => {
    const d = deliveryText(row)
    return 'key' in d ? t(d.key) : d.text
  }
  const sorted = computed(() =>
    sortRows(rows.value, sort.state.value, {
      orderNumber: (r) => r.orderNumber,
      date: (r) => (r.createdAt ? new Date(r.createdAt) : undefined),
      name: (r) => r.name,
      value: (r) => r.value,
      delivery: deliveryLabel,
      payment: (r) => t(paymentKey(r.paymentStatus)),
      paymentAttribute: (r) => t(paymentAttributeKey(r.paymentAttribute)),
      prescription: (r) => t(prescriptionKey(r.prescriptionStatus)),
      approval: (r) => t(approvalLabelKey(r.intakeApproval, r.reservationStatus)),
      status: (r) => t(orderStatusKey(r.reservationStatus)),
    }, o.language() === 'en' ? 'en-GB' : 'de-DE'),
  )
  const pager = useClientPager(sorted, { resetOn: [() => JSON.stringify(applied.value)] })
  const retainedNumbers = computed(() => new Set(retained.value.map((r) => r.orderNumber)))
  const isRetained = (r: OrderRow) =>
    retainedNumbers.value.has(r.orderNumber) && !answer.value?.orders.some((x) => x.orderNumber === r.orderNumber)
  const blocked = (r: OrderRow) => isBlocked(r, isRetained(r))

  // ---- selection and dialogs ---------------------------------------------------
  const list = useInboxList<OrderRow, InboxDialog>({
    rows: () => sorted.value,
    pageRows: () => pager.pageRows.value,
    key: (r) => r.orderNumber,
    selectable: (r) => !r.statusPending,
    busyElsewhere: () => o.busyElsewhere.value,
  })
  const { selection, dialog, running } = list
  const mail = useOfficeMailDefaults(api)
  const hold = useOrderHold(api, () => {
    if (!running.value && dialog.value && dialog.value.kind !== 'approval') dialog.value = null
  })
  hold.follow(
    (): HoldTarget | null => {
      const d = dialog.value
      if (!d) return null
      if (d.kind === 'status') return { orderNumbers: d.rows.map((r) => r.orderNumber), step: d.rows.length === 1 ? 'status' : 'bulk-status' }
      if (d.kind === 'cancel') return { orderNumbers: d.rows.map((r) => r.orderNumber), step: 'cancel' }
      if (d.kind === 'assignment') return { orderNumbers: [d.orderNumber], step: 'assignment' }
      return null
    },
    () => running.value,
    () => (dialog.value = null),
  )
  const dialogReady = computed(() => dialog.value?.kind === 'approval' || hold.ready.value)
  function openDialog(next: InboxDialog): void {
    if (list.open(next)) void mail.ensure()
  }

  watch(answer, (a) => {
    if (!a) return
    hadDeliveryOptions.value = a.deliveryOptions !== undefined
    metrics.value = metricsOf(a, applied.value, metrics.value)
    if (!runInFlight) overrides.clear()
    const present = new Map([...a.orders, ...retained.value].map((r) => [r.orderNumber, r]))
    list.keepSelected((n) => present.has(n) && !present.get(n)!.statusPending)
    const d = dialog.value
    if (d?.kind === 'approval') {
      const row = a.orders.find((r) => r.orderNumber === d.row.orderNumber)
      if (!row || row.statusPending || !needsApproval(row.intakeApproval)) dialog.value = null
    }
  })

  // ---- filters -------------------------------------------------------------
  const ageInvalid = computed(() => !minAgeValid(edited.minAgeDays))
  const sameRoute = () =>
    JSON.stringify(routeMembers(applied.value)) === JSON.stringify(routeMembers(filtersFromQuery(route.query)))
  async function apply(keepRetained = false): Promise<number> {
    const mine = ++applyRun
    if (ageInvalid.value) return mine
    applied.value = { ...edited }
    list.keepSelected((n) => keepRetained && retainedNumbers.value.has(n))
    if (!sameRoute()) {
      const query: Record<string, unknown> = { ...route.query }
      for (const m of ROUTE_MEMBERS) delete query[m]
      await router.replace({ query: { ...query, ...routeMembers(applied.value) } as never })
    }
    filtering.value = true
    await page.reload()
    if (mine === applyRun) filtering.value = false
    return mine
  }
  watch(
    () => ROUTE_MEMBERS.map((m) => String(route.query[m] ?? '')).join('|'),
    () => {
      if (sameRoute()) return
      Object.assign(edited, FILTER_DEFAULTS, filtersFromQuery(route.query))
      void apply()
    },
  )
  function setFilter(name: keyof InboxFilters, value: string): void {
    edited[name] = value === '' ? 'any' : value
    void apply(true)
  }
  let ageTimer: ReturnType<typeof setTimeout> | undefined
  const stopAgeTimer = () => ageTimer !== undefined && clearTimeout(ageTimer)
  function typeAge(value: string): void {
    edited.minAgeDays = value
    stopAgeTimer()
    ageTimer = setTimeout(() => void apply(true), AGE_PAUSE_MS)
  }
  function ageNow(): void {
    stopAgeTimer()
    void apply(true)
  }
  onBeforeUnmount(stopAgeTimer)
  function reset(): void {
    retained.value = []
    searchKey.value++
    Object.assign(edited, FILTER_DEFAULTS)
    void apply()
  }
  function chooseMetric(metric: Metric): void {
    Object.assign(edited, metricFilters(metric))
    void apply()
  }
  const metricPressed = (metric: Metric) => sameFilters(applied.value, metricFilters(metric))
  const shownFilter = (name: keyof InboxFilters) => (edited[name] === 'any' ? '' : edited[name])

  // A search hit outside the list is kept (and selected) until the filters
  // are reset; the page moves to show it.
  async function found(row: OrderRow): Promise<void> {
    edited.q = row.orderNumber
    const mine = await apply(true)
    if (mine !== applyRun || edited.q !== row.orderNumber) return
    if (!retained.value.some((r) => r.orderNumber === row.orderNumber)) {
      retained.value = [...retained.value, { ...row, canProgress: false, fulfillmentRoom: undefined }]
    }
    if (!row.statusPending && !selection.value.includes(row.orderNumber)) selection.value = [...selection.value, row.orderNumber]
    const at = sorted.value.findIndex((r) => r.orderNumber === row.orderNumber)
    if (at >= 0) pager.setPage(Math.floor(at / pager.page.value.size) + 1)
  }

  // ---- runs ---------------------------------------------------------------
  const statusDialogDisabled = computed(() => {
    const d = dialog.value
    if (d?.kind !== 'status') return true
    return !d.rows.every((r) => {
      const now = rows.value.find((x) => x.orderNumber === r.orderNumber)
      return now !== undefined && now.reservationStatus === r.reservationStatus && !blocked(now)
    })
  })
  const cancelRefused = computed(() => dialog.value?.kind === 'cancel' && dialog.value.rows.some((r) => r.statusPending))
  const reasonText = (fault: { code: string }) => describeFault(t, fault)

  // The rows show their target at once; what the server did not accept
  // returns to what it was.
  async function run(rowsOfRun: OrderRow[], target: string, work: () => Promise<RunOutcome>, summaryKey: string): Promise<void> {
    if (running.value) return
    runInFlight = true
    lastResult.value = null
    const before = new Map(rowsOfRun.map((r) => [r.orderNumber, overrides.get(r.orderNumber)]))
    const restore = (numbers: string[]) => {
      for (const n of numbers) {
        const earlier = before.get(n)
        if (earlier === undefined) overrides.delete(n)
        else overrides.set(n, earlier)
      }
    }
    for (const r of rowsOfRun) overrides.set(r.orderNumber, target)
    await list.run(async () => {
      try {
        const outcome = await work()
        if (outcome.fault) showFault(outcome.fault)
        if (outcome.raised) {
          restore(rowsOfRun.map((r) => r.orderNumber))
          return
        }
        const result = outcome.result
        lastResult.value = result
        // An order only acknowledged in test mode keeps the status it has.
        const accepted = new Set(result.accepted.filter((n) => !result.simulated.includes(n)))
        restore(rowsOfRun.map((r) => r.orderNumber).filter((n) => !accepted.has(n)))
        list.keepSelected((n) => !accepted.has(n) && !result.simulated.includes(n))
        const clean =
          result.updated === result.total && result.failures.length === 0 && result.notAttempted === 0 && result.uncertain === 0
        if (result.simulated.length > 0) {
          notify({
            kind: 'info',
            key: 'orders.inbox.summary.simulated',
            description: 'orders.inbox.summary.simulatedHint',
            params: { count: result.simulated.length, total: result.total },
          })
        }
        const written = result.updated - result.simulated.length
        if (written > 0 || result.simulated.length === 0) {
          notify({ kind: clean ? 'success' : 'warning', key: summaryKey, params: { updated: written, total: result.total } })
        }
      } finally {
        runInFlight = false
        // The list is read again before the inbox counts as free.
        dialog.value = null
        await page.reload({ background: true })
      }
    })
  }
  function submitStatus(mailChoice: MailChoice): void {
    const d = dialog.value
    if (d?.kind !== 'status' || statusDialogDisabled.value) return
    void run(d.rows, d.target, () => runStatusChange(api, d.rows, d.target, mailChoice, reasonText), 'orders.inbox.summary.status')
  }
  function submitCancel(mailChoice: MailChoice): void {
    const d = dialog.value
    if (d?.kind !== 'cancel' || cancelRefused.value) return
    void run(d.rows, 'canceled', () => runCancel(api, d.rows, mailChoice, reasonText), 'orders.inbox.summary.cancel')
  }
  // An approved intake shows at once; the list is read again behind it.
  function approved(orderNumber: string, view: IntakeApproval): void {
    const a = page.data.value
    if (a) page.data.value = { ...a, orders: a.orders.map((r) => (r.orderNumber === orderNumber ? { ...r, intakeApproval: view } : r)) }
    dialog.value = null
    void page.reload({ background: true })
  }

  list.reloadWhenIdle(page, ['orders', 'prescriptions', 'protocols', 'locks', 'settings', 'stations'], () => !filtering.value)

  return {
    page, answer, edited, applied, retained, lastResult, filtering, metrics, searchKey, rows, sorted, sort, pager, statusTargets,
    list, dialogReady, isRetained, blocked, ageInvalid, deliveryLabel, shownFilter, metricPressed, statusDialogDisabled, cancelRefused,
    statusMailDefault: computed(() => mailDefaultFor(mail.defaults.value, 'status')),
    cancelMailDefault: computed(() => mailDefaultFor(mail.defaults.value, 'cancel')),
    openDialog, apply, setFilter, typeAge, ageNow, reset, chooseMetric, found, submitStatus, submitCancel, approved,
  }
}

export type OrdersInbox = ReturnType<typeof useOrdersInbox>
