// The pinned Node's reading of URL cases, for the differential test (url_node_diff_test.cc).
// Reads a JSON array of [input, base-or-null] from the file named by the first argument and
// prints a JSON array with, for each case, the href Node's URL gives, or null when it throws.
import { readFileSync } from 'node:fs';

const cases = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = cases.map(([input, base]) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
