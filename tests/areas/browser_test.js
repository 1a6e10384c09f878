// Browser test of the pages with several areas, in headless Chromium (Debian's
// chromium, driven by playwright-core) on the demo data of both editions: on
// each analysis page a filter is picked, and then every area shows that
// selection (or says which one it shows), each figure equals its route's
// answer for the same selection, and a count of the detailed grid opens the
// records it counts. Figures that count different things under like names
// say what they count; figures that leave the placeholder countries' records
// out say so. No request may leave the server, no script error. Screenshots
// (1440 and 390 px) go to $OCIR_TEST_WORK_DIR/browser-artifacts/areas-*.png.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_SITE_2016_DIR, OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// OCIR_AREAS_BASE and OCIR_AREAS_PASSWORD walk a server already running
// with demo data instead (for trying the pages by hand).
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { launchChromium, shootFailure, finishWalk, prepareLiveFolder, launchLiveServer, openWalkPage, waitFor,
  loadDemo, link2016, settled } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "areas_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = env.OCIR_AREAS_PASSWORD || "Areas-Admin1";
const PLACEHOLDERS = ["Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"];
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// The data of a route's answer: bare, or inside its envelope.
function data(a) { return a && typeof a === "object" && "Data" in a && "IsError" in a ? a.Data : a; }
function digits(t) { return Number(String(t).replace(/[^\d.]/g, "")); }

async function startServer() {
  if (env.OCIR_AREAS_BASE) return env.OCIR_AREAS_BASE;
  prepareLiveFolder(work, { seed: true, dirs: ["extracts", "extracts-2016"] });
  link2016(work, ["views", "assets", "seed"]);
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  loadDemo(work, base, ADMIN_PASSWORD, 300000, check, true);
  return base;
}

async function logIn(page, base, edition) {
  await page.goto(base + "/" + edition + "/acluser/default");
  await settled(page);
  // A session of the other edition may already hold: the page then leads on.
  if (!(await page.$("#login-username"))) {
    await page.goto(base + "/" + edition + "/dashboard/default");
    if (!(await page.$("#login-username"))) return;
  }
  await page.fill("#login-username", "norvex");
  await page.fill("#login-password", ADMIN_PASSWORD);
  await page.click("#login-submit");
  await page.waitForURL(new RegExp("/" + edition + "/dashboard/default"));
}

// Picks value in the filter panel's drop-down key; resolves once every
// list has been asked again (the panel then tells the page).
async function pickFilter(page, key, value) {
  await page.click("[data-filter=" + key + "] summary");
  await page.check("[data-filter=" + key + "] input[value=\"" + value + "\"]");
  await page.click("[data-filter=" + key + "] summary");
  await page.waitForFunction((v) => Array.from(document.querySelectorAll(".app-filter-summary"))
    .some((e) => e.textContent.includes(v)), value);
}

// Drops the receiving-country pick and takes it again while the answers of
// route for no receiving country come 3 s late (after those for the pick);
// resolves once the late answers have come.
async function againWithLateCatalogue(page, route, pick) {
  const late = async (r) => {
    const asked = JSON.parse(r.request().postData() || "{}");
    if (!(asked.ReceiverCountry || []).length) await new Promise((done) => setTimeout(done, 3000));
    await r.continue();
  };
  await page.route(route, late);
  for (const on of [false, true]) {
    await page.click("[data-filter=ReceiverCountry] summary");
    await page[on ? "check" : "uncheck"]("[data-filter=ReceiverCountry] input[value=\"" + pick + "\"]");
    await page.click("[data-filter=ReceiverCountry] summary");
  }
  await page.waitForTimeout(3500);
  await page.unroute(route, late);
}

// The detailed grid of the page: waits for its rows to be drawn and the
// grid to be idle.
const GRID = "#ocir-detailgrid-body ";
async function gridIdle(page) {
  await page.waitForFunction((g) => {
    const t = document.querySelector(g + "[data-role=table]");
    return t && t.hasAttribute("data-rows") && !t.hasAttribute("aria-busy") &&
      (Number(t.getAttribute("data-rows")) === 0 || t.querySelector("tbody tr td button"));
  }, GRID, { timeout: 60000 });
  await settled(page);
}

// Every area of an OCIR analysis page (live, the widget workspace, 2016)
// follows the receiving-country pick: the grid's rows are that country's,
// its row count is the route's for the picks, the summary boxes are the
// route's for the picks, and a count of the grid opens its records.
async function analysisAreas(page, api, o) {
  await gridIdle(page);
  await page.waitForSelector("#ocir-summaryboxes .ocir-tile");
  const countries = await page.$$eval("[data-filter=ReceiverCountry] input", (is) => is.map((i) => i.value));
  const firstShown = await page.$eval(GRID + "tbody .gridjs-tr td:not([style*='none'])", (td) => td.textContent.trim())
    .catch(() => "");
  // A country the first rows do not show: the picked rows must replace them.
  const pick = countries.filter((c) => c !== firstShown && PLACEHOLDERS.indexOf(c) < 0).pop();
  check(!!pick, o.name + ": a receiving country to pick");
  const gridAsked = page.waitForRequest((r) => new URL(r.url()).pathname.endsWith("/" + o.base + "/processnamesummary") &&
    (JSON.parse(r.postData() || "{}").ReceiverCountry || []).indexOf(pick) >= 0, { timeout: 60000 });
  await pickFilter(page, "ReceiverCountry", pick);
  const asked = JSON.parse((await gridAsked.catch(() => null) || { postData: () => "null" }).postData());
  check(asked !== null, o.name + ": the detailed grid asks its rows again with the pick of " + pick);
  await gridIdle(page);
  await page.waitForFunction(() => !document.querySelector("#ocir-summaryboxes [aria-busy]"));

  // The grid: the picked country's rows, as many as the route counts.
  const receivers = await page.$$eval(GRID + "[data-role=table] table", (ts) => {
    const t = ts[0];
    const heads = Array.from(t.querySelectorAll("thead th")).map((th) => th.textContent.trim());
    const at = heads.indexOf("Receiver");
    return Array.from(t.querySelectorAll("tbody tr")).map((tr) => tr.querySelectorAll("td")[at].textContent.trim());
  });
  check(receivers.length > 0 && receivers.every((r) => r === pick),
    o.name + ": the grid shows the rows of " + pick + " only: " + [...new Set(receivers)].join(", "));
  const answer = data(await api(o.base + "/processnamesummary", asked));
  const shownRows = o.paged ? digits((await page.textContent(GRID + "[data-role=pageinfo]")).split("·")[1])
    : Number(await page.getAttribute(GRID + "[data-role=table]", "data-rows"));
  const routeRows = o.paged ? answer.Count : answer.Records.length;
  check(shownRows === routeRows && routeRows > 0,
    o.name + ": the grid's row count is the route's for the picks: " + shownRows + " / " + routeRows);

  // The summary boxes: the route's figures for the same picks.
  const body = Object.assign({}, asked);
  ["Defaultfilter", "Firstfilter", "Secondfilter", "Skip", "Take", "Sort", "Filter", "Region", "Functiontype"]
    .forEach((k) => delete body[k]);
  body.Suppliertype = (asked.Suppliertype || [])[0] || "";
  const boxes = data(await api(o.base + "/getsummarybox", body));
  const whole = data(await api(o.base + "/getsummarybox", { Suppliertype: "" }));
  const tiles = await page.$$eval("#ocir-summaryboxes .ocir-tile", (ts) => ts.map((t) => ({
    code: t.getAttribute("data-box"), nec: t.querySelector(".ocir-tile-nec").textContent,
    counts: (t.querySelector(".ocir-tile-counts") || { textContent: "" }).textContent })));
  for (const code of ["Level1Process", "CEF", "Suppliers", "Contract"]) {
    const t = tiles.find((x) => x.code === code);
    check(t && digits(t.nec) === boxes[code].necessary,
      o.name + ": the " + code + " box shows the figure of the picks: " + (t && t.nec) + " / " + boxes[code].necessary);
  }
  check(boxes.Level1Process.necessary + boxes.Level1Process.notnecessary <
    whole.Level1Process.necessary + whole.Level1Process.notnecessary, o.name + ": the pick narrows the boxes");
  // The whole catalogue's figures answer late: dropping the pick and taking
  // it again, the boxes still show the figures of the pick.
  await againWithLateCatalogue(page, new RegExp("/" + o.base + "/getsummarybox$"), pick);
  await gridIdle(page);
  const after = await page.$$eval("#ocir-summaryboxes .ocir-tile", (ts) => ts.map((t) => ({
    code: t.getAttribute("data-box"), nec: t.querySelector(".ocir-tile-nec").textContent })));
  check(["Level1Process", "CEF", "Suppliers", "Contract"].every((code) =>
    digits(after.find((x) => x.code === code).nec) === boxes[code].necessary),
    o.name + ": the boxes keep the figures of the pick whatever answer comes last: " + JSON.stringify(after));
  const cef = tiles.find((x) => x.code === "CEF");
  check(/receiving legal entity/.test(cef.counts), o.name + ": the CEF box says what it counts: " + cef.counts);

  // A count of the grid opens the records it counts, of the picked country.
  const cell = await page.$$eval(GRID + "button.ocir-grid-cell", (bs) => {
    const b = bs.find((x) => Number(x.textContent) > 0);
    if (!b) return null;
    b.setAttribute("data-walk", "1");
    return { code: b.getAttribute("data-code"), count: Number(b.textContent) };
  });
  check(cell !== null, o.name + ": the grid has a count above zero");
  const [detailAsk] = await Promise.all([
    page.waitForRequest((r) => new URL(r.url()).pathname.endsWith("/" + o.base + "/processnamesummarydetail")),
    page.click(GRID + "button.ocir-grid-cell[data-walk='1']")]);
  const detailBody = JSON.parse(detailAsk.postData());
  check(JSON.stringify(detailBody.ReceiverCountry) === JSON.stringify([pick]),
    o.name + ": the records behind the count are asked with the picks of the rows: " + JSON.stringify(detailBody.ReceiverCountry));
  await page.waitForSelector(GRID + "dialog[open] [data-role=cellbody] p:not([aria-busy])");
  const said = await page.textContent(GRID + "[data-role=cellbody] p");
  const records = (data(await api(o.base + "/processnamesummarydetail", detailBody)) || {}).Records || [];
  check(said === records.length + " record(s)" && records.length === cell.count,
    o.name + ": the count of " + cell.count + " opens as many records: " + said + " (route: " + records.length + ")");
  await page.screenshot({ path: path.join(artifacts, "areas-" + o.name + "-cell.png") });
  await page.click(GRID + "[data-role=close]");
  for (const [sel, what] of [["#ocir-detailgrid", "grid"], ["#ocir-summaryboxes", "boxes"]]) {
    await page.locator(sel).screenshot({ path: path.join(artifacts, "areas-" + o.name + "-" + what + ".png") });
  }
  return pick;
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await startServer();
  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "areas", pageErrors, outside, viewport: { width: 1440, height: 900 } });
    const phoneShot = async (name) => {
      const phone = await browser.newContext({ viewport: { width: 390, height: 844 },
        storageState: await page.context().storageState() });
      const small = await phone.newPage();
      await small.goto(page.url());
      await settled(small);
      await small.waitForTimeout(500);
      await small.screenshot({ path: path.join(artifacts, "areas-" + name + "-390.png"), fullPage: true });
      await phone.close();
    };
    await logIn(page, base, "live");

    // ---- the live dashboard: the intra-group panel beside the raw grid ----
    await page.waitForFunction(() => document.querySelector("#dashboard-panel-intra-group .dashboard-boxes"), null,
      { timeout: 60000 });
    await page.waitForFunction(() => !document.querySelector(".dashboard-figures[aria-busy]"), null, { timeout: 60000 });
    for (const [panel, type] of [["intra-group", "IGS"], ["external", "TPS"], ["in-entity", "Teams"]]) {
      const raw = data(await api("ocirtranche/getdata", { Receivercountry: [], Suppliercountry: [], Suppliertype: [type],
        Take: 1, Skip: 0, Sort: [{ field: "receivercountry", dir: "asc" }] }));
      const figures = await page.$$eval("#dashboard-panel-" + panel + " .dashboard-boxes div", (ds) =>
        ds.map((d) => [d.querySelector("small").textContent, d.querySelector("strong").textContent]));
      const rawShown = figures.find((f) => f[0] === "Active " + type + " records in the raw grid");
      check(rawShown && digits(rawShown[1]) === raw.Count, "the " + panel + " panel shows the raw grid's number beside " +
        "its own: " + JSON.stringify(figures) + " / " + raw.Count);
    }
    await page.locator("#dashboard-panel-intra-group").screenshot({ path: path.join(artifacts, "areas-01-dashboard-intra.png") });

    // ---- live OCIR analysis ----
    await page.goto(base + "/live/ociranalysis/default");
    await analysisAreas(page, api, { name: "02-ociranalysis", base: "ociranalysis", paged: true });
    check(/placeholder countries/.test(await page.textContent("#ocir-summaryboxes .ocir-measure-note")),
      "the OCIR analysis boxes say they count the placeholder countries' records");
    await page.waitForSelector("#ocir-cefproducts .ocir-cef-counts");
    check(/one row per receiving country/.test(await page.textContent("#ocir-cefproducts .ocir-cef-counts")),
      "the CEF product list says what its rows are");
    await shot("02-ociranalysis");
    await phoneShot("02-ociranalysis");

    // ---- live widget workspace: the analysis areas and the widget boxes ----
    await page.goto(base + "/live/widgetduplicate/default");
    await page.waitForSelector("#wa-widget [data-box='CEF|necessary'][data-value]");
    check(/No receiving or supplying country picked/.test(await page.textContent("#wa-widget .app-wa-left-out")),
      "the widget boxes say they leave the placeholder countries out");
    const pick = await analysisAreas(page, api, { name: "03-widgetduplicate", base: "widgetduplicate", paged: true });
    await page.waitForFunction(() => !/receiving or/.test(document.querySelector("#wa-widget .app-wa-left-out").textContent));
    const tileCef = await page.getAttribute("#wa-widget [data-box='CEF|necessary']", "data-value");
    const routeCef = data(await api("widgetduplicate/getwidgetsummarybox", { ReceiverCountry: [pick], BoxType: "CEF|necessary" }));
    check(Number(tileCef) === routeCef, "the widget's CEF box follows the pick: " + tileCef + " / " + routeCef);
    check(/product subgroups/.test(await page.textContent("#wa-widget [data-box='CEF|necessary'] .app-wa-counts")),
      "the widget's CEF box says what it counts");
    await shot("03-widgetduplicate");

    // ---- live widget analysis ----
    await page.goto(base + "/live/widgetanalysis/default");
    await page.waitForSelector("#wa-widget [data-box='SumOfFTE'][data-value]");
    check(/placeholder \(Dummy Country created by Tarvo/.test(await page.textContent("#wa-widget .app-wa-left-out")),
      "the widget analysis FTE names the placeholder countries it leaves out");
    const ownersAsked = page.waitForRequest((r) => new URL(r.url()).pathname.endsWith("/widgetanalysis/getmapper") &&
      (JSON.parse(r.postData() || "{}").ReceiverCountry || []).indexOf(pick) >= 0);
    await pickFilter(page, "ReceiverCountry", pick);
    await page.waitForFunction(() => /No supplying country picked/.test(document.querySelector("#wa-widget .app-wa-left-out").textContent));
    await page.waitForSelector("#wa-widget [data-box='SumOfFTE'][data-value]");
    const fte = Number(await page.getAttribute("#wa-widget [data-box='SumOfFTE']", "data-value"));
    const routeFte = data(await api("widgetanalysis/getwidgetsummarybox", { ReceiverCountry: [pick], BoxType: "SumOfFTE" }));
    check(fte === routeFte, "the widget analysis boxes follow the pick: " + fte + " / " + routeFte);
    const owners = (await api("widgetanalysis/getmapper", JSON.parse((await ownersAsked).postData())) || [])
      .filter((r) => r._id !== null && r._id !== undefined && r._id !== "").length;
    // The owners of the whole catalogue answer late: dropping the pick and
    // taking it again, the list still shows the pick's owners.
    await againWithLateCatalogue(page, /\/live\/widgetanalysis\/getmapper$/, pick);
    await settled(page);
    const ownersShown = await page.$$eval("#wa-owners li", (ls) => ls.length);
    check(owners > 0 && ownersShown === owners, "the process owners follow the pick, whatever answer comes last: " +
      ownersShown + " / " + owners);
    await page.locator("#wa-widget").screenshot({ path: path.join(artifacts, "areas-04-widgetanalysis-boxes.png") });
    await shot("04-widgetanalysis");

    // ---- live receiver view: the box and the summary say what they count ----
    await page.goto(base + "/live/receiverview/default#tab=external&country=" + encodeURIComponent(pick));
    await page.waitForSelector("#rv-box dd");
    await page.waitForSelector("#rv-summary:not([hidden]) #rv-summary-head dl, #rv-summary:not([hidden]) #rv-summary-head:not(:empty)");
    const box = (await api("receiverview/getdetailsreceiverexternal", { ReceivingCountry: pick, LegalEntity: [], Business: [],
      Parentprocessname: [] })).BoxInfo;
    const shownBox = await page.$$eval("#rv-box dt", (dts) => dts.map((d) => [d.textContent, d.nextElementSibling.textContent]));
    check(digits(shownBox.find((p) => p[0] === "Level-one processes")[1]) === box.LevelOne,
      "the external box shows the route's level-one processes: " + JSON.stringify(shownBox));
    check(/TPS and FMI_TPS/.test(await page.textContent("#rv-box-counts")) &&
      /active records/.test(await page.textContent("#rv-box-counts")), "the external box says what it counts");
    check(/inactive ones too/.test(await page.textContent("#rv-summary-counts")) &&
      /FMI third parties are on the FMI tab/.test(await page.textContent("#rv-summary-counts")),
      "the external summary says what it counts");
    // Areas that take fewer picks than the choosers offer say which they leave aside.
    await page.waitForFunction(() => document.querySelectorAll("#rv-entity option").length > 0);
    await page.selectOption("#rv-entity", { index: 0 });
    await page.waitForFunction(() => !document.getElementById("rv-supplier-counts").hidden &&
      /legal entities/.test(document.getElementById("rv-supplier-counts").textContent));
    await page.waitForFunction(() => document.querySelectorAll("#rv-business option").length > 0);
    await page.selectOption("#rv-business", { index: 0 });
    await page.waitForFunction(() => {
      const c = window.Chart.getChart(document.getElementById("rv-kind"));
      return c && /Not narrowed by the picks of business categories/.test(c.options.plugins.subtitle.text);
    });
    check(true, "the receiver view's supplying side and donut name the picks they leave aside");
    await page.locator("#rv-content").screenshot({ path: path.join(artifacts, "areas-05-receiverview-external-areas.png") });
    await shot("05-receiverview-external");
    await phoneShot("05-receiverview-external");

    // ---- live supplier view: the summary names the picks it leaves aside ----
    await page.goto(base + "/live/supplierview/default");
    await page.waitForFunction(() => document.querySelectorAll("#sv-country option").length > 1);
    const supplying = await page.$$eval("#sv-country option", (os) => os.map((o) => o.value).filter(Boolean));
    await page.selectOption("#sv-country", supplying.indexOf(pick) >= 0 ? pick : supplying[0]);
    await page.waitForSelector("#sv-summary-panel:not([hidden])");
    const BUS = "#sv-lists [data-filter=Business] ";
    await page.click(BUS + "summary");
    await page.waitForSelector(BUS + "input[type=checkbox]");
    await page.check(BUS + "input[type=checkbox] >> nth=0");
    await page.click(BUS + "summary");
    await page.waitForFunction(() => /not narrowed by the picks of business category/
      .test(document.getElementById("sv-summary-country").textContent));
    check(true, "the supplier view's summary names the pick it does not follow");
    await page.locator("#sv-summary-panel").screenshot({ path: path.join(artifacts, "areas-06-supplierview-summary.png") });
    await shot("06-supplierview");

    // ---- the raw records grid and the data browser say which records they count ----
    for (const edition of ["live", "2016"]) {
      if (edition === "2016") await logIn(page, base, "2016");
      await page.goto(base + "/" + edition + "/ocirtranche/default");
      await page.waitForFunction(() => /\d records/.test(document.getElementById("rt-count").textContent));
      check(/placeholder countries left out/.test(await page.textContent("#rt-count-note")),
        edition + ": the raw records count says it leaves the placeholder countries out");
      await page.goto(base + "/" + edition + "/ocirtranchev2/default");
      const raw = edition === "live" ? "" : "raw";
      await page.selectOption("#db-type", raw);
      await page.waitForFunction(() => /\d rows/.test(document.getElementById("db-count").textContent));
      await page.waitForFunction((e) => (e === "live" ? /placeholder countries \(Dummy Country and the like\) included/
        : /outside the placeholder countries/).test(document.getElementById("db-count-note").textContent), edition);
      check(true, edition + ": the data browser's count says whether it takes the placeholder countries");
      await page.locator("#db-count").locator("..").screenshot({ path: path.join(artifacts, "areas-10-databrowser-" + edition + ".png") });
    }

    // ---- the 2016 edition: its dashboard card and its OCIR analysis ----
    await page.goto(base + "/2016/dashboard/default");
    await page.waitForSelector("#dashboard-panel-intra-group .dashboard-figure strong:not(:empty)");
    const ranking = data(await api("dashboard/oke", { Country: "", Suppliertype: ["IGS"] }));
    const held = ranking.filter((r) => PLACEHOLDERS.indexOf(r._id) >= 0 && r.Count > 0);
    const raw16 = data(await api("ocirtranche/getdata", { Receivercountry: [], Suppliercountry: [], Suppliertype: ["IGS"],
      Take: 1, Skip: 0, Sort: [{ field: "receivercountry", dir: "asc" }] }));
    if (held.length) {
      await page.waitForFunction(() => {
        const n = document.querySelector("#dashboard-panel-intra-group .dashboard-placeholders");
        return n && /lists/.test(n.textContent);
      });
      const note = await page.textContent("#dashboard-panel-intra-group .dashboard-placeholders");
      const inHeld = held.reduce((s, r) => s + r.Count, 0);
      check(held.every((r) => note.includes(r._id)) && digits(note.split("lists")[1]) === raw16.Count &&
        note.includes("Of these, " + inHeld + " "),
        "the 2016 intra-group card names its placeholder-country records and the raw grid's number: " + note + " / " + raw16.Count);
    } else {
      check(await page.$("#dashboard-panel-intra-group .dashboard-placeholders") === null,
        "no placeholder note without placeholder records");
    }
    await page.locator("#dashboard-panel-intra-group").screenshot({ path: path.join(artifacts, "areas-07-dashboard2016-intra.png") });
    await page.goto(base + "/2016/ociranalysis/default");
    await analysisAreas(page, api, { name: "08-ociranalysis2016", base: "ociranalysis", paged: false });
    await shot("08-ociranalysis2016");
    await page.goto(base + "/2016/widgetanalysis/default");
    await page.waitForSelector("#wa-widget [data-box='CEF|necessary'] .app-wa-counts");
    check(/receiving legal entity/.test(await page.textContent("#wa-widget [data-box='CEF|necessary'] .app-wa-counts")),
      "the 2016 widget's CEF box says what it counts");
    await page.locator("#wa-widget").screenshot({ path: path.join(artifacts, "areas-09-widgetanalysis2016-boxes.png") });
    await shot("09-widgetanalysis2016");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "areas-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "areas", work, artifacts, children, () => passed);
