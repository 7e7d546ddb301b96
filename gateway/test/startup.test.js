'use strict';
// Start-up and stop of the real gateway process: the line protocol on stdout, refusals of bad
// environments, the boot-failure rehearsal knobs and the stop signals.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startGateway, killAll, request, authed, newToken, contract } = require('./helpers');
const { readPort, readDemoPort } = require('../main/options');
// The same table drives the shell's port preflight test.
const portCases = require('./port_cases.json').cases;

test.after(killAll);

test('the gateway port follows the shell\'s rule: anything that is not a port means 8787', () => {
  assert.ok(portCases.length > 0);
  for (const c of portCases) {
    // Node shows an environment value that is not UTF-8 with U+FFFD in place of the bad bytes.
    const text = c.hex !== undefined ? Buffer.from(c.hex, 'hex').toString('utf8') : c.value;
    const env = text === null ? {} : { VANTORO_GATEWAY_PORT: text };
    assert.deepEqual(readPort(env), { value: c.port }, `port text ${JSON.stringify(text)}`);
  }
});

test('the demo port is read strictly and refused when it is not a port', () => {
  const cases = [
    ['8787', 8787], ['+8787', 8787], ['0', 0], ['65535', 65535], ['008787', 8787],
    ['65536', null], ['-1', null], [' 8787', null], ['87 87', null], ['8787x', null],
    ['0x10', null], ['1e3', null], ['99999999999999999999', null], ['++1', null], ['+', null],
  ];
  for (const [text, want] of cases) {
    const got = readDemoPort({ VANTORO_DEMO_PORT: text }, 8787);
    assert.deepEqual(got, want === null ? { error: `演示应用端口无效：${text}` } : { value: want }, JSON.stringify(text));
  }
  assert.deepEqual(readDemoPort({}, 9000), { value: 9001 });
});

test('ready line is the only stdout line and names the listening base URL', async () => {
  const gw = startGateway();
  const base = await gw.ready();
  assert.match(base, /^http:\/\/127\.0\.0\.1:[0-9]+$/);
  const answer = await authed(gw, '/local/settings');
  assert.equal(answer.status, 200);
  assert.deepEqual(gw.stdout, [`${contract.readyMarker}${base}`]);
  const { code, signal } = await gw.stop();
  assert.equal(signal, null);
  assert.equal(code, 0);
  const all = gw.stdout.concat(gw.stderr).join('\n');
  assert.ok(!all.includes(gw.token), 'the token must not reach stdout or stderr');
});

test('environments that must be refused with an error line', async () => {
  const cases = [
    [{ VANTORO_GATEWAY_TOKEN: undefined }, '缺少网关令牌'],
    [{ VANTORO_GATEWAY_TOKEN: '' }, '缺少网关令牌'],
    [{ VANTORO_GATEWAY_TOKEN: newToken().toUpperCase() }, '缺少网关令牌'],
    [{ VANTORO_GATEWAY_TOKEN: newToken().slice(1) }, '缺少网关令牌'],
    [{ VANTORO_GATEWAY_TOKEN: `${newToken()}\n` }, '缺少网关令牌'],
    [{ VANTORO_DEMO_PORT: '-5' }, '演示应用端口无效：-5'],
    [{ VANTORO_GATEWAY_SETTINGS: '/nonexistent/settings.json' }, '网关设置无法读取：/nonexistent/settings.json：ENOENT'],
  ];
  await Promise.all(cases.map(async ([env, message]) => {
    const gw = startGateway(env);
    const { code } = await gw.exit;
    assert.deepEqual(gw.stdout, [`${contract.errorMarker}${message}`], JSON.stringify(env));
    assert.equal(code, 1, JSON.stringify(env));
  }));
});

test('a taken port gives the listen error in Chinese and a non-zero status', async (t) => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  t.after(() => blocker.close());
  const port = blocker.address().port;
  const gw = startGateway({ VANTORO_GATEWAY_PORT: `+${port}` });
  const { code } = await gw.exit;
  assert.deepEqual(gw.stdout, [`${contract.errorMarker}网关无法监听端口 ${port}：EADDRINUSE`]);
  assert.notEqual(code, 0);
});

test('an invalid port value makes the real gateway use 8787, not refuse to start', async () => {
  // 8787 may be taken on this machine: either the gateway listens there or it reports that port.
  const gw = startGateway({ VANTORO_GATEWAY_PORT: '9000x', VANTORO_DEMO_PORT: '0' });
  const line = await gw.nextLine((l) => l.startsWith(contract.readyMarker) || l.startsWith(contract.errorMarker));
  await gw.stop();
  assert.ok([`${contract.readyMarker}http://127.0.0.1:8787`, `${contract.errorMarker}网关无法监听端口 8787：EADDRINUSE`]
    .includes(line), line);
});

test('the rehearsed boot failure writes two stderr lines before the error line', async () => {
  const gw = startGateway({ VANTORO_GATEWAY_FAKE_ERROR: '模拟的故障' });
  const { code } = await gw.exit;
  assert.equal(code, 1);
  assert.deepEqual(gw.stdout, [`${contract.errorMarker}模拟的故障`]);
  assert.ok(gw.stderr.length >= 2);
});

test('the rehearsed failure can stay up, still serving, until SIGTERM', async () => {
  const gw = startGateway({ VANTORO_GATEWAY_FAKE_ERROR: '留下来', VANTORO_GATEWAY_FAKE_ERROR_STAY: '1' });
  await gw.nextLine((l) => l.startsWith(contract.errorMarker));
  const listening = await gw.nextLine((l) => l.startsWith('网关已监听 127.0.0.1:'), 0, gw.stderr);
  assert.equal(gw.exited, null);
  const base = `http://${listening.split(' ')[1]}`;
  const answer = await request(base, '/local/settings', { headers: { [contract.tokenHeader]: gw.token } });
  assert.equal(answer.status, 200);
  assert.deepEqual(gw.stdout, [`${contract.errorMarker}留下来`]);
  assert.deepEqual(await gw.stop(), { code: 0, signal: null });
});

test('SIGTERM and SIGINT end a busy gateway with status 0', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const gw = startGateway({ VANTORO_GATEWAY_READY_DELAY_MS: '1' });
    await gw.ready();
    // An open keep-alive connection must not hold the process up.
    const socket = net.connect(new URL(gw.base).port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`GET /local/mode HTTP/1.1\r\nHost: x\r\n${contract.tokenHeader}: ${gw.token}\r\n\r\n`);
    await new Promise((resolve) => socket.once('data', resolve));
    gw.child.kill(signal);
    assert.deepEqual(await gw.exit, { code: 0, signal: null }, signal);
    socket.destroy();
  }
});
