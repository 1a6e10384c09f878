// Browser walk of the receiver view in headless Chromium on demo data: the
// demo extracts are uploaded, imported and regenerated through the server's
// own routes, then the page is opened from the Views menu; each tab's
// country fills the choosers, draws bubbles and the information box; the FTE
// tab shows its headline row, grid and a pop-up. No request may leave the
// server and no map request carries process or product-function lists.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");

const { CHROMIUM, playwright, launchChromium, loadDemo, logInAdmin, startLiveServer, openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "rvbrowser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Receiver-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
const mapBodies = [];

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
}

// Waits until the element's text holds `text`: the page fills its boxes after
// its requests answer, so a look straight after a choice can see the old text.
async function waitText(page, sel, text, what) {
  try {
    await page.waitForFunction(([s, t]) => { const e = document.querySelector(s); return e && e.textContent.includes(t); },
      [sel, text]);
  } catch (e) {
    throw new Error("check failed: " + what + " (" + sel + " reads: " + await page.textContent(sel).catch(() => "?") + ")");
  }
}

async function main() {
  if (!playwright || !fs.existsSync(CHROMIUM)) process.exit(77);
  // The report programs that the regeneration run starts find the database
  // beside their own folder: copies, not links, so that the joined report
  // rows behind the pop-ups are written.
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children,
    { seed: true, modules: "copy", dirs: ["extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });

  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "receiverview", pageErrors, outside });
    page.on("request", (r) => { if (/receiverview\/getdetails/.test(r.url())) mapBodies.push(r.postData() || ""); });
    // Clicks slice i of the summary donut.
    // Clicks slice i of the summary donut once the chart stands still (a
    // slice's place read while the chart still animates lies on another).
    const clickSlice = async (i) => {
      const placeOf = () => page.evaluate((n) => {
        document.getElementById("rv-summary-donut").scrollIntoView({ block: "center" });
        const ch = Chart.getChart(document.getElementById("rv-summary-donut"));
        const p = ch.getDatasetMeta(0).data[n].tooltipPosition();
        const r = ch.canvas.getBoundingClientRect();
        return { x: r.left + p.x, y: r.top + p.y };
      }, i);
      let at = await placeOf();
      for (let tries = 0; tries < 100; tries++) {
        await page.waitForTimeout(100);
        const again = await placeOf();
        const still = Math.abs(again.x - at.x) < 0.5 && Math.abs(again.y - at.y) < 0.5;
        at = again;
        if (still) break;
      }
      await page.mouse.click(at.x, at.y);
    };
    // The summary row of the page's country.
    const summaryRow = (route, body) => api("receiverview/" + route, body).then((s) =>
      (s.Country || []).filter((r) => r.Country === body.ReceivingCountry)[0]);

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // From the menu.
    await page.waitForSelector("#app-topmenu a[href$='receiverview/default']", { state: "attached" });
    const href = new URL(await page.getAttribute("#app-topmenu a[href$='receiverview/default']", "href"), base).href;
    // A late navigation of the page left behind may still land: go again until the page stays.
    for (let i = 0; i < 3; ++i) {
      await page.goto(href);
      await page.waitForLoadState("networkidle");
      if (/receiverview\/default/.test(page.url())) break;
    }
    check(/receiverview\/default/.test(page.url()), "the receiver view stays open");
    await page.waitForSelector("#rv-country option:nth-child(2)", { state: "attached" });

    // Before a country is chosen: the default map of the receiving countries.
    const defaults = await api("receiverview/getdefaultreceiver", { Flag: "IGS", Suppliertype: "" });
    const placedDefaults = defaults.features.filter((f) => f.geometry.coordinates[0] || f.geometry.coordinates[1]).length;
    check(placedDefaults > 0, "the default map has placed receiving countries");
    await page.waitForFunction((n) => document.querySelectorAll("#rv-map .rv-bubble").length === n, placedDefaults);
    await page.waitForTimeout(500);
    await shot("00-default");

    // Intra-group: the country with the most intra-group FTE.
    const countries = await api("receiverview/getreceivercountry", { Flag: "intragroup" });
    check(countries.length > 0, "intra-group countries listed");
    let best = null, bestFc = null;
    for (const c of countries.map((r) => r._id).filter(Boolean)) {
      const d = await api("receiverview/getdetailsreceiver", { ReceivingCountry: c });
      if (!bestFc || d.BubbleSupplier.features.length > bestFc.BubbleSupplier.features.length) { best = c; bestFc = d; }
    }
    check(bestFc.BubbleSupplier.features.length > 0, "a country with intra-group suppliers");
    await page.selectOption("#rv-country", best);
    await page.waitForSelector(".rv-bubble");
    await page.waitForSelector("#rv-entity option", { state: "attached" });
    await waitText(page, "#rv-box", "Supplier countries", "the information box");
    await page.waitForSelector("#rv-summary-grid .gridjs-tr");
    await page.waitForTimeout(800);
    await shot("01-intragroup");
    // A barrier slice opens the pop-up grid of its report rows.
    // The report rows behind the pop-ups were written by the run's report program.
    check((await api("receiverview/getpopupdonut", {})).length > 0, "joined report rows exist");
    const sum = await api("receiverview/summaryreceiverintragroup", { Flag: "Receiver", ReceivingCountry: best });
    const slices = sum.Country[0].DetailsDonut;
    const idx = slices.findIndex((d) => (d.category === "NoSLA" || d.category === "NonCompliantSLA") && d.value > 0);
    if (idx >= 0) {
      const rows = await api("receiverview/getpopupdonutintra", { Tab: "intra", Posisi: "receiverview", Flag: "receiver",
        Country: best, Type: slices[idx].category === "NoSLA" ? "No SLA" : "Non-Compliant SLA", Take: 5 });
      await clickSlice(idx);
      // A slice sums the summary groups, the pop-up lists report rows: they need not match.
      await page.waitForSelector(rows.Count > 0 ? "#rv-popup[open] .gridjs-tr" : "#rv-popup[open]");
      check((await page.textContent("#rv-popup-title")).includes(String(rows.Count) + " records"), "the pop-up's count");
      await shot("01b-intragroup-popup");
      await page.click("#rv-popup[open] button[aria-label='Close']");
    }
    // A legal entity of the summary grid shows its services on hover.
    await page.hover("#rv-summary-grid .rv-row");
    await page.waitForSelector("#rv-rowtip:not([hidden]) table");
    await shot("01c-intragroup-rowtip");
    await page.mouse.move(5, 5);

    // At phone width every name of the list boxes shows whole (a box scrolls
    // sideways within its label), and the page itself does not scroll sideways.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(300);
    const cut = await page.$$eval("#rv-choosers select[multiple]", (sels) => {
      const ctx = document.createElement("canvas").getContext("2d");
      const out = [];
      for (const sel of sels) {
        const st = getComputedStyle(sel);
        ctx.font = st.fontWeight + " " + st.fontSize + " " + st.fontFamily;
        const room = sel.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
        for (const o of sel.options) if (ctx.measureText(o.textContent).width > room + 1) out.push(sel.id + ": " + o.textContent);
      }
      return out;
    });
    check(cut.length === 0, "no name cut in the list boxes at 390 px: " + cut.slice(0, 5).join("; "));
    check(await page.evaluate(() => document.documentElement.scrollWidth <= 391), "the page does not scroll sideways at 390 px");
    await page.locator("#rv-choosers").screenshot({ path: path.join(artifacts, "receiverview-01e-choosers-390.png") });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.waitForTimeout(300);

    // The process and product-function lists narrow the summary (the map
    // tables carry neither field, so the map requests leave them out).
    const summaryHead = () => page.textContent("#rv-summary-head");
    for (const l of [{ sel: "#rv-process", route: "getprocessname", key: "Processname" },
      { sel: "#rv-product", route: "getproductfunction", key: "Productfunction" }]) {
      const offered = (await api("receiverview/" + l.route, { Flag: "intragroup", ReceivingCountry: best })).map((r) => r._id).filter(Boolean);
      await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel + " option").length === n, [l.sel, offered.length]);
      check(offered.length > 0, l.key + ": the list offers the route's values");
      // The value whose summary differs most from the whole country's.
      const whole = (await api("receiverview/summaryreceiverintragroup", { Flag: "Receiver", ReceivingCountry: best })).Country[0];
      let pick = null, narrowed = null;
      for (const v of offered.slice(0, 12)) {
        const sum = await api("receiverview/summaryreceiverintragroup", { Flag: "Receiver", ReceivingCountry: best, [l.key]: [v] });
        const row = sum.Country.filter((r) => r.Country === best)[0];
        if (row && row.TotalDonut !== whole.TotalDonut) { pick = v; narrowed = row; break; }
      }
      check(pick, l.key + ": a value that narrows the summary");
      await page.selectOption(l.sel, pick);
      await page.waitForFunction((t) => document.querySelector("#rv-summary-donut") &&
        new RegExp("Level-one processes" + t + "CEF").test(document.getElementById("rv-summary-head").textContent),
        String(narrowed.Level1Process));
      check((await summaryHead()).includes("CEF" + narrowed.CEF), l.key + ": the summary of the pick");
      await shot("01d-intragroup-" + l.key.toLowerCase());
      await page.selectOption(l.sel, []);
      await page.waitForFunction((t) => new RegExp("Level-one processes" + t + "CEF").test(document.getElementById("rv-summary-head").textContent),
        String(whole.Level1Process));
    }

    // External and FMI: a country with suppliers on each.
    for (const t of [{ tab: "external", list: { Flag: "external" }, map: "getdetailsreceiverexternal", extra: {} },
      { tab: "FMI", list: { Flag: "FMI", Suppliertype: "FMI" }, map: "getdetailsreceiverfmi", extra: { Suppliertype: "FMI" } }]) {
      await page.click("#rv-tabs a[data-tab='" + t.tab + "']");
      await page.waitForTimeout(500);
      const list = await api("receiverview/getreceivercountry", t.list);
      let pick = null;
      for (const c of list.map((r) => r._id).filter(Boolean)) {
        const d = await api("receiverview/" + t.map, Object.assign({ ReceivingCountry: c }, t.extra));
        if (d.BubbleSupplier.features.some((f) => f.geometry.coordinates[0] || f.geometry.coordinates[1])) { pick = c; break; }
      }
      check(pick, t.tab + ": a country with placed suppliers");
      await page.selectOption("#rv-country", pick);
      await page.waitForSelector(".rv-bubble");
      await page.waitForSelector("#rv-summary-grid .gridjs-tr");
      // The external tab also shows the country's own contract signatories.
      if (t.tab === "external") {
        await page.waitForSelector("#rv-supplier:not([hidden]) #rv-supplier-grid .gridjs-tr");
        const own = await api("receiverview/externalsummarysupplier", { Flag: "Supplier", ReceivingCountry: pick });
        const ownRow = own.Country.filter((r) => r.Country === pick)[0];
        check(!ownRow || (await page.textContent("#rv-supplier-head")).includes(String(ownRow.Contract)), "the supplying side's figures");
      }
      await page.waitForTimeout(800);
      await shot("01-" + t.tab.toLowerCase());
      if (t.tab === "FMI") {
        // The FMI name, type and classification lists, each narrowing the
        // summary; a bubble's tooltip names the FMIs with both sides' entities.
        for (const l of [{ sel: "#rv-fminame", route: "getsuppliernamefmi", key: "Suppliername" },
          { sel: "#rv-fmitype", route: "getfmitype", key: "Fmitype" }, { sel: "#rv-fmiclass", route: "getclassification", key: "Classification" }]) {
          const offered = (await api("receiverview/" + l.route, { ReceivingCountry: pick, Suppliertype: "FMI" })).map((r) => r._id).filter(Boolean);
          check(offered.length > 0, l.key + ": the FMI list offers values");
          await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel + " option").length === n, [l.sel, offered.length]);
          const sum = await api("receiverview/summaryfmi", { Flag: "Receiver", ReceivingCountry: pick, Suppliertype: "FMI", [l.key]: [offered[0]] });
          const row = sum.Country.filter((r) => r.Country === pick)[0];
          await page.selectOption(l.sel, offered[0]);
          await page.waitForFunction((t) => new RegExp("Level-one processes" + t + "CEF").test(document.getElementById("rv-summary-head").textContent),
            String(row ? row.Level1Process : "x"));
          const fc = await api("receiverview/getdetailsreceiverfmi", { ReceivingCountry: pick, Suppliertype: "FMI", [l.key]: [offered[0]] });
          await page.waitForFunction((n) => document.querySelectorAll("#rv-map .rv-bubble").length === n,
            fc.BubbleSupplier.features.filter((f) => f.geometry.coordinates[0] || f.geometry.coordinates[1]).length);
          await page.selectOption(l.sel, []);
        }
        // The map of the whole country again, then a bubble's tooltip.
        const whole = await api("receiverview/getdetailsreceiverfmi", { ReceivingCountry: pick, Suppliertype: "FMI" });
        await page.waitForFunction((n) => document.querySelectorAll("#rv-map .rv-bubble").length === n,
          whole.BubbleSupplier.features.filter((f) => f.geometry.coordinates[0] || f.geometry.coordinates[1]).length);
        await page.waitForTimeout(800);
        await page.locator("#rv-map .rv-bubble").first().hover({ force: true });
        await page.waitForFunction(() => / from .*amount /.test(Array.from(document.querySelectorAll(".leaflet-tooltip"))
          .map((e) => e.textContent).join(" ")));
        await shot("01c-fmi-detail-tooltip");
        await page.mouse.move(5, 5);
      }
      // A barrier slice opens the report rows behind it.
      const row = await summaryRow(t.tab === "external" ? "externalsummaryreceiver" : "summaryfmi",
        Object.assign({ Flag: "Receiver", ReceivingCountry: pick }, t.extra));
      const barriers = t.tab === "external" ? { NoContract: "No Contract", NoReady: "Contract Not Ready for Resolution" }
        : { NoSLA: "No SLA", NonCompliantSLA: "Non-Compliant SLA" };
      const i = row ? row.DetailsDonut.findIndex((d) => barriers[d.category] && d.value > 0) : -1;
      if (i >= 0) {
        const body = { Posisi: "receiverview", Flag: "receiver", Country: pick, Type: barriers[row.DetailsDonut[i].category] };
        Object.assign(body, t.tab === "external" ? { Suppliertype: "TPS" } : { Tab: "fmi", Suppliertype: "FMI" });
        const rows = await api("receiverview/getpopupdonut", body);
        await clickSlice(i);
        await page.waitForSelector(rows.length > 0 ? "#rv-popup[open] .gridjs-tr" : "#rv-popup[open]");
        check((await page.textContent("#rv-popup-title")).includes(rows.length + " records"), t.tab + ": the pop-up's count");
        await shot("01b-" + t.tab.toLowerCase() + "-popup");
        await page.click("#rv-popup[open] button[aria-label='Close']");
      }
    }
    await page.click("#rv-tabs a[data-tab='intragroup']");
    await page.waitForTimeout(500);
    await page.selectOption("#rv-country", best);
    await page.waitForSelector(".rv-bubble");

    // In-entity.
    await page.click("#rv-tabs a[data-tab='inentity']");
    await waitText(page, "#rv-box", "In-entity FTE", "the in-entity box");
    await page.waitForSelector("#rv-summary-grid .gridjs-tr");
    await page.waitForTimeout(800);
    await shot("02-inentity");
    const inRow = await summaryRow("summaryreceivernew", { ReceivingCountry: best });
    check(inRow, "the in-entity summary of " + best);
    const doi = inRow.DetailsDonut.findIndex((d) => d.value > 0);
    if (doi >= 0) {
      const rows = await api("receiverview/getpopupentity", { ReceivingCountry: best, Doi: inRow.DetailsDonut[doi].category === "TeamWithDOI" ? "Y" : "N" });
      await clickSlice(doi);
      await page.waitForSelector(rows.length > 0 ? "#rv-popup[open] .gridjs-tr" : "#rv-popup[open]");
      check((await page.textContent("#rv-popup-title")).includes(rows.length + " records"), "in-entity: the pop-up's count");
      await shot("02b-inentity-popup");
      await page.click("#rv-popup[open] button[aria-label='Close']");
    }

    // FTE tab: headline row, grid, pop-up.
    await page.click("#rv-tabs a[data-tab='FTE']");
    await page.waitForSelector("#rv-country option:nth-child(2)", { state: "attached" });
    // Before a country is chosen: the whole bank's headline. The tab may first
    // draw the country kept from the last tab, and a draw ending after the
    // choice puts that country back: the choice is made again until the whole
    // bank's row shows.
    for (let tries = 0; ; ++tries) {
      await page.selectOption("#rv-country", "");
      try {
        await page.waitForFunction(() => /All countries/.test(document.getElementById("rv-fte-head").textContent),
          null, { timeout: 10000 });
        break;
      } catch (e) {
        if (tries === 3) throw e;
      }
    }
    // The donut is drawn from an answer of its own, which may come after the
    // headline's.
    const donut = await page.waitForSelector(".rv-fte-head canvas", { state: "visible", timeout: 20000 })
      .then(() => true, () => false);
    check(donut, "the FTE tab's default headline and donut");
    await page.waitForTimeout(800);
    await shot("03a-fte-default");
    const fteCountries = await api("receiverview/getreceiverfte", {});
    let fteCountry = null;
    for (const c of fteCountries.map((r) => r._id).filter(Boolean)) {
      const s = await api("receiverview/summaryfteresource", { ReceivingCountry: c });
      if (s.Country.length && s.CountryLegal.length) { fteCountry = c; break; }
    }
    check(fteCountry, "an FTE country with legal entities");
    await page.selectOption("#rv-country", fteCountry);
    await page.waitForSelector(".rv-fte-head");
    await page.waitForSelector("#rv-fte-grid .gridjs-tr");
    await page.waitForTimeout(800);
    await shot("03-fte");
    await page.click("#rv-fte-grid .rv-open");
    await page.waitForSelector("#rv-popup[open] .gridjs-tr");
    await shot("04-fte-popup");

    check(!mapBodies.some((b) => /Processname|Productfunction/.test(b)), "no map request carries process lists");
    check(outside.length === 0, "nothing loaded from outside: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join("; "));
    console.log("receiver view browser walk passed");
  } finally {
    await browser.close();
  }
}

// The server is stopped and the work folder (its data folder among them)
// removed however the walk ends.
function finish(code) {
  children.forEach((c) => c.kill("SIGKILL"));
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(code); }, 200);
}
main().then(() => finish(0), (e) => { console.error(e); finish(1); });
