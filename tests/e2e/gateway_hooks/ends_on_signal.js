'use strict';
// Loaded into the reference gateway with NODE_OPTIONS=--require, for the supervision tests: two
// ways for a gateway to end that its output does not show, and a restarted gateway that lies.
//   SIGUSR1: start a child that keeps the gateway's stdout and stderr open, then exit with status 3.
//   SIGUSR2: close the gateway's servers, hand its port to a squatter (a separate, detached node
//            process that records every request it gets in $VANTORO_E2E_SQUAT_DIR/requests.jsonl),
//            and exit (status 3) once the squatter listens.
//   VANTORO_E2E_LIE_ON_RESTART=1: every start after the first lets a squatter (no child of its
//            own: its parent has gone) take the port, and then says it is ready on that port.
const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const servers = [];
const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  servers.push(this);
  if (lying && Number(args[0]) === Number(process.env.VANTORO_GATEWAY_PORT)) return pretend(this, args);
  return listen.apply(this, args);
};

const dir = process.env.VANTORO_E2E_SQUAT_DIR;
let lying = false;
if (dir && process.env.VANTORO_E2E_LIE_ON_RESTART === '1') {
  const once = path.join(dir, 'started once');
  lying = fs.existsSync(once);
  fs.writeFileSync(once, '1');
}

function squat(port) {
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  delete env.VANTORO_GATEWAY_TOKEN;
  const ready = path.join(dir, 'listening');
  // Through a shell that exits at once, so that the squatter is nobody's child here.
  childProcess.spawnSync('/bin/sh', ['-c', '"$0" -e "$1" "$2" "$3" "$4" >/dev/null 2>&1 &',
    process.execPath, SQUATTER, String(port), path.join(dir, 'requests.jsonl'), ready], { env, stdio: 'ignore' });
  return ready;
}

function pretend(server, args) {
  const port = Number(args[0]);
  const ready = squat(port);
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let i = 0; i < 500 && !fs.existsSync(ready); i++) Atomics.wait(pause, 0, 0, 20);
  server.address = () => ({ address: '127.0.0.1', family: 'IPv4', port });
  const done = args.find((a) => typeof a === 'function');
  process.nextTick(() => {
    server.emit('listening');
    if (done) done();
  });
  return server;
}

process.on('SIGUSR1', () => {
  childProcess.spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'] });
  process.exit(3);
});

const SQUATTER = `
const fs = require('node:fs');
const http = require('node:http');
const [port, log, ready] = process.argv.slice(1);
const server = http.createServer((req, res) => {
  fs.appendFileSync(log, JSON.stringify({ url: req.url, headers: req.headers }) + '\\n');
  res.end('squatter');
});
const attempt = () => {
  server.once('error', () => setTimeout(attempt, 20));
  server.listen(Number(port), '127.0.0.1', () => fs.writeFileSync(ready, 'listening'));
};
attempt();
`;

process.on('SIGUSR2', () => {
  for (const server of servers) {
    server.close();
    if (server.closeAllConnections) server.closeAllConnections();
  }
  const ready = squat(Number(process.env.VANTORO_GATEWAY_PORT));
  // Status 3: a gateway that lost its port, not one that chose to stop (status 0 ends the shell).
  const wait = () => (fs.existsSync(ready) ? process.exit(3) : setTimeout(wait, 20));
  wait();
});
