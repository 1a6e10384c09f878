// The browser half of bench/pages_sweep.py: logs the administrator in to
// each edition in headless Chromium, opens every entry of that edition's
// menu --visits times and writes what each open gave (tests/support/
// pageopen.js) as JSON to the output file.
//
//   node pages_sweep.js BASE PASSWORD OUTPUT [VISITS] [ONLY]
//
// ONLY: a comma-separated list of texts; only pages whose address holds one
// are opened. NODE_PATH must reach playwright-core (build/frontend/node_modules).
"use strict";

const fs = require("fs");
const path = require("path");
const { launchChromium, menuEntries } = require(path.join(__dirname, "..", "tests", "support", "browser.js"));
const { openTimed } = require(path.join(__dirname, "..", "tests", "support", "pageopen.js"));

const [base, password, output, visitsArg, onlyArg] = process.argv.slice(2);
const visits = Number(visitsArg || 2);
const only = (onlyArg || "").split(",").filter(Boolean);

async function sweep(browser, edition) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(600000);
  await page.goto(base + "/" + edition + "/acluser/default");
  await page.fill("#login-username", "norvex");
  await page.fill("#login-password", password);
  await page.click("#login-submit");
  await page.waitForURL((u) => u.pathname.startsWith("/" + edition + "/") &&
    !u.pathname.startsWith("/" + edition + "/acluser/"));
  // The menu is drawn from its own request once the page is up.
  await page.waitForSelector("#app-topmenu a", { state: "attached" });
  const entries = (await menuEntries(page)).filter((e) => e.url && e.url.startsWith("/" + edition + "/") &&
    (!only.length || only.some((t) => e.url.includes(t))));
  const urls = [...new Set(entries.map((e) => e.url))];
  const out = [];
  for (const url of urls) {
    for (let visit = 1; visit <= visits; visit++) {
      const r = await openTimed(page, base + url, { quietMs: 750, maxMs: 600000 });
      r.url = url;
      r.visit = visit;
      out.push(r);
      const data = r.requests.filter((q) => q.data);
      process.stderr.write(`  ${url} #${visit}: ${r.ms} ms, ${data.length} data requests` +
        (r.repeats.length ? `, ${r.repeats.length} repeated` : "") + (r.settled ? "" : ", not settled") + "\n");
    }
  }
  await context.close();
  return out;
}

(async () => {
  const browser = await launchChromium();
  const opens = [];
  try {
    for (const edition of ["live", "2016"]) opens.push(...await sweep(browser, edition));
  } finally {
    await browser.close();
  }
  fs.writeFileSync(output, JSON.stringify(opens));
})().catch((e) => {
  console.error(e && e.stack || e);
  process.exit(1);
});
