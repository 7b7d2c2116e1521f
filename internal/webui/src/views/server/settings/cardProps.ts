// What every card of the settings form is given.

import type { FieldFaultReport } from '../../../lib/fieldFaults'
import type { SettingsForm } from './settingsForm'

export type EditSettings = (change: (form: SettingsForm) => void) => void

export interface SettingsCardProps {
  form: SettingsForm
  disabled: boolean
  report: FieldFaultReport
  edit: EditSettings
}
