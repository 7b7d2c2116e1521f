import { merge, pick } from './build'
import { errorTexts } from './errors'
import { frameTexts } from './frame'
import { orderTexts } from './orders'
import { printingTexts } from './printing'
import { productionTexts } from './production'
import { serverConsoleTexts } from './serverConsole'
import { sessionTexts } from './session'
import { setupWizardTexts } from './setupWizard'
import { staffPageTexts } from './staffPages'

export default merge(
  pick(frameTexts, 1),
  pick(sessionTexts, 1),
  pick(orderTexts, 1),
  pick(printingTexts, 1),
  pick(productionTexts, 1),
  pick(staffPageTexts, 1),
  pick(serverConsoleTexts, 1),
  pick(setupWizardTexts, 1),
  { errors: pick(errorTexts, 1) },
)
