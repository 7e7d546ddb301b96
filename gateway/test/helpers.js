'use strict';
// Shared test support: spawns the real gateway (node main/cli.js) and talks to it over loopback.
// Every spawned process is remembered and killed by killAll(), which each file runs in after().
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const test = require('node:test');

const GATEWAY_DIR = path.join(__dirname, '..');
const CLI = path.join(GATEWAY_DIR, 'main', 'cli.js');
const contract = require('../main/contract');

const running = new Set();

function newToken() {
  return crypto.randomBytes(32).toString('hex');
}

// Starts the gateway with a fresh token and VANTORO_GATEWAY_PORT=0 unless env says otherwise; the
// debug endpoints only with VANTORO_GATEWAY_DEBUG=1 in env.
// The returned handle collects stdout and stderr lines and can wait for the next matching line.
function startGateway(env = {}) {
  const token = Object.prototype.hasOwnProperty.call(env, 'VANTORO_GATEWAY_TOKEN') ? env.VANTORO_GATEWAY_TOKEN : newToken();
  const childEnv = { ...process.env, VANTORO_GATEWAY_PORT: '0', ...env };
  delete childEnv.VANTORO_DEMO_PORT;
  if (env.VANTORO_DEMO_PORT !== undefined) childEnv.VANTORO_DEMO_PORT = env.VANTORO_DEMO_PORT;
  for (const key of ['VANTORO_GATEWAY_SETTINGS', 'VANTORO_GATEWAY_REQUEST_LOG', 'VANTORO_GATEWAY_FAKE_ERROR',
    'VANTORO_GATEWAY_FAKE_ERROR_STAY', 'VANTORO_GATEWAY_READY_DELAY_MS', 'VANTORO_GATEWAY_DEBUG']) {
    if (env[key] === undefined) delete childEnv[key];
  }
  if (token === undefined) delete childEnv.VANTORO_GATEWAY_TOKEN;
  else childEnv.VANTORO_GATEWAY_TOKEN = token;

  const child = spawn(process.execPath, [CLI], {
    cwd: path.join(GATEWAY_DIR, 'main'), env: childEnv, stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  const handle = { child, token, stdout: [], stderr: [], waiters: [], exited: null };
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      running.delete(child);
      handle.exited = { code, signal };
      resolve(handle.exited);
    });
  });
  handle.exit = exited;
  const feed = (stream, list) => {
    readline.createInterface({ input: stream }).on('line', (line) => {
      list.push(line);
      const at = list.length - 1;
      handle.waiters = handle.waiters.filter((w) => !(w.list === list && at >= w.from && w.test(line) && (w.resolve(line), true)));
    });
  };
  feed(child.stdout, handle.stdout);
  feed(child.stderr, handle.stderr);
  let stdoutClosed = false;
  child.stdout.on('close', () => {
    stdoutClosed = true;
    for (const w of handle.waiters) w.reject(new Error(`gateway stdout closed; stderr: ${handle.stderr.join(' | ')}`));
    handle.waiters = [];
  });

  // Resolves with the next stdout line (from index `from` on) that passes test. A line that arrives
  // later still counts only at or after `from`: a wait may begin before the lines it skips are in.
  handle.nextLine = (test, from = 0, list = handle.stdout) => {
    const earlier = list.slice(from).find(test);
    if (earlier !== undefined) return Promise.resolve(earlier);
    if (stdoutClosed && list === handle.stdout) return Promise.reject(new Error('gateway stdout closed'));
    return new Promise((resolve, reject) => handle.waiters.push({ list, from, test, resolve, reject }));
  };
  handle.ready = async () => {
    const line = await handle.nextLine((l) => l.startsWith(contract.readyMarker) || l.startsWith(contract.errorMarker));
    if (!line.startsWith(contract.readyMarker)) throw new Error(`gateway failed: ${line}`);
    handle.base = line.slice(contract.readyMarker.length);
    return handle.base;
  };
  handle.stop = async () => {
    if (handle.exited) return handle.exited;
    child.kill('SIGTERM');
    return exited;
  };
  return handle;
}

function killAll() {
  for (const child of running) child.kill('SIGKILL');
}

// One HTTP request; gives { status, headers, body (Buffer), text, json }.
function request(base, target, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(new URL(target, base), { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body !== undefined) req.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    else req.end();
  });
}

// A request that carries the token header.
function authed(gw, target, opts = {}) {
  return request(gw.base, target, { ...opts, headers: { [contract.tokenHeader]: gw.token, ...(opts.headers || {}) } });
}

// The request log's entries so far.
function readLog(file) {
  return fs.readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
}

// One gateway for a whole test file, with its request log and the debug endpoints, in a folder of
// its own (its settings.json written first when `settings` is given): file.start() in the file's
// before hook gives it once it is ready; it ends, and the folder goes, after the file's tests.
function gatewayForFile(prefix, { settings } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const file = { dir, logFile: path.join(dir, 'requests.jsonl'), settingsFile: path.join(dir, 'settings.json') };
  file.entries = () => readLog(file.logFile);
  file.writeSettings = (value) => fs.writeFileSync(file.settingsFile, JSON.stringify(value));
  if (settings !== undefined) file.writeSettings(settings);
  file.start = async () => {
    const gw = startGateway({
      VANTORO_GATEWAY_REQUEST_LOG: file.logFile, VANTORO_GATEWAY_DEBUG: '1',
      ...(settings !== undefined ? { VANTORO_GATEWAY_SETTINGS: file.settingsFile } : {}),
    });
    await gw.ready();
    return gw;
  };
  test.after(() => {
    killAll();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return file;
}

// The demo application's origin, as the default settings name it first.
async function demoOrigin(gw) {
  return (await authed(gw, '/local/settings')).json.data.Origins[0].origin;
}

module.exports = {
  startGateway, killAll, request, authed, newToken, contract, GATEWAY_DIR, CLI, readLog, gatewayForFile,
  demoOrigin,
};
