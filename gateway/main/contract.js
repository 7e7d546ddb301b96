'use strict';
// The names shared with the shell. contract.json is also read by CMake to generate the C++ header,
// so both sides always agree.
const contract = require('../contract.json');

for (const key of ['commandHost', 'proxyGlobal', 'tokenHeader', 'tokenCookie', 'readyMarker', 'errorMarker']) {
  if (typeof contract[key] !== 'string' || contract[key] === '') {
    throw new Error(`contract.json: ${key} missing`);
  }
}

module.exports = Object.freeze({ ...contract });
