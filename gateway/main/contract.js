'use strict';
// What the shell and the gateway agree on, read from contract.json: the shell's build generates its
// header from the same file, so both sides always agree. Exported flat, one property per entry
// (contract.readyMarker, contract.modePath, ...), frozen.
const contract = require('../contract.json');

// Every name this gateway uses; a contract.json without one of them is refused at start.
const USED = [
  'tokenEnv', 'portEnv', 'defaultPort',
  'readyMarker', 'errorMarker', 'refreshKeyword', 'navigateKeyword', 'pickDirKeyword',
  'tokenHeader', 'tokenCookie', 'settingsPath', 'modePath', 'pickedPath',
  'frameworkPath', 'skillsPath', 'modelsPath', 'cacheBuster',
  'proxyGlobal', 'renderOriginsHook', 'enterFailedHook', 'errorElementId', 'refreshEvent',
  'commandHost', 'commandPath',
];

function flatten(json) {
  const values = {};
  for (const [group, body] of Object.entries(json)) {
    if (body === null || typeof body !== 'object') continue; // "about"
    for (const [key, entry] of Object.entries(body.entries || {})) {
      if (key in values) throw new Error(`contract.json: ${key} appears twice`);
      const value = entry && entry.value;
      const text = typeof value === 'string' && /^[ -~]+$/.test(value) && !/[\x22\x27\x5c]/.test(value);
      if (!text && !Number.isInteger(value)) throw new Error(`contract.json: ${group}.${key}: bad value`);
      values[key] = value;
    }
  }
  for (const key of USED) {
    if (!(key in values)) throw new Error(`contract.json: ${key} missing`);
  }
  return Object.freeze(values);
}

module.exports = flatten(contract);
