// Browser walk of the report pages (CEF assessment, control verification,
// regulatory and status reporting) in headless Chromium on demo data loaded
// through the server's own routes: each page is reached from the Reports
// menu and shows data (menu tree, drop-downs, grids); the filters cascade;
// the status grid pages on the server; a configuration is saved and
// reopened; each Excel export ends in a download link that is served only
// with a session. No request may leave the server. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, startLiveServer, openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "reports_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Reports-Admin1";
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

  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "reports", pageErrors, outside });
    const count = (sel) => page.evaluate((s) => Number(document.querySelector(s).getAttribute("data-count") || 0), sel);

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // The pages are in the Reports menu.
    await page.waitForFunction(() => document.querySelector("a[href$='statusreporting/default']"));
    const menu = await page.evaluate(() => Array.from(document.querySelectorAll("a")).map((a) => a.getAttribute("href") || ""));
    for (const p of ["cefassessment/default", "reportcontrolverification/default", "regulatoryreporting/default",
      "statusreporting/default"]) {
      check(menu.some((h) => h.endsWith(p)), "the menu links " + p);
    }

    // CEF assessment: the menu tree of the demo run, the drop-downs, the criteria.
    await page.goto(base + "/live/cefassessment/default");
    await page.waitForSelector("#cef-menu details.cef-entity");
    await page.waitForFunction(() => Number(document.querySelector("select[data-filter=ReceivingCountry]")
      .parentNode.getAttribute("data-count")) > 0);
    const menuDocs = await api("cefassessment/getdata", {});
    check(Array.isArray(menuDocs) && menuDocs.length > 0, "the CEF menu has documents on demo data");
    check(await page.locator("#cef-menu details.cef-entity").count() === menuDocs.length, "every menu document is shown");
    const country = await page.evaluate(() => {
      const s = document.querySelector("select[data-filter=ReceivingCountry]");
      return s.options[1].value;
    });
    await page.selectOption("select[data-filter=ReceivingCountry]", country);
    const forCountry = await api("cefassessment/getdata", { ReceivingCountry: country });
    await page.waitForFunction((n) => document.querySelectorAll("#cef-menu details.cef-entity").length === n, forCountry.length);
    await page.evaluate(() => { document.querySelector("#cef-menu details.cef-entity").open = true; });
    await page.click("#cef-menu details.cef-entity details.cef-category summary");
    check(await page.locator("#cef-menu .cef-mark").count() > 0, "the products show their CEF marks");
    await shot("01-cef-menu");
    await page.click("#cef-tabs a[data-panel=cef-report3]");
    await page.waitForFunction(() => /\d+ criteria rows/.test(document.getElementById("cef-details-status").textContent));
    await shot("02-cef-criteria");
    await page.click("#cef-tabs a[data-panel=cef-report2]");
    await page.waitForFunction(() => /\d+ business categories/.test(document.getElementById("cef-fields-status").textContent));
    await shot("03-cef-fields");

    // Control verification: lists, grid, month window, configuration, CEF lists.
    await page.goto(base + "/live/reportcontrolverification/default");
    await page.waitForSelector("#cv-grid .gridjs-tr");
    await page.waitForFunction(() => Number(document.querySelector("select[data-filter=Country]")
      .parentNode.getAttribute("data-count")) > 0);
    await page.waitForSelector("#cv-last .gridjs-tr");
    await page.waitForSelector("#cv-next .gridjs-tr");
    const all = await api("reportcontrolverification/getdatacontrolverification", {});
    check(all.length > 0, "the sign-off grid has rows");
    check((await page.textContent("#cv-status")).startsWith(all.length + " report rows"), "the page counts the route's rows");
    await shot("04-cv-all");
    const cvCountry = await page.evaluate(() => document.querySelector("select[data-filter=Country]").options[1].value);
    const beforeLe = await count("[data-filter=LegalEntity]");
    await page.selectOption("select[data-filter=Country]", cvCountry);
    const narrowed = await api("reportcontrolverification/getdatacontrolverification", { Country: cvCountry });
    await page.waitForFunction((n) => document.getElementById("cv-status").textContent.startsWith(n + " report rows"), narrowed.length);
    check(await count("[data-filter=LegalEntity]") <= beforeLe, "a country narrows the legal entities");
    await page.fill("#cv-name", "Demo sign-off");
    await page.click("#cv-save");
    await page.waitForSelector("#cv-save-msg.app-ok");
    await page.waitForSelector("#cv-saved option[value='Demo sign-off']", { state: "attached" });
    await page.click("#cv-clear");
    await page.waitForFunction((n) => document.getElementById("cv-status").textContent.startsWith(n + " report rows"), all.length);
    await page.selectOption("#cv-saved", "Demo sign-off");
    await page.click("#cv-open");
    await page.waitForFunction((n) => document.getElementById("cv-status").textContent.startsWith(n + " report rows"), narrowed.length);
    check(await page.inputValue("select[data-filter=Country]") === cvCountry, "the reopened configuration picks its country");
    await shot("05-cv-configuration");

    // Regulatory reporting: FMI_TPS barriers with their day counts.
    await page.goto(base + "/live/regulatoryreporting/default");
    const reg = await api("regulatoryreporting/getdatagridregulatory", {});
    check(Array.isArray(reg) && reg.length > 0, "the regulatory grid has rows on demo data");
    await page.waitForFunction((n) => document.getElementById("rg-status").textContent.startsWith(n + " barriers"), reg.length);
    await page.waitForSelector("#rg-grid .gridjs-tr");
    await page.waitForFunction(() => Number(document.querySelector("select[data-filter=ReceivingCountry]")
      .parentNode.getAttribute("data-count")) > 0);
    await shot("06-regulatory");

    // Status reporting: pages of 15 from the server, the count of all.
    await page.goto(base + "/live/statusreporting/default");
    const st = await api("statusreporting/getdatagridstatus", { Take: 15 });
    check(!st.IsError && st.Data.Count > 15, "the status grid has more than one page on demo data");
    await page.waitForFunction((n) => document.getElementById("st-status").textContent.startsWith(n + " dependencies"), st.Data.Count);
    await page.waitForSelector("#st-grid .gridjs-tr");
    check(await page.locator("#st-grid tbody tr").count() === 15, "one page of 15 rows is shown");
    await page.waitForFunction(() => Number(document.querySelector("select[data-filter=Suppliertype]")
      .parentNode.getAttribute("data-count")) > 0);
    await shot("07-status");
    // Each click waits for the grid's own request to end (no loading bar
    // left, rows shown); after "Next" the page summary names rows 16 on.
    const settled = (from) => {
      const sum = document.querySelector("#st-grid .gridjs-summary");
      return !document.querySelector("#st-grid .gridjs-loading-bar") &&
        document.querySelectorAll("#st-grid tbody tr td").length > 0 &&
        (!from || (sum && sum.textContent.startsWith("Showing " + from + " ")));
    };
    // Under load a click can land while the grid draws itself again and be
    // lost, or the grid's request can take long: while the request runs the
    // walk waits on; when the first page still shows, settled, it clicks again.
    for (let tries = 0, click = true; ; ++tries) {
      if (click) await page.click("#st-grid .gridjs-pages button:has-text('Next')");
      try {
        await page.waitForFunction(settled, 16, { timeout: 20000 });
        break;
      } catch (e) {
        const state = await page.evaluate(() => ({
          summary: (document.querySelector("#st-grid .gridjs-summary") || {}).textContent || "",
          loading: !!document.querySelector("#st-grid .gridjs-loading-bar"),
          rows: document.querySelectorAll("#st-grid tbody tr").length,
          status: document.getElementById("st-status").textContent,
        }));
        // A grid still drawing itself (no summary yet) is waited for too.
        click = !state.loading && state.summary.startsWith("Showing 1 ");
        if (tries === 3 || (!state.loading && state.summary !== "" && !click)) {
          console.error("status grid after Next:", JSON.stringify(state), "page errors:", JSON.stringify(pageErrors));
          throw e;
        }
      }
    }
    await page.click("#st-grid th[data-column-id=Suppliercountry]");
    await page.waitForFunction(settled, 0);
    await shot("08-status-paged-sorted");

    // The exports: a download link, served only with a session.
    for (const [p, btn, link, folder] of [
      ["reportcontrolverification", "#cv-excel", "#cv-excel-link a", "ControlVerification"],
      ["regulatoryreporting", "#rg-excel", "#rg-excel-link a", "RegulatoryReporting"],
      ["statusreporting", "#st-excel", "#st-excel-link a", "StatusReporting"]]) {
      await page.goto(base + "/live/" + p + "/default");
      await page.waitForSelector(btn);
      await page.waitForTimeout(300);
      await page.click(btn);
      await page.waitForSelector(link, { timeout: 60000 });
      const href = await page.getAttribute(link, "href");
      check(href.includes("/static/temp/" + folder + "/"), p + " links its export folder");
      const file = await page.request.get(base + href);
      check(file.status() === 200, p + ": the workbook is served");
      check((await file.body()).slice(0, 2).toString() === "PK", p + ": the workbook is a zip package");
      const stranger = await browser.newContext();
      check((await stranger.request.get(base + href)).status() === 403, p + ": refused without a session");
      await stranger.close();
      await shot("09-export-" + p);
    }

    check(pageErrors.length === 0, "no script errors: " + pageErrors.join(" | "));
    check(outside.length === 0, "no request leaves the server: " + outside.join(" "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "reports-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "Reports", work, artifacts, children, () => passed);
