// Browser test of the breakdown area of the OCIR analysis page in headless
// Chromium (Debian's chromium, driven by playwright-core) on demo data: the
// demo extracts are loaded through the server's own routes, the
// administrator opens the page and every breakdown chart fills; clicks on
// the supplier-country bar, the process drill-down, the category and the
// level-by-country donut narrow or drill; the process, third-level, SLA and
// contract modals open with rows. No request may leave the server.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/breakdown-*.png.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { CHROMIUM, playwright, startLiveServer, shootFailure, finishWalk } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "breakdown_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Breakdown-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children, { seed: true });
  fs.mkdirSync(artifacts, { recursive: true });
  fs.mkdirSync(path.join(work, "extracts"), { recursive: true });
  const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "800", "--seed", "3", "--out", path.join(work, "extracts")]);
  check(gen.status === 0, "the demo generator ran: " + gen.stderr);
  fs.writeFileSync(path.join(work, "pw"), ADMIN_PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts")], { encoding: "utf8", timeout: 180000 });
  check(load.status === 0, "the demo data loaded: " + load.stdout + load.stderr);

  const browser = await playwright.chromium.launch({ executablePath: CHROMIUM, headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"] });
  try {
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") pageErrors.push(m.text()); });
    page.on("request", (r) => { if (!r.url().startsWith(base) && !r.url().startsWith("data:")) outside.push(r.url()); });
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "breakdown-" + name + ".png"), fullPage: true });
    const shotOf = (sel, name) => page.locator(sel).screenshot({ path: path.join(artifacts, "breakdown-" + name + ".png") });
    const api = (route, body) => page.evaluate(([r, b]) => App.call(r, b), [route, body]);
    const rows = (sel) => page.getAttribute(sel + " .app-widget-body", "data-rows").then(Number);
    const filled = (sel) => page.waitForFunction((s) => Number(document.querySelector(s + " .app-widget-body")
      .getAttribute("data-rows")) > 0, sel);

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);

    await page.goto(base + "/live/ociranalysis/default");
    await page.waitForSelector("#ocir-bd-figures[data-ready]");
    const areas = ["#ocir-bd-country", "#ocir-bd-type", "#ocir-bd-process", "#ocir-bd-supplier",
      "#ocir-bd-category", "#ocir-bd-level", "#ocir-bd-detail"];
    for (const a of areas) {
      await filled(a);
      check(await rows(a) > 0, a + " shows data");
    }
    for (const a of ["#ocir-bd-country", "#ocir-bd-type", "#ocir-bd-process", "#ocir-bd-category", "#ocir-bd-level"]) {
      check(await page.locator(a + " canvas").count() === 1, a + " draws a chart");
      check(await page.locator(a + " .app-widget-mail").count() === 1, a + " has the mail action");
    }
    // The figures are the route's.
    const figures = await api("ociranalysis/summary", {});
    check((await page.textContent('[data-figure="TotalTrx"]')).trim() === figures.TotalTrx.toLocaleString("en-US") ||
      Number((await page.textContent('[data-figure="TotalTrx"]')).replace(/\D/g, "")) === figures.TotalTrx,
      "the parent-process tile shows the route's figure");
    check(figures.TotalTrx > 0 && figures.fte > 0, "the demo data has figures");
    await page.waitForTimeout(600);
    await page.evaluate(() => document.getElementById("ocir-breakdown").scrollIntoView());
    await shot("01-area");

    // Click the first supplier-country bar: the area narrows to that country.
    const countries = await api("ociranalysis/suppliercountries", {});
    await page.locator("#ocir-bd-country canvas").scrollIntoViewIfNeeded();
    const box = await page.locator("#ocir-bd-country canvas").boundingBox();
    const first = await page.evaluate(() => {
      const c = Chart.getChart(document.querySelector("#ocir-bd-country canvas"));
      const el = c.getDatasetMeta(0).data[0];
      return { x: el.x - 4, y: el.y };
    });
    await page.mouse.click(box.x + first.x, box.y + first.y);
    await page.waitForFunction((c) => document.getElementById("ocir-bd-picks").textContent.includes(c),
      String(countries[0]._id));
    await page.waitForFunction(() => Number(document.querySelector("#ocir-bd-country .app-widget-body").getAttribute("data-rows")) === 1);
    const narrowed = await api("ociranalysis/summary", { SupplierCountry: String(countries[0]._id) });
    await page.waitForFunction((n) => Number(document.querySelector('[data-figure="TotalTrx"]').textContent.replace(/\D/g, "")) === n,
      narrowed.TotalTrx);
    check(true, "the figures follow the country click");
    await page.waitForTimeout(500);
    await shot("02-country-picked");
    await page.click("#ocir-bd-reset");
    await page.waitForFunction((n) => Number(document.querySelector("#ocir-bd-country .app-widget-body").getAttribute("data-rows")) === n,
      countries.length);

    // Process drill: level 1 -> level 2 -> level 3, then the modals.
    // A widget may draw its chart again while the walk reaches for it (a
    // late answer of an earlier filter change replaces the canvas): the
    // walk then waits for the new chart and reaches again.
    const clickBar = async (sel, i) => {
      for (let attempt = 1; ; attempt++) {
        try {
          await page.locator(sel + " canvas").scrollIntoViewIfNeeded({ timeout: 5000 });
          const b = await page.locator(sel + " canvas").boundingBox();
          const p = await page.evaluate(([s, k]) => {
            const c = Chart.getChart(document.querySelector(s + " canvas"));
            const metas = c.data.datasets.map((d, j) => c.getDatasetMeta(j)).filter((m) => !m.hidden);
            const el = metas.map((m) => m.data[k]).find((e) => e && Math.abs(e.x - e.base) > 2) || metas[0].data[k];
            return { x: (el.x + (el.base || el.x)) / 2, y: el.y };
          }, [sel, i]);
          await page.mouse.click(b.x + p.x, b.y + p.y);
          return;
        } catch (e) {
          if (attempt >= 3 || !/not attached|detached|null|undefined/i.test(String(e))) throw e;
          await page.waitForTimeout(300);
          await filled(sel);
        }
      }
    };
    await clickBar("#ocir-bd-process", 0);
    await page.waitForSelector('#ocir-bd-process .app-widget-body[data-level="bylevel2"]');
    await filled("#ocir-bd-process");
    await clickBar("#ocir-bd-process", 0);
    await page.waitForSelector('#ocir-bd-process .app-widget-body[data-level="bylevel3"]');
    await filled("#ocir-bd-process");
    await page.waitForTimeout(400);
    await shotOf("#ocir-bd-process", "03-process-level3");
    await clickBar("#ocir-bd-process", 0);
    await page.waitForSelector('#ocir-bd-modal [data-modal="processname"]');
    check(Number(await page.getAttribute('#ocir-bd-modal [data-modal="processname"]', "data-rows")) > 0,
      "the process modal lists level 2 processes");
    await shot("04-modal-process");
    await page.click('#ocir-bd-modal a[data-act="third"]');
    await page.waitForSelector('#ocir-bd-modal [data-modal="thirdlevel"]');
    check(Number(await page.getAttribute('#ocir-bd-modal [data-modal="thirdlevel"]', "data-rows")) > 0,
      "the third-level modal lists services");
    await shot("05-modal-thirdlevel");
    // The SLA list of the first service whose SLAs have identifiers ("NULL" ones are left out):
    // through the services of each level 2 process in turn, with the modals' Back buttons.
    let slaRows = 0;
    for (let p = 0; p < 12 && slaRows === 0; p++) {
      if (p > 0) {
        await page.click("#ocir-bd-modal .ocir-bd-modal-back");  // services -> level 2 processes
        await page.waitForSelector('#ocir-bd-modal [data-modal="processname"]');
        const thirds = page.locator('#ocir-bd-modal a[data-act="third"]');
        if (p >= await thirds.count()) break;
        await thirds.nth(p).click();
        await page.waitForSelector('#ocir-bd-modal [data-modal="thirdlevel"]');
      }
      const services = await page.locator('#ocir-bd-modal a[data-act="sla"]').count();
      for (let i = 0; i < services && slaRows === 0; i++) {
        if (i > 0) {
          await page.click("#ocir-bd-modal .ocir-bd-modal-back");  // SLAs -> services
          await page.waitForSelector('#ocir-bd-modal [data-modal="thirdlevel"]');
        }
        await page.locator('#ocir-bd-modal a[data-act="sla"]').nth(i).click();
        await page.waitForSelector('#ocir-bd-modal [data-modal="modalsla"]');
        slaRows = Number(await page.getAttribute('#ocir-bd-modal [data-modal="modalsla"]', "data-rows"));
      }
      if (slaRows === 0 && services > 0) {
        await page.click("#ocir-bd-modal .ocir-bd-modal-back");
        await page.waitForSelector('#ocir-bd-modal [data-modal="thirdlevel"]');
      }
    }
    check(slaRows > 0, "an SLA modal lists SLAs");
    await shot("06-modal-sla");
    await page.click("#ocir-bd-modal .ocir-bd-close");
    // A contract modal from the first level-2 row of the process modal again.
    await page.click("#ocir-bd-process .ocir-bd-details");
    await page.waitForSelector('#ocir-bd-modal [data-modal="processname"]');
    await page.click('#ocir-bd-modal a[data-act="contract"]');
    await page.waitForSelector('#ocir-bd-modal [data-modal="modalcontract"]');
    check(await page.locator('#ocir-bd-modal [data-modal="modalcontract"] table, #ocir-bd-modal [data-modal="modalcontract"] .app-empty').count() === 1,
      "the contract modal shows its list or says it has none");
    await shot("07-modal-contract");
    await page.click("#ocir-bd-modal .ocir-bd-close");
    // A side drill.
    await page.click('#ocir-bd-process button[data-level="bylevel4"]');
    await page.waitForSelector('#ocir-bd-process .app-widget-body[data-level="bylevel4"]');
    await filled("#ocir-bd-process");
    check(true, "the SLA side drill answers");

    // Category -> product functions.
    await clickBar("#ocir-bd-category", 0);
    await page.waitForSelector('#ocir-bd-category .app-widget-body[data-mode="product"]');
    await filled("#ocir-bd-category");
    // Level by country: country -> legal entity.
    await page.locator("#ocir-bd-level canvas").scrollIntoViewIfNeeded();
    const donut = await page.locator("#ocir-bd-level canvas").boundingBox();
    const slice = await page.evaluate(() => {
      const c = Chart.getChart(document.querySelector("#ocir-bd-level canvas"));
      const a = c.getDatasetMeta(0).data[0];
      const mid = (a.startAngle + a.endAngle) / 2;
      const r = (a.innerRadius + a.outerRadius) / 2;
      return { x: a.x + Math.cos(mid) * r, y: a.y + Math.sin(mid) * r };
    });
    await page.mouse.click(donut.x + slice.x, donut.y + slice.y);
    await page.waitForSelector('#ocir-bd-level .app-widget-body[data-depth="1"]');
    await filled("#ocir-bd-level");
    check((await page.textContent("#ocir-bd-level .app-widget-title")).includes("legal entity"), "the donut drills to legal entities");
    await page.waitForTimeout(500);
    await shotOf("#ocir-bd-category", "08-category-products");
    await shotOf("#ocir-bd-level", "09-level-entity");
    await shotOf("#ocir-bd-detail", "10-detail");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "breakdown-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "breakdown", work, artifacts, children, () => passed);
