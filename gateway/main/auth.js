'use strict';
// Token checks for every gateway request: the token header or the token cookie must equal the
// token. Both sides are hashed first so the comparison takes the same time whatever the input.
const crypto = require('node:crypto');
const contract = require('./contract');

const headerName = contract.tokenHeader.toLowerCase();

function digest(text) {
  return crypto.createHash('sha256').update(String(text), 'utf8').digest();
}

function sameSecret(candidate, expectedDigest) {
  return crypto.timingSafeEqual(digest(candidate), expectedDigest);
}

// Values of every cookie named `name` in a Cookie header (there may be several).
function cookieValues(cookieHeader, name) {
  const values = [];
  if (typeof cookieHeader !== 'string') return values;
  for (const part of cookieHeader.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() === name) values.push(part.slice(eq + 1).trim());
  }
  return values;
}

// The Cookie header without the token cookie, or null when nothing is left.
function withoutTokenCookie(cookieHeader) {
  if (typeof cookieHeader !== 'string') return null;
  const kept = cookieHeader.split(';').filter((part) => {
    const eq = part.indexOf('=');
    return eq < 0 ? part.trim() !== '' : part.slice(0, eq).trim() !== contract.tokenCookie;
  });
  const joined = kept.map((p) => p.trim()).join('; ');
  return joined === '' ? null : joined;
}

function makeChecker(token) {
  const expected = digest(token);
  return function inspect(req) {
    const header = req.headers[headerName];
    const cookies = cookieValues(req.headers.cookie, contract.tokenCookie);
    const headerOk = typeof header === 'string' && sameSecret(header, expected);
    // Check every cookie value, so one stale cookie cannot hide a good one.
    let cookieOk = false;
    for (const value of cookies) if (sameSecret(value, expected)) cookieOk = true;
    return {
      tokenHeader: header !== undefined,
      tokenCookie: cookies.length > 0,
      authorized: headerOk || cookieOk,
      headerAuthorized: headerOk,
    };
  };
}

module.exports = { makeChecker, cookieValues, withoutTokenCookie, headerName };
