'use strict';
// WebSocket upgrades through a real gateway to the demo application's echo: the token checked on
// the handshake and kept back from the application, refused handshakes answered and closed
// without reaching it, and messages passed both ways.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { authed, contract, gatewayForFile, demoOrigin } = require('./helpers');

const file = gatewayForFile('vantoro-gw-ws-');
let gw;
let demo;
test.before(async () => {
  gw = await file.start();
  demo = await demoOrigin(gw);
  await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo } });
});

const entries = file.entries;

// A masked client frame (RFC 6455 5.3).
function clientFrame(opcode, text) {
  const payload = Buffer.from(text, 'utf8');
  const mask = crypto.randomBytes(4);
  const head = payload.length < 126 ? Buffer.from([0x80 | opcode, 0x80 | payload.length])
    : Buffer.from([0x80 | opcode, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

// A handshake from `base`; gives { status, headers, socket, head } after a 101, or { status, text }
// with the connection's end for any other answer.
function handshake(base, target, given) {
  const headers = Object.fromEntries(Object.entries(given).filter(([, v]) => v !== undefined));
  return new Promise((resolve, reject) => {
    const req = http.request(new URL(target, base), {
      agent: false,
      headers: { connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13',
        'sec-websocket-key': crypto.randomBytes(16).toString('base64'), ...headers },
    });
    req.on('upgrade', (res, socket, head) => resolve({ status: res.statusCode, headers: res.headers, socket, head }));
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.setTimeout(10000, () => req.destroy(new Error('handshake timed out')));
    req.end();
  });
}

// The text of the next unmasked server frame.
function nextMessage(socket, head) {
  return new Promise((resolve, reject) => {
    let buffered = head && head.length ? Buffer.from(head) : Buffer.alloc(0);
    const timer = setTimeout(() => reject(new Error('no message')), 10000);
    const tryRead = () => {
      if (buffered.length < 2) return;
      let length = buffered[1] & 0x7f;
      let at = 2;
      if (length === 126) { length = buffered.readUInt16BE(2); at = 4; }
      if (buffered.length < at + length) return;
      clearTimeout(timer);
      socket.off('data', onData);
      resolve(buffered.subarray(at, at + length).toString('utf8'));
    };
    const onData = (chunk) => { buffered = Buffer.concat([buffered, chunk]); tryRead(); };
    socket.on('data', onData);
    tryRead();
  });
}

const gatewayOrigin = () => gw.base;

test('a handshake with the token cookie reaches the application without it and echoes', async () => {
  const answer = await handshake(gw.base, '/ws/echo?room=1&__vantoro=7', {
    cookie: `theme=dark; ${contract.tokenCookie}=${gw.token}; lang=zh`, origin: gatewayOrigin() });
  assert.equal(answer.status, 101);
  assert.equal(answer.headers.upgrade.toLowerCase(), 'websocket');
  const reply = nextMessage(answer.socket, answer.head);
  answer.socket.write(clientFrame(0x1, '你好，回声'));
  assert.equal(await reply, '你好，回声');
  answer.socket.destroy();
  const arrived = entries().filter((e) => e.server === 'demo' && e.upgrade === 'websocket');
  assert.equal(arrived.length, 1);
  assert.equal(arrived[0].path, '/ws/echo?room=1');
  assert.equal(arrived[0].tokenCookie, false);
  assert.equal(arrived[0].tokenHeader, false);
  assert.equal(arrived[0].cookie, 'theme=dark; lang=zh');
  const passed = entries().find((e) => e.server === 'gateway' && e.path === '/ws/echo?room=1&__vantoro=7');
  assert.equal(passed.status, 101);
});

test('refused handshakes are answered, closed and never reach the application', async () => {
  const otherPort = Number(new URL(gw.base).port) + 1000;
  const cases = [
    ['no token', {}, 401],
    ['a wrong token cookie', { cookie: `${contract.tokenCookie}=${'0'.repeat(64)}` }, 401],
    ['a wrong token header', { [contract.tokenHeader]: 'x' }, 401],
    ['the cookie from a page of another port', { cookie: `${contract.tokenCookie}=${gw.token}`, origin: `http://127.0.0.1:${otherPort}` }, 403],
    ['the cookie from another host', { cookie: `${contract.tokenCookie}=${gw.token}`, origin: 'https://evil.example' }, 403],
    ['a gateway endpoint', { cookie: `${contract.tokenCookie}=${gw.token}`, origin: gatewayOrigin(), path: '/local/settings' }, 404],
  ];
  const before = entries().filter((e) => e.server === 'demo').length;
  for (const [what, headers, status] of cases) {
    const target = headers.path || `/ws/echo?case=${encodeURIComponent(what)}`;
    const { path: ignored, ...sent } = headers;
    const answer = await handshake(gw.base, target, sent);
    assert.equal(answer.status, status, what);
    assert.equal(JSON.parse(answer.text).code, status, what);
  }
  assert.equal(entries().filter((e) => e.server === 'demo').length, before);
  // A client of its own (no Origin) with the token header is let through.
  const tool = await handshake(gw.base, '/ws/echo?case=tool', { [contract.tokenHeader]: gw.token, origin: undefined });
  assert.equal(tool.status, 101);
  tool.socket.destroy();
});

test('an upgrade the application refuses comes back as it is; an unreachable one is a 502', async (t) => {
  const refused = await handshake(gw.base, '/ws/missing', { cookie: `${contract.tokenCookie}=${gw.token}` });
  assert.equal(refused.status, 404);
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  await authed(gw, '/local/debug/emit', { method: 'POST', body: { line: `vantoro-navigate http://127.0.0.1:${port}` } });
  t.after(() => authed(gw, '/local/debug/emit', { method: 'POST', body: { line: `vantoro-navigate ${demo}` } }));
  const dead = await handshake(gw.base, '/ws/echo', { cookie: `${contract.tokenCookie}=${gw.token}` });
  assert.equal(dead.status, 502);
  assert.equal(JSON.parse(dead.text).code, 502);
});
