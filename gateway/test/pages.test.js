'use strict';
// The page scripts, run in a VM with a minimal stand-in for the DOM (the webview itself is
// exercised by the shell's end-to-end tests). Checks the hooks the shell calls and what the
// pages report through the probe endpoint.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const pages = require('../main/pages');
const contract = require('../main/contract');

function element(id) {
  return {
    id, textContent: '', children: [], attributes: {},
    appendChild(child) { this.children.push(child); this.textContent += child.textContent; },
    setAttribute(k, v) { this.attributes[k] = v; },
  };
}

// Runs every inline script of html in order; gives the window, the elements and the probes.
function load(html, { base } = {}) {
  const ids = [...html.matchAll(/id="([^"]+)"/g)].map((m) => m[1]);
  const elements = Object.fromEntries(ids.map((id) => [id, element(id)]));
  const probes = [];
  const listeners = {};
  const window = {
    location: { href: '' },
    addEventListener(type, fn) { (listeners[type] ||= []).push(fn); },
    dispatchEvent(event) { for (const fn of listeners[event.type] || []) fn(event); return true; },
    fetch(url, init) {
      if (url === '/local/debug/probe') probes.push(JSON.parse(init.body));
      return new Promise(() => {});
    },
  };
  if (base !== undefined) window[contract.proxyGlobal] = base;
  const document = {
    cookie: 'theme=dark',
    getElementById: (id) => elements[id] || null,
    createElement: () => element(null),
  };
  Object.assign(window, { window, document, URLSearchParams, JSON, String, Array, Event: class { constructor(type) { this.type = type; } } });
  window.setTimeout = () => {};
  const context = vm.createContext(window);
  for (const m of html.matchAll(/<script>([\s\S]*?)<\/script>/g)) vm.runInContext(m[1], context);
  return { window: context, elements, probes };
}

test('the probe reports whether the proxy global was set before the page scripts', () => {
  for (const [base, kind] of [['http://127.0.0.1:8787', 'string'], [undefined, 'undefined']]) {
    const { probes, elements } = load(pages.areaPage('/local/skills'), { base });
    assert.deepEqual(probes[0], { page: 'skills', event: 'load', proxyGlobal: kind, base: base ?? null, cookieVisible: false });
    assert.equal(elements.base.textContent, base ?? '');
  }
});

test('the mode page renders what the shell injects and builds command URLs from it', () => {
  const { window, elements, probes } = load(pages.modePage(), { base: 'http://127.0.0.1:8787' });
  window.renderEnterpriseOrigins([
    { origin: 'https://apps.example.cn/portal/?t=1&x=a b', name: '办公 & 审批' },
    { origin: 5, name: '坏的' },
    'http://plain.example',
    {},
  ]);
  const buttons = elements.origins.children;
  assert.deepEqual(buttons.map((b) => b.textContent), ['办公 & 审批', 'http://plain.example']);
  assert.deepEqual(probes.at(-1), { page: 'mode', event: 'render', count: 2 });

  buttons[0].onclick();
  const url = new URL(window.location.href);
  assert.equal(`${url.protocol}//${url.host}${url.pathname}`, `https://${contract.commandHost}/start`);
  assert.deepEqual([...url.searchParams], [['origin', 'https://apps.example.cn/portal/?t=1&x=a b'], ['name', '办公 & 审批']]);

  window.renderEnterpriseOrigins({ a: 1 });
  assert.equal(elements.origins.textContent, '没有可用的应用');

  window.vantoroRefreshOrigins();
  assert.equal(window.location.href, `https://${contract.commandHost}/start?refresh=1`);

  window.vantoroEnterFailed('未知应用');
  assert.equal(elements.err.textContent, '未知应用');
  assert.deepEqual(probes.at(-1), { page: 'mode', event: 'failed', text: '未知应用' });
});

test('each chat:refresh event is counted and reported', () => {
  for (const html of [pages.modePage(), pages.areaPage('/local/models')]) {
    const { window, elements, probes } = load(html);
    window.dispatchEvent(new window.Event('chat:refresh'));
    window.dispatchEvent(new window.Event('chat:refresh'));
    assert.equal(elements['refresh-count'].textContent, '2');
    assert.deepEqual(probes.filter((p) => p.event === 'chat:refresh').map((p) => p.count), [1, 2]);
  }
});
