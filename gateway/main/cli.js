'use strict';
// Entry of the gateway: `node cli.js`, started by the shell with VANTORO_GATEWAY_TOKEN in its
// environment. stdout carries only the line protocol (ready or error marker, then control
// lines); everything else goes to stderr. See ../README.md for the environment it reads.
const contract = require('./contract');
const options = require('./options');
const { Settings } = require('./settings');
const { RequestLog } = require('./request_log');
const { makeChecker } = require('./auth');
const { createGatewayServer } = require('./server');
const { createDemoServer } = require('./demo');

const env = process.env;

function stderr(text) {
  process.stderr.write(`${text}\n`);
}

// After a failed boot the shell stops reading our stdout; a broken pipe must not end the gateway.
process.stdout.on('error', (err) => stderr(`标准输出不可用：${err.code || err.message}`));
process.stderr.on('error', () => {});

function emit(line) {
  process.stdout.write(`${line}\n`);
}

function failAndExit(message, code = 1) {
  process.stdout.write(`${contract.errorMarker}${message}\n`, () => process.exit(code));
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    const onError = (err) => reject(err);
    server.once('error', onError);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', onError);
      resolve(server.address().port);
    });
  });
}

// Servers to close on a stop signal; the handlers are in place before anything listens.
const servers = [];
function stop(signal) {
  stderr(`收到 ${signal}，网关退出`);
  for (const server of servers) {
    server.close();
    server.closeAllConnections();
  }
  process.exit(0);
}
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));

async function main() {
  const token = options.readToken(env);
  if (token.error) return failAndExit(token.error);
  const port = options.readPort(env);
  if (port.error) return failAndExit(port.error);
  const demoPort = options.readDemoPort(env, port.value);
  if (demoPort.error) return failAndExit(demoPort.error);

  // Boot-failure rehearsal for the shell's tests: two stderr lines, then the error marker.
  const fakeError = env.VANTORO_GATEWAY_FAKE_ERROR;
  const fakeStay = env.VANTORO_GATEWAY_FAKE_ERROR_STAY === '1';
  if (fakeError !== undefined && fakeError !== '') {
    stderr('网关模拟启动失败（第一行）');
    stderr('网关模拟启动失败（第二行）');
    if (!fakeStay) return failAndExit(fakeError);
    emit(`${contract.errorMarker}${fakeError}`);
  }

  const ports = { port: port.value, demoPort: demoPort.value };
  const settingsFile = options.readSettingsPath(env);
  const settings = new Settings(settingsFile, ports);
  const log = new RequestLog(env.VANTORO_GATEWAY_REQUEST_LOG, token.value, stderr);

  const demo = createDemoServer({ log });
  servers.push(demo);
  try {
    ports.demoPort = await listen(demo, ports.demoPort);
  } catch (err) {
    // The demo is a convenience; on a taken port it moves to a free one ({demoPort} follows).
    stderr(`演示应用无法监听端口 ${ports.demoPort}：${err.code || err.message}，改用空闲端口`);
    ports.demoPort = await listen(demo, 0);
  }
  stderr(`演示应用 http://127.0.0.1:${ports.demoPort}`);

  const first = settings.load();
  if (first.error) return failAndExit(first.error);
  stderr(`网关设置 ${settingsFile}`);

  const debug = options.readDebug(env);
  if (debug) stderr('调试接口已开启');
  const { server } = createGatewayServer({ checker: makeChecker(token.value), settings, log, emit, stderr, debug });
  servers.push(server);
  try {
    ports.port = await listen(server, port.value);
  } catch (err) {
    return failAndExit(`网关无法监听端口 ${port.value}：${err.code || err.message}`);
  }
  stderr(`网关已监听 127.0.0.1:${ports.port}`);

  if (fakeError !== undefined && fakeError !== '') return undefined;
  const delay = options.readDelay(env.VANTORO_GATEWAY_READY_DELAY_MS);
  const ready = () => emit(`${contract.readyMarker}http://127.0.0.1:${ports.port}`);
  if (delay > 0) setTimeout(ready, delay);
  else ready();
  return undefined;
}

main().catch((err) => {
  stderr(`网关启动失败：${err && err.stack ? err.stack : err}`);
  failAndExit(`网关启动失败：${err && err.message ? err.message : err}`);
});
