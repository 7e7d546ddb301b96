'use strict';
// A gateway on node:http alone with http-proxy-middleware for the application. The middleware is
// made without `ws: true` and never sees the server: with it, it would add an upgrade listener of
// its own that passes every upgrade on, token-less ones included. Its upgrade handler is called
// from the gateway's one listener, after the check. NPM_GATEWAY_UNSAFE_WS=1 builds it the unsafe
// way (`ws: true`), for the test that shows what that does.
const http = require('node:http');
const { createProxyMiddleware } = require('http-proxy-middleware');
const gw = require('./common');

const unsafe = process.env.NPM_GATEWAY_UNSAFE_WS === '1';
const proxy = createProxyMiddleware({
  target: gw.APP,
  ws: unsafe,
  pathRewrite: (path) => gw.withoutCacheBuster(path),
  on: {
    proxyReq: (proxyReq) => stripToken(proxyReq),
    proxyReqWs: (proxyReq) => stripToken(proxyReq),
    error: (err, req, res) => {
      if (res && typeof res.writeHead === 'function' && !res.headersSent) {
        res.writeHead(502, { 'Content-Type': 'application/json; charset=utf-8' });
        res.end(JSON.stringify({ code: 502, remark: '上游应用无法连接' }));
      } else if (res) res.destroy();
    },
  },
});

function stripToken(proxyReq) {
  const cookie = gw.withoutToken({ cookie: proxyReq.getHeader('cookie') }).cookie;
  proxyReq.removeHeader('x-vantoro-token');
  if (cookie === undefined) proxyReq.removeHeader('cookie');
  else proxyReq.setHeader('cookie', cookie);
}

function send(res, status, type, body) {
  res.writeHead(status, {
    'Content-Type': type,
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'strict-origin-when-cross-origin',
  });
  res.end(typeof body === 'string' ? body : JSON.stringify(body));
}

function readJson(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => {
      try {
        resolve(JSON.parse(Buffer.concat(parts).toString('utf8')));
      } catch {
        resolve(null);
      }
    });
  });
}

const server = http.createServer(async (req, res) => {
  const status = gw.refusal(req.method, req.headers, false, gw.PORT);
  const json = 'application/json; charset=utf-8';
  if (status !== null) return send(res, status, json, { code: status, remark: status === 401 ? '未授权' : '拒绝来自其他来源页面的请求' });
  const path = new URL(req.url, 'http://gateway.invalid').pathname;
  if (req.method === 'GET' && path === '/local/settings') return send(res, 200, json, gw.settings());
  if (req.method === 'GET' && path === '/local/mode') return send(res, 200, 'text/html; charset=utf-8', gw.modePage);
  if (req.method === 'GET' && path === '/local/mode.js') return send(res, 200, 'text/javascript', gw.modeScript);
  if (req.method === 'POST' && path === '/local/mode') return send(res, 200, json, gw.mode(await readJson(req)));
  if (path.startsWith('/local/')) return send(res, 404, json, { code: 404, remark: '没有这个网关接口' });
  return proxy(req, res, () => send(res, 404, json, { code: 404, remark: '没有这个页面' }));
});

server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => socket.destroy());
  const status = gw.refusal(req.method, req.headers, true, gw.PORT);
  if (status !== null || req.url.startsWith('/local/')) return gw.refuseUpgrade(socket, status || 404);
  if (!unsafe) proxy.upgrade(req, socket, head);
});
server.on('error', (err) => {
  process.stdout.write(`vantoro-error 网关无法启动：${err.message}\n`);
  process.exit(1);
});
server.listen(gw.PORT, '127.0.0.1', () => gw.ready(server.address().port));
