'use strict';
// Reads the gateway's start options from its environment. Every function returns
// { value } or { error } with the Chinese message the shell shows on a failed boot.
const path = require('node:path');
const contract = require('./contract');

const DEFAULT_PORT = contract.defaultPort;

// A port as the shell writes it: an optional "+", then decimal digits, at most 65535.
// 0 asks the system for any free port (tests use it to avoid races).
function parsePort(text) {
  if (typeof text !== 'string' || !/^\+?[0-9]+$/.test(text)) return null;
  const digits = text.replace(/^\+/, '').replace(/^0+(?=[0-9])/, '');
  if (digits.length > 5) return null;
  const port = Number(digits);
  return port <= 65535 ? port : null;
}

function readToken(env) {
  const token = env[contract.tokenEnv];
  if (typeof token !== 'string' || !/^[0-9a-f]{64}$/.test(token)) return { error: '缺少网关令牌' };
  return { value: token };
}

// The gateway port by the shell's rule: a value that is not a port means 8787, never a refusal,
// because the shell's port preflight checked (and freed) the port this same rule gives.
function readPort(env) {
  const port = parsePort(env[contract.portEnv]);
  return { value: port === null ? DEFAULT_PORT : port };
}

// The demo application's port; without a setting the one after the gateway's (0 stays 0).
function readDemoPort(env, gatewayPort) {
  const text = env.VANTORO_DEMO_PORT;
  if (text === undefined || text === '') {
    return { value: gatewayPort === 0 || gatewayPort >= 65535 ? 0 : gatewayPort + 1 };
  }
  const port = parsePort(text);
  if (port === null) return { error: `演示应用端口无效：${text}` };
  return { value: port };
}

function readSettingsPath(env) {
  const text = env.VANTORO_GATEWAY_SETTINGS;
  if (text) return path.resolve(text);
  return path.join(__dirname, '..', 'settings.default.json');
}

// A non-negative whole number of milliseconds, or 0 when unset or unreadable.
function readDelay(text) {
  if (typeof text !== 'string' || !/^[0-9]{1,9}$/.test(text)) return 0;
  return Number(text);
}

// The debug endpoints (request log, writing control lines on request) exist only when the test
// harness asks for them with VANTORO_GATEWAY_DEBUG=1: a page shown through the gateway must not be
// able to read the request log or print control lines for the shell.
function readDebug(env) {
  return env.VANTORO_GATEWAY_DEBUG === '1';
}

module.exports = { parsePort, readToken, readPort, readDemoPort, readSettingsPath, readDelay, readDebug, DEFAULT_PORT };
