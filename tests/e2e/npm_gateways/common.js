'use strict';
// What each of the gateways beside this file needs from the shell's gateway contract, kept in
// one module as a gateway's author would: the port, the ready line, the token check, the settings,
// the mode page and its answer. The application they stand in front of is NPM_GATEWAY_APP.
const crypto = require('node:crypto');

const TOKEN_HEADER = 'x-vantoro-token';
const TOKEN_COOKIE = 'vantoro_token';
const APP = process.env.NPM_GATEWAY_APP || '';
const PORT = /^\+?[0-9]{1,5}$/.test(process.env.VANTORO_GATEWAY_PORT || '') &&
  Number(process.env.VANTORO_GATEWAY_PORT) <= 65535 ? Number(process.env.VANTORO_GATEWAY_PORT) : 8787;

const hash = (text) => crypto.createHash('sha256').update(String(text)).digest();
const expected = hash(process.env.VANTORO_GATEWAY_TOKEN || crypto.randomBytes(32).toString('hex'));
const same = (value) => crypto.timingSafeEqual(hash(value), expected);

function cookies(header) {
  return String(header || '').split(';').map((part) => part.trim()).filter(Boolean);
}

// 'header', 'cookie' or null: how a request (its headers) proved the token.
function tokenProof(headers) {
  const header = headers[TOKEN_HEADER];
  if (typeof header === 'string' && same(header)) return 'header';
  let ok = false;
  for (const part of cookies(headers.cookie)) {
    if (part.startsWith(`${TOKEN_COOKIE}=`) && same(part.slice(TOKEN_COOKIE.length + 1))) ok = true;
  }
  return ok ? 'cookie' : null;
}

// Null when the request may go on, else the status to refuse it with. A cookie goes along from a
// page of any port of 127.0.0.1 (the same site), so with the cookie alone only a page of the
// gateway's own origin may change something or open a socket.
function refusal(method, headers, upgrade, port) {
  const proof = tokenProof(headers);
  if (proof === null) return 401;
  const safe = !upgrade && ['GET', 'HEAD', 'OPTIONS'].includes(method);
  if (proof === 'cookie' && !safe && headers.origin !== undefined &&
      headers.origin !== `http://127.0.0.1:${port}`) return 403;
  return null;
}

// The headers to send on to the application: no token header, no token cookie.
function withoutToken(headers) {
  const out = { ...headers };
  delete out[TOKEN_HEADER];
  const kept = cookies(out.cookie).filter((part) => !part.startsWith(`${TOKEN_COOKIE}=`));
  if (kept.length > 0) out.cookie = kept.join('; ');
  else delete out.cookie;
  return out;
}

// The request target without the shell's cache-busting pair.
function withoutCacheBuster(target) {
  const url = new URL(target, 'http://gateway.invalid');
  if (!url.searchParams.has('__vantoro')) return target;
  url.searchParams.delete('__vantoro');
  return url.pathname + url.search;
}

// The answer to a refused upgrade, written on the raw socket, which is closed after it.
function refuseUpgrade(socket, status) {
  const text = { 401: 'Unauthorized', 403: 'Forbidden' }[status] || 'Bad Request';
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

const settings = () => ({ code: 200, data: { DefaultOrigin: '', Origins: [{ origin: APP, name: '智能体' }] } });

// POST /local/mode: the command URL's pairs.
function mode(body) {
  if (body && body.refresh) return { code: 200, remark: '', data: { origins: settings().data.Origins } };
  if (!body || body.origin !== APP) return { code: 403, remark: '未知应用' };
  return { code: 200, remark: '', data: { navigate: APP } };
}

// The mode page: its script is a file of its own (a security-header middleware's policy allows no
// inline script). It shows the applications the shell hands it and enters the first one.
const modePage = `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>应用管理</title>
<script src="/local/mode.js"></script></head><body><h1>应用管理</h1><div id="origins"></div><p id="err"></p></body></html>`;
const modeScript = `window.renderEnterpriseOrigins = function (list) {
  var box = document.getElementById('origins');
  list.forEach(function (entry) {
    var button = document.createElement('button');
    button.textContent = entry.name || entry.origin;
    button.onclick = function () { enter(entry.origin); };
    box.appendChild(button);
  });
  if (list.length > 0) enter(list[0].origin);
};
function enter(origin) {
  location.href = 'https://command.vantoro.local/start?' + new URLSearchParams({ origin: origin });
}`;

function ready(port) {
  process.stdout.write(`vantoro-ready http://127.0.0.1:${port}\n`);
}

module.exports = {
  APP, PORT, tokenProof, refusal, withoutToken, withoutCacheBuster, refuseUpgrade, settings, mode,
  modePage, modeScript, ready,
};
