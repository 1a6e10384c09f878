// Browser test of the FMI analysis page and the CMG country page in headless
// Chromium on demo data: extracts from the demo generator are uploaded,
// imported, regenerated and the FMI tables rebuilt through the server's own
// routes (scripts/demo-load.py); the administrator reaches the pages from the
// top menu, sees lists, figures, charts, amounts, details and the inventory,
// starts an export, follows its progress and downloads the workbook, and keeps
// the CMG list. No request may leave the server. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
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
const ADMIN_PASSWORD = "Fmi-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

// Whether a route request's JSON body has the given entries.
function asked(request, entries) {
  let body;
  try { body = request.postDataJSON() || {}; } catch (e) { return false; }
  return Object.keys(entries).every((k) => body[k] === entries[k]);
}

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// A grid of thousands of rows (the donut grid at scale) is handed to Grid.js a
// page at a time and sorted by the page: it must show what Grid.js shows when
// handed every row. The same rows (numbers, texts, missing values, repeats
// that only a stable sort keeps in order) go to App.grid and to a Grid.js
// table of its own; both are sorted by a column, then by a second one with
// shift held, paged and narrowed by the filter field, and show the same cells.
async function checkLargeGrid(page) {
  await page.evaluate(() => {
    const rows = [];
    for (let i = 0; i < 2500; i++) {
      rows.push({ n: i % 7 === 0 ? null : (i * 37) % 101, t: ["beta", "Alpha", "", "gamma", "alpha"][i % 5] + (i % 3),
        k: "row " + i });
    }
    const cols = [{ id: "n", name: "Number" }, { id: "t", name: "Text" }, { id: "k", name: "Key" }];
    const hosts = ["large-here", "large-native"].map((id) => {
      const d = document.createElement("div");
      d.id = id;
      document.querySelector("main").appendChild(d);
      return d;
    });
    window.largeRows = rows;
    window.largeGrid = App.grid(hosts[0], cols, rows, { asStored: true });
    window.largeNative = new gridjs.Grid({ columns: cols, data: rows, sort: true, pagination: { limit: 15 } }).render(hosts[1]);
  });
  const shown = (id) => page.evaluate((id) => [...document.querySelectorAll("#" + id + " tbody tr")]
    .map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent).join("|")).join("\n"), id);
  const summary = (id) => page.evaluate((id) => (document.querySelector("#" + id + " .gridjs-summary") || {}).textContent || "", id);
  const same = async (what) => {
    await page.waitForFunction(() => ["large-here", "large-native"].every((id) => document.querySelector("#" + id + " tbody tr td") &&
      !document.querySelector("#" + id + " .gridjs-loading")));
    // Both tables redraw a moment after a click: wait until they agree or a few seconds pass.
    for (let i = 0; i < 40 && (await shown("large-here")) !== (await shown("large-native")); i++) await page.waitForTimeout(100);
    const here = await shown("large-here");
    check(here === await shown("large-native") && here.split("\n").length === 15, what + ": the page shows what Grid.js shows");
    check(await summary("large-here") === await summary("large-native"), what + ": the same count of rows (" + await summary("large-here") + ")");
  };
  await same("opened");
  check(await page.evaluate(() => largeGrid.config.data === undefined && largeGrid.config.store.getState().data.rows.length === 15),
    "Grid.js is handed only the page it shows of 2500 rows");
  const header = (id, name) => page.locator("#" + id + " th", { hasText: name }).first();
  for (const id of ["large-here", "large-native"]) await header(id, "Text").click();
  await same("sorted by a text column");
  for (const id of ["large-here", "large-native"]) await header(id, "Number").click({ modifiers: ["Shift"] });
  await same("then by a number column with missing values");
  for (const id of ["large-here", "large-native"]) await header(id, "Number").click({ modifiers: ["Shift"] });
  for (const id of ["large-here", "large-native"]) await page.locator("#" + id + " .gridjs-pages button", { hasText: "3" }).first().click();
  await same("descending, third page");
  // The filter field narrows the rows before they are paged (2000 rows hold an "a": still paged here).
  await page.fill("#large-here .app-grid-filter", "a");
  await page.waitForFunction(() => /of\s+2,?000\s+results/.test((document.querySelector("#large-here .gridjs-summary") || {}).textContent || ""));
  const want = await page.evaluate(() => {
    const text = (v) => (v === null || v === undefined ? "" : String(v));
    return largeRows.filter((r) => [r.n, r.t, r.k].map(text).join(" ").toLowerCase().includes("a")).slice(0, 15)
      .map((r) => [r.n, r.t, r.k].map(text).join("|")).join("\n");
  });
  check(await shown("large-here") === want, "the filter field narrows the rows before they are paged");
  await page.evaluate(() => { document.getElementById("large-here").remove(); document.getElementById("large-native").remove(); });
}

// The country shapes may come after the bubbles (the atlas is fetched once the
// map is made, the bubbles come with their own answer): the bubbles stay on
// top of them. The atlas is held back here until the bubbles are drawn.
async function checkBubblesOverShapes(page) {
  const atlas = "**/static/vendor/countries-110m.json";
  await page.route(atlas, async (route) => {
    await page.waitForFunction(() => document.querySelectorAll(".fmi-bubble").length > 0, null, { timeout: 60000 }).catch(() => {});
    await route.continue();
  });
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll(".fmi-bubble").length > 0 &&
    document.querySelectorAll("#fmi-map path").length > document.querySelectorAll(".fmi-bubble").length + 50, null, { timeout: 60000 });
  await page.locator("#fmi-map").scrollIntoViewIfNeeded();
  const covered = await page.evaluate(() => {
    const box = document.getElementById("fmi-map").getBoundingClientRect();
    return [...document.querySelectorAll(".fmi-bubble")].map((b) => {
      const r = b.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (x < box.left + 60 || x > box.right - 60 || y < box.top + 80 || y > box.bottom - 30) return null;
      const top = document.elementFromPoint(x, y);
      return top && !top.classList.contains("fmi-bubble") && !top.closest(".leaflet-control") ? Math.round(x) + "," + Math.round(y) : null;
    }).filter(Boolean);
  });
  await page.unroute(atlas);
  check(covered.length === 0, "no bubble lies under the country shapes: " + covered.join(" "));
  await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-filter]"))
    .every((d) => Number(d.getAttribute("data-count")) > 0));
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
      { artifacts, prefix: "fmi", pageErrors, outside });

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // Reached from the top menu.
    const link = page.locator("a[href$='/live/fmi/default']").first();
    await link.waitFor({ state: "attached" });
    check(await link.count() > 0, "the top menu links the FMI page");
    await page.goto(await link.evaluate((a) => a.href));

    // Lists, figures, charts, amounts, details, inventory.
    await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-filter]"))
      .every((d) => Number(d.getAttribute("data-count")) > 0));
    check(true, "every list filled");
    const fmis = await api("fmi/getfmilist", {});
    check(fmis.Total > 0, "the demo data holds FMI dependencies");
    await page.waitForFunction((n) => document.querySelector('[data-figure="fmis"]').textContent.trim() === String(n), fmis.Total);
    check(true, "the FMI figure equals the list route");
    await page.waitForSelector("#fmi-amount-grid .gridjs-tr");
    const summary = await api("fmi/getsummaryfmi", {});
    check(summary.Primary.length > 0, "the demo data has an FMI summary");
    await page.waitForFunction((n) => document.querySelectorAll("#fmi-summary-grid tbody tr").length === Math.min(n, 15),
      summary.Primary.length);
    check(true, "one summary row per receiving country");
    await page.waitForSelector("#fmi-detail-list li");
    await page.waitForSelector("#fmi-inventory tbody tr");
    const inv = await api("fmi/gettabularview", { ItemPerPage: 25, StartPage: 1 });
    check((await page.textContent("#fmi-page")).includes("(" + inv.Total + " rows)"), "the inventory pager counts the rows");
    check(await page.locator("#fmi-inventory tbody tr").count() === Math.min(25, inv.Total), "one page of rows");
    // The default map: one bubble per placed receiving country.
    const fc = await api("fmi/getdefaultfmisummarymap", {});
    const placed = fc.features.filter((f) => f.geometry.coordinates[0] !== 0 || f.geometry.coordinates[1] !== 0);
    check(placed.length > 0, "the demo countries have locations");
    await page.waitForFunction((n) => document.querySelectorAll(".fmi-bubble").length === n, placed.length);
    check(true, "one bubble per placed receiving country");
    await page.locator("#fmi-summary-grid tbody tr").first().click();
    await page.waitForFunction((c) => document.getElementById("fmi-summary-donut-title").textContent === c,
      summary.Primary[0].Country || "(none)");
    check(true, "a summary row shows its donut");
    await page.locator("#fmi-summary-grid").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, "fmi-01c-summary.png") });
    await page.waitForTimeout(500);
    await shot("01-default");
    await checkLargeGrid(page);
    await checkBubblesOverShapes(page);
    // A bubble's FMIs. The map is redrawn while the page's lists settle (a click on a bubble being
    // replaced is lost), and a country may use no FMI: click bubbles in turn until one lists its FMIs.
    // Each try waits longer than the one before: under load the answer itself can take seconds.
    // A click goes to the point where a bubble is drawn: only bubbles that are on top there (not under
    // a larger one, not outside the map's visible part) are clicked.
    await page.locator("#fmi-map").scrollIntoViewIfNeeded();
    let listed = false;
    for (let i = 0; i < 10 && !listed; i++) {
      const points = await page.evaluate(() => [...document.querySelectorAll(".fmi-bubble")].map((e) => {
        const r = e.getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        return document.elementFromPoint(x, y) === e ? { x, y } : null;
      }).filter(Boolean));
      if (points.length === 0) { await page.waitForTimeout(500); continue; }
      const at = points[i % points.length];
      await page.mouse.click(at.x, at.y);
      listed = await page.waitForSelector("#fmi-map-detail li", { timeout: Math.min(3000 * (i + 1), 12000) })
        .then(() => true, () => false);
    }
    check(listed, "a bubble lists its FMIs");
    // The summary map: centres and branches.
    await page.selectOption("#fmi-map-kind", "summary");
    await page.waitForSelector(".fmi-box");
    check(await page.locator(".fmi-bubble").count() > 0, "the summary map draws bubbles");
    await page.locator("#fmi-map").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, "fmi-01b-summary-map.png") });

    // A pick narrows the other lists.
    const count = (key) => page.getAttribute("[data-filter=" + key + "]", "data-count").then(Number);
    const before = await count("Suppliername");
    await page.click("[data-filter=Receivercountry] summary");
    await page.click("[data-filter=Receivercountry] li:first-child input");
    await page.click("[data-filter=Receivercountry] summary");
    await page.waitForFunction((n) => Number(document.querySelector("[data-filter=Suppliername]").getAttribute("data-count")) <= n, before);
    check(true, "a receiving country narrows the FMI list");

    // The inventory's own filter field.
    await page.fill("#fmi-inventory-filter input[name=Value]", "zzzz-no-such-fmi");
    await page.click("#fmi-inventory-filter button[type=submit]");
    await page.waitForSelector("#fmi-inventory .app-empty");
    check(true, "the filter field narrows the inventory");
    await page.fill("#fmi-inventory-filter input[name=Value]", "");
    await page.click("#fmi-inventory-filter button[type=submit]");
    await page.waitForSelector("#fmi-inventory tbody tr");

    // An export: progress, then the download link opens the workbook.
    await page.click('[data-export="inventory"]');
    const dl = page.locator('[data-export-status="inventory"] a.fmi-download');
    await dl.waitFor({ timeout: 60000 });
    await shot("02-export-ready");
    const [download] = await Promise.all([page.waitForEvent("download"), dl.click()]);
    const saved = path.join(work, "export.xlsx");
    await download.saveAs(saved);
    const read = spawnSync("/usr/bin/python3", ["-c",
      "import sys\nfrom openpyxl import load_workbook\nws=load_workbook(sys.argv[1])['Sheet1']\nprint(ws.max_row);print(ws.cell(1,1).value)", saved],
      { encoding: "utf8" });
    const [rows, first] = read.stdout.trim().split("\n");
    check(first === "Originating Country", "the workbook's header: " + read.stdout + read.stderr);
    check(Number(rows) >= 2, "the workbook holds rows");
    // The file is refused without a session.
    const href = await dl.evaluate((a) => a.href);
    const stranger = await playwright.request.newContext();
    check((await stranger.get(href)).status() !== 200, "the workbook is refused without a session");
    check((await stranger.get(base + "/live/static/temp/databrowser/")).status() !== 200, "no folder listing");
    await stranger.dispose();

    // The detail export of the chosen list.
    await page.selectOption("#fmi-detail-field", "vendorname");
    await page.click('[data-export="detail"]');
    await page.locator('[data-export-status="detail"] a.fmi-download').waitFor({ timeout: 60000 });
    check(true, "the detail export completes");

    // CMG countries: from the settings menu; add one, the switch narrows, remove it.
    const cmgLink = page.locator("a[href$='/live/fmi/cmgcountrycrud']").first();
    await page.goto(await cmgLink.evaluate((a) => a.href));
    await page.waitForSelector("#cmg-candidates input");
    const name = await page.locator("#cmg-candidates li:first-child span").textContent();
    await page.check("#cmg-candidates li:first-child input");
    await page.click("#cmg-create");
    await page.waitForFunction((n) => Array.from(document.querySelectorAll("#cmg-list span")).some((s) => s.textContent === n), name);
    check(!(await page.textContent("#app-message")).includes("failed"), "adding shows no failure");
    await shot("03-cmg");
    const narrowed = await api("fmi/filterreceivercountry", { Cmgcountries1: "yes" });
    check(narrowed.every((r) => r._id === name), "the switch limits the receiving countries");
    await page.check("#cmg-list li:first-child input");
    await page.click("#cmg-delete");
    await page.waitForSelector("#cmg-list small");
    check(true, "removing empties the list");

    // A route whose read failed answers its failure envelope: the page says
    // "Figures incomplete" with the error where the figures stand, never 0
    // or "no match". The server's answers are replaced for two routes here.
    const failure = { IsError: true, Message: "115. the read stopped part-way", Total: 0, Data: null };
    const failing = ["**/live/fmi/getsumfmiammount", "**/live/fmi/getsummaryfmi"];
    for (const r of failing) {
      await page.route(r, (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(failure) }));
    }
    await page.goto(base + "/live/fmi/default");
    await page.waitForFunction(() => document.querySelector('[data-figure="amount"]').textContent.trim() === "–");
    check(true, "a failed figure reads a dash, not 0");
    await page.waitForFunction(() => /Figures incomplete: .*115\. the read stopped part-way/.test(document.getElementById("app-message").textContent));
    check(true, "the message bar says the figures are incomplete, with the error");
    await page.waitForFunction(() => /Figures incomplete/.test(document.getElementById("fmi-summary-grid").textContent));
    check(!(await page.textContent("#fmi-summary-grid")).includes("No FMI dependency matches"), "a failed summary is not 'no match'");
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.locator("#fmi-summary-grid").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, "fmi-05-incomplete.png") });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, "fmi-05-incomplete-390.png") });
    await page.locator("#fmi-summary-grid").scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, "fmi-05-incomplete-390-grid.png") });
    await page.setViewportSize({ width: 1360, height: 900 });
    for (const r of failing) await page.unroute(r);

    // The supplier view: from the Views menu; countries by kind, lists for one country.
    const svLink = page.locator("a[href$='/live/supplierview/default']").first();
    await page.goto(await svLink.evaluate((a) => a.href));
    await page.waitForFunction(() => Number(document.getElementById("sv-country").getAttribute("data-count")) > 0);
    const countries = await api("supplierview/getsuppliercountry", { Flag: "intragroup" });
    check(await page.locator("#sv-country option").count() === countries.filter((r) => r._id).length + 1,
      "one choice per intra-group supplying country");
    const pick = countries.filter((r) => r._id)[0]._id;
    // The list drawn before the pick has values too: wait for the page's own ask for this country.
    const catsAsked = page.waitForResponse((r) => r.url().endsWith("/supplierview/getcategoryintra") &&
      asked(r.request(), { ReceivingCountry: pick, Flag: "intragroup" }));
    await page.selectOption("#sv-country", pick);
    await catsAsked;
    const cats = await api("supplierview/getcategoryintra", { ReceivingCountry: pick });
    const catsShown = () => page.getAttribute("[data-filter=Business]", "data-count").then(Number);
    await page.waitForFunction((n) => Number(document.querySelector("[data-filter=Business]").getAttribute("data-count")) === n,
      cats.length, { timeout: 30000 }).catch(() => {});
    check(await catsShown() === cats.length, "the categories of the country: " + (await catsShown()) + " shown, " + cats.length + " listed");
    await page.click("[data-filter=Business] summary");
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, "fmi-04-supplierview.png") });
    await page.click("[data-filter=Business] summary");

    // The default map before a country is picked: one bubble per placed supplying country.
    await page.selectOption("#sv-country", "");
    const placedOf = (fc) => fc.features.filter((f) => f.geometry.coordinates[0] || f.geometry.coordinates[1]).length;
    const defaults = await api("supplierview/getdefaultsupplier", { Flag: "IGS" });
    check(placedOf(defaults) > 0, "the default map has placed supplying countries");
    await page.waitForFunction((n) => document.querySelectorAll("#sv-map .sv-bubble").length === n, placedOf(defaults));
    check((await page.textContent("#sv-box")).includes("Supplying countries"), "the default information box");
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(artifacts, "sv-01-default.png") });
    // A bubble picks its country.
    await page.locator("#sv-map .sv-bubble").first().click({ force: true });
    await page.waitForFunction(() => document.getElementById("sv-country").value !== "");
    check(defaults.features.some((f) => f.properties.SecondaryID === "") === false, "no nameless country");

    // Each kind: the country with the most placed receiving countries.
    for (const k of [{ kind: "intragroup", route: "getdetailssupplier", list: { Flag: "intragroup" }, extra: {}, box: "Receiving legal entities" },
      { kind: "FMI", route: "getdetailssupplierfmi", list: { Flag: "FMI", Suppliertype: "FMI" }, extra: { Suppliertype: "FMI" }, box: "FMIs" },
      { kind: "external", route: "getdetailssupplierexternal", list: { Flag: "external" }, extra: {}, box: "Contract signatories" }]) {
      // The country list of the kind before drew options too: wait for the page's ask for this kind.
      const countriesAsked = page.waitForResponse((r) => r.url().endsWith("/supplierview/getsuppliercountry") &&
        asked(r.request(), { Flag: k.kind }));
      await page.selectOption("#sv-kind", k.kind);
      const countriesOfKind = await (await countriesAsked).json();
      await page.waitForFunction((n) => document.getElementById("sv-country").getAttribute("data-count") === String(n),
        countriesOfKind.length);
      const list = (await api("supplierview/getsuppliercountry", k.list)).map((r) => r._id).filter(Boolean);
      let best = null, bestMap = null;
      for (const c of list) {
        const d = await api("supplierview/" + k.route, Object.assign({ ReceivingCountry: c }, k.extra));
        if (!bestMap || placedOf(d.BubbleSupplier) > placedOf(bestMap.BubbleSupplier)) { best = c; bestMap = d; }
      }
      check(best && placedOf(bestMap.BubbleSupplier) > 0, k.kind + ": a supplying country with placed receivers");
      await page.selectOption("#sv-country", best);
      await page.waitForFunction((n) => document.querySelectorAll("#sv-map .sv-bubble").length === n &&
        document.getElementById("sv-map-title").textContent.includes(document.getElementById("sv-country").value), placedOf(bestMap.BubbleSupplier));
      check((await page.textContent("#sv-box")).includes(k.box), k.kind + ": the information box");
      check((await page.textContent("#sv-box")).includes(String(bestMap.BoxInfo.SupplierCountry)), k.kind + ": the box's receiving countries");
      // The supply-kind donut and the summary with one card per supplying legal entity.
      await page.waitForFunction(() => !document.getElementById("sv-kind-donut").hidden);
      const donut = await api("supplierview/getdonutreceiver", { Country: best, LegalEntity: [] });
      await page.waitForFunction((n) => document.getElementById("sv-kind-donut").getAttribute("data-slices") === String(n), donut.length);
      const summary = await api("supplierview/summarysupplier", { ReceivingCountry: best });
      await page.waitForFunction((n) => !document.getElementById("sv-summary-panel").hidden &&
        document.querySelectorAll("#sv-legal .sv-legal-card").length === n, summary.LegalDetails.length);
      check((await page.textContent("#sv-summary-figures")).includes("Supplying legal entities"), k.kind + ": summary figures");
      // A bubble's tooltip shows its counts.
      // (The map may redraw its bubbles once more as the last list arrives, and the tooltip of
      // a bubble hovered before that stays a moment: the shown tooltip is the one asked for.)
      await page.locator("#sv-map .sv-bubble").first().hover({ force: true });
      await page.waitForSelector(".leaflet-tooltip");
      const fteTip = () => [...document.querySelectorAll(".leaflet-tooltip")].some((t) => t.textContent.includes("FTE"));
      if (!(await page.evaluate(fteTip))) {
        await page.mouse.move(0, 0);
        await page.locator("#sv-map .sv-bubble").first().hover({ force: true });
        await page.waitForFunction(fteTip, null, { timeout: 10000 }).catch(() => {});
      }
      check(await page.evaluate(fteTip), k.kind + ": the bubble tooltip");
      await page.waitForTimeout(600);
      await page.screenshot({ path: path.join(artifacts, "sv-02-" + k.kind.toLowerCase() + ".png"), fullPage: true });
      if (k.kind === "intragroup") {
        // A receiving bubble narrows the summary to that receiving country.
        await page.locator("#sv-map .sv-bubble").first().click({ force: true });
        await page.waitForFunction(() => document.getElementById("sv-receiving").value !== "" &&
          document.getElementById("sv-summary-country").textContent.includes(document.getElementById("sv-receiving").value));
        await page.waitForTimeout(600);
        await page.screenshot({ path: path.join(artifacts, "sv-03-summary-receiving.png"), fullPage: true });
      }
    }
    check(true, "the FMI kind lists its supplying countries");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "fmi-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "fmi", work, artifacts, children, () => passed);
