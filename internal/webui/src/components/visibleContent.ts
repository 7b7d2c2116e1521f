// Whether a slot renders something a person can see.

import { Comment, Fragment, Text, type VNode, type VNodeArrayChildren } from 'vue'

const PLAIN_WRAPPERS = new Set(['span', 'div', 'p', 'strong', 'em', 'small', 'b', 'i'])

function isPlainWrapper(node: VNode): boolean {
  if (typeof node.type !== 'string' || !PLAIN_WRAPPERS.has(node.type)) return false
  for (const name of Object.keys(node.props ?? {})) {
    if (
      name.startsWith('aria-') || name === 'role' || name === 'tabindex' || name === 'tabIndex' ||
      name.startsWith('on') || name === 'slot'
    ) {
      return false
    }
  }
  return true
}

function childrenOf(node: VNode): VNodeArrayChildren | string | undefined {
  const c = node.children
  if (typeof c === 'string' || Array.isArray(c)) return c
  return undefined
}

export function hasVisibleContent(nodes: VNodeArrayChildren | VNode | string | number | null | undefined | boolean, lookInside = false): boolean {
  if (nodes === null || nodes === undefined || typeof nodes === 'boolean') return false
  if (typeof nodes === 'number') return true
  if (typeof nodes === 'string') return nodes.trim() !== ''
  if (Array.isArray(nodes)) return nodes.some((n) => hasVisibleContent(n as VNode, lookInside))
  const node = nodes
  if (node.type === Comment) return false
  if (node.type === Text) return typeof node.children === 'string' && node.children.trim() !== ''
  if (node.type === Fragment) return hasVisibleContent(childrenOf(node), lookInside)
  if (lookInside && isPlainWrapper(node)) return hasVisibleContent(childrenOf(node), lookInside)
  return true
}
