// The rules the web application keeps, checked by `eslint src` (ctest
// webui.lint): typescript-eslint's type-checked recommendations and Vue's
// essential rules in .ts and .vue files, no `any`, no unused names, no
// promise left floating, every event handler a function, and the program's
// API reached only through the resource clients of src/api.
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'
import vueParser from 'vue-eslint-parser'
import handlerIsFunction from './eslint/handlerIsFunction.js'

// A path of the program's API written out.
const API_PATH = '/\\/api\\/v1\\//'
const apiPathRefused = [
  {
    selector: `Literal[value=${API_PATH}]`,
    message: 'API paths live in the resource clients of src/api.',
  },
  {
    selector: `TemplateElement[value.raw=${API_PATH}]`,
    message: 'API paths live in the resource clients of src/api.',
  },
]
// The transport itself: views, composables and stores hand an ApiClient to
// the typed functions of a resource client, which check every answer.
const TRANSPORT_MESSAGE = 'Call a resource client of src/api, not the transport.'
const transportImports = {
  patterns: [
    {
      regex: '(^|/)api/client$',
      importNames: ['useApi', 'transportOf', 'Transport', 'API_PREFIX'],
      message: TRANSPORT_MESSAGE,
    },
  ],
}
// A call of the transport's own methods on a client, injected or held.
const transportCall = {
  selector:
    "CallExpression[callee.type='MemberExpression'][callee.property.name=/^(request|document|upload)$/]:matches([callee.object.name=/^(api|client|reader|transport)$/], [callee.object.callee.name=/^(useApi|transportOf)/])",
  message: TRANSPORT_MESSAGE,
}
const transportGlobals = ['fetch', 'XMLHttpRequest', 'EventSource', 'WebSocket'].map((name) => ({
  name,
  message: TRANSPORT_MESSAGE,
}))
const transportProperties = [
  ...['window', 'globalThis', 'self'].flatMap((object) =>
    ['fetch', 'XMLHttpRequest', 'EventSource', 'WebSocket'].map((property) => ({ object, property, message: TRANSPORT_MESSAGE })),
  ),
  { object: 'navigator', property: 'sendBeacon', message: TRANSPORT_MESSAGE },
]

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  ...pluginVue.configs['flat/essential'],
  {
    files: ['**/*.ts', '**/*.vue'],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parser: vueParser,
      parserOptions: {
        parser: tseslint.parser,
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
        extraFileExtensions: ['.vue'],
        sourceType: 'module',
      },
    },
    plugins: { '@typescript-eslint': tseslint.plugin, kalvento: { rules: { 'handler-is-function': handlerIsFunction } } },
    rules: {
      '@typescript-eslint/no-explicit-any': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      '@typescript-eslint/no-floating-promises': 'error',
      'vue/no-unused-vars': 'error',
      'vue/no-unused-components': 'error',
      'vue/require-v-for-key': 'error',
      'vue/no-mutating-props': 'error',
      'kalvento/handler-is-function': 'error',
      'no-restricted-syntax': ['error', ...apiPathRefused, transportCall],
      'no-restricted-imports': ['error', transportImports],
      'no-restricted-globals': ['error', ...transportGlobals],
      'no-restricted-properties': ['error', ...transportProperties],
      // The paths inside templates too, static attributes included.
      'vue/no-restricted-syntax': [
        'error',
        ...apiPathRefused,
        transportCall,
        { selector: `VLiteral[value=${API_PATH}]`, message: 'API paths live in the resource clients of src/api.' },
      ],
    },
  },
  {
    // The clients own the paths and the transport; tests speak the wire as
    // the server would, and the test helpers fake it.
    files: ['src/api/**', '**/*.test.ts', 'src/testing/**'],
    rules: {
      'no-restricted-syntax': 'off',
      'vue/no-restricted-syntax': 'off',
      'no-restricted-imports': 'off',
      'no-restricted-globals': 'off',
      'no-restricted-properties': 'off',
    },
  },
)
