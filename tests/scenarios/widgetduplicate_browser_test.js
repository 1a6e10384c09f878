// Browser walk of the widget workspace (/live/widgetduplicate/default) in
// headless Chromium on demo data loaded through the server's own routes:
// the menu entry, summary boxes, a copied chart, the copied detailed grid
// (paging and a cell's records), templates and the mail dialog. Every data
// request of the page must go to /live/widgetduplicate/ wherever that
// controller has the route (its route table is read from the source).
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR, OCIR_SOURCE_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { freePort, launchChromium, watchPage, shootFailure, finishWalk, loadDemo, logInAdmin,
  prepareLiveFolder, launchLiveServer } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "wdbrowser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Workspace-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// The route names of the widget-duplicate controller, lower-cased, from its
// route table in the source.
function copiedRoutes() {
  const src = fs.readFileSync(path.join(env.OCIR_SOURCE_DIR, "src", "live", "controllers", "widgetduplicate.h"), "utf8");
  const table = src.slice(src.indexOf("WENDLE_CONTROLLER"));
  const names = new Set();
  for (const m of table.matchAll(/(?:NV_CHART_ROUTE|WENDLE_ROUTE|NV_COPIED_GRID_ROUTE)\((\w+)/g)) names.add(m[1].toLowerCase());
  for (const m of table.matchAll(/WENDLE_ROUTE_AS\("(\w+)"/g)) names.add(m[1].toLowerCase());
  return names;
}

async function main() {
  const copied = copiedRoutes();
  check(copied.has("processnamesummary") && copied.has("sendemailwidget") && copied.size > 50, "the copied route table reads");
  // The outside report programs find the application folder from their own
  // path: they are linked (not symlinked) below the test's folder.
  prepareLiveFolder(work, { seed: true, assets: "own", modules: "link", dirs: ["extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });
  fs.mkdirSync(path.join(work, "live", "assets", "emailpdf", "widget"), { recursive: true });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER",
    "smtpaddress=127.0.0.1", "smtpport=" + (await freePort()), "sendermail=ocir@x.test", "maildomains=x.test"], children);

  loadDemo(work, base, ADMIN_PASSWORD, 180000, check);

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    watchPage(page, base, pageErrors, outside);
    const requests = [];
    page.on("request", (r) => {
      const u = new URL(r.url());
      // The landing dashboard's panels read the first route set: only the
      // workspace's own requests count.
      if (/\/dashboard\/default$/.test(new URL(r.frame().url() || base).pathname)) return;
      if (u.origin === base && r.method() === "POST") requests.push(u.pathname);
    });
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "widgetduplicate-" + name + ".png"), fullPage: true });
    const part = (sel, name) => page.locator(sel).screenshot({ path: path.join(artifacts, "widgetduplicate-" + name + ".png") });
    const api = (route, body) => page.evaluate(([r, b]) => App.call(r, b), [route, body]);

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // The menu leads to the workspace.
    await page.waitForFunction(() => document.querySelector("a[href$='widgetduplicate/default']"));
    await page.click("summary:has-text('Widget analysis')");
    await page.click("a[href$='widgetduplicate/default']");
    await page.waitForURL(/widgetduplicate\/default$/);

    // Summary boxes with the route's figures, data-date captions, recipients.
    await page.waitForFunction(() => document.querySelectorAll("#wa-widget [data-box][data-value]").length === 4);
    const slas = await api("widgetduplicate/getwidgetsummarybox", { BoxType: "UniqueOfSLA" });
    check(!slas.IsError && slas.Data > 0, "the SLA box has a figure on demo data");
    check((await page.textContent("#wa-widget [data-box=UniqueOfSLA] strong")).trim() === String(slas.Data),
      "the tile shows the copied route's figure");
    check((await page.textContent("#wa-dates")).startsWith("Viz Data as of "), "the data-date captions");
    await page.waitForSelector("#wa-recipients .gridjs-tr");

    // The copied grid: the default view on the run's collections, paging, a cell's records.
    await page.waitForFunction(() => Number(document.querySelector("#ocir-detailgrid-body [data-role=table]").getAttribute("data-rows")) > 0);
    const info = await page.textContent("#ocir-detailgrid-body [data-role=pageinfo]");
    const total = Number((info.match(/· (\d+) rows/) || [])[1]);
    check(total > 0, "the grid counts its rows: " + info);
    check(!(await page.$("#ocir-detailgrid-body [data-role=export]")), "no export in the copied grid");
    await part("#ocir-detailgrid", "01-grid");
    if (total > 10) {
      await page.click("#ocir-detailgrid-body [data-go=next]");
      await page.waitForFunction(() => /Page 2 of/.test(document.querySelector("#ocir-detailgrid-body [data-role=pageinfo]").textContent));
      check(true, "the grid pages");
    }
    await page.waitForSelector("#ocir-detailgrid-body button.ocir-grid-cell");
    const cells = await page.$$("#ocir-detailgrid-body button.ocir-grid-cell");
    let opened = false;
    for (const c of cells) {
      if ((await c.textContent()).trim() === "0") continue;
      await c.click();
      await page.waitForFunction(() => {
        const b = document.querySelector("#ocir-detailgrid-body [data-role=cellbody]");
        return b && !b.querySelector("[aria-busy]") && /record/.test(b.textContent);
      });
      opened = true;
      break;
    }
    check(opened, "a non-zero cell opens its records: " + (await Promise.all(cells.map((c) => c.textContent()))).join(","));
    await part("#ocir-detailgrid [data-role=cell] article", "02-cell");
    await page.click("#ocir-detailgrid-body [data-role=close]");

    // A receiving country: the grid takes the raw records.
    await page.click("#wd-filters [data-filter=ReceiverCountry] summary");
    await page.waitForSelector("#wd-filters [data-filter=ReceiverCountry] input[type=checkbox]");
    await page.check("#wd-filters [data-filter=ReceiverCountry] input[type=checkbox] >> nth=0");
    await page.click("#wd-filters [data-filter=ReceiverCountry] summary");
    await page.waitForFunction(() => {
      const t = document.querySelector("#ocir-detailgrid-body [data-role=table]");
      return t && !t.hasAttribute("aria-busy") && Number(t.getAttribute("data-rows")) > 0;
    });
    check(true, "a receiving country fills the grid from the raw records");

    // A copied validation chart in the widget frame.
    await page.click("#ocir-validation-menu summary");
    await page.click("#ocir-validation-menu a >> nth=0");
    await page.waitForSelector("#ocir-widget canvas[data-bars]");
    check(Number(await page.getAttribute("#ocir-widget canvas[data-bars]", "data-bars")) >= 0, "a validation chart draws");
    await part("#ocir-widget", "03-chart");

    // The mail dialog sends through the copied route; no mail server
    // listens on the configured port, so the dialog says the send failed.
    await page.click("#ocir-widget .app-widget-mail");
    await page.waitForSelector("#app-mail-dialog[open]");
    await page.fill("#app-mail-dialog .app-mail-to input", "a@x.test");
    await page.press("#app-mail-dialog .app-mail-to input", "Enter");
    // A role typed by its stored name and one added by its button: the
    // chips read as words, the route gets the stored names.
    await page.fill("#app-mail-dialog .app-mail-to input", "Sla_Manager_Email");
    await page.press("#app-mail-dialog .app-mail-to input", "Enter");
    await page.click("#app-mail-dialog .app-mail-role[data-role='Contract_Manager_Email']");
    const chips = await page.$$eval("#app-mail-dialog .app-mail-to .app-chip", (cs) => cs.map((c) => c.firstChild.textContent));
    check(chips.join("|") === "a@x.test|SLA managers|Contract managers", "the recipients read as words: " + chips.join(", "));
    const roleNote = await page.textContent("#app-mail-dialog form");
    check(!/_Email|_email|_EMail/.test(roleNote), "no stored role name in the dialog: " + roleNote);
    await part("#app-mail-dialog article", "04-mail-dialog");
    const [sent] = await Promise.all([page.waitForRequest((r) => r.url().endsWith("/sendemailwidget"), { timeout: 60000 }),
      page.click("#app-mail-dialog .app-mail-send")]);
    const to = JSON.parse(sent.postData()).To;
    check(JSON.stringify(to) === JSON.stringify(["a@x.test", "Sla_Manager_Email", "Contract_Manager_Email"]),
      "the route gets the stored role names: " + JSON.stringify(to));
    await page.waitForFunction(() => {
      const m = document.querySelector("#app-mail-dialog .app-form-message");
      return m && !m.hidden && /Send Email Failed/.test(m.textContent);
    }, null, { timeout: 60000 });
    const failedText = await page.textContent("#app-mail-dialog .app-form-message");
    check(/^[A-Z][a-z].*\(Send Email Failed/.test(failedText),
      "a plain sentence, then the route's text: " + failedText);
    check(requests.includes("/live/widgetduplicate/sendemailwidget"), "the mail went to the copied route");
    const pdfs = fs.readdirSync(path.join(work, "live", "assets", "emailpdf", "widget"));
    check(pdfs.length === 1 && pdfs[0].startsWith("OCIR_Varden_Report"), "the widget PDF was written: " + pdfs.join(","));
    await part("#app-mail-dialog article", "05-mail-failed");
    await page.click("#app-mail-dialog .app-mail-cancel");

    // Templates through the copied routes.
    await page.fill("#wa-template-name", "Workspace boxes");
    await page.click("#wa-template-save");
    await page.waitForSelector("#wa-templates option[value='Workspace boxes']", { state: "attached" });
    const pageRequests = requests.slice();
    const listed = await api("widgetanalysis/gettemplatename", {});
    check(!listed.IsError && listed.Data.some((t) => t._id === "Workspace boxes"), "the template is seen through the first set");

    await part("#wa-widget", "06-boxes");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(artifacts, "widgetduplicate-07-top.png") });

    // Where the copied controller has a route, the page called it there.
    const strays = pageRequests.filter((p) => {
      const m = p.match(/^\/live\/(ociranalysis|widgetanalysis)\/(\w+)$/);
      return m && copied.has(m[2]);
    });
    check(strays.length === 0, "every copied route is called on the copy: " + strays.join(", "));
    check(requests.some((p) => p === "/live/widgetduplicate/processnamesummary"), "the grid read the copied route");
    check(requests.some((p) => p === "/live/widgetduplicate/getlegalsignatory"), "the signatory look-up read the copy");

    check(outside.length === 0, "no request leaves the server: " + outside.join(", "));
    check(pageErrors.length === 0, "no page errors: " + pageErrors.join(" | "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "widgetduplicate-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "widgetduplicate", work, artifacts, children, () => passed);
