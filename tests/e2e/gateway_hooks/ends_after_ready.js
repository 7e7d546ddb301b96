'use strict';
// Loaded into the reference gateway with NODE_OPTIONS=--require, for the tests of a gateway that
// ends on its own:
//   VANTORO_E2E_END_AFTER_READY="MS:STATUS": MS milliseconds after writing its ready line the
//            gateway exits with STATUS (0 is a gateway that chose to stop). With
//            VANTORO_E2E_END_ONCE_DIR set, only the first gateway started does (a file there marks
//            it), so that a restarted one stays.
//   SIGHUP:  the gateway exits with status 0, as one that its user told to stop would.
const fs = require('node:fs');
const path = require('node:path');

const ending = process.env.VANTORO_E2E_END_AFTER_READY;
let armed = Boolean(ending);
const onceDir = process.env.VANTORO_E2E_END_ONCE_DIR;
if (armed && onceDir) {
  const marker = path.join(onceDir, 'ended once');
  armed = !fs.existsSync(marker);
  if (armed) fs.writeFileSync(marker, String(process.pid));
}

if (armed) {
  const [ms, status] = ending.split(':').map(Number);
  const write = process.stdout.write;
  process.stdout.write = function (chunk, ...rest) {
    const result = write.call(this, chunk, ...rest);
    if (armed && String(chunk).startsWith('vantoro-ready ')) {
      armed = false;
      if (ms === 0) process.exit(status);
      setTimeout(() => process.exit(status), ms);
    }
    return result;
  };
}

process.on('SIGHUP', () => process.exit(0));
