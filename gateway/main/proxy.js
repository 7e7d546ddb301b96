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

// Forwards req to upstreamOrigin. onDone(info) is called once, before the answer's body is
// passed on, with { status, upstream, body? } or { status, error }.
function forward(req, res, upstreamOrigin, onDone, sendError) {
  const upstream = new URL(upstreamOrigin);
  const client = upstream.protocol === 'https:' ? https : http;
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

  const proxyReq = client.request({
    protocol: upstream.protocol,
    hostname: upstream.hostname.replace(/^\[|\]$/g, ''),
    port: upstream.port || undefined,
    method: req.method,
    path: stripCacheBuster(req.url),
    headers: forwardedHeaders(req.headers, upstream),
    agent: agents[upstream.protocol],
  });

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

module.exports = { forward, stripCacheBuster, CACHE_BUSTER };
