'use strict';
// A gateway on Koa: koa-helmet for the security headers (upgrade-insecure-requests off, which the
// webview would apply to http://127.0.0.1) and http-proxy for the application, HTTP and WebSocket.
// Koa knows nothing of upgrades: the server's one upgrade listener checks, then proxies.
const http = require('node:http');
const Koa = require('koa');
const helmet = require('koa-helmet');
const httpProxy = require('http-proxy');
const gw = require('./common');

const app = new Koa();
const proxy = httpProxy.createProxyServer({ target: gw.APP, ws: true, xfwd: false });
proxy.on('error', (err, req, res) => {
  // For HTTP `res` is the response; for an upgrade it is the client's socket.
  if (res && typeof res.writeHead === 'function' && !res.headersSent) {
    res.writeHead(502, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(JSON.stringify({ code: 502, remark: '上游应用无法连接' }));
  } else if (res) res.destroy();
});

app.use(helmet({ contentSecurityPolicy: { directives: { upgradeInsecureRequests: null } } }));
app.use(async (ctx, next) => {
  const status = gw.refusal(ctx.method, ctx.headers, false, gw.PORT);
  if (status !== null) {
    ctx.status = status;
    ctx.body = { code: status, remark: status === 401 ? '未授权' : '拒绝来自其他来源页面的请求' };
    return;
  }
  await next();
});
app.use(async (ctx, next) => {
  if (ctx.path === '/local/settings' && ctx.method === 'GET') ctx.body = gw.settings();
  else if (ctx.path === '/local/mode' && ctx.method === 'GET') ctx.type = 'html', ctx.body = gw.modePage;
  else if (ctx.path === '/local/mode.js' && ctx.method === 'GET') ctx.type = 'js', ctx.body = gw.modeScript;
  else if (ctx.path === '/local/mode' && ctx.method === 'POST') ctx.body = gw.mode(JSON.parse(await readBody(ctx.req) || 'null'));
  else if (ctx.path.startsWith('/local/')) ctx.status = 404, ctx.body = { code: 404, remark: '没有这个网关接口' };
  else await next();
});
// Everything else: the application's, with the headers helmet set kept beside its own.
app.use((ctx) => {
  ctx.respond = false;
  for (const [name, value] of Object.entries(ctx.response.headers)) ctx.res.setHeader(name, value);
  ctx.req.url = gw.withoutCacheBuster(ctx.req.url);
  ctx.req.headers = gw.withoutToken(ctx.req.headers);
  proxy.web(ctx.req, ctx.res);
});

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (part) => parts.push(part));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

const server = http.createServer(app.callback());
server.on('upgrade', (req, socket, head) => {
  socket.on('error', () => socket.destroy());
  const status = gw.refusal(req.method, req.headers, true, gw.PORT);
  if (status !== null || req.url.startsWith('/local/')) return gw.refuseUpgrade(socket, status || 404);
  req.headers = gw.withoutToken(req.headers);
  proxy.ws(req, socket, head);
});
server.on('error', (err) => {
  process.stdout.write(`vantoro-error 网关无法启动：${err.message}\n`);
  process.exit(1);
});
server.listen(gw.PORT, '127.0.0.1', () => gw.ready(server.address().port));
