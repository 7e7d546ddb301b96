'use strict';
// A gateway on Fastify 5: @fastify/helmet for the security headers (upgrade-insecure-requests off,
// which the webview would apply to http://127.0.0.1), @fastify/http-proxy for the application with
// WebSockets. Upgrades are routed through Fastify like requests, so the token hook checks them too.
const Fastify = require('fastify');
const helmet = require('@fastify/helmet');
const proxy = require('@fastify/http-proxy');
const gw = require('./common');

// The cache-busting pair goes before routing, for the proxy and the gateway's own routes alike.
const fastify = Fastify({ rewriteUrl: (req) => gw.withoutCacheBuster(req.url) });

fastify.register(helmet, { contentSecurityPolicy: { directives: { upgradeInsecureRequests: null } } });

fastify.addHook('onRequest', async (request, reply) => {
  const upgrade = request.headers.upgrade !== undefined;
  const status = gw.refusal(request.method, request.headers, upgrade, gw.PORT);
  if (status === null) return;
  if (upgrade) {
    // The socket is Fastify's stand-in response's: answer on it and close it, never go on.
    reply.hijack();
    gw.refuseUpgrade(request.raw.socket, status);
    return;
  }
  reply.code(status).send({ code: status, remark: status === 401 ? '未授权' : '拒绝来自其他来源页面的请求' });
});

fastify.get('/local/settings', async () => gw.settings());
fastify.get('/local/mode', async (request, reply) => reply.type('text/html; charset=utf-8').send(gw.modePage));
fastify.get('/local/mode.js', async (request, reply) => reply.type('text/javascript').send(gw.modeScript));
fastify.post('/local/mode', async (request) => gw.mode(request.body));
fastify.all('/local/*', async (request, reply) => reply.code(404).send({ code: 404, remark: '没有这个网关接口' }));

fastify.register(proxy, {
  upstream: gw.APP,
  websocket: true,
  replyOptions: { rewriteRequestHeaders: (request, headers) => gw.withoutToken(headers) },
  wsClientOptions: { rewriteRequestHeaders: (headers, request) => ({ ...headers, ...pickCookie(request.headers) }) },
});

// The application's socket gets the page's cookies, without the token's.
function pickCookie(headers) {
  const cookie = gw.withoutToken(headers).cookie;
  return cookie === undefined ? {} : { cookie };
}

fastify.listen({ port: gw.PORT, host: '127.0.0.1' }).then(() => gw.ready(fastify.server.address().port), (err) => {
  process.stdout.write(`vantoro-error 网关无法启动：${err.message}\n`);
  process.exit(1);
});
