'use strict';
// The reverse proxy to the current upstream application: same method, path and query (minus the
// shell's cache-busting pair), bodies streamed both ways. The gateway's token never leaves here:
// neither its header nor its cookie is forwarded.
const http = require('node:http');
const https = require('node:https');
const { withoutTokenCookie, headerName } = require('./auth');

const contract = require('./contract');

const CACHE_BUSTER = contract.cacheBuster;
const BODY_LOG_LIMIT = 64 * 1024;

const HOP_BY_HOP = new Set([
  'connection', 'keep-alive', 'proxy-authenticate', 'proxy-authorization', 'proxy-connection',
  'te', 'trailer', 'transfer-encoding', 'upgrade',
]);

const agents = {
  'http:': new http.Agent({ keepAlive: true }),
  'https:': new https.Agent({ keepAlive: true }),
};

function decodeFormName(text) {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

// The request target with every "__vantoro" pair removed; every other byte stays as it was.
function stripCacheBuster(target) {
  const hashAt = target.indexOf('#');
  const noHash = hashAt < 0 ? target : target.slice(0, hashAt);
  const q = noHash.indexOf('?');
  if (q < 0) return target;
  const path = noHash.slice(0, q);
  const kept = noHash.slice(q + 1).split('&').filter((pair) => {
    const eq = pair.indexOf('=');
    return decodeFormName(eq < 0 ? pair : pair.slice(0, eq)) !== CACHE_BUSTER;
  });
  const query = kept.join('&');
  return query === '' ? path : `${path}?${query}`;
}

function forwardedHeaders(incoming, upstream) {
  const dropped = new Set(HOP_BY_HOP);
  for (const name of String(incoming.connection || '').split(',')) dropped.add(name.trim().toLowerCase());
  const out = {};
  for (const [name, value] of Object.entries(incoming)) {
    if (dropped.has(name) || name === headerName || name === 'host' || name === 'cookie') continue;
    out[name] = value;
  }
  const cookie = withoutTokenCookie(incoming.cookie);
  if (cookie !== null) out.cookie = cookie;
  out.host = upstream.host;
  return out;
}

// Answer headers for the client; a redirect to the upstream itself stays on the gateway.
function returnedHeaders(upRes, upstream) {
  const out = {};
  const dropped = new Set(HOP_BY_HOP);
  for (const name of String(upRes.headers.connection || '').split(',')) dropped.add(name.trim().toLowerCase());
  for (const [name, value] of Object.entries(upRes.headers)) {
    if (!dropped.has(name)) out[name] = value;
  }
  if (typeof out.location === 'string') {
    try {
      const loc = new URL(out.location, upstream);
      if (loc.origin === upstream.origin) out.location = loc.pathname + loc.search + loc.hash;
    } catch {
      // An unreadable Location goes through unchanged.
    }
  }
  return out;
}

// The request for req's method and path at upstream (a URL), with the given headers.
function upstreamRequest(req, upstream, headers, agent) {
  const client = upstream.protocol === 'https:' ? https : http;
  return client.request({
    protocol: upstream.protocol,
    hostname: upstream.hostname.replace(/^\[|\]$/g, ''),
    port: upstream.port || undefined,
    method: req.method,
    path: stripCacheBuster(req.url),
    headers,
    agent,
  });
}

// Forwards req to upstreamOrigin. onDone(info) is called once, before the answer's body is
// passed on, with { status, upstream, body? } or { status, error }.
function forward(req, res, upstreamOrigin, onDone, sendError) {
  const upstream = new URL(upstreamOrigin);
  const isJson = /json/i.test(String(req.headers['content-type'] || ''));
  const chunks = [];
  let captured = 0;
  if (isJson) {
    req.on('data', (chunk) => {
      if (captured < BODY_LOG_LIMIT) chunks.push(chunk.subarray(0, BODY_LOG_LIMIT - captured));
      captured += chunk.length;
    });
  }
  const loggedBody = () => {
    if (!isJson || captured === 0) return undefined;
    const text = Buffer.concat(chunks).toString('utf8');
    if (captured > BODY_LOG_LIMIT) return { truncated: true, bytes: captured };
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  };

  const proxyReq = upstreamRequest(req, upstream, forwardedHeaders(req.headers, upstream),
    agents[upstream.protocol]);

  let answered = false;
  proxyReq.on('response', (upRes) => {
    answered = true;
    onDone({ status: upRes.statusCode, upstream: upstream.origin, body: loggedBody() });
    res.writeHead(upRes.statusCode, upRes.statusMessage, returnedHeaders(upRes, upstream));
    upRes.pipe(res);
    upRes.on('error', () => res.destroy());
  });
  proxyReq.on('error', (err) => {
    if (answered) {
      res.destroy();
      return;
    }
    answered = true;
    const text = `上游应用无法连接：${upstream.origin}：${err.code || err.message}`;
    onDone({ status: 502, upstream: upstream.origin, body: loggedBody(), error: text });
    sendError(502, text);
  });
  // A client that goes away takes the upstream request with it.
  res.on('close', () => {
    if (!res.writableFinished) proxyReq.destroy();
  });
  req.on('error', () => proxyReq.destroy());
  req.pipe(proxyReq);
}

// Writes a plain HTTP answer on a raw socket (an upgrade that is not passed on) and closes it.
function refuseUpgrade(socket, status, text, body) {
  const data = Buffer.from(body, 'utf8');
  socket.on('error', () => {});
  if (!socket.writable) {
    socket.destroy();
    return;
  }
  socket.end(`HTTP/1.1 ${status} ${text}\r\nContent-Type: application/json; charset=utf-8\r\n` +
    `Content-Length: ${data.length}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n${data}`);
  // A client that keeps the connection open after the answer is not waited for.
  setTimeout(() => socket.destroy(), 2000).unref();
}

// The head of an HTTP answer as it goes back on a raw socket.
function answerHead(upRes, headers) {
  const lines = [`HTTP/1.1 ${upRes.statusCode} ${upRes.statusMessage || ''}`];
  for (const [name, value] of Object.entries(headers)) {
    for (const v of Array.isArray(value) ? value : [value]) lines.push(`${name}: ${v}`);
  }
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// Passes an upgrade request (a WebSocket handshake) on to upstreamOrigin, with the same header
// rules as `forward` apart from the upgrade itself; after the upstream's 101 both sockets are
// joined. onDone(info) is called once with { status, upstream } or { status, upstream, error }.
function forwardUpgrade(req, socket, head, upstreamOrigin, onDone) {
  const upstream = new URL(upstreamOrigin);
  const headers = forwardedHeaders(req.headers, upstream);
  headers.connection = 'Upgrade';
  headers.upgrade = req.headers.upgrade;
  // No pooled agent: the socket becomes the WebSocket's own.
  const proxyReq = upstreamRequest(req, upstream, headers, undefined);
  let settled = false;
  const settle = (info) => {
    if (settled) return false;
    settled = true;
    onDone({ upstream: upstream.origin, ...info });
    return true;
  };
  socket.on('error', () => proxyReq.destroy());
  socket.on('close', () => proxyReq.destroy());
  proxyReq.on('upgrade', (upRes, upSocket, upHead) => {
    settle({ status: upRes.statusCode });
    upSocket.on('error', () => socket.destroy());
    socket.on('error', () => upSocket.destroy());
    upSocket.on('close', () => socket.destroy());
    socket.on('close', () => upSocket.destroy());
    const out = {};
    for (const [name, value] of Object.entries(upRes.headers)) out[name] = value;
    socket.write(answerHead(upRes, out));
    if (upHead && upHead.length > 0) socket.write(upHead);
    if (head && head.length > 0) upSocket.write(head);
    upSocket.pipe(socket);
    socket.pipe(upSocket);
  });
  // The upstream refused the upgrade: its answer goes back as it is, and the connection ends.
  proxyReq.on('response', (upRes) => {
    settle({ status: upRes.statusCode });
    socket.write(answerHead(upRes, { ...returnedHeaders(upRes, upstream), connection: 'close' }));
    upRes.pipe(socket);
    upRes.on('error', () => socket.destroy());
  });
  proxyReq.on('error', (err) => {
    const text = `上游应用无法连接：${upstream.origin}：${err.code || err.message}`;
    if (settle({ status: 502, error: text })) refuseUpgrade(socket, 502, 'Bad Gateway', JSON.stringify({ code: 502, remark: text }));
    else socket.destroy();
  });
  proxyReq.end();
}

module.exports = { forward, forwardUpgrade, refuseUpgrade, stripCacheBuster, CACHE_BUSTER };
