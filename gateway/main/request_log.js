'use strict';
// The request log: one JSON line per request, kept in memory for GET /local/debug/requests and
// appended at once to a file when one is named. The token is cut out of every line.
const fs = require('node:fs');

const KEPT = 2000;

class RequestLog {
  constructor(file, token, stderr) {
    this.file = file || null;
    this.token = token;
    this.stderr = stderr;
    this.entries = [];
    this.seq = 0;
    this.failed = false;
  }

  add(entry) {
    const full = { seq: ++this.seq, time: new Date().toISOString(), ...entry };
    let line = JSON.stringify(full);
    if (this.token && line.includes(this.token)) {
      line = line.split(this.token).join('[token]');
    }
    this.entries.push(JSON.parse(line));
    if (this.entries.length > KEPT) this.entries.splice(0, this.entries.length - KEPT);
    if (this.file) {
      try {
        fs.appendFileSync(this.file, line + '\n');
      } catch (err) {
        if (!this.failed) this.stderr(`请求日志无法写入 ${this.file}：${err.code || err.message}`);
        this.failed = true;
      }
    }
  }

  since(seq) {
    return this.entries.filter((e) => e.seq > seq);
  }
}

module.exports = { RequestLog };
