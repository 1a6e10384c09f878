// Browser test of the OCIR analysis page's areas in headless Chromium on
// demo data: summary boxes (now and from the last report run), barrier bars
// with the paged pop-up grid, FTE charts, donut and modal, service-type
// donuts, assets with detail and modal, CEF products with their assessment
// and validation dates, the CEF criteria chart and the provider charts.
// Extracts from the demo generator are uploaded, imported and regenerated
// through the server's own routes (the report programs run as part of the
// regeneration run). No request may leave the server and the page logs no
// error. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { startLiveServer, launchChromium } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Charts-Admin1";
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
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children, { seed: true });
  // The report programs that the regeneration run starts find the database
  // beside their own folder: copies, not links.
  fs.cpSync(path.join(env.OCIR_SITE_DIR, "modules"), path.join(work, "live", "modules"), { recursive: true });
  fs.mkdirSync(path.join(work, "extracts"));

  const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "1500", "--seed", "1", "--out", path.join(work, "extracts")]);
  check(gen.status === 0, "the demo generator ran: " + gen.stderr);
  fs.writeFileSync(path.join(work, "pw"), ADMIN_PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts")], { encoding: "utf8", timeout: 240000 });
  check(load.status === 0, "the demo data loaded: " + load.stdout + load.stderr);
  check(/assessment-date rule of ALL saved/.test(load.stdout), "the demo load adds the assessment-date rules");

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") pageErrors.push(m.text()); });
    page.on("request", (r) => { if (!r.url().startsWith(base) && !r.url().startsWith("data:")) outside.push(r.url()); });
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "charts-" + name + ".png"), fullPage: true });
    const shotOf = (sel, name) => page.locator(sel).screenshot({ path: path.join(artifacts, "charts-" + name + ".png") });
    const api = (route, body) => page.evaluate(([r, b]) => App.call(r, b), [route, body]);

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);

    await page.goto(base + "/live/ociranalysis/default");
    // Every area has drawn: no area still loading.
    const areas = ["ocir-summaryboxes", "ocir-barriers", "ocir-servicefte", "ocir-ftebycountry", "ocir-ftebylegal",
      "ocir-ftedonut", "ocir-l3donut", "ocir-typedonut", "ocir-servicesdonut", "ocir-assets", "ocir-cefproducts",
      "ocir-cefcriteria", "ocir-criticalprovider", "ocir-criticalproviderfte", "ocir-locationfte", "ocir-processbygbs",
      "ocir-buildings", "ocir-systems", "ocir-tpsbybusiness", "ocir-tpsbycountry"];
    await page.waitForFunction((ids) => ids.every((id) => {
      const el = document.getElementById(id);
      return el && !el.querySelector("[aria-busy=true]");
    }), areas);
    for (const id of areas) {
      check(await page.locator("#" + id + " .app-widget-mail").count() === 1, id + " has the mail action");
      check(await page.locator("#" + id + " .app-empty").count() === 0 ||
        id === "ocir-cefproducts" || id === "ocir-assets",
      id + " shows data: " + (await page.textContent("#" + id)).slice(0, 200));
    }
    for (const id of areas.filter((x) => !["ocir-summaryboxes", "ocir-cefproducts"].includes(x))) {
      check(Number(await page.getAttribute("#" + id + " canvas", "data-rows")) > 0, id + " draws rows");
    }
    await page.waitForTimeout(300);
    await shot("01-page");

    // Summary boxes: the tiles show the route's figures; the last-run switch reads the report.
    const boxes = await api("ociranalysis/getsummarybox", {});
    check(await page.locator("#ocir-summaryboxes .ocir-tile").count() === 8, "eight tiles");
    const supplierTile = (await page.textContent("[data-box=Suppliers] .ocir-tile-nec")).trim();
    check(supplierTile === boxes.Suppliers.necessary.toLocaleString(), "the Suppliers tile shows the route's figure");
    await page.check(".ocir-boxes-lastrun");
    await page.waitForFunction(() => /last run/.test(document.querySelector(".ocir-boxes-note").textContent) &&
      !document.querySelector("#ocir-summaryboxes [aria-busy=true]"));
    const rev = await api("ociranalysis/getsummaryboxrev01", { BoxType: "Buildings" });
    check(rev && typeof rev.necessary === "number", "the report's box answers");
    check((await page.textContent("[data-box=Buildings] .ocir-tile-nec")).trim() === rev.necessary.toLocaleString(),
      "the tile shows the last run's figure");
    await shotOf("#ocir-summaryboxes", "02-boxes-lastrun");

    // Click on the first bar of a chart.
    async function clickBar(sel, index) {
      const at = await page.evaluate(([s, i]) => {
        const canvas = document.querySelector(s + " canvas");
        const chart = Chart.getChart(canvas);
        const el = chart.getDatasetMeta(0).data[i];
        const r = canvas.getBoundingClientRect();
        canvas.scrollIntoView();
        const r2 = canvas.getBoundingClientRect();
        return { x: r2.left + (el.x + el.base) / 2, y: r2.top + el.y, label: chart.data.labels[i], r };
      }, [sel, index || 0]);
      await page.mouse.click(at.x, at.y);
      return at.label;
    }

    // Barriers: the pop-up grid pages on the server.
    await clickBar("#ocir-barriers");
    await page.waitForSelector(".ocir-barrier-grid .gridjs-tbody tr td:not(.gridjs-message)");
    // The barrier the pop-up lists, as its title names it (the areas above may still move the
    // chart while they draw, so the bar under the click is read back rather than assumed).
    const barrier = (await page.textContent("dialog[open] .ocir-dialog-title")).replace(/^Barrier: /, "");
    const total = Number(await page.getAttribute(".ocir-barrier-grid", "data-total"));
    const firstPage = await api("ociranalysis/popupbarrier", { Barriertype: barrier, Skip: 0, Take: 10 });
    check(total === firstPage.Count && total > 0, "the grid's total is the route's count");
    check(await page.locator(".ocir-barrier-grid .gridjs-tbody tr").count() === Math.min(10, total), "one page of rows");
    await page.waitForTimeout(200);
    await shot("03-barrier-grid");
    if (total > 10) {
      const second = await api("ociranalysis/popupbarrier", { Barriertype: barrier, Skip: 10, Take: 10 });
      await page.click(".ocir-barrier-grid .gridjs-pages button:text('2')");
      await page.waitForFunction((want) => {
        const td = document.querySelector(".ocir-barrier-grid .gridjs-tbody tr td:not(.gridjs-message)");
        return td && td.textContent === want;
      }, second.Records[0].receivercountry);
      check(true, "the second page comes from the server");
    }
    await page.click(".ocir-dialog-close");

    // FTE by team function.
    await page.click(".ocir-fte-modal");
    await page.waitForSelector(".ocir-dialog .gridjs-tbody tr td:not(.gridjs-message)");
    const fte = await api("ociranalysis/modalforfte", {});
    check((await page.textContent(".ocir-dialog .gridjs-summary, .ocir-dialog .gridjs-footer")).includes(String(fte.length)),
      "the modal lists every team function");
    await shot("04-fte-modal");
    await page.click(".ocir-dialog-close");

    // Assets: a bar's detail beside the chart, then its full list.
    const kind = await clickBar("#ocir-assets");
    await page.waitForSelector("#ocir-assets .ocir-assets-detail .gridjs-tbody tr td:not(.gridjs-message)");
    check((await page.textContent("#ocir-assets .ocir-assets-detail strong")) === kind, "the detail names the bar");
    await page.click(".ocir-assets-modal");
    await page.waitForSelector(".ocir-dialog .gridjs-tbody tr td:not(.gridjs-message)");
    await shot("05-assets-modal");
    await page.click(".ocir-dialog-close");
    await shotOf("#ocir-assets", "06-assets");

    // CEF products: an assessment with its validation dates.
    const products = await api("ociranalysis/getproductnamecef", {});
    check(products.length > 0, "products listed");
    const sg = products.find((p) => p._id.receivercountry === "SINGAPORE") || products[0];
    await page.fill("#ocir-cefproducts .app-grid-filter", sg._id.receivercountry);
    // The list narrows as the field is read (it may lag behind the typing on a busy machine).
    await page.waitForFunction(([country, list]) => {
      const pick = document.querySelector("#ocir-cefproducts .ocir-cef-pick");
      const p = pick && list[Number(pick.getAttribute("data-index"))];
      return p && p._id.receivercountry === country;
    }, [sg._id.receivercountry, products]).catch(() => {});
    const idx = Number(await page.getAttribute("#ocir-cefproducts .ocir-cef-pick", "data-index"));
    const chosen = products[idx]._id;
    check(chosen.receivercountry === sg._id.receivercountry, "the filter field narrows the product list");
    await page.click("#ocir-cefproducts .ocir-cef-pick");
    await page.waitForSelector("#ocir-cefproducts .ocir-lastvalidation");
    check((await page.textContent("#ocir-cefproducts .ocir-cef-detail h4")).includes(chosen.productfunction),
      "the detail names the product");
    const want = await api("ociranalysis/getproductnamecefdetail",
      { ReceiverCountry: chosen.receivercountry, SubGroupid: String(chosen.subgroupid) });
    check((await page.textContent("#ocir-cefproducts .ocir-lastvalidation")).trim() === (want.lastvalidation || "none recorded"),
      "the last validation date is the route's");
    check((await page.textContent("#ocir-cefproducts .ocir-nextvalidation")).trim() === (want.nextvalidation || "not scheduled"),
      "the next validation date is the route's");
    check(await page.locator("#ocir-cefproducts .ocir-cef-detail tbody tr").count() > 0, "the criteria are listed");
    // A product whose subgroup's report row has a date shows both dates.
    let dated = null;
    for (const p of products) {
      const d = await api("ociranalysis/getproductnamecefdetail",
        { ReceiverCountry: p._id.receivercountry, SubGroupid: String(p._id.subgroupid) });
      if (d.lastvalidation && d.nextvalidation) { dated = d; break; }
    }
    check(dated && /^\d\d-\d\d-\d{4}$/.test(dated.lastvalidation) && /^\d\d-\d\d-\d{4}$/.test(dated.nextvalidation),
      "some product has a last and a next validation date");
    await shotOf("#ocir-cefproducts", "07-cef-products");

    // CEF criteria: another criterion redraws.
    await page.selectOption("#ocir-cefcriteria .ocir-criterion", "Liabilities");
    await page.waitForFunction(() => {
      const c = document.querySelector("#ocir-cefcriteria canvas");
      return c && Chart.getChart(c).data.datasets[0].label === "Liabilities";
    });
    check(true, "the criterion redraws");

    // A filter pick redraws the areas with it.
    const before = await api("ociranalysis/getcriticalprovider", {});
    const picked = await api("ociranalysis/getcriticalprovider", { Categoryname: ["Transaction Banking"] });
    await page.click("[data-filter=Categoryname] summary");
    await page.click("[data-filter=Categoryname] input[value='Transaction Banking']");
    await page.click("[data-filter=Categoryname] summary");
    await page.waitForFunction((n) => {
      const c = document.querySelector("#ocir-criticalprovider canvas");
      return c && Number(c.getAttribute("data-rows")) === n;
    }, picked.gbs.length);
    check(picked.gbs.length <= before.gbs.length, "the pick narrows the provider chart");
    await page.waitForTimeout(400);
    await shot("08-page-picked");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    for (const p of browser.contexts().flatMap((c) => c.pages())) {
      await p.screenshot({ path: path.join(artifacts, "charts-failure.png"), fullPage: true }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("charts browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  try { console.error(fs.readFileSync(path.join(work, "server.log"), "utf8").split("\n").filter((l) => /program|report|fail/i.test(l)).join("\n").slice(-5000)); } catch (x) { /* none */ }
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
