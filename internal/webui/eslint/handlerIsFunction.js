// A v-on handler is a function: `@change="onChange"` or
// `@change="(v) => set('x', v)"`. Written as a call, `@change="set('x')"`,
// Vue runs the call on every event and drops what it answers; when that is
// a function (a curried setter), the edit it was meant to make never
// happens. This rule refuses every statement of an inline handler whose
// value is a function: a call of a function that answers one, or a function
// named without being called.
//
// Names are resolved in the component's script: with the type checker when
// the project gives one (imports, composables and their members included),
// and by the definition itself for functions the script writes out.

const MESSAGE =
  'This handler computes a function and throws it away: Vue runs "{{ text }}" on each event. ' +
  'Pass the function itself, or call it inside an arrow function: ($event) => f(x, $event).'

// Whether a function's body answers a function expression.
function answersFunction(fn) {
  if (!fn) return false
  if (fn.type === 'ArrowFunctionExpression' && fn.expression) return isFunctionNode(fn.body)
  let found = false
  const visit = (node) => {
    if (!node || typeof node.type !== 'string' || found) return
    if (node.type === 'ReturnStatement') {
      if (isFunctionNode(node.argument)) found = true
      return
    }
    // Returns of nested functions are theirs.
    if (node !== fn.body && isFunctionNode(node)) return
    for (const key of Object.keys(node)) {
      if (key === 'parent') continue
      const child = node[key]
      if (Array.isArray(child)) child.forEach(visit)
      else if (child && typeof child.type === 'string') visit(child)
    }
  }
  visit(fn.body)
  return found
}

function isFunctionNode(node) {
  return !!node && (node.type === 'ArrowFunctionExpression' || node.type === 'FunctionExpression')
}

// The names the script declares at its top: name → { id, init } (init is
// the function a declaration or a const holds, when it holds one).
function topLevelNames(program) {
  const names = new Map()
  for (const statement of program?.body ?? []) {
    const declaration = statement.type === 'ExportNamedDeclaration' ? statement.declaration : statement
    if (!declaration) continue
    if (declaration.type === 'FunctionDeclaration' && declaration.id) {
      names.set(declaration.id.name, { id: declaration.id, init: declaration })
    } else if (declaration.type === 'VariableDeclaration') {
      for (const d of declaration.declarations) {
        if (d.id.type === 'Identifier') names.set(d.id.name, { id: d.id, init: isFunctionNode(d.init) ? d.init : null })
      }
    } else if (declaration.type === 'ImportDeclaration') {
      for (const s of declaration.specifiers) names.set(s.local.name, { id: s.local, init: null })
    }
  }
  return names
}

export default {
  meta: {
    type: 'problem',
    docs: { description: 'refuse a v-on handler statement whose value is a function' },
    messages: { discarded: MESSAGE },
    schema: [],
  },
  create(context) {
    const sourceCode = context.sourceCode
    const services = sourceCode.parserServices
    if (!services?.defineTemplateBodyVisitor) return {}
    const names = topLevelNames(sourceCode.ast)
    const checker = services.program?.getTypeChecker?.()
    const toTs = services.esTreeNodeToTSNodeMap

    // The type of a script name, when the checker knows it.
    function typeOfName(name) {
      const entry = names.get(name)
      const tsNode = entry && checker && toTs?.get(entry.id)
      return tsNode ? checker.getTypeAtLocation(tsNode) : undefined
    }
    // The type of an identifier or member chain of script names.
    function typeOf(node, local) {
      if (!checker) return undefined
      if (node.type === 'Identifier') return local.has(node.name) ? undefined : typeOfName(node.name)
      if (node.type === 'MemberExpression' && !node.computed && node.property.type === 'Identifier') {
        const owner = typeOf(node.object, local)
        const member = owner && checker.getApparentType(owner).getProperty(node.property.name)
        const declaration = member?.valueDeclaration ?? member?.declarations?.[0]
        if (!member) return undefined
        return declaration ? checker.getTypeOfSymbolAtLocation(member, declaration) : checker.getDeclaredTypeOfSymbol(member)
      }
      return undefined
    }
    const callable = (type) => !!type && (type.isUnion() ? type.types : [type]).some((t) => t.getCallSignatures().length > 0)

    // Whether the expression's value is a function.
    function isFunctionValue(node, local) {
      switch (node.type) {
        case 'Identifier':
        case 'MemberExpression': {
          if (node.type === 'Identifier' && !local.has(node.name) && names.get(node.name)?.init) return true
          return callable(typeOf(node, local))
        }
        case 'CallExpression': {
          const callee = node.callee
          if (callee.type === 'Identifier' && !local.has(callee.name) && answersFunction(names.get(callee.name)?.init)) return true
          const type = typeOf(callee, local)
          if (!type) return false
          const signatures = (type.isUnion() ? type.types : [type]).flatMap((t) => t.getCallSignatures())
          return signatures.length > 0 && signatures.some((s) => callable(s.getReturnType()))
        }
        case 'ConditionalExpression':
          return isFunctionValue(node.consequent, local) || isFunctionValue(node.alternate, local)
        case 'LogicalExpression':
          return isFunctionValue(node.right, local)
        case 'ChainExpression':
          return isFunctionValue(node.expression, local)
        case 'TSAsExpression':
        case 'TSNonNullExpression':
          return isFunctionValue(node.expression, local)
        default:
          return false
      }
    }

    return services.defineTemplateBodyVisitor({
      "VAttribute[directive=true][key.name.name='on'] > VExpressionContainer"(container) {
        const handler = container.expression
        if (!handler || handler.type !== 'VOnExpression') return
        // Names of the template's own scope (v-for, slot props) are not the
        // script's.
        const local = new Set(
          (container.references ?? []).filter((r) => r.variable).map((r) => r.id.name),
        )
        for (const statement of handler.body) {
          if (statement.type !== 'ExpressionStatement') continue
          if (isFunctionValue(statement.expression, local)) {
            context.report({ node: statement, messageId: 'discarded', data: { text: sourceCode.getText(statement.expression) } })
          }
        }
      },
    })
  },
}
