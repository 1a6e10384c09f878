// Browser walk of the 2016 landing dashboard, the three views and the 2016
// OCIR analysis page in headless Chromium (Debian's chromium, driven by
// playwright-core) on the 2016 demo data: the demo extracts of both editions
// are loaded through the server's own upload, import and run routes, then
// the administrator logs in on the 2016 login page, lands on the 2016
// dashboard with figures on its map and panels, and walks the Analysis menu
// at desktop width; the same pages are then looked at on a phone-sized
// screen. No request may leave the server, no script error, no failed
// request. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_SITE_2016_DIR, OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { launchChromium, shootFailure, finishWalk, prepareLiveFolder, launchLiveServer, openWalkPage,
  menuEntries, viaMenu, link2016 } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "views2016_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Views-Admin16";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// Both editions' demo extracts (800 rows, seed 3) through the server's routes.
function loadDemo(base) {
  for (const [edition, dir] of [["live", "extracts"], ["2016", "extracts2016"]]) {
    const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "800", "--seed", "3", "--edition", edition,
      "--out", path.join(work, dir)]);
    check(gen.status === 0, "the " + edition + " demo generator ran: " + gen.stderr);
  }
  fs.writeFileSync(path.join(work, "pw"), ADMIN_PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts"), "--folder-2016",
    path.join(work, "extracts2016")], { encoding: "utf8", timeout: 240000 });
  check(load.status === 0, "the demo data loaded: " + load.stdout + load.stderr);
}

async function figuresShown(page) {
  return page.$$eval(".dashboard-figure strong, .dashboard-fte strong", (els) => els.map((e) => e.textContent));
}

async function main() {
  prepareLiveFolder(work, { seed: true, dirs: ["extracts", "extracts2016"] });
  link2016(work, ["views", "assets", "seed"]);
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  loadDemo(base);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "views2016", pageErrors, outside, viewport: { width: 1440, height: 900 } });

    // The 2016 login lands on the 2016 dashboard.
    await page.goto(base + "/2016/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/2016\/dashboard\/default/);
    check(true, "the 2016 login lands on the 2016 dashboard");
    await page.waitForSelector(".dashboard-shape");
    await page.waitForSelector(".dashboard-bubble");
    await page.waitForLoadState("networkidle");
    const total = Number(await page.textContent("#dashboard-total"));
    const top = await api("dashboard/gettopfive", { Suppliertype: ["IGS", "TPS"] });
    check(total > 0 && total === top.TotalCount, "the map badge shows the ranking's total: " + total);
    const figures = await figuresShown(page);
    check(figures.length === 8 && figures.every((f) => /^[0-9,]+$/.test(f)), "every panel figure is a number: " + figures.join(" "));
    check(figures.some((f) => f !== "0"), "the panels show data");
    check(await page.$$eval(".dashboard-panel", (ps) => ps.length) === 14, "fourteen panels");
    check(await page.$$eval(".dashboard-panel", (ps) => ps.every((p) => p.querySelector(".dashboard-figure, .dashboard-fte, .dashboard-where"))),
      "no panel is a blank box");
    await shot("01-dashboard");

    // A receiving country's suppliers: bubbles, the box and the table.
    const countries = await page.$$eval("#dashboard-country option", (os) => os.map((o) => o.value).filter(Boolean));
    check(countries.length > 0, "the country list is filled");
    const rankedFirst = top.features[0].properties.SecondaryID;
    await page.selectOption("#dashboard-country", rankedFirst);
    await page.waitForSelector("#dashboard-detail:not([hidden]) .app-boxinfo div");
    await page.waitForLoadState("networkidle");
    const detail = await api("dashboard/getdetailstopfive", { Country: rankedFirst, Suppliertype: ["IGS", "TPS"] });
    check(detail.BoxInfo.SupplierCountry === detail.BubbleSupplier.features.length && detail.BoxInfo.SupplierCountry > 0,
      "the detail of " + rankedFirst + " has supplier countries");
    check((await page.textContent("#dashboard-box")).includes(String(detail.BoxInfo.SupplierCountry)), "the box shows them");
    await shot("02-dashboard-detail");

    // The Analysis menu: the three views and the analysis page.
    const entries = (await menuEntries(page)).filter((e) => e.top === "Analysis");
    const urls = entries.map((e) => e.url);
    for (const want of ["dashboard", "countryview", "categoryview", "serviceview", "ociranalysis"]) {
      check(urls.includes("/2016/" + want + "/default"), "the Analysis menu reaches /2016/" + want + "/default");
    }
    let n = 3;
    for (const view of ["countryview", "categoryview", "serviceview"]) {
      await viaMenu(page, entries.find((e) => e.url === "/2016/" + view + "/default"));
      await page.waitForSelector("#view-content:not([hidden])");
      await page.waitForSelector("#view-process .gridjs-tr");
      await page.waitForLoadState("networkidle");
      const figure = await page.textContent("#view-noofsupplier");
      check(Number(figure) > 0, view + " shows the picked value's records: " + figure);
      check(await page.$$eval(".view-charts canvas", (cs) => cs.every((c) => Number(c.getAttribute("data-rows")) > 0)),
        view + " draws every grouping chart");
      if (view === "categoryview") {
        check(Number(await page.getAttribute("#view-stackbar", "data-series")) > 0, "the stacked bars have series");
      }
      await shot(String(n++).padStart(2, "0") + "-" + view);
    }

    // The OCIR analysis page: filters filled, validation charts drawn and
    // redrawn when a filter changes.
    await viaMenu(page, entries.find((e) => e.url === "/2016/ociranalysis/default"));
    await page.waitForSelector("#ocir-filters details[data-filter='ReceiverCountry'] input", { state: "attached" });
    check(await page.$eval("#ocir-filters details[data-filter='Pfpcritical']", (d) => !d.hidden &&
      d.querySelectorAll("input").length === 2), "the PFP flag filter offers Yes and No");
    for (const f of ["Functiontype", "Region"]) {
      check(await page.$eval("#ocir-filters details[data-filter='" + f + "']", (d) => d.hidden),
        "the " + f + " filter, whose column the 2016 extract lacks, is hidden");
    }
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text-is('Percentage validated by receiving country')");
    await page.waitForSelector(".ocir-validation-chart canvas[data-bars]");
    const allBars = Number(await page.getAttribute(".ocir-validation-chart canvas", "data-bars"));
    check(allBars > 1, "the percentage chart has bars: " + allBars);
    await shot(String(n++).padStart(2, "0") + "-ociranalysis");
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text-is('Validated share by country and category')");
    await page.waitForSelector(".ocir-heatmap .ocir-heat-cell");
    check(await page.$$eval(".ocir-heatmap tbody tr", (rs) => rs.length) > 0, "the validated-by-country grid has rows");
    await shot(String(n++).padStart(2, "0") + "-ociranalysis-grid");
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text-is('Validation mapping grid')");
    await page.waitForSelector("#ocir-widget table.striped tbody tr");
    check(await page.$$eval("#ocir-widget table.striped tbody tr", (rs) => rs.length) > 1, "the mapping grid ranks countries");
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text-is('Worst validated receiving countries')");
    await page.waitForSelector(".ocir-validation-chart canvas[data-bars]");
    const before = await api("ociranalysis/worstvalidated", { WorstType: "validated" });
    check(before.length > 0, "the ranking has rows");
    await page.click("#ocir-filters details[data-filter='Categoryname'] summary");
    await page.click("#ocir-filters details[data-filter='Categoryname'] input");
    await page.waitForLoadState("networkidle");
    await page.waitForSelector(".ocir-validation-chart canvas[data-bars]");
    check((await page.textContent("#ocir-widget .app-widget-title")) === "Worst validated receiving countries",
      "the chart on show is drawn again after the filter change");
    await page.click(".ocir-validation-chart canvas", { position: { x: 60, y: 300 } }).catch(() => {});
    await shot(String(n++).padStart(2, "0") + "-ociranalysis-filtered");

    // A phone-sized screen: the same pages stay readable.
    const phone = await openWalkPage(browser, base,
      { artifacts, prefix: "views2016-phone", pageErrors, outside, viewport: { width: 390, height: 844 } });
    await phone.context.addCookies(await page.context().cookies());
    for (const view of ["dashboard", "countryview", "ociranalysis"]) {
      await phone.page.goto(base + "/2016/" + view + "/default");
      await phone.page.waitForLoadState("networkidle");
      const wide = await phone.page.evaluate(() => document.documentElement.scrollWidth);
      check(wide <= 420, view + " fits the phone's width: " + wide);
      await phone.shot(view);
    }

    check(pageErrors.length === 0, "no script error: " + pageErrors.join("; "));
    check(outside.length === 0, "no request left the server: " + outside.join(" "));
  } catch (e) {
    if (pageErrors.length) console.error("script errors: " + pageErrors.join("; "));
    await shootFailure(browser, path.join(artifacts, "views2016-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "views2016", work, artifacts, children, () => passed);
