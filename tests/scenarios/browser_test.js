// Browser walk of the scenario builder and the two FMI initiative matrix
// pages in headless Chromium (Debian's chromium, driven by playwright-core)
// on demo data loaded through the server's own routes. No request may leave
// the server. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");

const { launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, startLiveServer, openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Scenarios-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  // The outside report programs find the application folder from their own
  // path; the assets folder is the test's own (the workbooks are written below it).
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children,
    { seed: true, assets: "own", modules: "link", dirs: ["extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });

  loadDemo(work, base, ADMIN_PASSWORD, 180000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "scenarios", pageErrors, outside });

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // The pages are in the top menu.
    await page.waitForFunction(() => document.querySelector("a[href$='widgetanalysis/default']"));
    const menu = await page.evaluate(() => Array.from(document.querySelectorAll("a")).map((a) => a.getAttribute("href") || ""));
    for (const p of ["scenarios/default", "initiative/default", "initiativeb/default"]) {
      check(menu.some((h) => h.endsWith(p)), "the menu links " + p);
    }

    // Scenario builder: pickers and the first tab filled.
    await page.goto(base + "/live/scenarios/default");
    await page.waitForFunction(() => ["ReceiverCountry", "SupplierCountry", "SupplierLegalEntity", "Categoryname"]
      .every((k) => Number(document.querySelector("[data-filter=" + k + "]").getAttribute("data-count")) > 0));
    await page.waitForSelector("#scn-grid .gridjs-tr");
    const slaStatus = await page.textContent("#scn-status");
    check(/^[\d,]+ SLAs? in this scope/.test(slaStatus), "the SLA tab counts its rows in words: " + slaStatus);
    // The grid's filter field finds what the cells show ("Not given" for a
    // stored "NULL") and what is stored; an id column shows no "NULL".
    const cellTexts = () => page.$$eval("#scn-grid td.gridjs-td", (tds) => tds.map((t) => t.textContent.trim()));
    await page.waitForSelector("#scn-grid td.gridjs-td");
    check(!(await cellTexts()).includes("NULL"), "no cell reads NULL");
    const allRows = Number((slaStatus.match(/^([\d,]+)/) || [])[1].replace(/,/g, ""));
    const filterRows = async (q) => {
      await page.fill("#scn-grid .app-grid-filter", q);
      await page.waitForTimeout(400);
      const footer = await page.textContent("#scn-grid .gridjs-summary").catch(() => "");
      const m = footer.match(/of\s+([\d,]+)\s+results/);
      return m ? Number(m[1].replace(/,/g, "")) : (await page.$$("#scn-grid tbody td.gridjs-td:not(.gridjs-message)")).length ? -1 : 0;
    };
    const byWords = await filterRows("Not given");
    check(byWords > 0 && byWords < allRows, "the filter field finds the rows showing Not given: " + byWords + " of " + allRows);
    check((await cellTexts()).includes("Not given"), "the rows found show Not given");
    const byCode = await filterRows("NULL");
    check(byCode > 0 && byCode <= byWords, "the stored word still finds its rows: " + byCode);
    await filterRows("");
    await shot("01-builder");

    // Each tab on the whole catalogue: the page's rows are the route's.
    for (const k of await page.evaluate(() => Scenarios.kinds.map((x) => x[0]))) {
      await page.click("#scn-tabs a[data-kind=" + k + "]");
      await page.waitForFunction((kind) => {
        const a = document.querySelector("#scn-tabs a[aria-current=page]");
        return a && a.getAttribute("data-kind") === kind && /in this scope|could not/.test(document.getElementById("scn-status").textContent);
      }, k);
      const ri = await api("scenarios/getdatagrid", { Flag: k });
      check(!ri.IsError && ri.Data.length > 0, "the " + k + " grid has rows on demo data");
      const status = await page.textContent("#scn-status");
      check(!/[a-z]s?_|\b(slas|msas)\b/.test(status), "the " + k + " count reads as words: " + status);
      const shown = Number(status.match(/^([\d,]+) /)[1].replace(/,/g, ""));
      check(shown === ri.Data.length, "the " + k + " tab shows the route's " + ri.Data.length + " rows");
      if (k === "teams" || k === "external") await shot("02-tab-" + k);
    }

    // A receiving country narrows the supplier lists; save and reopen the scope.
    const before = Number(await page.getAttribute("[data-filter=SupplierCountry]", "data-count"));
    await page.click("[data-filter=ReceiverCountry] summary");
    await page.click("[data-filter=ReceiverCountry] li:first-child input");
    await page.click("[data-filter=ReceiverCountry] summary");
    await page.waitForFunction((n) => Number(document.querySelector("[data-filter=SupplierCountry]").getAttribute("data-count")) < n, before);
    const picked = await page.getAttribute("[data-filter=ReceiverCountry] li:first-child input", "value");
    await page.fill("#scn-name", "Demo scope");
    await page.click("#scn-save");
    await page.waitForSelector("#scn-save-msg.app-ok");
    check((await page.textContent("#scn-save-msg")).includes("saved"), "the save is confirmed");
    await page.waitForSelector("#scn-saved option[value='Demo scope']", { state: "attached" });
    await page.click("#scn-clear");
    await page.waitForFunction(() => document.getElementById("scn-summary").textContent.startsWith("No scope"));
    await page.selectOption("#scn-saved", "Demo scope");
    await page.click("#scn-open");
    await page.waitForFunction((c) => document.getElementById("scn-summary").textContent.includes(c), picked);
    await page.waitForFunction((c) => Array.from(document.querySelectorAll("[data-filter=ReceiverCountry] input"))
      .some((i) => i.value === c && i.checked), picked);
    check(true, "the reopened scope is picked");
    await shot("03-saved-and-reopened");

    // The workbook of the scope: a download link to an XLSX file.
    await page.click("#scn-excel");
    await page.waitForSelector("#scn-excel-download");
    const href = await page.getAttribute("#scn-excel-download", "href");
    const file = await page.request.get(base + href);
    check(file.status() === 200, "the workbook is served");
    check((await file.body()).slice(0, 2).toString() === "PK", "the workbook is a zip package");
    const stranger = await browser.newContext();
    check((await stranger.request.get(base + href)).status() === 403, "and refused without a session");
    await stranger.close();
    await shot("04-workbook");

    // FMI initiative matrix: filled, a filter narrows it.
    for (const [p, name] of [["initiative", "05-initiative"], ["initiativeb", "07-initiativeb"]]) {
      await page.goto(base + "/live/" + p + "/default");
      await page.waitForSelector("#ini-matrix table");
      await page.waitForFunction(() => Number(document.querySelector("[data-filter=Receivercountry]").getAttribute("data-count")) > 0);
      const cells = () => page.locator("#ini-matrix ul.app-ini-cell li").count();
      const all = await cells();
      check(all > 0, p + ": the matrix lists suppliers");
      const data = await api("initiative/getdata", { MatrixForm: p === "initiativeb" });
      check(!data.IsError && data.Columns.length > 0, p + ": the route answers columns");
      check(await page.locator("#ini-matrix thead th").count() === data.Columns.length + 1, p + ": a column per FMI category");
      await shot(name);
      await page.click("[data-filter=Receivercountry] summary");
      await page.click("[data-filter=Receivercountry] li:first-child input");
      await page.click("[data-filter=Receivercountry] summary");
      await page.waitForFunction((n) => {
        const s = document.getElementById("ini-status").textContent;
        return !/Loading/.test(s) && document.querySelectorAll("#ini-matrix ul.app-ini-cell li").length < n;
      }, all);
      check(true, p + ": a receiving country narrows the matrix");
      await shot(name + "-filtered");
    }

    // Widget analysis: tiles with figures, captions, recipients, owners, a template round trip.
    await page.goto(base + "/live/widgetanalysis/default");
    await page.waitForFunction(() => document.querySelectorAll("#wa-widget [data-box][data-value]").length === 4);
    const slas = await api("widgetanalysis/getwidgetsummarybox", { BoxType: "UniqueOfSLA" });
    check(!slas.IsError && slas.Data > 0, "the SLA box has a figure on demo data: " + JSON.stringify(slas) + " " + JSON.stringify(await api("widgetanalysis/getwidgetsummarybox", { BoxType: "SumOfFTE" })));
    check((await page.textContent("#wa-widget [data-box=UniqueOfSLA] strong")).trim() === String(slas.Data),
      "the tile shows the route's figure");
    check((await page.textContent("#wa-dates")).startsWith("Viz Data as of "), "the data-date captions");
    await page.waitForSelector("#wa-recipients .gridjs-tr");
    await page.waitForFunction(() => /process owners in this scope/.test(document.getElementById("wa-owner-count").textContent));
    await page.click("#wa-catalogue details:nth-of-type(2) summary");
    await page.check("#wa-catalogue input[value='DonutIntraGroup|PercentOfNoSLA']");
    await page.waitForFunction(() => document.querySelectorAll("#wa-widget [data-box][data-value]").length === 5);
    await page.fill("#wa-template-name", "Demo boxes");
    await page.click("#wa-template-save");
    await page.waitForSelector("#wa-templates option[value='Demo boxes']", { state: "attached" });
    await page.uncheck("#wa-catalogue input[value='DonutIntraGroup|PercentOfNoSLA']");
    await page.waitForFunction(() => document.querySelectorAll("#wa-widget [data-box]").length === 4);
    await page.selectOption("#wa-templates", "Demo boxes");
    await page.click("#wa-template-open");
    await page.waitForFunction(() => document.querySelectorAll("#wa-widget [data-box][data-value]").length === 5);
    check(true, "a saved template reopens its boxes");
    await shot("08-widgetanalysis");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "scenarios-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "scenarios", work, artifacts, children, () => passed);
