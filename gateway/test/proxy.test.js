'use strict';
// The reverse proxy through a real gateway to its real demo application and to a loopback
// server of the test's own: path and query kept minus the cache-busting pair, the token kept
// back, large bodies streamed both ways, upstream failures answered in JSON.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { request, authed, contract, gatewayForFile, demoOrigin } = require('./helpers');
const { stripCacheBuster } = require('../main/proxy');

const file = gatewayForFile('vantoro-gw-proxy-');
let gw;
let demo;
test.before(async () => {
  gw = await file.start();
  demo = await demoOrigin(gw);
});

const cookie = () => ({ cookie: `${contract.tokenCookie}=${gw.token}` });
const emit = (line) => authed(gw, '/local/debug/emit', { method: 'POST', body: { line } });
const demoEntries = () => file.entries().filter((e) => e.server === 'demo');

test('the cache-busting pair is removed and nothing else changes', () => {
  const cases = [
    ['/a?__vantoro=1', '/a'],
    ['/a?b=1&__vantoro=1712345678901', '/a?b=1'],
    ['/a?__vantoro=1&b=%E4%BD%A0+x&__vantoro=2&c', '/a?b=%E4%BD%A0+x&c'],
    ['/a?%5F%5Fvantoro=1&x=1', '/a?x=1'],
    ['/a?__vantoro', '/a'],
    ['/a?__vantoro2=1&x=__vantoro', '/a?__vantoro2=1&x=__vantoro'],
    ['/a?b=1&b=2', '/a?b=1&b=2'],
    ['/a?%zz=1&__vantoro=3', '/a?%zz=1'],
    ['/a', '/a'],
  ];
  for (const [target, want] of cases) assert.equal(stripCacheBuster(target), want, target);
});

test('without an upstream the root links to the mode page', async () => {
  const root = await request(gw.base, '/', { headers: cookie() });
  assert.equal(root.status, 200);
  assert.match(root.text, /href="\/local\/mode"/);
  const other = await request(gw.base, '/about', { headers: cookie() });
  assert.equal(other.status, 404);
  assert.equal(other.json.code, 404);
});

test('after choosing the demo, its pages come through the gateway unchanged', async () => {
  const chose = await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo, name: '演示应用' } });
  assert.equal(chose.json.data.navigate, demo);

  const page = await request(gw.base, '/list?page=2&kind=%E6%96%B0%E9%97%BB&__vantoro=1712345678901', { headers: cookie() });
  assert.equal(page.status, 200);
  assert.equal(page.headers['content-type'], 'text/html; charset=utf-8');
  assert.match(page.text, /分类：新闻，页码：2/);
  assert.equal(demoEntries().at(-1).path, '/list?page=2&kind=%E6%96%B0%E9%97%BB');

  const home = await request(gw.base, '/?__vantoro=1', { headers: cookie() });
  assert.match(home.text, /target="_blank"/);
  assert.equal(demoEntries().at(-1).path, '/');

  const missing = await request(gw.base, '/no/such/page', { headers: cookie() });
  assert.equal(missing.status, 404);
  assert.match(missing.text, /没有找到这个页面/);

  const redirect = await request(gw.base, '/go-home', { headers: cookie() });
  assert.equal(redirect.status, 302);
  assert.equal(redirect.headers.location, '/');
});

test('the token header and cookie stay at the gateway; other headers and cookies go on', async () => {
  await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo } });
  const echo = await request(gw.base, '/api/echo?q=1', {
    headers: { cookie: `a=1; ${contract.tokenCookie}=${gw.token}; b=2`, [contract.tokenHeader]: gw.token, 'x-custom': 'v1' },
  });
  const seen = echo.json;
  assert.equal(seen.path, '/api/echo?q=1');
  assert.equal(seen.headers.cookie, 'a=1; b=2');
  assert.equal(seen.headers[contract.tokenHeader.toLowerCase()], undefined);
  assert.equal(seen.headers['x-custom'], 'v1');
  assert.equal(seen.headers.host, new URL(demo).host);
  assert.ok(!JSON.stringify(seen).includes(gw.token));
  const only = await request(gw.base, '/api/echo', { headers: cookie() });
  assert.equal(only.json.headers.cookie, undefined);
  const entry = demoEntries().at(-1);
  assert.equal(entry.tokenCookie, false);
  assert.equal(entry.tokenHeader, false);
});

test('10 MB bodies stream through in both directions', async () => {
  await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo } });
  const size = 10 * 1024 * 1024;
  const down = await request(gw.base, `/big?bytes=${size}`, { headers: cookie() });
  assert.equal(down.status, 200);
  assert.equal(down.body.length, size);
  assert.ok(down.body.every((b) => b === 0x61));

  const upload = crypto.randomBytes(size);
  const up = await request(gw.base, '/api/echo', { method: 'POST', body: upload, headers: { ...cookie(), 'content-type': 'application/octet-stream' } });
  assert.equal(up.json.length, size);
  assert.equal(up.json.sha256, crypto.createHash('sha256').update(upload).digest('hex'));
});

test('a client that leaves mid-download does not disturb the gateway', async () => {
  await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo } });
  await new Promise((resolve, reject) => {
    const req = http.get(new URL('/big?bytes=200000000', gw.base), { headers: cookie(), agent: false }, (res) => {
      res.once('data', () => { req.destroy(); resolve(); });
    });
    req.on('error', (err) => (err.code === 'ECONNRESET' ? resolve() : reject(err)));
  });
  const after = await request(gw.base, '/about', { headers: cookie() });
  assert.equal(after.status, 200);
  assert.equal(gw.exited, null);
});

test('JSON posts to upstream pages are logged with their body', async (t) => {
  // A second upstream of the test's own, entered by a navigate control line.
  const seen = [];
  const upstream = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, body });
      res.writeHead(201, { 'content-type': 'application/json' });
      res.end('{"ok":true}');
    });
  });
  await new Promise((resolve) => upstream.listen(0, '127.0.0.1', resolve));
  t.after(() => upstream.close());
  const origin = `http://127.0.0.1:${upstream.address().port}`;
  await emit(`vantoro-navigate ${origin}`);
  const answer = await request(gw.base, '/api/v1/chat?stream=0&__vantoro=5', {
    method: 'POST', body: { text: '你好' }, headers: { ...cookie(), 'content-type': 'application/json' },
  });
  assert.equal(answer.status, 201);
  assert.deepEqual(answer.json, { ok: true });
  assert.deepEqual(seen, [{ method: 'POST', url: '/api/v1/chat?stream=0', body: '{"text":"你好"}' }]);
  const entry = (await authed(gw, '/local/debug/requests')).json.data.find((e) => e.path === '/api/v1/chat?stream=0&__vantoro=5');
  assert.deepEqual({ status: entry.status, body: entry.body, upstream: entry.upstream }, { status: 201, body: { text: '你好' }, upstream: origin });
});

test('an upstream that cannot be reached gives a person a page and a script JSON, both 502', async (t) => {
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  await emit(`vantoro-navigate http://127.0.0.1:${port}`);
  t.after(() => emit('vantoro-navigate '));
  const remark = `上游应用无法连接：http://127.0.0.1:${port}：ECONNREFUSED`;
  // What a navigation, fetch() and a plain client send as Accept.
  const navigation = 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8';
  for (const accept of [undefined, '*/*', 'application/json']) {
    const headers = accept === undefined ? cookie() : { ...cookie(), accept };
    const answer = await request(gw.base, '/', { headers });
    assert.equal(answer.status, 502, accept);
    assert.match(answer.headers['content-type'], /^application\/json/, accept);
    assert.deepEqual(answer.json, { code: 502, remark }, accept);
  }
  const page = await request(gw.base, '/chat/1?__vantoro=9', { headers: { ...cookie(), accept: navigation } });
  assert.equal(page.status, 502);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.text, /<html lang="zh-CN">/);
  assert.match(page.text, /<button id="retry"[^>]*>重试<\/button>/);
  assert.match(page.text, /<button id="home" onclick="location.href = &quot;\/local\/mode&quot;">返回应用管理<\/button>/);
  assert.ok(page.text.includes(remark), page.text);
  assert.ok(!page.text.includes(gw.token));
});
