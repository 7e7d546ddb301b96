'use strict';
// An application built the way an agent's web interface is: Express 5 pages and JSON, a plain
// WebSocket echo (ws), socket.io, and a file upload (multer). Its page opens a socket to its own
// origin (the gateway's when shown through one), talks socket.io, uploads a file and posts what
// happened to /probe; when all of that is done it moves the window to NPM_APP_NEXT_PAGE.
//
// Every request that arrives, plain or upgrade, is written to standard output as one JSON line
// with all its headers, so a test sees exactly what reached the application. The first line is
// "listening PORT".
const http = require('node:http');
const express = require('express');
const multer = require('multer');
const { WebSocketServer } = require('ws');
const { Server: SocketIo } = require('socket.io');

const next = process.env.NPM_APP_NEXT_PAGE || '';
const log = (entry) => process.stdout.write(`${JSON.stringify(entry)}\n`);
const app = express();
const upload = multer({ storage: multer.memoryStorage(), limits: { fileSize: 1024 * 1024 } });

app.use((req, res, go) => {
  log({ kind: 'http', method: req.method, path: req.originalUrl, headers: req.headers });
  go();
});
app.get('/', (req, res) => {
  res.type('html').send(`<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>智能体工作台</title>
<script src="/socket.io/socket.io.js"></script><script src="/app.js"></script></head>
<body><h1>智能体工作台</h1><form id="files" action="/upload" method="post" enctype="multipart/form-data">
<input type="file" name="file"><button>上传</button></form></body></html>`);
});
app.get('/app.js', (req, res) => {
  res.type('text/javascript').send(`(function () {
  function probe(body) {
    return fetch('/probe', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  }
  var done = {};
  function finished(what) {
    done[what] = true;
    if (done.ws && done.io && done.upload && ${JSON.stringify(next)}) {
      setTimeout(function () { location.href = ${JSON.stringify(next)}; }, 300);
    }
  }
  var ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/ws/echo?from=app-page');
  ws.onopen = function () { ws.send('回声-' + location.host); };
  ws.onmessage = function (e) { probe({ event: 'ws-echo', data: e.data }).then(function () { finished('ws'); }); ws.close(); };
  ws.onerror = function () { probe({ event: 'ws-error' }); };

  var socket = io();
  socket.io.engine.on('upgrade', function (transport) {
    socket.emit('echo', '你好', function (answer) {
      probe({ event: 'io-echo', data: answer, transport: transport.name }).then(function () { finished('io'); });
    });
  });

  var form = new FormData();
  form.append('file', new File(['上传的笔记 ' + location.host], '笔记.txt', { type: 'text/plain' }));
  fetch('/upload', { method: 'POST', body: form })
    .then(function (r) { return r.json(); })
    .then(function (answer) { return probe({ event: 'upload', answer: answer }); }, function (e) { return probe({ event: 'upload-error', text: String(e) }); })
    .then(function () { finished('upload'); });
})();`);
});
app.post('/upload', upload.single('file'), (req, res) => {
  const file = req.file;
  if (!file) return res.status(400).json({ error: 'no file' });
  const received = { name: Buffer.from(file.originalname, 'latin1').toString('utf8'), size: file.size, text: file.buffer.toString('utf8') };
  log({ kind: 'upload', file: received });
  return res.json(received);
});
app.post('/probe', express.json(), (req, res) => {
  log({ kind: 'probe', body: req.body });
  res.json({ ok: true });
});

const server = http.createServer(app);
server.prependListener('upgrade', (req) => {
  log({ kind: 'upgrade', method: req.method, path: req.url, headers: req.headers });
});
const echo = new WebSocketServer({ noServer: true });
echo.on('connection', (socket) => socket.on('message', (data, binary) => socket.send(data, { binary })));
server.on('upgrade', (req, socket, head) => {
  if (req.url.split('?')[0] !== '/ws/echo') return; // socket.io's own listener takes its path
  echo.handleUpgrade(req, socket, head, (ws) => echo.emit('connection', ws, req));
});
const io = new SocketIo(server);
io.on('connection', (socket) => socket.on('echo', (text, answer) => answer(`回声:${text}`)));
server.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${server.address().port}\n`));
