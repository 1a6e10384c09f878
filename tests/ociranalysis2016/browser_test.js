// Browser walk of the areas of the 2016 OCIR analysis page in headless
// Chromium (Debian's chromium, driven by playwright-core) on the 2016 demo
// data, loaded through the server's own upload, import and run routes:
//   - the detailed grid shows rows; a count opens the records behind it,
//     as many as it counts;
//   - the breakdown's process chart drills from level 1 to level 2, its
//     process details open the level-2 modal, and a row's SLAs open the SLA
//     modal;
//   - the summary boxes, FTE charts, donuts, assets, CEF and provider areas
//     show data or say that there is none, never a raw error;
//   - the validation pop-up keeps the 2016 owner rule;
//   - the page fits a phone's width.
// No request may leave the server, no script error. Screenshots (1440x900
// and 390x844) go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_SITE_2016_DIR, OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { launchChromium, shootFailure, finishWalk, prepareLiveFolder, launchLiveServer, openWalkPage, waitFor, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "ociranalysis2016_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Areas-Admin16";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

function loadDemo(base) {
  for (const [edition, dir] of [["live", "extracts"], ["2016", "extracts2016"]]) {
    const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "800", "--seed", "5", "--edition", edition,
      "--out", path.join(work, dir)]);
    check(gen.status === 0, "the " + edition + " demo generator ran: " + gen.stderr);
  }
  fs.writeFileSync(path.join(work, "pw"), ADMIN_PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts"), "--folder-2016",
    path.join(work, "extracts2016")], { encoding: "utf8", timeout: 240000 });
  check(load.status === 0, "the demo data loaded: " + load.stdout + load.stderr);
}

// Clicks the first drawn element of the chart's first dataset that has a value.
async function clickBar(page, canvasSelector) {
  await page.$eval(canvasSelector, (c) => c.scrollIntoView({ block: "center" }));
  const at = await page.$eval(canvasSelector, (c) => {
    const chart = window.Chart.getChart(c);
    for (let d = 0; d < chart.data.datasets.length; d++) {
      const meta = chart.getDatasetMeta(d);
      for (let i = 0; i < meta.data.length; i++) {
        if (Number(chart.data.datasets[d].data[i]) > 0) {
          const r = c.getBoundingClientRect();
          const el = meta.data[i];
          const x = el.base !== undefined && chart.options.indexAxis === "y" ? (el.x + el.base) / 2 : el.x;
          return { x: x, y: el.y, left: r.left, top: r.top };
        }
      }
    }
    return null;
  });
  check(at !== null, "the chart " + canvasSelector + " has a bar with a value");
  await page.mouse.click(at.left + at.x, at.top + at.y);
}

async function rowsOf(page, selector) {
  return Number(await page.getAttribute(selector, "data-rows"));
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
      { artifacts, prefix: "ociranalysis2016", pageErrors, outside, viewport: { width: 1440, height: 900 } });
    // One area, or what the screen shows (an open dialog).
    const areaShot = (selector, name) => page.locator(selector).first()
      .screenshot({ path: path.join(artifacts, "ociranalysis2016-" + name + ".png") });
    const screenShot = (name) => page.screenshot({ path: path.join(artifacts, "ociranalysis2016-" + name + ".png") });
    await page.goto(base + "/2016/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/2016\/dashboard\/default/);
    // The grid's last answers as the server gave them: its rows, and the
    // fields of a row.
    const answers = {};
    page.on("response", async (r) => {
      const m = /\/2016\/ociranalysis\/(processnamesummary|processnamesummaryfield)$/.exec(new URL(r.url()).pathname);
      if (!m) return;
      const a = await r.json().catch(() => null);
      answers[m[1]] = a && typeof a === "object" && "Data" in a ? a.Data : a;
    });
    // The second row of the grid's answer gets a null field and loses
    // another: the grid shows both empty and asks the records behind a
    // count by what the answer held.
    await page.route(/\/2016\/ociranalysis\/processnamesummary$/, async (route) => {
      const resp = await route.fetch();
      const a = await resp.json();
      const recs = ((a && "Data" in a ? a.Data : a) || {}).Records || [];
      if (recs.length > 1) {
        const keys = Object.keys(recs[1]).filter((k) => typeof recs[1][k] === "string");
        if (keys[0]) recs[1][keys[0]] = null;
        if (keys[1]) delete recs[1][keys[1]];
      }
      await route.fulfill({ response: resp, json: a });
    });
    await page.goto(base + "/2016/ociranalysis/default");
    await page.waitForLoadState("networkidle");
    check(await page.evaluate(() => window.OcirValidation.ownerPiece) === "second",
      "the validation pop-up follows the 2016 owner rule");

    // ---- the detailed grid ----
    const table = "#ocir-detailgrid-body [data-role='table']";
    await waitFor(async () => (await page.getAttribute(table, "data-rows")) !== null, "the grid is drawn", 30000);
    const gridRows = await rowsOf(page, table);
    check(gridRows > 0, "the grid shows rows: " + gridRows);
    check(await page.$$eval(table + " .gridjs-tr", (rs) => rs.length) <= 11, "the grid pages its rows in the page");
    check(await page.$("#ocir-detailgrid-body [data-role='pager']") === null, "no server pager");
    check(await page.$("#ocir-detailgrid-body [data-role='export']") === null, "no export");
    check(await page.$$eval("#ocir-detailgrid-body [data-role='row'] option", (os) => os.map((o) => o.value).indexOf("FMI")) < 0,
      "no FMI code");
    await shot("01-page");
    await areaShot("#ocir-detailgrid", "01-grid");
    const CODE_FIELDS = ["L1", "L2", "L3", "IS", "ES", "DC", "BDG", "CTR", "SLA", "MSA", "TPV", "TEAM", "FMI"];
    const fields = ((answers.processnamesummaryfield && answers.processnamesummaryfield.Records) || [])
      .filter((f) => CODE_FIELDS.indexOf(f) < 0);
    const answerRows = (answers.processnamesummary && answers.processnamesummary.Records) || [];
    check(fields.length > 0 && answerRows.length === gridRows, "the grid's answers were seen: " + fields.length +
      " fields, " + answerRows.length + " rows");
    // Marks the first count above zero of row k of the first page (any count
    // when none), or of any other row when k is null.
    const markCell = (k) => page.$$eval(table + " tbody .gridjs-tr", (trs, k) => {
      for (const b of document.querySelectorAll("[data-walk]")) b.removeAttribute("data-walk");
      let pick = null;
      trs.forEach((tr, at) => {
        if (pick || (k === null ? at === 1 : at !== k)) return;
        const bs = Array.from(tr.querySelectorAll(".ocir-grid-cell"));
        const b = bs.find((x) => Number(x.textContent) > 0) || (k === null ? null : bs[0]);
        if (b) pick = { k: at, b };
      });
      if (!pick) return null;
      pick.b.setAttribute("data-walk", "1");
      return { k: pick.k, count: Number(pick.b.textContent) };
    }, k);
    const askCell = async (cell) => {
      const [asked] = await Promise.all([
        page.waitForRequest((r) => r.url().endsWith("/2016/ociranalysis/processnamesummarydetail")),
        page.click(table + " .ocir-grid-cell[data-walk='1']")]);
      const detail = JSON.parse(asked.postData()).DetailFilter;
      const row = answerRows[cell.k];
      const want = {};
      fields.forEach((f) => { if (f in row) want[f] = row[f]; });
      check(JSON.stringify(detail) === JSON.stringify(want), "the records behind row " + cell.k +
        " are asked by its values: " + JSON.stringify(detail) + " for " + JSON.stringify(want));
    };
    const odd = await markCell(1);
    check(odd !== null, "the grid's second row has a count");
    await askCell(odd);
    await page.waitForSelector("#ocir-detailgrid-body dialog[open] [data-role='cellbody'] p:not([aria-busy])");
    await page.click("#ocir-detailgrid-body [data-role='close']");
    const cell = await markCell(null);
    check(cell !== null, "the grid has a count above zero");
    await askCell(cell);
    await page.waitForSelector("#ocir-detailgrid-body dialog[open] [data-role='cellbody'] p:not([aria-busy])");
    const said = await page.textContent("#ocir-detailgrid-body [data-role='cellbody'] p");
    check(said === cell.count + " record(s)", "the cell opens as many records as it counts: " + said + " for " + cell.count);
    await screenShot("02-cell-detail");
    await page.click("#ocir-detailgrid-body [data-role='close']");
    // The grid's next page shows the answer's next rows.
    check(answerRows.length > 10, "the grid has a second page: " + answerRows.length + " rows");
    const firstCell = () => page.$eval(table + " tbody .gridjs-tr td", (td) => td.textContent.trim());
    const onFirst = await firstCell();
    await page.click(table + " .gridjs-pages button[title='Next']");
    await waitFor(async () => /Showing\s*11\s*to\s*20\s*of/.test(await page.textContent(table + " .gridjs-summary")),
      "the grid's second page is drawn", 30000);
    const lead = fields.filter((f) => f !== "servicefte")[0];
    const shown = await page.evaluate((v) => String(window.App.cell(v === null || v === undefined ? "" : String(v))),
      answerRows[10][lead]);
    const onSecond = await firstCell();
    check(onSecond === shown, "the second page starts with the answer's eleventh row: " + onSecond + " for " + shown +
      " (first page: " + onFirst + ")");
    check((await page.textContent(table + " .gridjs-summary")).includes(String(answerRows.length)),
      "the grid counts every row of the answer");
    await page.click(table + " .gridjs-pages button[title='Previous']");
    await waitFor(async () => (await firstCell()) === onFirst, "the grid's first page is drawn again", 30000);

    // ---- the breakdown: drill down, then the modals ----
    await waitFor(async () => (await page.$("#ocir-bd-process [data-level='level1'] canvas")) !== null,
      "the process chart is drawn", 30000);
    const level1 = await page.$eval("#ocir-bd-process [data-level]", (e) => Number(e.getAttribute("data-rows")));
    check(level1 > 0, "the process chart has level-1 rows: " + level1);
    for (const id of ["ocir-bd-country", "ocir-bd-type", "ocir-bd-category", "ocir-bd-level", "ocir-bd-supplier"]) {
      await waitFor(async () => page.$eval("#" + id + " [data-rows]", (e) => Number(e.getAttribute("data-rows")) > 0)
        .catch(() => false), id + " shows data", 30000);
    }
    await areaShot("#ocir-breakdown", "03-breakdown");
    await clickBar(page, "#ocir-bd-process [data-level='level1'] canvas");
    await page.waitForSelector("#ocir-bd-process [data-level='bylevel2']");
    check(await page.$eval("#ocir-bd-process [data-level='bylevel2']", (e) => Number(e.getAttribute("data-rows"))) > 0,
      "the drill shows level-2 rows");
    await page.click("#ocir-bd-process .ocir-bd-details");
    await page.waitForSelector("#ocir-bd-modal[open] [data-modal='processname']");
    const modalRows = await page.$eval("#ocir-bd-modal [data-modal='processname']", (e) => Number(e.getAttribute("data-rows")));
    check(modalRows > 0, "the level-2 modal lists processes: " + modalRows);
    await screenShot("04-modal-processes");
    await page.click("#ocir-bd-modal a[data-act='sla']");
    await page.waitForSelector("#ocir-bd-modal[open] [data-modal='modalsla']");
    check(await page.$eval("#ocir-bd-modal [data-modal='modalsla']", (e) => e.textContent.length > 0), "the SLA modal answers");
    await screenShot("05-modal-sla");
    await page.click("#ocir-bd-modal .ocir-bd-modal-back");
    await page.waitForSelector("#ocir-bd-modal[open] [data-modal='processname']");
    await page.click("#ocir-bd-modal a[data-act='third']");
    await page.waitForSelector("#ocir-bd-modal[open] [data-modal='thirdlevel']");
    check(await page.$eval("#ocir-bd-modal [data-modal='thirdlevel']", (e) => Number(e.getAttribute("data-rows"))) > 0,
      "the level-3 modal lists services");
    await page.click("#ocir-bd-modal .ocir-bd-close");

    // ---- the other areas ----
    await page.waitForLoadState("networkidle");
    const tiles = await page.$$eval("#ocir-summaryboxes .ocir-tile-nec", (ts) => ts.map((t) => t.textContent));
    check(tiles.length === 8 && tiles.some((t) => t !== "0" && t !== "–"), "the summary boxes show figures: " + tiles.join(" "));
    for (const id of ["ocir-servicefte", "ocir-ftebycountry", "ocir-ftebylegal", "ocir-ftedonut", "ocir-l3donut",
      "ocir-servicesdonut", "ocir-assets", "ocir-criticalprovider", "ocir-locationfte", "ocir-processbygbs",
      "ocir-buildings", "ocir-systems"]) {
      check(await page.$eval("#" + id, (e) => !!e.querySelector("canvas")), id + " draws a chart");
    }
    for (const id of ["ocir-cefproducts", "ocir-cefcriteria", "ocir-criticalproviderfte", "ocir-tpsbybusiness", "ocir-tpsbycountry"]) {
      check(await page.$eval("#" + id, (e) => !!e.querySelector("canvas, .gridjs, .app-empty")), id + " shows data or says there is none");
    }
    check((await page.textContent("#ocir-l3donut")).includes("service records"), "the records donut says what it counts");
    check(await page.$("#ocir-barriers") === null && await page.$("#ocir-typedonut") === null,
      "no area of a route the 2016 edition lacks");
    const raw = await page.$$eval(".ocir-areas .app-empty, .ocir-breakdown .app-empty", (es) => es.map((e) => e.textContent)
      .filter((t) => /Payload|Cursor|115\.|109\./.test(t)));
    check(raw.length === 0, "no raw error text on the page: " + raw.join(" | "));
    const products = await api("/2016/ociranalysis/getproductnamecef", {});
    check(Array.isArray(products), "the CEF products answer a list");
    if (products.length) {
      // One product's assessment: the two validation dates, never an error.
      await page.click("#ocir-cefproducts .ocir-cef-pick");
      await page.waitForSelector("#ocir-cefproducts .ocir-lastvalidation");
      check(await page.$eval("#ocir-cefproducts .ocir-cef-detail", (e) => !/Payload|Cursor/.test(e.textContent)),
        "the product's assessment opens");
      await areaShot("#ocir-cefproducts", "08-cef-detail");
    }
    await areaShot("#ocir-areas-boxes", "06-boxes");
    await areaShot("#ocir-areas-providers", "07-providers");

    // ---- a widget mailed as a PDF (the page loads the PDF libraries on the first mail) ----
    await page.click("#ocir-widget .app-widget-mail");
    await page.waitForSelector("#app-mail-dialog[open]");
    await page.fill("#app-mail-dialog .app-mail-to input", "a@x.test");
    await page.press("#app-mail-dialog .app-mail-to input", "Enter");
    const [mailAsk] = await Promise.all([
      page.waitForRequest((r) => new URL(r.url()).pathname === "/2016/ociranalysis/sendemailwidget", { timeout: 60000 }),
      page.click("#app-mail-dialog .app-mail-send")]);
    check(/^data:application\/pdf;base64,./.test(JSON.parse(mailAsk.postData() || "{}").Attachment || ""),
      "the widget goes out as a PDF");
    await page.waitForFunction(() => !document.querySelector("#app-mail-dialog .app-mail-send").disabled, null, { timeout: 60000 });
    if (await page.$("#app-mail-dialog[open]")) await page.click("#app-mail-dialog .app-mail-cancel");

    // ---- a phone ----
    const phone = await openWalkPage(browser, base,
      { artifacts, prefix: "ociranalysis2016-phone", pageErrors, outside, viewport: { width: 390, height: 844 } });
    await phone.context.addCookies(await page.context().cookies());
    await phone.page.goto(base + "/2016/ociranalysis/default");
    await phone.page.waitForLoadState("networkidle");
    await waitFor(async () => (await phone.page.getAttribute(table, "data-rows")) !== null, "the phone's grid is drawn", 30000);
    const wide = await phone.page.evaluate(() => document.documentElement.scrollWidth);
    if (wide > 420) {
      console.error("too wide: " + JSON.stringify(await phone.page.evaluate(() => Array.from(document.querySelectorAll("body *"))
        .filter((e) => {
          if (e.getBoundingClientRect().right <= 400) return false;
          for (let a = e.parentElement; a; a = a.parentElement) {
            if (["auto", "hidden", "scroll"].includes(getComputedStyle(a).overflowX)) return false;
          }
          return true;
        }).slice(0, 6)
        .map((e) => { let a = e, chain = []; while (a && chain.length < 8) { chain.push(a.tagName + "#" + a.id + "." + a.className); a = a.parentElement; }
          return chain.join(" < ") + " " + Math.round(e.getBoundingClientRect().right); }))));
    }
    check(wide <= 420, "the page fits the phone's width: " + wide);
    await phone.page.locator("#ocir-detailgrid").screenshot({ path: path.join(artifacts, "ociranalysis2016-phone-01-grid.png") });
    await phone.page.locator("#ocir-breakdown").screenshot({ path: path.join(artifacts, "ociranalysis2016-phone-02-breakdown.png") });

    check(pageErrors.length === 0, "no script error: " + pageErrors.join("; "));
    check(outside.length === 0, "no request left the server: " + outside.join(" "));
  } catch (e) {
    if (pageErrors.length) console.error("script errors: " + pageErrors.join("; "));
    await shootFailure(browser, path.join(artifacts, "ociranalysis2016-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "ociranalysis2016", work, artifacts, children, () => passed);
