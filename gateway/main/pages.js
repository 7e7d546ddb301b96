'use strict';
// The gateway's own HTML pages. Every page starts with the probe script, which reports whether
// the shell's init script set the proxy global before the page's own scripts ran.
const contract = require('./contract');

// A value as a JavaScript literal that is safe inside an inline <script>.
function jsLiteral(value) {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/>/g, '\\u003e')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// First inline script of every page: posts what the page saw before any other script ran.
function probeScript(page) {
  return `<script>
(function () {
  var pg = ${jsLiteral(contract.proxyGlobal)};
  var kind = typeof window[pg];
  var cookieVisible = false;
  try { cookieVisible = document.cookie.split(';').some(function (c) { return c.trim().indexOf(${jsLiteral(contract.tokenCookie + '=')}) === 0; }); } catch (e) {}
  window.__vantoroProbe = function (body) {
    body.page = ${jsLiteral(page)};
    try {
      return fetch('/local/debug/probe', { method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).catch(function () {});
    } catch (e) {}
  };
  window.__vantoroProbe({ event: 'load', proxyGlobal: kind,
    base: kind === 'string' ? window[pg] : null, cookieVisible: cookieVisible });
})();
</script>`;
}

// Counts refresh events, shows the count and reports each one.
const refreshScript = `<script>
(function () {
  var count = 0;
  window.addEventListener(${jsLiteral(contract.refreshEvent)}, function () {
    count += 1;
    var el = document.getElementById('refresh-count');
    if (el) el.textContent = String(count);
    window.__vantoroProbe({ event: ${jsLiteral(contract.refreshEvent)}, count: count });
  });
})();
</script>`;

// Asks the gateway for a folder choice, then polls until the shell has answered.
const pickScript = `<script>
function vantoroPickFolder() {
  var out = document.getElementById('picked');
  out.textContent = '正在等待选择…';
  fetch('/local/workspace/pick', { method: 'POST', credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then(function (r) { return r.json(); })
    .then(function (answer) {
      if (!answer || answer.code !== 200) { out.textContent = '无法发起选择'; return; }
      var id = answer.data.id;
      var poll = function () {
        fetch(${jsLiteral(contract.pickedPath + '?id=')} + encodeURIComponent(id), { credentials: 'same-origin' })
          .then(function (r) { return r.json(); })
          .then(function (state) {
            if (state && state.data && typeof state.data.path === 'string') {
              out.textContent = state.data.path === '' ? '已取消' : state.data.path;
              window.__vantoroProbe({ event: 'picked', id: id, path: state.data.path });
            } else {
              setTimeout(poll, 500);
            }
          })
          .catch(function () { setTimeout(poll, 1000); });
      };
      poll();
    })
    .catch(function () { out.textContent = '无法发起选择'; });
}
</script>`;

const style = `<style>
body { font-family: "PingFang SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei", sans-serif; margin: 0; background: #eaebec; color: #222; }
header { background: #fff; padding: 12px 24px; border-bottom: 1px solid #ddd; }
header a { margin-right: 16px; color: #c55a11; text-decoration: none; }
main { padding: 24px; }
.card { background: #fff; border-radius: 8px; padding: 16px 20px; margin-bottom: 16px; }
button { font: inherit; padding: 6px 14px; margin: 4px 8px 4px 0; border-radius: 6px; border: 1px solid #c55a11; background: #fff; cursor: pointer; }
.err { color: #b00020; min-height: 1.2em; }
.muted { color: #777; }
</style>`;

const nav = `<header>
<a href="${contract.modePath}">应用管理</a><a href="${contract.frameworkPath}">框架管理</a><a href="${contract.skillsPath}">技能插件</a><a href="${contract.modelsPath}">本地模型</a>
</header>`;

const tools = `<div class="card">
<p>网关地址：<span id="base" class="muted">（未设置）</span></p>
<p><button id="pick" onclick="vantoroPickFolder()">选择工作目录</button> 工作目录：<span id="picked" class="muted">未选择</span></p>
<p>刷新次数：<span id="refresh-count">0</span></p>
</div>`;

const showBase = `<script>
(function () {
  var base = window[${jsLiteral(contract.proxyGlobal)}];
  if (typeof base === 'string') document.getElementById('base').textContent = base;
})();
</script>`;

function page(name, title, body, extraScript = '') {
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
${probeScript(name)}
<title>${escapeHtml(title)} · 橙川灵匣</title>
${style}
</head>
<body>
${nav}
<main>
<h1>${escapeHtml(title)}</h1>
${body}
${tools}
</main>
${refreshScript}
${pickScript}
${showBase}
${extraScript}
</body>
</html>
`;
}

function modePage() {
  const commandBase = `https://${contract.commandHost}${contract.commandPath}`;
  const body = `<div class="card">
<p>请选择要进入的应用：</p>
<div id="origins"><p class="muted">正在加载应用列表…</p></div>
<p class="err" id="${contract.errorElementId}"></p>
<p><button id="refresh-origins" onclick="vantoroRefreshOrigins()">刷新应用列表</button></p>
</div>`;
  const script = `<script>
(function () {
  var commandBase = ${jsLiteral(commandBase)};
  window.vantoroChooseOrigin = function (origin, name) {
    var query = new URLSearchParams();
    query.set('origin', origin);
    query.set('name', name);
    location.href = commandBase + '?' + query.toString();
  };
  window.vantoroRefreshOrigins = function () {
    location.href = commandBase + '?refresh=1';
  };
  window[${jsLiteral(contract.renderOriginsHook)}] = function (list) {
    var box = document.getElementById('origins');
    box.textContent = '';
    var shown = 0;
    (Array.isArray(list) ? list : []).forEach(function (entry) {
      var origin = entry && typeof entry === 'object' ? entry.origin : entry;
      if (typeof origin !== 'string' || origin === '') return;
      var name = entry && typeof entry.name === 'string' && entry.name !== '' ? entry.name : origin;
      var button = document.createElement('button');
      button.className = 'origin';
      button.textContent = name;
      button.title = origin;
      button.setAttribute('data-origin', origin);
      button.onclick = function () { window.vantoroChooseOrigin(origin, name); };
      box.appendChild(button);
      shown += 1;
    });
    if (shown === 0) {
      var p = document.createElement('p');
      p.className = 'muted';
      p.textContent = '没有可用的应用';
      box.appendChild(p);
    }
    window.__vantoroProbe({ event: 'render', count: shown });
  };
  window[${jsLiteral(contract.enterFailedHook)}] = function (text) {
    document.getElementById(${jsLiteral(contract.errorElementId)}).textContent = String(text);
    window.__vantoroProbe({ event: 'failed', text: String(text) });
  };
})();
</script>`;
  return page('mode', '应用管理', body, script);
}

const areas = {
  [contract.frameworkPath]: ['framework', '框架管理', '在这里管理本机的智能体框架与运行参数。'],
  [contract.skillsPath]: ['skills', '技能插件', '在这里安装、启用或停用技能插件。'],
  [contract.modelsPath]: ['models', '本地模型', '在这里查看和管理本机下载的模型。'],
};

function areaPage(pathname) {
  const area = areas[pathname];
  if (!area) return null;
  const [name, title, text] = area;
  return page(name, title, `<div class="card"><p>${escapeHtml(text)}</p></div>`);
}

function rootPage() {
  return page('root', '橙川灵匣', `<div class="card"><p>当前没有选择应用。</p><p><a href="${contract.modePath}">前往应用管理</a></p></div>`);
}

// For a person whose page the application cannot give (the window's navigation, not a script's
// request): what happened, a retry of the same page and the way back to the mode page.
function unreachablePage(text) {
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
${probeScript('unreachable')}
<title>应用暂时无法打开 · 橙川灵匣</title>
${style}
</head>
<body>
<main>
<div class="card">
<h1>应用暂时无法打开</h1>
<p>网关连接不上这个应用，它可能还没有启动，或者已经停止运行。请稍后重试，或回到应用管理选择其他应用。</p>
<p class="muted" id="detail">${escapeHtml(text)}</p>
<p><button id="retry" onclick="location.reload()">重试</button><button id="home" onclick="location.href = ${escapeHtml(jsLiteral(contract.modePath))}">返回应用管理</button></p>
</div>
</main>
</body>
</html>
`;
}

// True for a request that a person's navigation made (Accept names HTML), not a script's.
function wantsPage(req) {
  return /\btext\/html\b/i.test(String(req.headers.accept || ''));
}

module.exports = { modePage, areaPage, rootPage, unreachablePage, wantsPage, probeScript, refreshScript, jsLiteral, escapeHtml, style };
