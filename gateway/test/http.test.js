'use strict';
// The gateway's own HTTP endpoints against a real gateway process: token checks, settings,
// mode selection, folder picks, control lines and the request log.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startGateway, request, authed, contract, gatewayForFile, readLog } = require('./helpers');
const { OPEN_PICKS } = require('../main/server');

const baseSettings = {
  DefaultOrigin: '',
  Origins: [{ origin: 'http://127.0.0.1:{demoPort}', name: '演示应用' }, { origin: 'https://apps.example.cn/portal/', name: '办公' }],
};
const file = gatewayForFile('vantoro-gw-http-', { settings: baseSettings });
const { dir, settingsFile, logFile, writeSettings } = file;

let gw;
test.before(async () => {
  gw = await file.start();
});

test('only requests carrying the token are answered', async () => {
  const t = () => gw.token;
  const cases = [
    ['no token', {}, '/local/settings', 401],
    ['wrong header', { [contract.tokenHeader]: 'f'.repeat(64) }, '/local/settings', 401],
    ['token with extra byte', { [contract.tokenHeader]: `${t()}0` }, '/local/settings', 401],
    ['wrong cookie', { cookie: `${contract.tokenCookie}=${'0'.repeat(64)}` }, '/local/settings', 401],
    ['token under another cookie name', { cookie: `other=${t()}` }, '/local/settings', 401],
    ['token in the query only', {}, `/local/settings?${contract.tokenCookie}=${t()}`, 401],
    ['no token on a proxied path', {}, '/anything', 401],
    ['header', { [contract.tokenHeader]: t() }, '/local/settings', 200],
    ['cookie', { cookie: `${contract.tokenCookie}=${t()}` }, '/local/settings', 200],
    ['cookie among others, stale one first', { cookie: `a=1; ${contract.tokenCookie}=old; ${contract.tokenCookie}=${t()}; b=2` }, '/local/mode', 200],
  ];
  for (const [name, headers, target, status] of cases) {
    const answer = await request(gw.base, target, { headers });
    assert.equal(answer.status, status, name);
    if (status === 401) {
      assert.equal(answer.json.code, 401, name);
      assert.match(answer.headers['content-type'], /application\/json/, name);
    }
  }
});

test('a page of another origin changes nothing with the cookie alone', async () => {
  const cookie = { cookie: `${contract.tokenCookie}=${gw.token}` };
  const own = new URL(gw.base).origin;
  const otherPort = `http://127.0.0.1:${Number(new URL(gw.base).port) + 1}`;
  const cases = [
    ['the gateway\'s own page', 'POST', { ...cookie, origin: own }, 200],
    ['a page of another port', 'POST', { ...cookie, origin: otherPort }, 403],
    ['an opaque origin', 'POST', { ...cookie, origin: 'null' }, 403],
    ['another site', 'PUT', { ...cookie, origin: 'http://evil.example' }, 403],
    ['another port, a reading request', 'GET', { ...cookie, origin: otherPort }, 200],
    ['no origin at all (no browser)', 'POST', cookie, 200],
    ['the token header from anywhere', 'POST', { [contract.tokenHeader]: gw.token, origin: otherPort }, 200],
  ];
  for (const [name, method, headers, status] of cases) {
    const answer = await request(gw.base, '/local/mode', { method, headers: { 'content-type': 'text/plain', ...headers }, body: method === 'GET' ? undefined : '{}' });
    if (status === 403) {
      assert.equal(answer.status, 403, name);
      assert.equal(answer.json.code, 403, name);
    } else {
      // Let through: answered by the endpoint itself (a 400 for the empty body, not a refusal).
      assert.ok(![401, 403].includes(answer.status), `${name}: ${answer.status}`);
    }
  }
});

test('settings answer the file with the demo port filled in, re-read on each request', async () => {
  const first = await authed(gw, '/local/settings');
  assert.equal(first.json.data.DefaultOrigin, '');
  const demo = first.json.data.Origins[0].origin;
  assert.match(demo, /^http:\/\/127\.0\.0\.1:[0-9]+$/);
  // The demo application really is there.
  const home = await request(demo, '/');
  assert.equal(home.status, 200);
  assert.match(home.text, /演示应用/);

  writeSettings({ DefaultOrigin: 5, Origins: { a: 1 } });
  const odd = await authed(gw, '/local/settings');
  assert.deepEqual(odd.json.data, { DefaultOrigin: 5, Origins: { a: 1 } });
  writeSettings({});
  assert.deepEqual((await authed(gw, '/local/settings')).json.data, { DefaultOrigin: '', Origins: [] });
  fs.writeFileSync(settingsFile, '{ broken');
  const broken = await authed(gw, '/local/settings');
  assert.equal(broken.status, 500);
  assert.match(broken.json.remark, /^网关设置格式错误/);
  writeSettings(baseSettings);
});

test('mode selection answers', async () => {
  const demo = (await authed(gw, '/local/settings')).json.data.Origins[0].origin;
  const cases = [
    ['known origin', '', { origin: demo, name: '演示应用' }, 200, { code: 200, remark: '', data: { navigate: demo } }],
    ['known origin with another path', '', { origin: 'https://apps.example.cn/other' }, 200, { code: 200, remark: '', data: { navigate: 'https://apps.example.cn/portal/' } }],
    ['refresh', '', { refresh: '1' }, 200, { code: 200, remark: '', data: { origins: [{ origin: demo, name: '演示应用' }, baseSettings.Origins[1]] } }],
    ['unknown origin', '', { origin: 'https://evil.example' }, 403, { code: 403, remark: '未知应用' }],
    ['same host, other port', '', { origin: 'https://apps.example.cn:8443/portal/' }, 403, { code: 403, remark: '未知应用' }],
    ['empty origin', '', { origin: '' }, 403, { code: 403, remark: '未知应用' }],
    ['unknown origin, status 200 asked', '?status=200', { origin: 'https://evil.example' }, 200, { code: 403, remark: '未知应用' }],
    ['bad JSON', '', '{"origin":', 400, { code: 400, remark: '请求格式错误' }],
    ['bad JSON, status 200 asked', '?status=200', 'nope', 200, { code: 400, remark: '请求格式错误' }],
    ['not an object', '', '["origin"]', 400, { code: 400, remark: '请求格式错误' }],
    ['empty object', '', {}, 400, { code: 400, remark: '请求格式错误' }],
    ['empty body', '', '', 400, { code: 400, remark: '请求格式错误' }],
  ];
  for (const [name, query, body, status, want] of cases) {
    const answer = await authed(gw, `/local/mode${query}`, { method: 'POST', body, headers: { 'content-type': 'application/json' } });
    assert.equal(answer.status, status, name);
    assert.deepEqual(answer.json, want, name);
  }
  // The settings file can make every refusal an HTTP 200 (the shell reads only "code").
  writeSettings({ ...baseSettings, ModeRefusalStatus: 200 });
  const refused = await authed(gw, '/local/mode', { method: 'POST', body: { origin: 'https://evil.example' } });
  assert.equal(refused.status, 200);
  assert.deepEqual(refused.json, { code: 403, remark: '未知应用' });
  writeSettings(baseSettings);
});

test('gateway pages are Chinese HTML and probe the proxy global first', async () => {
  for (const target of ['/local/mode', '/local/framework', '/local/skills', '/local/models']) {
    const answer = await authed(gw, target);
    assert.equal(answer.status, 200, target);
    assert.match(answer.headers['content-type'], /^text\/html; charset=utf-8/, target);
    assert.match(answer.text, /<html lang="zh-CN">/, target);
    const firstScript = answer.text.slice(answer.text.indexOf('<script>'), answer.text.indexOf('</script>'));
    assert.ok(firstScript.includes(contract.proxyGlobal) && firstScript.includes('/local/debug/probe'), target);
    assert.ok(answer.text.indexOf('<script>') < answer.text.indexOf('<title>'), `${target}: probe before anything else`);
    assert.ok(answer.text.includes('addEventListener("chat:refresh"'), target);
    assert.ok(!answer.text.includes(gw.token), target);
  }
  const unknown = await authed(gw, '/local/nothing');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.json.code, 404);
});

test('control lines written on request reach stdout, one line each', async () => {
  const from = gw.stdout.length;
  const lines = ['vantoro-refresh', 'vantoro-navigate ', 'vantoro-navigate https://apps.example.cn/portal/'];
  for (const line of lines) {
    const answer = await authed(gw, '/local/debug/emit', { method: 'POST', body: { line } });
    assert.deepEqual(answer.json, { code: 200, remark: '' });
  }
  for (const bad of [{ line: 'vantoro-refresh\nvantoro-navigate x' }, { line: 5 }, { text: 'x' }, '{']) {
    const answer = await authed(gw, '/local/debug/emit', { method: 'POST', body: bad });
    assert.equal(answer.status, 400, JSON.stringify(bad));
  }
  const marker = 'vantoro-refresh';
  await authed(gw, '/local/debug/emit', { method: 'POST', body: { line: `${marker} end` } });
  await gw.nextLine((l) => l === `${marker} end`, from);
  assert.deepEqual(gw.stdout.slice(from), [...lines, `${marker} end`]);
  // Back to no upstream for the other tests.
  await authed(gw, '/local/debug/emit', { method: 'POST', body: { line: 'vantoro-navigate ' } });
});

test('a folder pick goes out as a control line and its answer is shown', async () => {
  const from = gw.stdout.length;
  const asked = await authed(gw, '/local/workspace/pick', { method: 'POST', body: {} });
  const { id } = asked.json.data;
  assert.equal(await gw.nextLine((l) => l.startsWith('vantoro-pick-dir '), from), `vantoro-pick-dir ${id}`);
  assert.deepEqual((await authed(gw, `/local/workspace/picked?id=${id}`)).json.data, { id, path: null });
  const picked = await authed(gw, '/local/workspace/picked', { method: 'POST', body: { id, path: '/home/用户/工作 目录' } });
  assert.equal(picked.json.code, 200);
  assert.deepEqual((await authed(gw, `/local/workspace/picked?id=${encodeURIComponent(id)}`)).json.data, { id, path: '/home/用户/工作 目录' });
  assert.equal((await authed(gw, '/local/workspace/picked?id=nope')).status, 404);
  for (const bad of [{ id: '', path: '' }, { id: 'x' }, { id: 1, path: '' }, 'x']) {
    assert.equal((await authed(gw, '/local/workspace/picked', { method: 'POST', body: bad })).status, 400, JSON.stringify(bad));
  }
});

// Each open pick is a dialog on the user's screen: beyond a few unanswered ones the gateway refuses
// more (no control line), and an answer frees a place.
test('at most as many folder picks are open as the shell shows', async () => {
  // Three dialogs at once and 256 waiting their turn in the shell.
  assert.equal(OPEN_PICKS, 259);
  const own = startGateway({ VANTORO_GATEWAY_SETTINGS: settingsFile });
  await own.ready();
  const pick = () => authed(own, '/local/workspace/pick', { method: 'POST', body: {} });
  const ids = [];
  for (let i = 0; i < OPEN_PICKS; i += 1) {
    const asked = await pick();
    assert.equal(asked.status, 200);
    ids.push(asked.json.data.id);
  }
  for (let i = 0; i < 3; i += 1) {
    const refused = await pick();
    assert.equal(refused.status, 429);
    assert.deepEqual(refused.json, { code: 429, remark: '已有太多未完成的目录选择，请先完成或取消它们' });
  }
  // A cancelled dialog (empty path) is an answer too.
  await authed(own, '/local/workspace/picked', { method: 'POST', body: { id: ids[0], path: '' } });
  const again = await pick();
  assert.equal(again.status, 200);
  assert.equal((await pick()).status, 429);
  // An answer for an id the gateway never handed out frees nothing.
  await authed(own, '/local/workspace/picked', { method: 'POST', body: { id: 'made-up', path: '/x' } });
  assert.equal((await pick()).status, 429);
  const lines = own.stdout.filter((l) => l.startsWith('vantoro-pick-dir '));
  assert.deepEqual(lines, [...ids, again.json.data.id].map((id) => `vantoro-pick-dir ${id}`));
  await own.stop();
});

// Without the harness's switch a page shown through the gateway cannot read the request log or
// make the gateway print control lines.
test('the debug endpoints exist only when switched on', async () => {
  const own = startGateway({ VANTORO_GATEWAY_SETTINGS: settingsFile, VANTORO_GATEWAY_REQUEST_LOG: path.join(dir, 'off.jsonl') });
  await own.ready();
  const before = own.stdout.length;
  const cases = [
    ['POST', '/local/debug/emit', { line: 'vantoro-navigate https://evil.example/' }],
    ['POST', '/local/debug/flood', { line: 'vantoro-refresh', count: 10 }],
    ['GET', '/local/debug/requests', undefined],
    ['GET', '/local/debug/requests?since=0', undefined],
    ['POST', '/local/debug/stall', { path: '/local/settings', ms: 1000 }],
  ];
  for (const [method, target, body] of cases) {
    const answer = await authed(own, target, { method, body });
    assert.equal(answer.status, 404, target);
    assert.deepEqual(answer.json, { code: 404, remark: '没有这个网关接口' }, target);
  }
  // The probe only adds to the log, which the pages' own scripts use: it stays.
  assert.equal((await authed(own, '/local/debug/probe', { method: 'POST', body: { page: 'x' } })).status, 200);
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(own.stdout.slice(before), []);
  assert.ok(!own.stderr.includes('调试接口已开启'));
  assert.ok(gw.stderr.includes('调试接口已开启'));
  await own.stop();
});

test('a debug stall holds the requests of one path until it is ended', async () => {
  const stall = (body) => authed(gw, '/local/debug/stall', { method: 'POST', body });
  assert.equal((await stall({ path: '/local/settings', ms: 60000 })).status, 200);
  let settled = false;
  const held = authed(gw, '/local/settings').then((answer) => { settled = true; return answer; });
  // Other paths are answered meanwhile.
  assert.equal((await authed(gw, '/local/framework')).status, 200);
  assert.equal(settled, false);
  assert.equal((await stall({ path: '/local/settings', ms: 0 })).status, 200);
  assert.equal((await held).status, 200);
  for (const bad of [{ path: 'x', ms: 1 }, { path: '/x', ms: -1 }, { path: '/x', ms: 120001 }, { path: '/x' }]) {
    assert.equal((await stall(bad)).status, 400, JSON.stringify(bad));
  }
});

test('a debug flood writes every line, then the last one', async () => {
  const from = gw.stdout.length;
  const answer = await authed(gw, '/local/debug/flood', {
    method: 'POST', body: { first: 'vantoro-navigate ', line: 'vantoro-refresh', count: 100000, last: 'vantoro-navigate https://a.example/last' } });
  assert.deepEqual(answer.json, { code: 200, remark: '', data: { written: 100000 } });
  await gw.nextLine((l) => l === 'vantoro-navigate https://a.example/last', from);
  const got = gw.stdout.slice(from);
  assert.equal(got.length, 100002);
  assert.equal(got[0], 'vantoro-navigate ');
  assert.ok(got.slice(1, 100001).every((l) => l === 'vantoro-refresh'));
  // The same through blocking writes.
  const blockingFrom = gw.stdout.length;
  await authed(gw, '/local/debug/flood', {
    method: 'POST', body: { line: '阻塞', count: 30000, last: 'vantoro-refresh', blocking: true } });
  await gw.nextLine((l) => l === 'vantoro-refresh', blockingFrom);
  assert.equal(gw.stdout.slice(blockingFrom).filter((l) => l === '阻塞').length, 30000);
  // Two lines taking turns, across the pieces the flood is written in.
  const turnsFrom = gw.stdout.length;
  await authed(gw, '/local/debug/flood', {
    method: 'POST', body: { line: 'vantoro-navigate https://a.example', also: 'vantoro-navigate https://b.example', count: 9001, last: '轮流结束' } });
  await gw.nextLine((l) => l === '轮流结束', turnsFrom);
  const turns = gw.stdout.slice(turnsFrom, turnsFrom + 9001);
  assert.ok(turns.every((l, i) => l === `vantoro-navigate https://${i % 2 ? 'b' : 'a'}.example`));
  const errFrom = gw.stderr.length;
  await authed(gw, '/local/debug/flood', { method: 'POST', body: { line: '噪声', count: 5000, stream: 'stderr', last: '结束' } });
  await gw.nextLine((l) => l === '结束', errFrom, gw.stderr);
  assert.equal(gw.stderr.slice(errFrom).filter((l) => l === '噪声').length, 5000);
  for (const bad of [{ line: 'a\nb', count: 1 }, { line: 'x', count: -1 }, { line: 'x', count: 1.5 },
    { line: 'x', count: 3000000 }, { line: 'x', count: 1, stream: 'file' }, { line: 'x', count: 1, last: 'a\rb' },
    { line: 'x', count: 1, first: 'a\nb' }, { line: 'x', count: 1, also: 'a\nb' }, { line: 'x', count: 1, blocking: 'yes' }]) {
    assert.equal((await authed(gw, '/local/debug/flood', { method: 'POST', body: bad })).status, 400, JSON.stringify(bad));
  }
});

test('the request log records every request, in the file and over HTTP, without the token', async () => {
  const probe = { page: 'mode', event: 'load', proxyGlobal: 'string', cookieVisible: false };
  await request(gw.base, '/local/debug/probe', {
    method: 'POST', body: probe,
    headers: { cookie: `${contract.tokenCookie}=${gw.token}`, 'user-agent': 'probe-agent/1', 'content-type': 'application/json' },
  });
  await request(gw.base, `/local/mode?x=${gw.token}`, { headers: { 'user-agent': 'intruder/1' } });

  const fileLines = readLog(logFile);
  const served = (await authed(gw, '/local/debug/requests')).json.data;
  for (const entries of [fileLines, served]) {
    const probeEntry = entries.find((e) => e.userAgent === 'probe-agent/1');
    assert.deepEqual(
      { method: probeEntry.method, path: probeEntry.path, tokenCookie: probeEntry.tokenCookie, tokenHeader: probeEntry.tokenHeader, body: probeEntry.body, status: probeEntry.status },
      { method: 'POST', path: '/local/debug/probe', tokenCookie: true, tokenHeader: false, body: probe, status: 200 });
    const intruder = entries.find((e) => e.userAgent === 'intruder/1');
    assert.equal(intruder.status, 401);
    assert.equal(intruder.tokenCookie, false);
    assert.ok(!intruder.path.includes(gw.token));
  }
  assert.ok(!fs.readFileSync(logFile, 'utf8').includes(gw.token));
  const last = served[served.length - 1].seq;
  const later = (await authed(gw, `/local/debug/requests?since=${last}`)).json.data;
  // Only the listing request itself came after the listing.
  assert.deepEqual(later.map((e) => e.path), ['/local/debug/requests']);
});
