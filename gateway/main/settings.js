'use strict';
// The settings file: default origin and origin list, read afresh on every use so tests and
// administrators can change it while the gateway runs. "{demoPort}" and "{port}" in any text are
// replaced by the ports in use.
const fs = require('node:fs');

function substitute(value, ports) {
  if (typeof value === 'string') {
    return value.replaceAll('{demoPort}', String(ports.demoPort)).replaceAll('{port}', String(ports.port));
  }
  if (Array.isArray(value)) return value.map((v) => substitute(v, ports));
  if (value !== null && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = substitute(v, ports);
    return out;
  }
  return value;
}

// The origin of a URL text ("scheme://host[:port]"), or "" when it is not an http(s) URL.
function originOf(text) {
  if (typeof text !== 'string' || text === '') return '';
  try {
    const url = new URL(text);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
    return url.origin;
  } catch {
    return '';
  }
}

class Settings {
  constructor(file, ports) {
    this.file = file;
    this.ports = ports;
  }

  // { value: {DefaultOrigin, Origins, ...} } or { error }.
  load() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      return { error: `网关设置无法读取：${this.file}：${err.code || err.message}` };
    }
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch (err) {
      return { error: `网关设置格式错误：${this.file}：${err.message}` };
    }
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
      return { error: `网关设置格式错误：${this.file}：不是 JSON 对象` };
    }
    const value = substitute(parsed, this.ports);
    if (!('Origins' in value)) value.Origins = [];
    if (!('DefaultOrigin' in value)) value.DefaultOrigin = '';
    return { value };
  }

  // The configured entry whose origin matches `text`, compared as URL origins.
  static findOrigin(settings, text) {
    const wanted = originOf(text);
    if (wanted === '') return null;
    const list = Array.isArray(settings.Origins) ? settings.Origins : [];
    for (const entry of list) {
      const candidate = entry && typeof entry === 'object' ? entry.origin : entry;
      if (typeof candidate === 'string' && originOf(candidate) === wanted) return candidate;
    }
    if (originOf(settings.DefaultOrigin) === wanted) return settings.DefaultOrigin;
    return null;
  }
}

module.exports = { Settings, originOf, substitute };
