// Browser test of the landing dashboard, the three views and the OCIR
// analysis page in headless Chromium (Debian's chromium, driven by
// playwright-core) on demo data: extracts from the demo generator are
// uploaded, imported and regenerated through the server's own routes, then a
// user logs in, lands on the dashboard and walks every page; the widget mail
// reaches the loopback SMTP server with the PDF the page made. No request
// may leave the server. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR, MAIL_TEST_DATA_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");

const { waitFor, launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, readMails,
  prepareLiveFolder, launchLiveServer, startMailServer, openWalkPage, pageTrouble } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Views-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  prepareLiveFolder(work, { seed: true, dirs: ["mail", "extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });
  const mailDir = path.join(work, "mail");
  const smtpPort = await startMailServer(mailDir, children);
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER",
    "smtpaddress=127.0.0.1", "smtpport=" + smtpPort, "sendermail=noreply@ocir.test",
    "maildomains=ocir.test"], children);

  // Demo data through upload, import and the regeneration run.
  loadDemo(work, base, ADMIN_PASSWORD, 180000, check);

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "views", pageErrors, outside });

    // "/" without a session goes to the login page.
    await page.goto(base + "/");
    check(/\/live\/acluser\/default/.test(page.url()), "without a session / leads to the login page");
    await logInAdmin(page, ADMIN_PASSWORD);
    check(true, "logging in lands on the dashboard");

    // Dashboard: shapes, one bubble per placed feature, a country's details.
    await page.waitForSelector(".dashboard-shape");
    await page.waitForSelector(".dashboard-bubble");
    const fc = await api("dashboard/gettopfive", { Suppliertype: ["IGS", "TPS"] });
    const placed = fc.features.filter((f) => f.geometry.coordinates[0] !== 0 || f.geometry.coordinates[1] !== 0);
    check(!fc.features.some((f) => f.properties.SecondaryID === "RE"), "no RE bubble");
    check(await page.locator(".dashboard-bubble").count() === placed.length, "one bubble per placed feature");
    check((await page.textContent("#dashboard-total")).trim() === String(fc.TotalCount), "the total badge");
    check(await page.locator(".dashboard-shape").count() > 100, "country shapes drawn");
    // The fourteen panels: figures of all receiving countries, each with the
    // link to the page that details it.
    const panelsDone = () => page.waitForFunction(() => document.querySelectorAll(".dashboard-figures").length === 14 &&
      !document.querySelector(".dashboard-figures[aria-busy]") &&
      document.querySelectorAll(".dashboard-figures .dashboard-where").length === 14, null, { timeout: 60000 });
    await panelsDone();
    const panelText = await page.textContent(".dashboard-panels");
    check(!/No figures for this panel yet|Figures incomplete/.test(panelText), "every panel reads its figures");
    // The map's note names every receiving country its badge leaves out, and
    // the panels fed by the run's summaries say what they count.
    check(/\u201cRE\u201d/.test(await page.textContent("#dashboard-unplaced")), "the map note names the RE records left out");
    for (const panel of ["intra-group", "external", "in-entity"]) {
      const said = await page.textContent(".dashboard-figures[data-panel=\"" + panel + "\"]");
      check(/inactive ones too/.test(said) && /active records, one row each/.test(said),
        "the " + panel + " panel says what it counts and how the raw grid differs: " + said.slice(0, 200));
    }
    check(await page.locator(".dashboard-figures .dashboard-boxes").count() === 14, "every panel shows figures after a demo load");
    check(await page.$$eval(".dashboard-panel footer a", (as) => as.length === 14 &&
      as.every((a) => /\/live\/(receiverview|supplierview|ociranalysis|fmi)\/default(#tab=\w+)?$/.test(a.getAttribute("href")))),
      "each panel links to the page that details it");
    const digits = (sel) => page.textContent(sel).then((t) => t.replace(/\D/g, ""));
    const sumOf = (rows, f) => rows.reduce((n, r) => n + (Number(r[f]) || 0), 0);
    const intraAll = (await api("receiverview/summaryreceiverintragroup", { ReceivingCountry: "", Flag: "Receiver" })).Country;
    check(await digits("#dashboard-panel-intra-group .dashboard-boxes strong") === String(sumOf(intraAll, "TotalDonut")),
      "the intra-group panel's dependencies are the summary's over every country");
    const assetsAll = await api("ociranalysis/getassetsutilized", {});
    check(await digits("#dashboard-panel-asetss .dashboard-boxes strong") === String(sumOf(assetsAll, "Count")),
      "the assets panel counts the assets in use");
    await shot("01-dashboard");
    const top = fc.features[0].properties.SecondaryID;
    await page.selectOption("#dashboard-country", top);
    await page.waitForSelector(".dashboard-supplier-bubble");
    await page.waitForSelector("#dashboard-suppliers .gridjs-tr");
    const detail = await api("dashboard/getdetailstopfive", { Country: top, Suppliertype: ["IGS", "TPS"] });
    check((await page.textContent("#dashboard-box")).includes(String(detail.BoxInfo.Processname)), "the box shows the counts");
    // The table may still be drawing its rows: wait for them before counting.
    const suppliers = detail.BubbleSupplier.features.length;
    await page.waitForFunction((n) => document.querySelectorAll("#dashboard-suppliers tbody tr").length === n,
      suppliers).catch(() => {});
    check(await page.locator("#dashboard-suppliers tbody tr").count() === suppliers,
      "one table row per supplier country");
    await page.check("#dashboard-heterogen");
    await page.waitForSelector(".dashboard-amount");
    // The panels follow the chosen country.
    await page.waitForFunction((c) => Array.from(document.querySelectorAll(".dashboard-figures .dashboard-where"))
      .filter((p) => p.textContent === c).length === 14, top, { timeout: 60000 });
    await panelsDone();
    const intraTop = (await api("receiverview/summaryreceiverintragroup", { ReceivingCountry: top, Flag: "Receiver" }))
      .Country.filter((r) => r.Country === top);
    check(intraTop.length ? await digits("#dashboard-panel-intra-group .dashboard-boxes strong") === String(sumOf(intraTop, "TotalDonut"))
      : (await page.textContent("#dashboard-panel-intra-group")).includes("No records"), "the intra-group panel of " + top);
    const assetsTop = await api("ociranalysis/getassetsutilized", { SupplierCountry: [top] });
    check(await digits("#dashboard-panel-aseets-supplier .dashboard-boxes strong") === String(sumOf(assetsTop, "Count")),
      "the supplying side's assets of " + top);
    await shot("02-dashboard-country");
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 },
      storageState: await page.context().storageState() });
    const small = await phone.newPage();
    await small.goto(page.url());
    await small.waitForFunction(() => document.querySelectorAll(".dashboard-figures .dashboard-boxes").length === 14, null,
      { timeout: 60000 });
    await small.screenshot({ path: path.join(artifacts, "views-02b-dashboard-390.png"), fullPage: true });
    await small.locator("#dashboard-panel-fte-resources").screenshot({ path: path.join(artifacts, "views-02c-dashboard-390-panel.png") });
    // Every figure of the panels on one line and inside its box.
    const broken = await small.$$eval(".dashboard-boxes strong, .app-boxinfo strong", (els) => els.filter((e) => {
      const lines = Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || "0"));
      const box = e.parentElement.getBoundingClientRect(), r = e.getBoundingClientRect();
      return e.textContent.trim() && (lines > 1 || r.right > box.right + 0.5 || r.left < box.left - 0.5);
    }).map((e) => e.textContent.trim()));
    check(broken.length === 0, "every dashboard figure fits its box on one line at 390 px: " + broken.join(", "));
    await phone.close();
    // A panel's link opens the page that details it, on the panel's tab with the chosen country.
    await page.click("#dashboard-panel-fte-resources a.dashboard-more");
    await page.waitForURL(/\/live\/receiverview\/default#tab=FTE&country=/);
    await page.waitForFunction((c) => document.getElementById("rv-country").value === c &&
      document.querySelector("#rv-tabs a[aria-current='page']").dataset.tab === "FTE", top);
    await page.waitForSelector("#rv-fte:not([hidden])");
    check(true, "the FTE panel opens the receiver view's FTE tab for " + top);
    // "/" with a session leads to the dashboard.
    await page.goto(base + "/");
    check(/\/live\/dashboard\/default/.test(page.url()), "/ with a session leads to the dashboard");

    // Views: charts and both matrices.
    for (const v of ["countryview", "categoryview", "serviceview"]) {
      await page.goto(base + "/live/" + v + "/default");
      await page.waitForSelector("#view-process .gridjs-tr");
      await page.waitForSelector("#view-supplier .gridjs-tr");
      await page.waitForFunction(() => Number(document.getElementById("view-chart-0").getAttribute("data-rows")) > 0);
      check(Number((await page.textContent("#view-noofsupplier")).trim()) > 0, v + " figures filled");
      if (v === "categoryview") {
        await page.waitForFunction(() => Number(document.getElementById("view-stackbar").getAttribute("data-series")) > 0);
        check(true, "the stacked bar has series");
      }
      await shot("03-" + v);
    }
    const views = await api("countryview/getddlcountry", {});
    check(views.some((r) => r._id === "RE"), "the views keep RE");

    // OCIR analysis: every drop-down filled, picks narrow the others, daily switch.
    await page.goto(base + "/live/ociranalysis/default");
    await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-filter]"))
      .every((d) => Number(d.getAttribute("data-count")) > 0));
    check(true, "every drop-down filled");
    const count = (key) => page.getAttribute("[data-filter=" + key + "]", "data-count").then(Number);
    const suppliersBefore = await count("SupplierCountry");
    const ownBefore = await count("ReceiverCountry");
    await page.click("[data-filter=ReceiverCountry] summary");
    await page.click("[data-filter=ReceiverCountry] li:last-child input");
    await page.click("[data-filter=ReceiverCountry] summary");
    await page.waitForFunction((n) => Number(document.querySelector("[data-filter=SupplierCountry]").getAttribute("data-count")) < n,
      suppliersBefore);
    check(await count("ReceiverCountry") === ownBefore, "a pick never narrows its own list");
    // The widget is redrawn when the panel reports the change, which may come after the lists' reload.
    await page.waitForFunction(() => document.getElementById("ocir-widget").textContent.includes("Receiver country"),
      null, { timeout: 15000 }).catch(() => {});
    check((await page.textContent("#ocir-widget")).includes("Receiver country"), "the widget shows the pick");
    await page.check(".app-filter-daily");
    await page.waitForTimeout(300);
    await shot("04-ociranalysis");

    // Mail the widget as a PDF.
    await page.click(".app-widget-mail");
    await page.fill(".app-mail-to input", "analyst@ocir.test");
    await page.keyboard.press("Enter");
    await page.fill("#app-mail-dialog input[name=subject]", "OCIR widget");
    await shot("05-mail-dialog");
    await page.click(".app-mail-send");
    await page.waitForSelector("#app-message.app-ok");
    check((await page.textContent("#app-message")).includes("Send Email Successfully"), "the route's answer shown");
    const mail = await waitFor(() => readMails(mailDir)[0], "the widget mail");
    check(mail.rcpt.includes("analyst@ocir.test"), "the mail reached the typed address");
    check(mail.attachments.length === 1 && mail.attachments[0].data.slice(0, 5).toString() === "%PDF-",
      "a PDF is attached");
    const name = mail.attachments[0].name;
    check(/^OCIR_Varden_Report\d{12}-.+\.pdf$/.test(name), "the file name");
    const stored = fs.readFileSync(path.join(work, "live", "assets", "emailpdf", "widget", name));
    check(stored.equals(mail.attachments[0].data), "the stored file is the one attached");
    const url = base + "/live/static/emailpdf/widget/" + name;
    check((await page.request.get(url)).status() === 200, "the file is served with a session");
    const stranger = await browser.newContext();
    check((await stranger.request.get(url)).status() === 403, "and refused without one");
    await stranger.close();
    await shot("06-mail-sent");

    // The validation charts from the chart menu, with the receiver pick.
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text('Regional comparison (validated)')");
    await page.waitForSelector("#ocir-widget canvas");
    check((await page.textContent("#ocir-widget .app-widget-title")) === "Regional comparison (validated)",
      "the chart takes its title");
    await page.waitForTimeout(500);
    await shot("07-validation-comparison");
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text('Validation mapping grid')");
    await page.waitForSelector("#ocir-widget tbody tr");
    check(/^1\b/.test((await page.textContent("#ocir-widget tbody tr td")).trim()), "the grid starts at rank 1");
    await shot("08-validation-grid");

    // The detailed analysis grid with the receiver pick: server-side pages,
    // a column sort, the grid filter, the records behind a cell, the export.
    const G = "#ocir-detailgrid ";
    const gridRows = () => page.getAttribute(G + "[data-role=table]", "data-rows").then(Number);
    await page.click(G + "[data-role=show]");
    await page.waitForFunction(() => Number(document.querySelector("#ocir-detailgrid [data-role=table]").getAttribute("data-rows")) > 0);
    check(/^Page 1 of \d+/.test(await page.textContent(G + "[data-role=pageinfo]")), "the grid shows its first page");
    await page.selectOption(G + "[data-role=dir]", "desc");
    await page.selectOption(G + "[data-role=sort]", "CTR");
    await page.waitForFunction(() => document.querySelector("#ocir-detailgrid [data-role=table]").getAttribute("data-sort") === "CTR desc");
    await page.waitForTimeout(300);
    const ctr = (await page.$$eval(G + "button.ocir-grid-cell[data-code=CTR]", (b) => b.map((x) => Number(x.textContent))));
    check(ctr.length > 0 && ctr.every((v, i) => i === 0 || v <= ctr[i - 1]), "sorted by contracts, largest first: " + ctr.join(","));
    await shot("09-detailgrid");
    const pageInfo = await page.textContent(G + "[data-role=pageinfo]");
    if (!/of 1 /.test(pageInfo)) {
      await page.click(G + "[data-go=next]");
      await page.waitForFunction(() => /^Page 2/.test(document.querySelector("#ocir-detailgrid [data-role=pageinfo]").textContent));
      check(await gridRows() > 0, "the next page comes from the server");
    }
    const first = await page.textContent(G + "tbody tr td:nth-child(2)");
    await page.selectOption(G + "[data-role=ffield]", "receiverlegalentity");
    await page.fill(G + "[data-role=fvalue]", first.trim());
    await page.press(G + "[data-role=fvalue]", "Enter");
    await page.waitForFunction(() => /^Page 1/.test(document.querySelector("#ocir-detailgrid [data-role=pageinfo]").textContent));
    await page.waitForTimeout(300);
    const entities = await page.$$eval(G + "tbody tr td:nth-child(2)", (t) => t.map((x) => x.textContent.trim()));
    check(entities.length > 0 && entities.every((e) => e.toLowerCase().includes(first.trim().toLowerCase())), "the grid filter narrows the rows");
    await page.click(G + "button.ocir-grid-cell[data-code=CTR]");
    await page.waitForSelector(G + "dialog[open] [data-role=cellbody] :is(.gridjs-tr, .app-empty)");
    await page.waitForTimeout(300);
    await shot("10-detailgrid-cell");
    check((await page.textContent(G + "[data-role=celltitle]")).startsWith("Contracts"), "the cell modal names its column");
    const cellTrouble = await pageTrouble(page);
    check(cellTrouble.length === 0, "the cell modal titles its columns: " + cellTrouble.join("; "));
    await page.click(G + "[data-role=close]");
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(G + "[data-role=export]")]);
    check(/^DetailedAnalysis\d{14}-.+\.xlsx$/.test(download.suggestedFilename()), "the export downloads: " + download.suggestedFilename());
    const saved = path.join(work, "export.xlsx");
    await download.saveAs(saved);
    check(fs.readFileSync(saved).slice(0, 2).toString() === "PK", "the download is a workbook");
    await shot("11-detailgrid-export");
    // Rows by team: the picked contracts column has no data there and is greyed out. The rows are
    // asked beside the column flags with the columns as picked; once the flags grey one out, the rows
    // shown are those of the columns left, asked anew.
    const gridAsks = [];
    const onGridAsk = (r) => { if (new URL(r.url()).pathname.endsWith("/ociranalysis/processnamesummary")) gridAsks.push(JSON.parse(r.postData() || "{}")); };
    page.on("request", onGridAsk);
    await page.fill(G + "[data-role=fvalue]", "");
    await page.selectOption(G + "[data-role=row]", "TEAM");
    await page.waitForFunction(() => document.querySelector("#ocir-detailgrid label[data-code=CTR] input").disabled &&
      !document.querySelector("#ocir-detailgrid [data-role=table]").hasAttribute("aria-busy"));
    await page.waitForTimeout(300);
    page.off("request", onGridAsk);
    const lastAsk = gridAsks[gridAsks.length - 1];
    check(gridAsks.length === 2 && gridAsks[0].Secondfilter.includes("CTR") && lastAsk.Firstfilter === "TEAM" &&
      JSON.stringify(lastAsk.Secondfilter) === JSON.stringify(["BDG", "SLA"]),
      "the rows are asked with the columns picked, then with those left: " + JSON.stringify(gridAsks.map((a) => a.Secondfilter)));
    const teamAnswer = await api("ociranalysis/processnamesummary", lastAsk);
    const teamRows = (teamAnswer && "Data" in teamAnswer ? teamAnswer.Data : teamAnswer) || {};
    check(Array.isArray(teamRows.Records) && await gridRows() === teamRows.Records.length,
      "the grid shows the rows of the columns left: " + JSON.stringify(teamAnswer).slice(0, 200));
    const heads = await page.$$eval(G + "[data-role=table] th", (t) => t.map((x) => x.textContent.trim()));
    check(!heads.includes("Contracts") && heads.includes("Buildings") && await page.locator(G + "button.ocir-grid-cell[data-code=CTR]").count() === 0,
      "no contracts column is drawn: " + heads.join(", "));
    await page.selectOption(G + "[data-role=row]", "L1");
    await page.waitForFunction(() => !document.querySelector("#ocir-detailgrid label[data-code=CTR] input").disabled &&
      !document.querySelector("#ocir-detailgrid [data-role=table]").hasAttribute("aria-busy"));

    // A bar of a ranking chart opens the pop-up of its groups by process
    // owner; an owner's bar lists that owner's process names.
    const barCentre = (selector, dataset, pick) => page.evaluate(([sel, ds, p]) => {
      const canvas = document.querySelector(sel);
      canvas.scrollIntoView({ block: "center" });
      const chart = window.Chart.getChart(canvas);
      const bars = chart.getDatasetMeta(ds).data;
      const values = chart.data.datasets[ds].data;
      const i = p === "first" ? 0 : values.findIndex((v) => v > 0);
      const b = bars[i];
      const r = canvas.getBoundingClientRect();
      const horizontal = chart.options.indexAxis === "y";
      return { index: i, label: chart.data.labels[i],
        x: r.left + (horizontal ? (b.x + b.base) / 2 : b.x), y: r.top + (horizontal ? b.y : (b.y + b.base) / 2) };
    }, [selector, dataset, pick]);
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text('Worst validated receiving countries')");
    await page.waitForSelector("#ocir-widget canvas[data-bars]");
    await page.waitForTimeout(300);
    const bar = await barCentre("#ocir-widget canvas", 0, "first");
    await page.mouse.click(bar.x, bar.y);
    await page.waitForSelector("#ocir-validation-popup[open] canvas[data-owners]");
    check((await page.textContent("#ocir-validation-popup-title")).endsWith(": " + bar.label),
      "the pop-up names the clicked country " + bar.label);
    const owners = Number(await page.getAttribute("#ocir-validation-popup canvas", "data-owners"));
    const popupAnswer = await api("ociranalysis/popupnewbar", { WorstType: "validated", ReceiverCountry: [bar.label], Global: "" });
    const ownerKeys = new Set(popupAnswer.tab1.concat(popupAnswer.pending).map((b) => b.Country));
    check(owners > 0 && owners === ownerKeys.size, "one bar per process owner of the route's answer: " + owners);
    await page.waitForTimeout(300);
    await shot("12-validation-popup");
    const ownerBar = await barCentre("#ocir-validation-popup canvas", 0, "validated");
    check(ownerBar.index >= 0, "an owner with validated groups");
    await page.mouse.click(ownerBar.x, ownerBar.y);
    await page.waitForSelector("#ocir-validation-popup .ocir-popup-process-table tbody tr");
    const rows2 = await api("ociranalysis/popupnewbar2", { ReceiverCountry: [bar.label], Owner: ownerBar.label,
      FlagTab: "validated", Global: "" });
    const shownGroups = Number((await page.textContent("#ocir-validation-popup .ocir-popup-process-table tfoot td")).trim());
    check(Array.isArray(rows2) && rows2.length > 0 && shownGroups === rows2.length,
      "the process list counts the owner's validated groups: " + shownGroups + " of " + (rows2 && rows2.length));
    const validatedValue = popupAnswer.tab1.find((b) => b.Country === ownerBar.label).Value;
    // The list's groups also split by process name, so never fewer than the bar's.
    check(shownGroups >= validatedValue && validatedValue > 0,
      "the owner's bar and its process list agree: " + validatedValue + " / " + shownGroups);
    await shot("13-validation-popup-processes");
    await page.click("#ocir-validation-popup .ocir-popup-close-button");
    await page.waitForSelector("#ocir-validation-popup:not([open])", { state: "attached" });

    // The heat map over the whole catalogue: a number in every category
    // column of every row.
    await page.click("button:text-is('Clear all')");
    await page.waitForLoadState("networkidle");
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a:text('Validated share by country and category')");
    await page.waitForSelector("#ocir-widget table.ocir-heatmap tbody tr");
    const heat = await page.$$eval("#ocir-widget table.ocir-heatmap", (ts) => {
      const t = ts[0];
      const cols = t.querySelectorAll("thead th").length - 1;
      const rows = Array.from(t.querySelectorAll("tbody tr")).map((tr) =>
        Array.from(tr.querySelectorAll("td")).map((td) => td.textContent));
      return { cols, rows };
    });
    const numeric = heat.rows.every((r) => r.length === heat.cols && r.every((c) => /^\d+(\.\d{1,2})?$/.test(c)));
    check(heat.cols > 1 && heat.rows.length > 1 && numeric,
      "the heat map has a number in every category column: " + heat.rows.length + " rows, " + heat.cols + " columns");
    const positive = heat.rows.some((r) => r.some((c) => Number(c) > 0));
    check(positive, "some cells of the heat map are above 0");
    await shot("14-validation-heatmap");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "views-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "views", work, artifacts, children, () => passed);
