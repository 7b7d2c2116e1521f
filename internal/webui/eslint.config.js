// The rules the web application keeps, checked by `eslint src` (ctest
// webui.lint): typed TypeScript in .ts and .vue files, no `any`, no unused
// names, no promise left floating, every event handler a function, and the
// program's API reached only through the resource clients of src/api.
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
// The transport itself: views, composables and stores call the typed
// functions of a resource client instead.
const transportRefused = {
  selector:
    "CallExpression[callee.type='MemberExpression'][callee.property.name=/^(request|document|upload)$/][callee.object.name=/^(api|client|reader)$/]",
  message: 'Call a resource client of src/api, not the transport.',
}

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  ...pluginVue.configs['flat/base'],
  {
    files: ['**/*.ts', '**/*.vue'],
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
      'no-restricted-syntax': ['error', ...apiPathRefused, transportRefused],
      // The same inside templates, static attributes included.
      'vue/no-restricted-syntax': [
        'error',
        ...apiPathRefused,
        transportRefused,
        { selector: `VLiteral[value=${API_PATH}]`, message: 'API paths live in the resource clients of src/api.' },
      ],
    },
  },
  {
    // The clients own the paths and the transport; tests speak the wire as
    // the server would, and the test helpers fake it.
    files: ['src/api/**', '**/*.test.ts', 'src/testing/**'],
    rules: { 'no-restricted-syntax': 'off', 'vue/no-restricted-syntax': 'off' },
  },
)
