// Browser test of the raw tranche page and the dataset browser in headless
// Chromium on demo data (loaded through the server's own routes by
// scripts/demo-load.py): both pages are reached from the Data menu, show
// server-paged rows whose count equals the routes', run an export through
// its progress bar to the download link, and the workbook is read back.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");

const { playwright, waitFor, launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, startLiveServer,
  openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Tranche-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// The first sheet's row count and first cell of a saved workbook (or of
// the first workbook of a zip).
function readBack(file) {
  const r = spawnSync("/usr/bin/python3", ["-c",
    "import sys, io, zipfile\nfrom openpyxl import load_workbook\np=sys.argv[1]\n" +
    "data=open(p,'rb').read()\n" +
    "if p.endswith('.zip'):\n  z=zipfile.ZipFile(io.BytesIO(data)); data=z.read([n for n in z.namelist() if n.endswith('.xlsx')][0])\n" +
    "ws=load_workbook(io.BytesIO(data))['Sheet1']\nprint(ws.max_row);print(ws.cell(1,1).value)", file],
    { encoding: "utf8" });
  const [rows, first] = r.stdout.trim().split("\n");
  return { rows: Number(rows), first, err: r.stderr };
}

async function main() {
  // The assets are copied: the exports are written below them.
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children,
    { seed: true, assets: "copy", dirs: ["extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });

  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "tranche", pageErrors, outside });
    const download = async (link, file) => {
      const [d] = await Promise.all([page.waitForEvent("download"), link.click()]);
      const saved = path.join(work, file);
      await d.saveAs(saved);
      return saved;
    };

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // ---- the raw tranche page, from the Data menu ----
    const link = page.locator("a[href$='/live/ocirtranche/default']").first();
    await link.waitFor({ state: "attached" });
    check(await link.count() > 0, "the Data menu links the raw tranche page");
    await page.goto(await link.evaluate((a) => a.href));
    await page.waitForSelector("#rt-grid tbody tr");
    const grid = await api("ocirtranche/getdata", { Take: 15, Skip: 0, Sort: [{ field: "receivercountry", dir: "asc" }] });
    check(!grid.IsError && grid.Data.Count > 0, "the demo data holds raw records: " + JSON.stringify(grid).slice(0, 200));
    await page.waitForFunction((n) => document.getElementById("rt-count").textContent === n + " records", grid.Data.Count);
    check(await page.locator("#rt-grid tbody tr").count() === Math.min(15, grid.Data.Count), "one page of rows");
    const firstCell = (await page.locator("#rt-grid tbody tr td").first().textContent()).trim();
    check(firstCell === (grid.Data.Records[0].Receivercountry || ""), "the first row is the route's first record");
    await page.waitForFunction(() => document.getElementById("rt-rc").options.length > 1);
    check(true, "the receiving-country list is filled");
    await shot("01-grid");
    // The column filter narrows the rows.
    await page.fill("#rt-value", "zzzz-no-such-text");
    await page.click("#rt-apply");
    await page.waitForFunction(() => document.getElementById("rt-count").textContent === "0 records");
    check(true, "the column filter narrows the grid");
    await page.click("#rt-clear");
    await page.waitForSelector("#rt-grid tbody tr");
    // Paging.
    if (grid.Data.Count > 15) {
      await page.click("#rt-next");
      await page.waitForFunction(() => /^Page 2 of/.test(document.getElementById("rt-page").textContent));
      check(true, "the next page");
    }
    // The export: progress, then the link; the workbook holds every record.
    await page.click("#rt-export");
    const rtLink = page.locator("#rt-export-status a.app-download");
    await rtLink.waitFor({ timeout: 120000 });
    await shot("02-export-ready");
    const rtFile = await download(rtLink, "tranche" + (/\.zip$/.test(await rtLink.textContent()) ? ".zip" : ".xlsx"));
    const rt = readBack(rtFile);
    check(rt.first === "Receivercountry", "the tranche workbook's header: " + JSON.stringify(rt));
    check(rt.rows === Math.min(grid.Data.Count, 50000) + 1, "one row per record: " + JSON.stringify(rt));
    // Without a session the file is refused.
    const href = await rtLink.evaluate((a) => a.href);
    const stranger = await playwright.request.newContext();
    const refused = await stranger.get(href, { maxRedirects: 0 });
    check(refused.status() !== 200, "no file without a session (" + refused.status() + ")");
    await stranger.dispose();

    // ---- the dataset browser ----
    const link2 = page.locator("a[href$='/live/ocirtranchev2/default']").first();
    check(await link2.count() > 0, "the Data menu links the dataset browser");
    await page.goto(await link2.evaluate((a) => a.href));
    await page.waitForSelector("#db-grid tbody tr");
    const rawCount = await api("ocirtranchev2/getdata", { DBType: "", Take: 15, Skip: 0 });
    await page.waitForFunction((n) => document.getElementById("db-count").textContent === n + " rows", rawCount.Count);
    check(true, "the raw dataset counts its records");
    await shot("03-databrowser");
    await page.selectOption("#db-type", "Systems");
    await page.waitForFunction(() => document.querySelectorAll("#db-columns input").length > 1 &&
      document.querySelectorAll("#db-field option").length > 1);
    check(await page.isHidden("#db-nofilter"), "the systems' columns, stored with capitals, take filters");
    const sys = await api("ocirtranchev2/getdata", { DBType: "Systems", Take: 15, Skip: 0 });
    await page.waitForFunction((n) => document.getElementById("db-count").textContent === n + " rows", sys.Count);
    check(sys.Count > 0, "the demo data holds systems");
    // A filter on a capitalised column narrows the rows as the route does.
    const col = await page.$eval("#db-field", (s) => s.options[1].value);
    const first = String((sys.Records[0] || {})[col] || "").slice(0, 3);
    if (first) {
      await page.selectOption("#db-field", col);
      await page.fill("#db-value", first);
      await page.click("#db-apply");
      const narrowed = await api("ocirtranchev2/getdata", { DBType: "Systems", Take: 15, Skip: 0,
        Filter: { Logic: "and", Filters: [{ Field: col, Operator: "contains", Value: first }] } });
      check(narrowed.Count > 0, "the filter on " + col + " keeps the rows holding " + first);
      await page.waitForFunction((n) => document.getElementById("db-count").textContent === n + " rows", narrowed.Count);
      await page.click("#db-clear");
      await page.waitForFunction((n) => document.getElementById("db-count").textContent === n + " rows", sys.Count);
    }
    // Distinct combinations of two ticked columns.
    await page.click("#db-columns-box summary");
    const boxes = page.locator("#db-columns input");
    await boxes.nth(1).check();
    await boxes.nth(2).check();
    await page.selectOption("#db-mode", "unique");
    const picked = await page.evaluate(() => Array.from(document.querySelectorAll("#db-columns input")).filter((c) => c.checked).map((c) => c.value));
    const uniq = await api("ocirtranchev2/getdataunique", { DBType: "Systems", Take: 15, Skip: 0, Unique: picked });
    await page.waitForFunction((n) => document.getElementById("db-count").textContent === n + " combinations", uniq.Count);
    check(uniq.Count > 0, "the systems have combinations");
    await shot("04-combinations");
    await page.click("#db-export");
    const dbLink = page.locator("#db-export-status a.app-download");
    await dbLink.waitFor({ timeout: 120000 });
    await shot("05-export-ready");
    const db = readBack(await download(dbLink, "systems.xlsx"));
    check(db.rows === uniq.Count + 1, "one row per combination: " + JSON.stringify(db) + " " + uniq.Count);

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "tranche-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "tranche", work, artifacts, children, () => passed);
