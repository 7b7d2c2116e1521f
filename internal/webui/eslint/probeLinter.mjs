// The web application's own lint configuration for probe files under
// eslint/probe/, which exist only as text: the type checker takes them as
// files of the project's compiler options outside its sources.
import { ESLint } from 'eslint'

export const PROBE_FOLDER = 'eslint/probe'

export function probeLinter() {
  return new ESLint({
    cwd: process.cwd(),
    overrideConfig: {
      files: [`${PROBE_FOLDER}/*`],
      languageOptions: {
        parserOptions: { projectService: { allowDefaultProject: [`${PROBE_FOLDER}/*`], defaultProject: 'tsconfig.json' } },
      },
    },
  })
}
