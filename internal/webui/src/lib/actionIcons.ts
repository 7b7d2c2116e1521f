// One icon per kind of action, so the same action looks the same
// everywhere. Icons beside a text are hidden from screen readers.

import type { Component } from 'vue'
import {
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp, CalendarSync, Check, ChevronDown, ChevronsUpDown, Clock,
  Copy, Download, EllipsisVertical, Eye, ExternalLink, FlaskConical, Globe, History, Info,
  ListRestart, LoaderCircle, LogIn, LogOut, Pause, Play, Plus, Printer, RefreshCw, RotateCcw, Save,
  Scale, Search, Settings2, ShoppingCart, SkipForward, Trash, Upload, X,
} from 'lucide-vue-next'

export const actionIcons = {
  background: ListRestart,
  add: Plus,
  back: ArrowLeft,
  backfill: CalendarSync,
  cancel: X,
  confirm: Check,
  copy: Copy,
  demo: FlaskConical,
  download: Download,
  expand: ChevronDown,
  // The icon set's clock with a backwards arrow.
  history: History,
  info: Info,
  language: Globe,
  manage: Settings2,
  loading: LoaderCircle,
  more: EllipsisVertical,
  next: ArrowRight,
  open: ExternalLink,
  park: Pause,
  preview: Eye,
  print: Printer,
  refresh: RefreshCw,
  remove: Trash,
  retry: RotateCcw,
  save: Save,
  search: Search,
  sort: ChevronsUpDown,
  sortAscending: ArrowUp,
  sortDescending: ArrowDown,
  sell: ShoppingCart,
  signIn: LogIn,
  signOut: LogOut,
  skip: SkipForward,
  start: Play,
  stay: Clock,
  weigh: Scale,
  upload: Upload,
} as const satisfies Record<string, Component>

export type ActionName = keyof typeof actionIcons
// Spun while shown.
export const SPINNING_ACTIONS: ReadonlySet<ActionName> = new Set(['loading'])
