// The browser half of bench/pages_sweep.py: logs the administrator in to
// each edition in headless Chromium, opens every entry of that edition's
// menu --visits times and writes what each open gave (tests/support/
// pageopen.js) as JSON to the output file. After the first visit of a page
// it takes the steps an analyst takes first (see STEPS) on it, each timed
// the same way and written beside the opens with its name in "step".
//
//   node pages_sweep.js BASE PASSWORD OUTPUT [VISITS] [ONLY]
//
// ONLY: a comma-separated list of texts; only pages whose address holds one
// are opened. NODE_PATH must reach playwright-core (build/frontend/node_modules).
"use strict";

const fs = require("fs");
const path = require("path");
const { launchChromium, menuEntries } = require(path.join(__dirname, "..", "tests", "support", "browser.js"));
const { openTimed, actTimed } = require(path.join(__dirname, "..", "tests", "support", "pageopen.js"));

const [base, password, output, visitsArg, onlyArg] = process.argv.slice(2);
const visits = Number(visitsArg || 2);
const only = (onlyArg || "").split(",").filter(Boolean);

// The interaction steps, in the order taken: a receiving country picked in
// the first filter (the receiver-country drop-down where the page has one,
// else its first drop-down; its first value), the first value of another
// drop-down beside it, a page's own drop-down list, page 2 of the first grid
// that has one, a sort on the first sortable column of the first grid, and
// last (its dialog stays open) the records behind a count of the detailed
// grid. Each finds what it clicks among the shown elements, or is left out
// on that page; it resolves to a text naming what it clicked.

// The drop-down the first step picks in: the receiver-country one where the
// page has one, else its first.
async function filterKeys(page) {
  const keys = await page.locator("details[data-filter]:visible")
    .evaluateAll((ds) => ds.map((d) => d.getAttribute("data-filter")));
  const first = keys.find((k) => /receiv.*country/i.test(k)) || keys[0];
  return { keys, first };
}

// Ticks the first value of a filter drop-down; null when it has none.
async function pickFirstValue(box) {
  await box.locator("summary").click();
  const tick = box.locator("input[type=checkbox]").first();
  if (!(await tick.count())) {
    await box.locator("summary").click();
    return null;
  }
  const value = await tick.getAttribute("value");
  await tick.check();
  await box.locator("summary").click();
  return (await box.getAttribute("data-filter")) + " = " + value;
}

const STEPS = [
  {
    name: "filter",
    find: async (page) => {
      const { first } = await filterKeys(page);
      return first ? page.locator(`details[data-filter="${first}"]:visible`).first() : null;
    },
    act: async (page, box) => pickFirstValue(box)
  },
  {
    // A second drop-down's first value on top of the first pick: the asks
    // then carry two filters, as an analyst narrowing down sends them.
    name: "second filter",
    find: async (page) => {
      const { keys, first } = await filterKeys(page);
      const second = keys.find((k) => k !== first);
      return second ? page.locator(`details[data-filter="${second}"]:visible`).first() : null;
    },
    act: async (page, box) => pickFirstValue(box)
  },
  {
    // A page's own drop-down list (a country, a type, a view), where its
    // filters are lists rather than the filter panel: the receiving or
    // supplying country where there is one, else the first; the first other
    // value it offers. Lists of page sizes, sort orders, saved settings and
    // form fields are left alone.
    name: "choice",
    find: async (page) => {
      const ids = await page.locator("select:visible").evaluateAll((ss) => ss
        .filter((s) => s.id && !/take|sort|dir|delimiter|groups|saved|templates|label|-op$|-field$/.test(s.id) &&
          Array.from(s.options).some((o) => o.value && o.value !== s.value))
        .map((s) => s.id));
      const id = ids.find((i) => /country|-rc$|-sc$/.test(i)) || ids[0];
      return id ? page.locator("#" + id) : null;
    },
    act: async (page, select) => {
      const value = await select.evaluate((s) => (Array.from(s.options).find((o) => o.value && o.value !== s.value) || {}).value);
      if (!value) return null;
      await select.selectOption(value);
      return (await select.getAttribute("id")) + " = " + value;
    }
  },
  {
    name: "page 2",
    find: async (page) => {
      const b = page.locator(".gridjs-pages button:visible").filter({ hasText: /^\s*2\s*$/ }).first();
      return (await b.count()) ? b : null;
    },
    act: async (page, b) => {
      await b.click();
      return "page 2";
    }
  },
  {
    name: "sort",
    find: async (page) => {
      const th = page.locator("th.gridjs-th-sort:visible").first();
      return (await th.count()) ? th : null;
    },
    act: async (page, th) => {
      const column = await th.getAttribute("data-column-id");
      await th.click();
      return "sort by " + column;
    }
  },
  {
    // The records behind a count of the detailed grid, in their dialog.
    name: "records of a count",
    find: async (page) => {
      const b = page.locator("button.ocir-grid-cell:visible").first();
      return (await b.count()) ? b : null;
    },
    act: async (page, b) => {
      const count = (await b.textContent()).trim();
      await b.click();
      return "the records of a count of " + count;
    }
  }
];

async function steps(page, url, visit, out) {
  for (const step of STEPS) {
    let target = null;
    try { target = await step.find(page); } catch (e) { target = null; }
    if (!target) continue;
    let what = null;
    const r = await actTimed(page, async () => {
      try { what = await step.act(page, target); } catch (e) { what = null; }
    }, { quietMs: 750, maxMs: 600000, digests: true });
    if (!what) continue;
    Object.assign(r, { url, visit, step: step.name, what });
    out.push(r);
    const data = r.requests.filter((q) => q.data);
    process.stderr.write(`  ${url} #${visit} ${what}: ${r.ms} ms, ${data.length} data requests` +
      (r.settled ? "" : ", not settled") + "\n");
  }
}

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
  // The menu is drawn from its own request once the page is up; the page
  // the login lands on is let settle, so that its last requests are not
  // taken for the first open's.
  await page.waitForSelector("#app-topmenu a", { state: "attached" });
  await page.waitForLoadState("networkidle").catch(() => {});
  const entries = (await menuEntries(page)).filter((e) => e.url && e.url.startsWith("/" + edition + "/") &&
    (!only.length || only.some((t) => e.url.includes(t))));
  const urls = [...new Set(entries.map((e) => e.url))];
  const out = [];
  for (const url of urls) {
    for (let visit = 1; visit <= visits; visit++) {
      const r = await openTimed(page, base + url, { quietMs: 750, maxMs: 600000, digests: true });
      r.url = url;
      r.visit = visit;
      out.push(r);
      const data = r.requests.filter((q) => q.data);
      process.stderr.write(`  ${url} #${visit}: ${r.ms} ms, ${data.length} data requests` +
        (r.repeats.length ? `, ${r.repeats.length} repeated` : "") + (r.settled ? "" : ", not settled") + "\n");
      if (visit === 1) await steps(page, url, visit, out);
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
