// A throw-away installation for the browser test: a database with two logins
// of its own in the test cluster, and the server program on a free port with
// a data directory and master key of this run alone.

import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { createWriteStream } from 'node:fs'
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises'
import https from 'node:https'
import net from 'node:net'
import { join } from 'node:path'

// The server refuses a runtime login that inherits privileges or a schema
// owner with administrative rights, so the cluster's general test logins do
// not serve: the run makes its own pair, named after the database.
export function planDatabase(superUrl, name) {
  const base = new URL(superUrl)
  const login = (role) => {
    const password = randomBytes(16).toString('hex')
    const url = new URL(base)
    url.username = role
    url.password = password
    url.pathname = `/${name}`
    return { role, password, url: url.toString() }
  }
  return { name, superUrl, owner: login(`${name}_owner`), runtime: login(`${name}_runtime`) }
}

// Runs a program to its end; resolves with its output, rejects with it.
export function runProgram(program, args, options = {}) {
  const { input = '', env = process.env, timeoutMs = 60000 } = options
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ['pipe', 'pipe', 'pipe'] })
    let out = ''
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs)
    child.stdout.on('data', (chunk) => (out += chunk))
    child.stderr.on('data', (chunk) => (out += chunk))
    child.on('error', (err) => {
      clearTimeout(timer)
      reject(err)
    })
    child.on('close', (code, signal) => {
      clearTimeout(timer)
      if (code === 0) resolve(out)
      else reject(new Error(`${program} ended with ${signal ?? `status ${code}`}: ${out.trim()}`))
    })
    // A program that ends before reading its input closes the pipe; its
    // status and output below say why, so the broken pipe is not the error.
    child.stdin.on('error', () => {})
    child.stdin.end(input)
  })
}

// The environment without the cluster and program settings of the caller,
// so only what the run sets reaches a child.
export function cleanEnvironment(extra = {}) {
  const env = {}
  for (const [key, value] of Object.entries(process.env)) {
    if (!/^(KALVENTO_|PG)/.test(key)) env[key] = value
  }
  return { ...env, ...extra }
}

function psql(tools, url, sql) {
  return runProgram(tools.psql, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', url], {
    input: sql,
    env: cleanEnvironment(),
  })
}

// Creates the logins and the database and prepares it for the runtime login.
// Names are made of a-z, 0-9 and _, and passwords of hex digits, so the SQL
// needs no quoting.
export async function createDatabase(tools, plan) {
  const { name, owner, runtime } = plan
  const plain = 'LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS'
  await psql(
    tools,
    plan.superUrl,
    `CREATE ROLE ${owner.role} ${plain} PASSWORD '${owner.password}';
CREATE ROLE ${runtime.role} ${plain} NOINHERIT PASSWORD '${runtime.password}';
CREATE DATABASE ${name} OWNER ${owner.role};
`,
  )
  await runProgram(tools.prepareDatabase, [owner.url, runtime.role], { env: cleanEnvironment() })
}

export async function dropDatabase(tools, plan) {
  await psql(
    tools,
    plan.superUrl,
    `DROP DATABASE IF EXISTS ${plan.name} WITH (FORCE);
DROP ROLE IF EXISTS ${plan.runtime.role};
DROP ROLE IF EXISTS ${plan.owner.role};
`,
  )
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer()
    probe.on('error', reject)
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address()
      probe.close(() => resolve(port))
    })
  })
}

// One HTTPS request against the server, trusting only its own CA; a cookie
// given is sent, the answer's cookies come back.
export function request(server, method, path, body, timeoutMs = 5000, cookie = undefined) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : JSON.stringify(body)
    const headers = payload ? { 'Content-Type': 'application/json' } : {}
    if (cookie) headers.Cookie = cookie
    const req = https.request(
      `${server.origin}${path}`,
      { method, ca: server.ca, timeout: timeoutMs, headers },
      (res) => {
        let text = ''
        res.setEncoding('utf8')
        res.on('data', (chunk) => (text += chunk))
        res.on('end', () => resolve({ status: res.statusCode, text, cookies: res.headers['set-cookie'] ?? [] }))
      },
    )
    req.on('timeout', () => req.destroy(new Error(`${method} ${path} timed out`)))
    req.on('error', reject)
    req.end(payload)
  })
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

// Starts the server program as the run script does: development mode, a
// demonstration (or, with the stand-ins' settings, a pharmacy's own
// installation against them), TLS on the given port of 127.0.0.1. The master
// key is made by the first start in the folder and kept by later ones.
export async function startServer(tools, plan, dir, port, standIns = undefined) {
  const masterKey = join(dir, 'master.key')
  try {
    await writeFile(masterKey, randomBytes(32).toString('hex'), { mode: 0o600, flag: 'wx' })
  } catch (err) {
    if (err.code !== 'EEXIST') throw err
  }
  await chmod(masterKey, 0o600)
  const origin = `https://127.0.0.1:${port}`
  const env = cleanEnvironment({
    KALVENTO_ENV: 'development',
    ...(standIns ? standIns.serverSettings : { KALVENTO_DEMO: '1' }),
    KALVENTO_DB_DSN: plan.runtime.url,
    KALVENTO_MASTER_KEY_FILE: masterKey,
    KALVENTO_DATA_DIR: join(dir, 'data'),
    KALVENTO_LOG_DIR: join(dir, 'log'),
    KALVENTO_CONFIG_DIR: join(dir, 'config'),
    KALVENTO_LISTEN_ADDRESS: `127.0.0.1:${port}`,
    KALVENTO_PUBLIC_ORIGIN: origin,
  })
  const logPath = join(dir, 'server.log')
  const log = createWriteStream(logPath)
  const child = spawn(tools.server, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  child.stdout.pipe(log, { end: false })
  child.stderr.pipe(log, { end: false })
  const server = { child, origin, logPath, ca: undefined, exited: undefined }
  server.ended = new Promise((done) =>
    child.on('close', (code, signal) => {
      server.exited = signal ?? `status ${code}`
      log.end()
      done()
    }),
  )
  child.on('error', (err) => (server.exited = err.message))
  return server
}

// The server's last 40 log lines, or the last 40 that `keep` accepts.
export async function serverLog(server, keep = () => true) {
  try {
    const text = await readFile(server.logPath, 'utf8')
    return text.split('\n').filter(keep).slice(-40).join('\n')
  } catch {
    return '(no log)'
  }
}

// Waits until the public info answers over TLS with the CA the server wrote.
export async function waitUntilServing(server, dataDir, timeoutMs) {
  const caPath = join(dataDir, 'tls', 'ca.pem')
  const until = Date.now() + timeoutMs
  while (Date.now() < until) {
    if (server.exited) {
      throw new Error(`the server ended (${server.exited}):\n${await serverLog(server)}`)
    }
    try {
      server.ca = await readFile(caPath)
      const info = await request(server, 'GET', '/api/v1/info')
      if (info.status === 200) return caPath
    } catch {
      // Not serving yet.
    }
    await sleep(100)
  }
  throw new Error(`the server did not answer within ${timeoutMs} ms:\n${await serverLog(server)}`)
}

// Completes the demonstration set-up; answers the demonstration account's
// address from the set-up state.
export async function completeDemonstration(server) {
  const state = await request(server, 'GET', '/api/v1/setup/state')
  if (state.status !== 200) throw new Error(`set-up state: status ${state.status}: ${state.text}`)
  const body = { demo: true, language: 'de' }
  const done = await request(server, 'POST', '/api/v1/setup/complete', body)
  if (done.status !== 201) {
    throw new Error(`demonstration set-up: status ${done.status}: ${done.text}`)
  }
  return JSON.parse(state.text)
}

// The stand-ins of a pharmacy's outside services as a process of their own
// (the test-only program kalvento-stand-ins): resolves once they have written
// the settings that point a server at them and the set-up's bodies.
// The workstations ({ id, label }) are registered as stations of the
// pharmacy, as workstations paired with its server would be, with a print
// profile naming the stand-ins' queues, so that the browser can speak and
// print for one of them.
export async function startStandIns(program, dir, databaseUrl, workstations = []) {
  const folder = join(dir, 'stand-ins')
  const logPath = join(dir, 'stand-ins.log')
  const log = createWriteStream(logPath)
  const paired = workstations.flatMap(({ id, label }) => ['--workstation', `${id}=${label}`])
  const child = spawn(program, ['--dir', folder, '--database-dsn', databaseUrl, ...paired], {
    env: cleanEnvironment(),
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  child.stdout.pipe(log, { end: false })
  child.stderr.pipe(log, { end: false })
  const standIns = { child, logPath, exited: undefined }
  standIns.ended = new Promise((done) =>
    child.on('close', (code, signal) => {
      standIns.exited = signal ?? `status ${code}`
      log.end()
      done()
    }),
  )
  const until = Date.now() + 30000
  for (;;) {
    if (standIns.exited) throw new Error(`the stand-ins ended (${standIns.exited}): ${await readFile(logPath, 'utf8')}`)
    try {
      const env = await readFile(join(folder, 'stand-ins.env'), 'utf8')
      standIns.serverSettings = Object.fromEntries(
        env
          .split('\n')
          .filter((line) => line.includes('='))
          .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
      )
      break
    } catch {
      if (Date.now() > until) throw new Error('the stand-ins wrote no settings within 30 s')
      await sleep(100)
    }
  }
  // The card reader is the server's own simulator; the carrier (the shop
  // stand-in's label sale) and the printers (the stand-ins' print service as
  // the local one) are named by the stand-ins' settings.
  Object.assign(standIns.serverSettings, { KALVENTO_QES_STATION: 'simulated' })
  const read = (name) => readFile(join(folder, name), 'utf8')
  standIns.partner = JSON.parse(await read('partner.json'))
  standIns.completion = JSON.parse(await read('complete.json'))
  standIns.account = JSON.parse(await read('sign-in.json'))
  standIns.control = (await read('control')).trim()
  standIns.printed = join(folder, 'printed')
  return standIns
}

export async function stopStandIns(standIns) {
  if (standIns.exited) return
  standIns.child.kill('SIGTERM')
  await standIns.ended
}

// The set-up of a pharmacy's own installation as the wizard makes it: the
// partner check, then the completion with the account credentials.
export async function completePharmacy(server, standIns) {
  // The check signs in to the dashboard and reads the partner API, each
  // request in its turn of the partner traffic.
  const checked = await request(server, 'POST', '/api/v1/setup/partner', standIns.partner, 60000)
  if (checked.status !== 200) throw new Error(`partner check: status ${checked.status}: ${checked.text}`)
  const done = await request(server, 'POST', '/api/v1/setup/complete', standIns.completion)
  if (done.status !== 201) throw new Error(`set-up: status ${done.status}: ${done.text}`)
  // The data-refresh cycle makes its first pass once the set-up named the
  // pharmacy; the pages open on the lists it reads.
  const login = await request(server, 'POST', '/api/v1/auth/login', standIns.account)
  if (login.status !== 200) throw new Error(`sign-in: status ${login.status}: ${login.text}`)
  const cookie = login.cookies.map((c) => c.split(';')[0]).find((c) => c.startsWith('kalvento_session='))
  const until = Date.now() + 180000
  for (const path of ['/api/v1/orders', '/api/v1/prescriptions']) {
    for (;;) {
      const listed = await request(server, 'GET', path, undefined, 5000, cookie)
      if (listed.status === 200) break
      if (Date.now() > until) throw new Error(`${path} still answers ${listed.status} after the first pass: ${listed.text}`)
      await sleep(1000)
    }
  }
}

export async function stopServer(server, timeoutMs = 15000) {
  if (server.exited) return
  server.child.kill('SIGTERM')
  const timer = setTimeout(() => server.child.kill('SIGKILL'), timeoutMs)
  await server.ended
  clearTimeout(timer)
}

// The server edition's own installation under a home folder of the run
// (HOME and nothing of the caller's XDG folders), made by the program's
// install-config and install-datadir steps, and its window served by the
// stand-in program on plain HTTP at 127.0.0.1; answers the window's origin
// once the stand-in names it.
export async function startWindowStandin(tools, dir, timeoutMs = 60000) {
  const home = join(dir, 'home')
  const extra = { HOME: home }
  const env = cleanEnvironment(extra)
  for (const key of Object.keys(env)) if (key.startsWith('XDG_')) delete env[key]
  await mkdir(home, { recursive: true, mode: 0o700 })
  for (const word of ['install-config', 'install-datadir']) {
    await runProgram(tools.server, [word], { env })
  }
  const logPath = join(dir, 'window.log')
  const log = createWriteStream(logPath)
  const child = spawn(tools.standin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  const server = { child, origin: undefined, logPath, ca: undefined, exited: undefined, home }
  server.ended = new Promise((done) =>
    child.on('close', (code, signal) => {
      server.exited = signal ?? `status ${code}`
      log.end()
      done()
    }),
  )
  child.on('error', (err) => (server.exited = err.message))
  child.stderr.pipe(log, { end: false })
  let first = ''
  server.origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the window stand-in named no address within ${timeoutMs} ms`)), timeoutMs)
    const onData = (chunk) => {
      log.write(chunk)
      first += chunk
      const m = /^window: (http:\/\/127\.0\.0\.1:\d+)\n/m.exec(first)
      if (m) {
        clearTimeout(timer)
        resolve(m[1])
      }
    }
    child.stdout.on('data', onData)
    server.ended.then(() => {
      clearTimeout(timer)
      reject(new Error(`the window stand-in ended (${server.exited}): ${first}`))
    })
  })
  return server
}

// An empty database with an owner login of its own, for the console's
// recovery target (a restore is tried there, never on the live database).
export async function createRecoveryDatabase(tools, plan) {
  const recovery = { name: `${plan.name}_recovery`, role: `${plan.name}_recovery`, password: randomBytes(16).toString('hex') }
  await psql(
    tools,
    plan.superUrl,
    `CREATE ROLE ${recovery.role} LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS PASSWORD '${recovery.password}';
CREATE DATABASE ${recovery.name} OWNER ${recovery.role};
`,
  )
  return recovery
}

export async function dropRecoveryDatabase(tools, recovery) {
  await psql(tools, recovery.superUrl, `DROP DATABASE IF EXISTS ${recovery.name} WITH (FORCE);
DROP ROLE IF EXISTS ${recovery.role};
`)
}
