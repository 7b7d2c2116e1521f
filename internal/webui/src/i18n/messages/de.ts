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
  pick(frameTexts, 0),
  pick(sessionTexts, 0),
  pick(orderTexts, 0),
  pick(printingTexts, 0),
  pick(productionTexts, 0),
  pick(staffPageTexts, 0),
  pick(serverConsoleTexts, 0),
  pick(setupWizardTexts, 0),
  { errors: pick(errorTexts, 0) },
)
