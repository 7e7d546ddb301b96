'use strict';
// The gateway's HTTP server: token check, the /local endpoints and pages, the request log, and
// the reverse proxy for everything else. Control lines for the shell go out through `emit`.
const http = require('node:http');
const crypto = require('node:crypto');
const fs = require('node:fs');
const pages = require('./pages');
const { Settings, originOf } = require('./settings');

// Methods that change nothing, which a page of any origin may send with the cookie.
const SAFE_METHODS = new Set(['GET', 'HEAD', 'OPTIONS']);
const { forward, forwardUpgrade, refuseUpgrade } = require('./proxy');
const contract = require('./contract');

const BODY_LIMIT = 1024 * 1024;
const PICKS_KEPT = 1000;
// Folder choices the shell has not answered yet: each is a dialog on the user's screen, so a page
// that asks again and again is refused beyond these. The shell shows three at once and keeps 256
// waiting for their turn: every pick accepted here gets its dialog.
const OPEN_PICKS = 3 + 256;
// The debug flood: at most this many lines per request, written in pieces of about 64 KiB.
const FLOOD_MOST = 2000000;
const FLOOD_PIECE = 64 * 1024;

const NAVIGATE = `${contract.navigateKeyword} `;

// Writes `text` and a line feed to `fd` as a synchronous logger does: the event loop waits until
// the pipe has taken all of it (a full non-blocking pipe is waited on, 1 ms at a time).
function writeBlocking(fd, text) {
  const data = Buffer.from(`${text}\n`, 'utf8');
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let at = 0; at < data.length;) {
    try {
      at += fs.writeSync(fd, data, at, data.length - at);
    } catch (err) {
      if (err.code !== 'EAGAIN') throw err;
      Atomics.wait(pause, 0, 0, 1);
    }
  }
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let tooLarge = false;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) tooLarge = true;
      else chunks.push(chunk);
    });
    req.on('end', () => resolve(tooLarge ? { tooLarge: true } : { text: Buffer.concat(chunks).toString('utf8') }));
    req.on('error', () => resolve({ aborted: true }));
  });
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// An HTTP status given as a knob, or null when it is not a usable one.
function statusKnob(value) {
  const n = typeof value === 'string' && /^[0-9]{3}$/.test(value) ? Number(value) : value;
  return Number.isInteger(n) && n >= 200 && n <= 599 ? n : null;
}

class Gateway {
  // options: { checker, settings: Settings, log: RequestLog, emit(line), stderr(text), debug }
  // With `debug` the test endpoints under /local/debug/ (emit, flood, requests) exist.
  constructor(options) {
    Object.assign(this, options);
    this.debug = options.debug === true;
    // null: follow the settings' DefaultOrigin; a text: the origin chosen since ("" for none).
    this.chosen = null;
    this.picks = new Map();
    this.openPicks = new Set();
    this.pickSeq = 0;
    // Debug stalls: path -> the time until which its requests are held unanswered.
    this.stalls = new Map();
  }

  upstream() {
    if (this.chosen !== null) return this.chosen;
    const loaded = this.settings.load();
    return loaded.value ? originOf(loaded.value.DefaultOrigin) : '';
  }

  // Writes a control line for the shell; a navigate line also moves the gateway's own upstream,
  // because the shell will next ask for that application's pages here.
  control(line) {
    if (line.startsWith(NAVIGATE)) this.chosen = originOf(line.slice(NAVIGATE.length).trim());
    this.emit(line);
  }

  listener() {
    return (req, res) => {
      this.handle(req, res).catch((err) => {
        this.stderr(`请求处理失败 ${req.method} ${req.url}：${err && err.stack ? err.stack : err}`);
        if (!res.headersSent) {
          res.writeHead(500, { 'Content-Type': 'application/json; charset=utf-8' });
          res.end(JSON.stringify({ code: 500, remark: '网关内部错误' }));
        } else {
          res.destroy();
        }
      });
    };
  }

  async handle(req, res) {
    const seen = this.checker(req);
    const entry = {
      server: 'gateway',
      method: req.method,
      path: req.url,
      tokenCookie: seen.tokenCookie,
      tokenHeader: seen.tokenHeader,
      userAgent: req.headers['user-agent'] || '',
    };
    const reply = (status, type, body, extra = {}) => {
      this.log.add({ ...entry, ...extra, status });
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
      res.end(body);
    };
    const json = (status, value, extra) => reply(status, 'application/json; charset=utf-8', JSON.stringify(value), extra);
    const html = (status, text) => reply(status, 'text/html; charset=utf-8', text);

    if (!req.url.startsWith('/')) {
      req.resume();
      return json(400, { code: 400, remark: '请求格式错误' });
    }
    if (!seen.authorized) {
      req.resume();
      return json(401, { code: 401, remark: '未授权：缺少或错误的网关令牌' });
    }
    // The cookie goes with every request to this port, whoever starts it: a page of another origin
    // (another port of 127.0.0.1 is the same site) must not change anything in its name. Browsers
    // name the page's origin on every such request; a client without one uses the token header.
    if (!seen.headerAuthorized && !SAFE_METHODS.has(req.method) && req.headers.origin !== undefined &&
        req.headers.origin !== `http://127.0.0.1:${req.socket.localPort}`) {
      req.resume();
      return json(403, { code: 403, remark: '拒绝来自其他来源页面的请求' });
    }

    const url = new URL(req.url, 'http://gateway.invalid');
    // A gateway that does not answer (debug): the request waits until the stall is over or ended.
    for (let until = this.stalls.get(url.pathname); until !== undefined && Date.now() < until;
      until = this.stalls.get(url.pathname)) {
      await new Promise((resolve) => setTimeout(resolve, Math.min(50, until - Date.now())));
    }
    if (url.pathname === '/local' || url.pathname.startsWith('/local/')) {
      return this.local(req, url, json, html);
    }

    const upstream = this.upstream();
    if (upstream === '') {
      req.resume();
      if (url.pathname === '/') return html(200, pages.rootPage());
      return json(404, { code: 404, remark: '当前没有选择应用' });
    }
    return forward(req, res, upstream,
      (info) => this.log.add({ ...entry, ...info }),
      (status, text) => {
        if (pages.wantsPage(req)) {
          res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
          res.end(pages.unreachablePage(text));
          return;
        }
        res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(JSON.stringify({ code: status, remark: text }));
      });
  }

  // An upgrade request (a WebSocket handshake): checked like every request, then passed on to the
  // upstream without the token. A refused one is answered and closed here; it never goes on.
  upgrade(req, socket, head) {
    const seen = this.checker(req);
    const entry = {
      server: 'gateway',
      method: req.method,
      path: req.url,
      upgrade: String(req.headers.upgrade || ''),
      tokenCookie: seen.tokenCookie,
      tokenHeader: seen.tokenHeader,
      userAgent: req.headers['user-agent'] || '',
    };
    const refuse = (status, text, remark) => {
      this.log.add({ ...entry, status });
      refuseUpgrade(socket, status, text, JSON.stringify({ code: status, remark }));
    };
    if (!req.url.startsWith('/')) return refuse(400, 'Bad Request', '请求格式错误');
    if (!seen.authorized) return refuse(401, 'Unauthorized', '未授权：缺少或错误的网关令牌');
    // The cookie goes with every request to this port, whoever starts it: a page of another
    // origin (another port of 127.0.0.1 is the same site) must not open a socket in its name.
    const origin = req.headers.origin;
    if (!seen.headerAuthorized && origin !== undefined && origin !== `http://127.0.0.1:${req.socket.localPort}`) {
      return refuse(403, 'Forbidden', '拒绝来自其他来源页面的连接');
    }
    const url = new URL(req.url, 'http://gateway.invalid');
    if (url.pathname === '/local' || url.pathname.startsWith('/local/')) return refuse(404, 'Not Found', '没有这个网关接口');
    const upstream = this.upstream();
    if (upstream === '') return refuse(404, 'Not Found', '当前没有选择应用');
    return forwardUpgrade(req, socket, head, upstream, (info) => this.log.add({ ...entry, ...info }));
  }

  async local(req, url, json, html) {
    const route = `${req.method} ${url.pathname}`;
    let body;
    let parsed;
    if (req.method === 'POST') {
      const read = await readBody(req);
      if (read.aborted) return undefined;
      if (read.tooLarge) return json(413, { code: 413, remark: '请求体过大' });
      body = read.text;
      try {
        parsed = { value: JSON.parse(body) };
      } catch {
        parsed = { bad: true };
      }
    } else {
      req.resume();
    }
    const logged = parsed && !parsed.bad ? { body: parsed.value } : body ? { body: body.slice(0, 4096) } : {};
    const badJson = () => json(400, { code: 400, remark: '请求格式错误' }, logged);
    const ok = (data) => json(200, data === undefined ? { code: 200, remark: '' } : { code: 200, remark: '', data }, logged);

    switch (route) {
      case `GET ${contract.settingsPath}`: {
        const loaded = this.settings.load();
        if (loaded.error) return json(500, { code: 500, remark: loaded.error });
        return json(200, { code: 200, data: { DefaultOrigin: loaded.value.DefaultOrigin, Origins: loaded.value.Origins } });
      }
      case `GET ${contract.modePath}`:
        return html(200, pages.modePage());
      case `GET ${contract.frameworkPath}`:
      case `GET ${contract.skillsPath}`:
      case `GET ${contract.modelsPath}`:
        return html(200, pages.areaPage(url.pathname));
      case `POST ${contract.modePath}`:
        return this.mode(url, parsed, json, logged);
      case 'POST /local/workspace/pick': {
        if (this.openPicks.size >= OPEN_PICKS) {
          return json(429, { code: 429, remark: '已有太多未完成的目录选择，请先完成或取消它们' }, logged);
        }
        const id = `w${++this.pickSeq}-${crypto.randomBytes(4).toString('hex')}`;
        this.remember(id, null);
        this.openPicks.add(id);
        this.control(`${contract.pickDirKeyword} ${id}`);
        return ok({ id });
      }
      case `GET ${contract.pickedPath}`: {
        const id = url.searchParams.get('id') || '';
        if (!this.picks.has(id)) return json(404, { code: 404, remark: '未知的选择请求' });
        return ok({ id, path: this.picks.get(id) });
      }
      case `POST ${contract.pickedPath}`: {
        const v = parsed.bad ? null : parsed.value;
        if (!isPlainObject(v) || typeof v.id !== 'string' || v.id === '' || typeof v.path !== 'string') return badJson();
        this.remember(v.id, v.path);
        this.openPicks.delete(v.id);
        return ok();
      }
      case 'POST /local/debug/probe':
        if (parsed.bad || !isPlainObject(parsed.value)) return badJson();
        return ok();
      case 'POST /local/debug/emit': {
        if (!this.debug) break;
        const v = parsed.bad ? null : parsed.value;
        // One line only: a line break would smuggle in a second control line.
        if (!isPlainObject(v) || typeof v.line !== 'string' || /[\r\n]/.test(v.line)) return badJson();
        this.control(v.line);
        return ok();
      }
      case 'POST /local/debug/flood': {
        // {"first", "line", "also", "count", "stream": "stdout" | "stderr", "last", "blocking"}:
        // `first`, `count` copies of the line (taking turns with `also` when given, so that no two
        // lines in a row are the same) and then `last`, written as fast as the pipe takes them, in
        // one go (the flood tests of the shell); with "blocking": true through blocking writes that
        // hold the whole gateway until the shell has read them.
        if (!this.debug) break;
        const v = parsed.bad ? null : parsed.value;
        const oneLine = (x) => typeof x === 'string' && !/[\r\n]/.test(x);
        if (!isPlainObject(v) || !oneLine(v.line) || !Number.isInteger(v.count) || v.count < 0 ||
            v.count > FLOOD_MOST || (v.last !== undefined && !oneLine(v.last)) ||
            (v.first !== undefined && !oneLine(v.first)) || (v.also !== undefined && !oneLine(v.also)) ||
            (v.blocking !== undefined && typeof v.blocking !== 'boolean') ||
            (v.stream !== undefined && v.stream !== 'stdout' && v.stream !== 'stderr')) return badJson();
        const fd = v.stream === 'stderr' ? 2 : 1;
        const write = v.blocking ? (text) => writeBlocking(fd, text) : v.stream === 'stderr' ? this.stderr : this.emit;
        const control = (line) => {
          if (v.stream === 'stderr') write(line);
          else if (v.blocking) {
            if (line.startsWith(NAVIGATE)) this.chosen = originOf(line.slice(NAVIGATE.length).trim());
            write(line);
          } else this.control(line);
        };
        if (v.first !== undefined) control(v.first);
        const lines = v.also === undefined ? [v.line] : [v.line, v.also];
        const longest = Math.max(...lines.map((l) => l.length));
        // A whole number of turns in each piece, so the turns go on across pieces.
        let per = Math.max(lines.length, Math.floor(FLOOD_PIECE / (longest + 1)));
        per -= per % lines.length;
        const run = (n) => Array.from({ length: n }, (_, i) => lines[i % lines.length]).join('\n');
        const piece = run(per);
        let left = v.count;
        for (; left >= per; left -= per) write(piece);
        if (left > 0) write(run(left));
        if (v.last !== undefined) control(v.last);
        return ok({ written: v.count });
      }
      case 'POST /local/debug/stall': {
        // {"path", "ms"}: requests to `path` arriving in the next `ms` milliseconds (at most 120 s)
        // are answered only when that time is over; 0 ends a stall.
        if (!this.debug) break;
        const v = parsed.bad ? null : parsed.value;
        if (!isPlainObject(v) || typeof v.path !== 'string' || !v.path.startsWith('/') ||
            !Number.isInteger(v.ms) || v.ms < 0 || v.ms > 120000) return badJson();
        this.stalls.set(v.path, Date.now() + v.ms);
        return ok();
      }
      case 'GET /local/debug/requests': {
        if (!this.debug) break;
        const since = Number(url.searchParams.get('since')) || 0;
        return ok(this.log.since(since));
      }
      default:
        break;
    }
    return json(404, { code: 404, remark: '没有这个网关接口' }, logged);
  }

  remember(id, path) {
    this.picks.delete(id);
    this.picks.set(id, path);
    while (this.picks.size > PICKS_KEPT) this.picks.delete(this.picks.keys().next().value);
  }

  // POST /local/mode: enter a known application or reload the origin list. Refusals carry their
  // own "code"; their HTTP status is the code itself unless ?status= or the settings'
  // "ModeRefusalStatus" picks another (the shell must read both the same way).
  mode(url, parsed, json, logged) {
    const loaded = this.settings.load();
    const settings = loaded.value || {};
    const status = statusKnob(url.searchParams.get('status')) ?? statusKnob(settings.ModeRefusalStatus);
    const refuse = (code, remark) => json(status ?? code, { code, remark }, logged);
    if (parsed.bad || !isPlainObject(parsed.value)) return refuse(400, '请求格式错误');
    if (loaded.error) return json(500, { code: 500, remark: loaded.error }, logged);
    const body = parsed.value;
    if (body.refresh !== undefined && body.refresh !== '' && body.refresh !== '0' && body.refresh !== false) {
      return json(200, { code: 200, remark: '', data: { origins: settings.Origins } }, logged);
    }
    if (body.origin === undefined) return refuse(400, '请求格式错误');
    if (typeof body.origin !== 'string') return refuse(400, '请求格式错误');
    const entry = Settings.findOrigin(settings, body.origin);
    if (entry === null) return refuse(403, '未知应用');
    this.chosen = originOf(entry);
    return json(200, { code: 200, remark: '', data: { navigate: entry } }, logged);
  }
}

function createGatewayServer(options) {
  const gateway = new Gateway(options);
  const server = http.createServer(gateway.listener());
  server.on('upgrade', (req, socket, head) => {
    try {
      gateway.upgrade(req, socket, head);
    } catch (err) {
      gateway.stderr(`升级请求处理失败 ${req.url}：${err && err.stack ? err.stack : err}`);
      socket.destroy();
    }
  });
  return { server, gateway };
}

module.exports = { createGatewayServer, Gateway, statusKnob, OPEN_PICKS };
