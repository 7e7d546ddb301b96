'use strict';
// A tiny organisation application on its own loopback port, so that a first run shows the whole
// road offline: choose it on the mode page, then browse its pages through the gateway. It also
// has a few plain endpoints that the tests use to see what the gateway forwards.
const http = require('node:http');
const crypto = require('node:crypto');
const contract = require('./contract');
const { probeScript, refreshScript, escapeHtml, style } = require('./pages');
const { cookieValues, headerName } = require('./auth');
const websocket = require('./websocket');

function demoPage(name, title, body) {
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
${probeScript(name)}
<title>${escapeHtml(title)} · 演示应用</title>
${style}
</head>
<body>
<header><a href="/">首页</a><a href="/about">关于我们</a><a href="/list?page=2&amp;kind=%E6%96%B0%E9%97%BB">新闻列表</a></header>
<main>
<h1>${escapeHtml(title)}</h1>
${body}
<p class="muted">刷新次数：<span id="refresh-count">0</span></p>
</main>
${refreshScript}
</body>
</html>
`;
}

function homePage() {
  return demoPage('demo-home', '演示应用首页', `<div class="card">
<p>欢迎使用演示应用。这个应用由网关在本机提供，用来展示完整的使用流程。</p>
<ul>
<li><a id="to-about" href="/about">关于我们</a></li>
<li><a id="to-list" href="/list?page=2&amp;kind=%E6%96%B0%E9%97%BB">第二页新闻（带查询参数）</a></li>
<li><a id="to-external" href="https://example.com/" target="_blank" rel="noopener">外部网站（在系统浏览器中打开）</a></li>
</ul>
</div>`);
}

function aboutPage() {
  return demoPage('demo-about', '关于我们', `<div class="card"><p>演示应用只用于本机体验，不连接任何外部服务。</p><p><a href="/">返回首页</a></p></div>`);
}

function listPage(query) {
  const pageNo = query.get('page') || '1';
  const kind = query.get('kind') || '全部';
  const items = [1, 2, 3].map((i) => `<li>${escapeHtml(kind)}第 ${escapeHtml(pageNo)} 页第 ${i} 条</li>`).join('');
  return demoPage('demo-list', `新闻列表 · 第 ${pageNo} 页`, `<div class="card"><p id="query">分类：${escapeHtml(kind)}，页码：${escapeHtml(pageNo)}</p><ul>${items}</ul><p><a href="/">返回首页</a></p></div>`);
}

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  res.end(body);
}

function createDemoServer({ log }) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://demo.invalid');
    log.add({
      server: 'demo',
      method: req.method,
      path: req.url,
      tokenCookie: cookieValues(req.headers.cookie, contract.tokenCookie).length > 0,
      tokenHeader: req.headers[headerName] !== undefined,
      userAgent: req.headers['user-agent'] || '',
    });
    const html = 'text/html; charset=utf-8';
    switch (url.pathname) {
      case '/': return send(res, 200, html, homePage());
      case '/about': return send(res, 200, html, aboutPage());
      case '/list': return send(res, 200, html, listPage(url.searchParams));
      case '/go-home': {
        res.writeHead(302, { Location: `http://${req.headers.host}/` });
        return res.end();
      }
      case '/api/echo': {
        // What arrived here, for the tests of the gateway's forwarding.
        const hash = crypto.createHash('sha256');
        let length = 0;
        req.on('data', (chunk) => { hash.update(chunk); length += chunk.length; });
        req.on('end', () => {
          send(res, 200, 'application/json; charset=utf-8', JSON.stringify({
            method: req.method, path: req.url, headers: req.headers, length, sha256: hash.digest('hex'),
          }));
        });
        return undefined;
      }
      case '/big': {
        // A large answer written in chunks, for the streaming tests.
        let left = Math.min(Number(url.searchParams.get('bytes')) || 0, 256 * 1024 * 1024);
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(left) });
        const chunk = Buffer.alloc(64 * 1024, 0x61);
        const pump = () => {
          while (left > 0) {
            const piece = left >= chunk.length ? chunk : chunk.subarray(0, left);
            left -= piece.length;
            if (!res.write(piece)) return res.once('drain', pump);
          }
          return res.end();
        };
        return pump();
      }
      default:
        return send(res, 404, html, demoPage('demo-missing', '页面不存在', '<div class="card"><p>没有找到这个页面。</p><p><a href="/">返回首页</a></p></div>'));
    }
  });
  // WebSockets: /ws/echo sends every message back, for the tests of the gateway's upgrades. The
  // log entry shows what the handshake carried here.
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://demo.invalid');
    log.add({
      server: 'demo',
      method: req.method,
      path: req.url,
      upgrade: String(req.headers.upgrade || ''),
      tokenCookie: cookieValues(req.headers.cookie, contract.tokenCookie).length > 0,
      tokenHeader: req.headers[headerName] !== undefined,
      cookie: req.headers.cookie || '',
      userAgent: req.headers['user-agent'] || '',
    });
    if (url.pathname !== '/ws/echo') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    websocket.accept(req, socket, head, (data, isText, reply) => reply(data, isText));
  });
  return server;
}

module.exports = { createDemoServer };
