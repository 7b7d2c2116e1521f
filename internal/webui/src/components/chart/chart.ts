// The configuration a chart's parts share: per series its label, colour and
// icon.

import { inject, type Component, type InjectionKey, type Ref } from 'vue'

export type ChartConfig = Record<string, { label: string; color?: string; icon?: Component }>

export const CHART_CONFIG_KEY: InjectionKey<Ref<ChartConfig>> = Symbol('kalvento.chart-config')

export function useChartConfig(): Ref<ChartConfig> | null {
  return inject(CHART_CONFIG_KEY, null)
}

// One style rule scoped to the chart: a colour variable per coloured series.
export function chartStyle(chartId: string, config: ChartConfig): string {
  const vars = Object.entries(config)
    .filter(([, s]) => s.color)
    .map(([key, s]) => `--color-${key}: ${s.color};`)
    .join(' ')
  return vars ? `[data-chart="${chartId}"] { ${vars} }` : ''
}
