// Browser walk of the 2016 supplier view, CEF assessment page and data
// browser in headless Chromium on demo data: the 2016 demo extracts are
// uploaded, imported and generated through the 2016 edition's own routes and
// its hand-run rebuilds are called; each page is opened from the 2016 menu.
// The supplier view draws its default map, then the receiving countries of a
// supplying country with a bubble's tooltip, the box and the summary cards;
// the CEF page shows its menu and criteria rows; the data browser grid is
// filtered and paged, and its export is downloaded through the page's link
// and opened with openpyxl. No script error, no request outside the server.
// Screenshots (1440 px and 390 px wide) go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { CHROMIUM, playwright, waitFor, prepareLiveFolder, launchLiveServer, uploadAndImport, launchChromium,
  openWalkPage, hoverWhenStill, link2016 } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "sv2016browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Supplier-2016a";
const REBUILDS = ["cefreceiver", "servicereadyreceiver", "cefsupplier", "servicereadysupplier",
  "servicereadysupplierexternal", "uniquecut", "donutreceiver", "donutsupplier"];
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function waitText(page, sel, text, what) {
  try {
    await page.waitForFunction(([s, t]) => { const e = document.querySelector(s); return e && e.textContent.includes(t); },
      [sel, text]);
  } catch (e) {
    throw new Error("check failed: " + what + " (" + sel + " reads: " + await page.textContent(sel).catch(() => "?") + ")");
  }
  passed++;
}

async function fromMenu(page, base, route) {
  await page.goto(base + "/2016/");
  const sel = "#app-topmenu a[href$='" + route + "']";
  await page.waitForSelector(sel, { state: "attached" });
  await page.goto(new URL(await page.getAttribute(sel, "href"), base).href);
  check(new URL(page.url()).pathname === "/2016/" + route, "the menu opens " + route);
}

async function main() {
  if (!playwright || !fs.existsSync(CHROMIUM)) process.exit(77);
  prepareLiveFolder(work, { seed: true, dirs: ["extracts2016"] });
  link2016(work, ["views", "assets", "seed"]);
  const modules = path.join(env.OCIR_SITE_2016_DIR, "modules");
  if (fs.existsSync(modules)) fs.cpSync(modules, path.join(work, "2016", "modules"), { recursive: true });
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  fs.mkdirSync(artifacts, { recursive: true });
  const extracts = path.join(work, "extracts2016");
  execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "800", "--seed", "3", "--edition", "2016", "--out", extracts]);

  const browser = await launchChromium();
  try {
    const { context, page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "supplierview2016", pageErrors, outside, viewport: { width: 1440, height: 900 } });
    await page.goto(base + "/2016/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL((u) => u.pathname.startsWith("/2016/") && !u.pathname.startsWith("/2016/acluser/"));

    await page.goto(base + "/2016/upload/default");
    for (const name of fs.readdirSync(extracts).sort()) {
      const done = await uploadAndImport(page, name, fs.readFileSync(path.join(extracts, name), "utf8"));
      check(done.insertedrows > 0, "imported " + name);
    }
    const started = await api("upload/dogenerate", {});
    check(!started.IsError, "the 2016 run starts: " + started.Message);
    await waitFor(async () => {
      const a = await api("upload/getactivegenerate", {});
      return !a.IsError && !a.Total;
    }, "the 2016 generation run", 240000);
    for (const r of REBUILDS) await api("generatedashboard/" + r, {});

    // ---- the supplier view ----
    await fromMenu(page, base, "supplierview/default");
    await page.waitForFunction(() => Number(document.getElementById("sv-map").getAttribute("data-features") || 0) > 0);
    await page.waitForSelector(".sv-bubble");
    await shot("01-supplier-default-map");
    // A supplying country whose receivers are on the map.
    const countries = await api("supplierview/getsuppliercountry", { Flag: "intragroup" });
    let country = "";
    for (const r of countries) {
      if (!r._id) continue;
      const m = await api("supplierview/getdetailssupplier", { ReceivingCountry: r._id });
      if (m && m.BubbleSupplier && m.BubbleSupplier.features.some((f) => f.geometry.coordinates[0] !== 0)) {
        country = r._id;
        break;
      }
    }
    check(country, "an intra-group supplying country with mapped receivers");
    await page.waitForFunction((c) => Array.prototype.some.call(document.getElementById("sv-country").options,
      (o) => o.value === c), country);
    await page.selectOption("#sv-country", country);
    await waitText(page, "#sv-map-title", "Intra-group receivers of " + country, "the intra-group map title");
    await waitText(page, "#sv-box", "Receiving countries", "the information box");
    await page.waitForSelector(".sv-bubble");
    await page.locator("path.sv-bubble").first().scrollIntoViewIfNeeded();
    await hoverWhenStill(page, page.locator("path.sv-bubble").first());
    await page.waitForSelector(".leaflet-tooltip");
    const tip = await page.textContent(".leaflet-tooltip");
    check(tip.includes("FTE") && tip.includes("Legal entities"), "a bubble's tooltip: " + tip);
    // The view as it stands (a full-page shot would move the pointer off the bubble).
    await page.screenshot({ path: path.join(artifacts, "supplierview2016-02-supplier-tooltip.png") });
    await page.waitForSelector("#sv-summary-panel:not([hidden])");
    await page.waitForSelector("#sv-legal article, #sv-legal p");
    await shot("03-supplier-intragroup");
    // The external kind: a country the kind does not list is dropped, the
    // default map drawn afresh; then a country of the kind.
    await page.selectOption("#sv-kind", "external");
    const external = await api("supplierview/getsuppliercountry", { Flag: "external" });
    let vendorCountry = "";
    for (const r of external) {
      if (!r._id) continue;
      const m = await api("supplierview/getdetailssupplierexternal", { ReceivingCountry: r._id });
      if (m && m.BubbleSupplier && m.BubbleSupplier.features.some((f) => f.geometry.coordinates[0] !== 0)) {
        vendorCountry = r._id;
        break;
      }
    }
    check(vendorCountry, "an external supplying country with mapped receivers");
    await page.waitForFunction((c) => Array.prototype.some.call(document.getElementById("sv-country").options,
      (o) => o.value === c), vendorCountry);
    await page.selectOption("#sv-country", vendorCountry);
    await waitText(page, "#sv-map-title", "External services supplied from " + vendorCountry, "the external map title");
    await waitText(page, "#sv-box", "Vendors", "the external box");
    await page.waitForSelector("#sv-summary-panel:not([hidden])");
    await page.waitForLoadState("networkidle");
    await shot("03b-supplier-external");

    // ---- the CEF assessment page ----
    await fromMenu(page, base, "cefassessment/default");
    await waitText(page, "#cef-menu-status", "legal entities", "the CEF menu");
    await waitText(page, "#cef-details-status", "criteria rows", "the criteria rows");
    const criteria = await page.textContent("#cef-details-status");
    check(parseInt(criteria, 10) > 0, "criteria rows are shown: " + criteria);
    await shot("04-cef-menu");
    await page.click("#cef-tabs a[data-panel='cef-report3']");
    await page.waitForSelector("#cef-details td");
    await shot("05-cef-criteria");
    await page.click("#cef-tabs a[data-panel='cef-report2']");
    await waitText(page, "#cef-fields-status", "business categories", "the product fields");
    await shot("06-cef-fields");

    // ---- the data browser ----
    await fromMenu(page, base, "ocirtranchev2/default");
    await page.waitForSelector("#db-grid td");
    const total = parseInt(await page.textContent("#db-count"), 10);
    check(total > 15, "the grid counts its rows: " + total);
    await shot("07-browser-grid");
    // Filter on the first country shown, then page.
    await page.selectOption("#db-type", "raw");
    await page.waitForFunction(() => document.getElementById("db-field").options.length > 0);
    await page.waitForSelector("#db-grid td");
    const fields = await page.$$eval("#db-field option", (os) => os.map((o) => o.value));
    check(fields.includes("receivercountry"), "the receiving country can be filtered");
    const rc = (await api("ocirtranchev2/getdata", { Unique: ["x"], Take: 1 })).Records[0].receivercountry;
    await page.selectOption("#db-field", "receivercountry");
    await page.selectOption("#db-op", "eq");
    await page.fill("#db-value", rc);
    await page.click("#db-apply");
    await page.waitForFunction((t) => { const n = parseInt(document.getElementById("db-count").textContent, 10); return n > 0 && n < t; },
      total);
    const filtered = parseInt(await page.textContent("#db-count"), 10);
    const want = await api("ocirtranchev2/getdata", { Unique: ["x"], Take: 1,
      Filter: { Logic: "and", Filters: [{ Field: "receivercountry", Operator: "eq", Value: rc }] } });
    check(filtered === want.Count, "the filtered count " + filtered + " is the route's " + want.Count);
    if (filtered > 15) {
      await page.click("#db-next");
      await waitText(page, "#db-page", "Page 2", "the second page");
    }
    await shot("08-browser-filtered");
    // The export, downloaded through the link the page shows, and its rows.
    const exported = async (name) => {
      await page.click("#db-export");
      await page.waitForSelector("#db-export-status a.report-download");
      const [download] = await Promise.all([page.waitForEvent("download"),
        page.click("#db-export-status a.report-download")]);
      const file = path.join(artifacts, name);
      await download.saveAs(file);
      return JSON.parse(execFileSync("/usr/bin/python3", ["-c",
        "import json,sys,openpyxl; ws=openpyxl.load_workbook(sys.argv[1]).active; " +
        "print(json.dumps([[c if c is not None else '' for c in r] for r in ws.iter_rows(values_only=True)]))", file]));
    };
    const rows = await exported("supplierview2016-export.xlsx");
    check(rows.length > 1 && rows[0].length > 0, "the workbook opens with a header and rows: " + rows.length);
    await shot("09-browser-export");

    // A filter given the words the grid shows finds the rows that show them
    // (the count the stored code gives); the stored code still works; words
    // in a column that does not hold their code stay plain text.
    await page.selectOption("#db-type", "grouped");
    await page.waitForSelector("#db-grid td");
    const byCode = async (field, op, value) => (await api("ocirtranchev2/getdata",
      { Take: 1, Filter: { Logic: "and", Filters: [{ Field: field, Operator: op, Value: value }] } })).Count;
    let nullField = "";
    for (const f of ["slaid", "contractid", "supplierid", "servicerefid", "iscrefid", "doi", "contractexpiry"]) {
      if (await byCode(f, "eq", "NULL") > 0) { nullField = f; break; }
    }
    check(nullField, "a column of the demo holds \"NULL\"");
    const cases = [
      { field: "active", op: "contains", words: "Yes", code: "Y" },
      { field: "active", op: "eq", words: "yes", code: "Y" },
      { field: nullField, op: "contains", words: "Not given", code: "NULL" },
      { field: nullField, op: "doesnotcontain", words: "Not given", code: "NULL" },
      { field: nullField, op: "eq", words: "NULL", code: "NULL" },
      { field: "receivercountry", op: "contains", words: "No", code: null },
    ];
    for (const c of cases) {
      const want = c.code === null ? await byCode(c.field, c.op, c.words) : await byCode(c.field, c.op === "doesnotcontain" ? "doesnotcontain" : "eq", c.code);
      if (c.code !== null) check(want > 0, c.field + " holds " + c.code);
      await page.selectOption("#db-field", c.field);
      await page.selectOption("#db-op", c.op);
      await page.fill("#db-value", c.words);
      await page.click("#db-apply");
      await page.waitForFunction((n) => parseInt(document.getElementById("db-count").textContent, 10) === n, want)
        .catch(() => {});
      const got = parseInt(await page.textContent("#db-count"), 10);
      check(got === want, c.field + " " + c.op + " \"" + c.words + "\" finds " + got + " rows, the rows showing it are " + want);
      if (c.code !== null && c.words !== c.code) {
        check(!(await page.isHidden("#db-filter-note")), "the page says which stored value the words stand for");
        if (c.words === "Yes") {
          await page.waitForSelector("#db-grid tbody td");
          await shot("09b-browser-shown-words");
        }
        if (c.op === "contains") {
          const drawn = await page.waitForSelector("#db-grid tbody td", { timeout: 10000 }).then(() => true, () => false);
          check(drawn, "the grid lists the rows");
        }
      }
    }
    await page.click("#db-clear");

    // The export follows the dataset: the FTE resources give their own
    // columns and records, and the page says what each dataset writes.
    await page.selectOption("#db-type", "fte");
    await waitText(page, "#db-export-note", "FTE resource", "the FTE export note");
    check(!(await page.$("#db-export-status a")), "the link to the other dataset's workbook is gone");
    await page.waitForSelector("#db-grid td");
    const fteRows = await exported("supplierview2016-export-fte.xlsx");
    const fteCount = (await api("ocirtranchev2/getdata", { DBType: "fte", Take: 1 })).Count;
    check(fteRows[0].includes("Team Function Name") && !fteRows[0].includes("Receiver Country"),
      "the FTE workbook has the FTE columns: " + fteRows[0].join(", "));
    check(fteRows.length > 1 && fteRows.length - 1 !== rows.length - 1, "the FTE workbook has the FTE records (" +
      (fteRows.length - 1) + "), not the service records' (" + (rows.length - 1) + ")");
    check(fteCount > 0 && fteRows.length - 1 >= fteCount, "every FTE record is written: " + (fteRows.length - 1) +
      " rows, " + fteCount + " with a country");

    // A phone-sized screen.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(base + "/2016/supplierview/default");
    await page.waitForSelector(".sv-bubble");
    await page.waitForFunction((c) => Array.prototype.some.call(document.getElementById("sv-country").options,
      (o) => o.value === c), country);
    await page.selectOption("#sv-country", country);
    await waitText(page, "#sv-map-title", "Intra-group receivers of " + country, "the map on a phone");
    await page.waitForLoadState("networkidle");
    await shot("10-supplier-phone");
    await page.goto(base + "/2016/ocirtranchev2/default");
    await page.waitForSelector("#db-grid td");
    await shot("11-browser-phone");

    check(pageErrors.length === 0, "no script error: " + pageErrors.join("; "));
    check(outside.length === 0, "no request outside the server: " + outside.join(", "));
    await context.close();
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("supplierview2016 browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
