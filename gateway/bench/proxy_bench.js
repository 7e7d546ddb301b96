'use strict';
// Cost of going through the gateway: the same requests to the demo application, once directly
// and once through the gateway's reverse proxy, in the same run. Prints time ratios
// (gateway / direct). Not a test: run it by hand with `node gateway/bench/proxy_bench.js`.
const { performance } = require('node:perf_hooks');
const { startGateway, killAll, request, authed, contract } = require('../test/helpers');

async function timed(label, runs, fn) {
  await fn(); // warm-up
  const start = performance.now();
  for (let i = 0; i < runs; i += 1) await fn();
  return (performance.now() - start) / runs;
}

async function main() {
  const gw = startGateway();
  try {
    await gw.ready();
    const demo = (await authed(gw, '/local/settings')).json.data.Origins[0].origin;
    await authed(gw, '/local/mode', { method: 'POST', body: { origin: demo } });
    const cookie = { cookie: `${contract.tokenCookie}=${gw.token}` };
    const cases = [
      ['small page /about', '/about', 300],
      ['10 MiB download', `/big?bytes=${10 * 1024 * 1024}`, 20],
    ];
    for (const [label, target, runs] of cases) {
      const direct = await timed(label, runs, () => request(demo, target));
      const proxied = await timed(label, runs, () => request(gw.base, `${target}${target.includes('?') ? '&' : '?'}__vantoro=1`, { headers: cookie }));
      console.log(`${label}: direct ${direct.toFixed(2)} ms, through gateway ${proxied.toFixed(2)} ms, ratio gateway/direct ${(proxied / direct).toFixed(2)}`);
    }
  } finally {
    await gw.stop();
    killAll();
  }
}

main().catch((err) => {
  console.error(err);
  killAll();
  process.exit(1);
});
