// What a stopped shipment tells the staff: which document it stopped at, why,
// what has already happened to the order and what to do next.

import { describeFault } from '../api/faultText'
import { showFault, showToast } from '../api/notices'
import { heldLockOf } from '../api/orderLocks'
import type { Translate } from '../i18n/catalogue'
import type { ShipmentResult } from './shipment'

export interface StopNotice {
  message: string
  description: string
}

// The document key of the step the run stopped at; none for the dispatch.
function stoppedDocument(result: ShipmentResult): string | null {
  if (result.stoppedAt === 'label') return 'dhl'
  if (result.stoppedAt === 'documents') return result.failedDocuments[0] ?? null
  return null
}

function adviceKey(result: ShipmentResult): string {
  if (result.stoppedAt === 'dispatch') return 'stations.shipping.stopped.adviceDispatch'
  if (result.label?.recoverable) return 'stations.shipping.stopped.adviceRescue'
  if (result.printSimulated) return 'stations.shipping.stopped.adviceSimulatedPrint'
  if (result.stoppedAt === 'label' && result.label?.simulated) return 'stations.shipping.stopped.adviceSimulatedLabel'
  return result.label ? 'stations.shipping.stopped.adviceLabelKept' : 'stations.shipping.stopped.adviceNothingBought'
}

export function stopNotice(t: Translate, result: ShipmentResult): StopNotice {
  const key = stoppedDocument(result)
  const params = { orderNumber: result.orderNumber, document: key ? t(`stations.document.${key}`) : '' }
  const reason = describeFault(t, result.error ?? { code: 'internal.error' })
  return {
    message: t(key ? 'stations.shipping.stopped.atDocument' : 'stations.shipping.stopped.atDispatch', params),
    description: `${reason} ${t(adviceKey(result), params)}`,
  }
}

// Shows the stop as an error toast; a fault of another station's hold goes
// to the lock dialog as every held lock does.
export function showStop(t: Translate, result: ShipmentResult): void {
  if (result.error && heldLockOf(result.error)) {
    showFault(result.error)
    return
  }
  const notice = stopNotice(t, result)
  showToast('error', notice.message, notice.description)
}
