// Browser walk of the 2016 receiver view in headless Chromium on demo data:
// the 2016 demo extracts are uploaded, imported and generated through the
// 2016 edition's own routes and its hand-run rebuilds are called; the page is
// then opened from the 2016 menu. The default map draws bubbles, and a click
// on one chooses its country; each tab's country fills the choosers, draws
// the map (a bubble shows its tooltip), the information box and the
// summary; a slice of the summary donut opens its pop-up of records; the FTE
// tab shows its headline, grid and a pop-up. No script error, no request
// outside the server. Screenshots (1440 px and 390 px wide) go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { CHROMIUM, playwright, waitFor, prepareLiveFolder, launchLiveServer, uploadAndImport, launchChromium,
  openWalkPage, hoverWhenStill, link2016 } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "rv2016browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Receiver-2016a";
const REBUILDS = ["cefreceiver", "servicereadyreceiver", "cefsupplier", "servicereadysupplier",
  "servicereadysupplierexternal", "uniquecut", "donutreceiver", "donutsupplier"];
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function waitText(page, sel, text, what) {
  try {
    await page.waitForFunction(([s, t]) => { const e = document.querySelector(s); return e && e.textContent.includes(t); },
      [sel, text]);
  } catch (e) {
    throw new Error("check failed: " + what + " (" + sel + " reads: " + await page.textContent(sel).catch(() => "?") + ")");
  }
  passed++;
}

async function main() {
  if (!playwright || !fs.existsSync(CHROMIUM)) process.exit(77);
  prepareLiveFolder(work, { seed: true, dirs: ["extracts2016"] });
  link2016(work, ["views", "assets", "seed"]);
  // The report programs find the database beside their own folder: copies.
  const modules = path.join(env.OCIR_SITE_2016_DIR, "modules");
  if (fs.existsSync(modules)) fs.cpSync(modules, path.join(work, "2016", "modules"), { recursive: true });
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  fs.mkdirSync(artifacts, { recursive: true });
  const extracts = path.join(work, "extracts2016");
  execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "800", "--seed", "3", "--edition", "2016", "--out", extracts]);

  const browser = await launchChromium();
  try {
    const { context, page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "receiverview2016", pageErrors, outside, viewport: { width: 1440, height: 900 } });
    await page.goto(base + "/2016/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL((u) => u.pathname.startsWith("/2016/") && !u.pathname.startsWith("/2016/acluser/"));

    // The demo data through the 2016 upload, import and run, then the rebuilds.
    await page.goto(base + "/2016/upload/default");
    for (const name of fs.readdirSync(extracts).sort()) {
      const done = await uploadAndImport(page, name, fs.readFileSync(path.join(extracts, name), "utf8"));
      check(done.insertedrows > 0, "imported " + name);
    }
    const started = await api("upload/dogenerate", {});
    check(!started.IsError, "the 2016 run starts: " + started.Message);
    await waitFor(async () => {
      const a = await api("upload/getactivegenerate", {});
      return !a.IsError && !a.Total;
    }, "the 2016 generation run", 240000);
    for (const r of REBUILDS) await api("generatedashboard/" + r, {});
    const summary = await api("receiverview/summaryfteresourcedefault", {});
    check(summary.Country && summary.Country[0].FTE > 0, "the FTE summary has staff after the run");

    // From the menu.
    await page.goto(base + "/2016/");
    await page.waitForSelector("#app-topmenu a[href$='receiverview/default']", { state: "attached" });
    const href = new URL(await page.getAttribute("#app-topmenu a[href$='receiverview/default']", "href"), base).href;
    await page.goto(href);
    check(new URL(page.url()).pathname === "/2016/receiverview/default", "the menu opens the receiver view");
    await page.waitForSelector("#rv-tabs a");
    const tabs = await page.$$eval("#rv-tabs a", (as) => as.map((a) => a.textContent));
    check(JSON.stringify(tabs) === JSON.stringify(["Intra-group", "In-entity", "External", "FTE"]), "the four tabs: " + tabs);

    // The default map: bubbles of receiving countries; a click chooses one.
    await page.waitForFunction(() => Number(document.getElementById("rv-map").getAttribute("data-features") || 0) > 0);
    await page.waitForSelector(".rv-bubble");
    await shot("01-default-map");
    // Bubbles may overlap: the click goes to the bubble on top, whose country
    // the chooser then holds; a few bubbles are tried until one is hit.
    const bubbles = page.locator("path.rv-bubble");
    const count = await bubbles.count();
    for (let i = 0; i < Math.min(count, 10); ++i) {
      await bubbles.nth(i).click({ force: true });
      const hit = await page.waitForFunction(() => document.getElementById("rv-country").value !== "",
        null, { timeout: 10000 }).then(() => true, () => false);
      if (hit) break;
    }
    const picked = await page.inputValue("#rv-country");
    check(picked !== "", "a click on a bubble chooses its country");
    // The chosen country's map first: a country chosen while that draw is
    // still under way is drawn twice, and the later draw replaces the
    // bubbles that the walk points at below.
    await waitText(page, "#rv-map-title", "Intra-group suppliers of " + picked, "the clicked country's map title");

    // Each tab with a country that has data on it.
    const tabCountry = async (flag, route) => {
      const rows = await api("receiverview/getreceivercountry", { Flag: flag });
      for (const r of rows) {
        if (!r._id) continue;
        const m = await api("receiverview/" + route, { ReceivingCountry: r._id });
        if (m && m.BubbleSupplier && m.BubbleSupplier.features.some((f) => f.geometry.coordinates[0] !== 0)) return r._id;
      }
      return rows.length ? rows[0]._id : "";
    };
    const intra = await tabCountry("intragroup", "getdetailsreceiver");
    check(intra, "an intra-group country with mapped suppliers");
    // The bubbles there now are marked, so that the wait below is for the
    // ones of this choice (the title may already read the same).
    await page.$$eval("path.rv-bubble", (ps) => ps.forEach((p) => p.setAttribute("data-walk-before", "")));
    await page.selectOption("#rv-country", intra);
    await waitText(page, "#rv-map-title", "Intra-group suppliers of " + intra, "the intra-group map title");
    await page.waitForSelector("path.rv-bubble:not([data-walk-before])");
    await waitText(page, "#rv-box", "Supplier countries", "the information box");
    await page.waitForSelector("#rv-summary:not([hidden])");
    await page.waitForFunction(() => !!Chart.getChart(document.getElementById("rv-summary-donut")));
    // A bubble's tooltip.
    await hoverWhenStill(page, page.locator("path.rv-bubble").first());
    await page.waitForSelector(".leaflet-tooltip");
    check((await page.textContent(".leaflet-tooltip")).includes("FTE"), "a bubble's tooltip shows its FTE");
    await shot("02-intragroup");

    // A summary slice opens its records.
    const slices = await page.evaluate(() => {
      const ch = Chart.getChart(document.getElementById("rv-summary-donut"));
      return ch.data.labels.map((l, i) => [l, ch.data.datasets[0].data[i]]);
    });
    const slice = slices.findIndex((s) => /No SLA|Non-compliant SLA/.test(s[0]) && s[1] > 0);
    if (slice >= 0) {
      const at = await page.evaluate((n) => {
        document.getElementById("rv-summary-donut").scrollIntoView({ block: "center" });
        const ch = Chart.getChart(document.getElementById("rv-summary-donut"));
        const p = ch.getDatasetMeta(0).data[n].tooltipPosition();
        const r = ch.canvas.getBoundingClientRect();
        return { x: r.left + p.x, y: r.top + p.y };
      }, slice);
      await page.mouse.click(at.x, at.y);
      await page.waitForSelector("#rv-popup[open]");
      await waitText(page, "#rv-popup-title", "records", "the pop-up names its records");
      await shot("03-intragroup-popup");
      await page.click("#rv-popup button[aria-label='Close']");
    }

    await page.click("#rv-tabs a[data-tab='inentity']");
    const inentity = await tabCountry("inentity", "getdetailsreceivernew");
    await page.selectOption("#rv-country", inentity);
    await waitText(page, "#rv-box", "In-entity FTE", "the in-entity box");
    await page.waitForSelector("#rv-summary:not([hidden])");
    await shot("04-inentity");

    await page.click("#rv-tabs a[data-tab='external']");
    const external = await tabCountry("external", "getdetailsreceiverexternal");
    await page.selectOption("#rv-country", external);
    await waitText(page, "#rv-map-title", "External suppliers of " + external, "the external map title");
    await waitText(page, "#rv-box", "Vendors", "the external box");
    await page.waitForSelector("#rv-summary:not([hidden])");
    await shot("05-external");

    await page.click("#rv-tabs a[data-tab='FTE']");
    await page.waitForSelector("#rv-fte:not([hidden])");
    await shot("06-fte-default");
    const fteCountries = await api("receiverview/getreceiverfte", {});
    const fte = (fteCountries.find((r) => r._id) || {})._id;
    await page.selectOption("#rv-country", fte);
    await waitText(page, "#rv-fte-country", fte, "the FTE tab names its country");
    await page.waitForSelector("#rv-fte-grid td");
    await shot("07-fte");
    await page.click("#rv-fte-grid .rv-open");
    await page.waitForSelector("#rv-popup[open]");
    await page.waitForSelector("#rv-popup-grid td");
    await shot("08-fte-popup");
    await page.click("#rv-popup button[aria-label='Close']");

    // A phone-sized screen: the page laid out afresh at that width.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.reload();
    await page.waitForSelector("#rv-country option:nth-child(2)", { state: "attached" });
    await page.selectOption("#rv-country", intra);
    await waitText(page, "#rv-map-title", "Intra-group suppliers of " + intra, "the map on a phone");
    await page.waitForSelector("#rv-summary-grid td");
    await page.waitForLoadState("networkidle");
    await shot("09-phone");

    check(pageErrors.length === 0, "no script error: " + pageErrors.join("; "));
    check(outside.length === 0, "no request outside the server: " + outside.join(", "));
    await context.close();
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("receiverview2016 browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
