'use strict';
// A small web application with WebSockets, for the end-to-end tests and the WebSocket benchmark:
// it stands behind the reference gateway as its upstream, as an agent's web interface would.
//
//   node socket_app.js PAGES_DIR [PORT]
//
// GET /page/NAME answers PAGES_DIR/NAME.html; a WebSocket to /ws/echo sends every message back
// (the reference gateway's own RFC 6455 code, gateway/main/websocket.js). The first stdout line is
// "listening PORT"; then one JSON line per request and per handshake: method, path, cookie,
// upgrade, origin.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const websocket = require(path.join(__dirname, '..', '..', 'gateway', 'main', 'websocket.js'));

const [pagesDir, portText] = process.argv.slice(2);

function record(req) {
  process.stdout.write(`${JSON.stringify({
    method: req.method, path: req.url, cookie: req.headers.cookie || '',
    upgrade: req.headers.upgrade || '', origin: req.headers.origin || '',
  })}\n`);
}

const server = http.createServer((req, res) => {
  record(req);
  const url = new URL(req.url, 'http://app.invalid');
  const name = url.pathname.startsWith('/page/') ? url.pathname.slice(6) : '';
  const file = /^[a-z0-9-]+$/.test(name) ? path.join(pagesDir, `${name}.html`) : '';
  if (file !== '' && fs.existsSync(file)) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end('not found');
});
server.on('upgrade', (req, socket, head) => {
  record(req);
  if (new URL(req.url, 'http://app.invalid').pathname !== '/ws/echo') {
    socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  websocket.accept(req, socket, head, (data, isText, reply) => reply(data, isText));
});
server.listen(Number(portText || 0), '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
