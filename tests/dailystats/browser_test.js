// Browser test of the daily statistics page in headless Chromium on demo
// data (scripts/demo-load.py loads the extracts, runs the regeneration, the
// CPO rebuilds and saves the colour thresholds): the administrator reaches
// the page from the top menu, sees the two rated grids with the same rows as
// their routes, narrows them with a list, saves and reopens a definition,
// pages the CPO grid and downloads its workbook. No request may leave the
// server. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { playwright, startLiveServer, launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin,
  openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Daily-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"],
    children, { seed: true, assets: "copy" });
  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "dailystats", pageErrors, outside, viewport: { width: 1500, height: 950 } });

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    const link = page.locator("a[href$='/live/dailystats/default']").first();
    await link.waitFor({ state: "attached" });
    check(await link.count() > 0, "the top menu links the daily statistics page");
    await page.goto(await link.evaluate((a) => a.href));

    // The lists fill from the daily statistics side.
    await page.waitForFunction(() => Array.from(document.querySelectorAll("#ds-filters [data-filter]"))
      .every((d) => Number(d.getAttribute("data-count")) > 0));
    check(true, "every list filled");

    // Business categories: one row per answered row, RAG coloured.
    const business = await api("dailystats/reportdailystatssek", { Flag: "validated" });
    check(!business.IsError && business.Data.length > 1, "the demo data has daily statistics: " + JSON.stringify(business).slice(0, 200));
    await page.waitForFunction((n) => document.querySelectorAll("#ds-business tbody tr").length === n, business.Data.length);
    check(true, "one row per category and the total");
    const rags = await page.$$eval("#ds-business td.ds-rag", (tds) => tds.map((t) => t.textContent));
    check(rags.every((r) => ["Red", "Amber", "Green"].includes(r)), "every row rated: " + rags.join(","));
    const colours = await api("configcolor/getconfigcolor", {});
    check((colours.Data || []).some((c) => c._id === "Validated"), "the demo load saved the thresholds");
    const totalRow = business.Data[business.Data.length - 1];
    check((await page.textContent("#ds-business tr.ds-total td.ds-rag")) === totalRow.RAG, "the total row's rating");
    await shot("01-business");

    // Country and region tab.
    await page.click("#ds-tabs a[data-tab=country]");
    const country = await api("dailystats/reportdailystatscountrysek", { Flag: "validated" });
    const countries = country.Data.slice(0, -1).reduce((n, g) => n + g.detail.length, 0);
    check(countries > 0, "the demo data has countries");
    await page.waitForFunction((n) => document.querySelectorAll("#ds-country tr.ds-country").length === n, countries);
    check(true, "one row per country");
    await shot("02-country");

    // A region narrows both grids.
    await page.click("[data-filter=Region] summary");
    await page.click("[data-filter=Region] li:first-child input");
    await page.click("[data-filter=Region] summary");
    const region = await page.getAttribute("[data-filter=Region] li:first-child input", "value");
    const narrowed = await api("dailystats/reportdailystatscountrysek", { Region: [region], Flag: "validated" });
    await page.waitForFunction((n) => document.querySelectorAll("#ds-country tr.ds-region").length === n,
      narrowed.Data.length - 1);
    check(true, "the region view shows the chosen region's groups");

    // Save the definition, clear, reopen it.
    await page.click("#ds-saved summary");
    await page.fill("#ds-saved-name", "Walk region");
    await page.click("#ds-saved-save");
    await page.waitForFunction(() => document.getElementById("ds-saved-status").textContent.startsWith("Saved"));
    await page.click("#ds-clear");
    await page.waitForFunction(() => document.getElementById("ds-summary").textContent === "No filter picked");
    await page.selectOption("#ds-saved-list", "Walk region");
    await page.click("#ds-saved-open");
    await page.waitForFunction((r) => document.getElementById("ds-summary").textContent === "Region: " + r, region);
    check(true, "the saved definition reopens its pick");
    await shot("03-saved");
    await page.click("#ds-clear");
    await page.waitForFunction(() => document.getElementById("ds-summary").textContent === "No filter picked");

    // CPO status: pages and its workbook.
    await page.click("#ds-tabs a[data-tab=cpo]");
    const cpo = await api("cpo/statusdefault", { Take: 15 });
    check(cpo.Total > 0, "the demo data has a CPO summary");
    await page.waitForFunction((t) => document.getElementById("cpo-page").textContent.endsWith("of " + t), cpo.Total);
    check(await page.locator("#cpo-grid tbody tr").count() === Math.min(15, cpo.Total), "one page of groups");
    if (cpo.Total > 15) {
      await page.click("#cpo-next");
      await page.waitForFunction(() => document.getElementById("cpo-page").textContent.startsWith("Groups 16"));
      check(true, "the next page");
    }
    await page.click("#cpo-export");
    const dl = page.locator("#cpo-download");
    await dl.waitFor({ timeout: 60000 });
    await shot("04-cpo");
    const [download] = await Promise.all([page.waitForEvent("download"), dl.click()]);
    const saved = path.join(work, "cpo.xlsx");
    await download.saveAs(saved);
    const read = spawnSync("/usr/bin/python3", ["-c",
      "import sys\nfrom openpyxl import load_workbook\nws=load_workbook(sys.argv[1])['Sheet1']\nprint(ws.max_row);print(ws.cell(1,2).value)", saved],
      { encoding: "utf8" });
    const [rows, second] = read.stdout.trim().split("\n");
    check(second === "CPO", "the workbook's header: " + read.stdout + read.stderr);
    check(Number(rows) === cpo.Total + 1, "one workbook row per group: " + rows + " vs " + cpo.Total);
    const stranger = await playwright.request.newContext();
    check((await stranger.get(await dl.evaluate((a) => a.href))).status() !== 200, "the workbook is refused without a session");
    await stranger.dispose();

    await page.click("#ds-tabs a[data-tab=distribution]");
    await page.waitForSelector("#ds-distribution .gridjs-wrapper, #ds-distribution .gridjs-notfound, #ds-distribution table");
    await shot("05-distribution");

    // A report that cannot rate its rows (the thresholds unreadable) answers
    // its failure: the page says "Figures incomplete" with the error in place
    // of the grid. The server's answer is replaced for the one route here.
    const failure = { IsError: true, Message: "Colour thresholds: 115. the read stopped part-way", Total: 0, Data: "" };
    await page.route("**/live/dailystats/reportdailystatssek", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(failure) }));
    await page.goto(await link.evaluate((a) => a.href));
    await page.waitForFunction(() => /Figures incomplete: .*Colour thresholds: 115\. the read stopped part-way/
      .test(document.getElementById("ds-business").textContent));
    check(await page.locator("#ds-business td.ds-rag").count() === 0, "no row is rated without thresholds");
    await shot("06-incomplete");
    await page.unroute("**/live/dailystats/reportdailystatssek");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "dailystats-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "dailystats", work, artifacts, children, () => passed);
