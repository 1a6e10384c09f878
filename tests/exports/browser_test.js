// Every export of the live pages downloads and opens, with the "path"
// setting empty as shipped: the server writes its files beside the
// executable, where its static folder is served from. For each kind the
// administrator opens the page, presses its export button, waits for the
// link the page shows, fetches that link with the page's session and opens
// the file (workbooks with openpyxl, archives with unzip -l, PDFs with
// pdftotext). The file and its folder are private to the server (0640,
// 0750), a visitor without a session is refused, and the export route
// refuses GET. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { playwright, launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, startLiveServer,
  openWalkPage } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Exports-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

const G = "#ocir-detailgrid ";
// page: below /live/; ready: shown once the page has its data; before: steps
// before the button; done: shown once the file is made (default: the link);
// route: the export route the button calls.
const KINDS = [
  { name: "fmi-inventory", page: "fmi/default", ready: "#fmi-inventory tbody tr",
    button: '[data-export="inventory"]', link: '[data-export-status="inventory"] a', route: "fmi/getexceldefault" },
  { name: "fmi-amounts", page: "fmi/default", ready: "#fmi-amount-grid .gridjs-tr",
    button: '[data-export="amount"]', link: '[data-export-status="amount"] a', route: "fmi/getfmidetailtooltipexcel" },
  { name: "fmi-details", page: "fmi/default", ready: "#fmi-detail-list li",
    button: '[data-export="detail"]', link: '[data-export-status="detail"] a', route: "fmi/getdetailtooltipexcel" },
  { name: "raw-records", page: "ocirtranche/default", ready: "#rt-grid tbody tr",
    button: "#rt-export", link: "#rt-export-status a.app-download", route: "ocirtranche/getexcel" },
  { name: "dataset-browser", page: "ocirtranchev2/default", ready: "#db-grid tbody tr",
    button: "#db-export", link: "#db-export-status a.app-download", route: "ocirtranchev2/getexceldefault" },
  { name: "cpo-status", page: "dailystats/default", before: ["#ds-tabs a[data-tab=cpo]"], ready: "#cpo-grid tbody tr",
    button: "#cpo-export", link: "#cpo-download", route: "cpo/getexcelfilter" },
  { name: "control-verification", page: "reportcontrolverification/default", ready: "#cv-grid .gridjs-tr",
    button: "#cv-excel", link: "#cv-excel-link a", route: "reportcontrolverification/getexcel" },
  { name: "regulatory", page: "regulatoryreporting/default", ready: "#rg-grid .gridjs-tr",
    button: "#rg-excel", link: "#rg-excel-link a", route: "regulatoryreporting/getexcel" },
  { name: "status", page: "statusreporting/default", ready: "#st-grid .gridjs-tr",
    button: "#st-excel", link: "#st-excel-link a", route: "statusreporting/getexcel" },
  { name: "scenarios", page: "scenarios/default", ready: "#scn-grid .gridjs-tr",
    button: "#scn-excel", link: "#scn-excel-download", route: "scenarios/getexcelgrid" },
  { name: "detailed-analysis", page: "ociranalysis/default", ready: G + "[data-role=show]",
    before: [G + "[data-role=show]"], settled: G + "tbody tr",
    button: G + "[data-role=export]", link: G + "[data-role=download]", route: "ociranalysis/processnamesummaryexcel" },
  { name: "pdf-control-verification", page: "reportpdf/reportpdfcontroller", ready: "#rp-make",
    button: "#rp-make", done: "#rp-result:not([hidden])", link: "#rp-link",
    route: "reportpdf/controlrpt" },
  { name: "pdf-regulatory", page: "rptpdfregulator/rptpdfregulatorcontroller", ready: "#rp-make",
    button: "#rp-make", done: "#rp-result:not([hidden])", link: "#rp-link",
    route: "rptpdfregulator/controlrpt" },
  { name: "pdf-status", page: "rptpdfstatus/rptpdfstatuscontroller", ready: "#rp-make",
    button: "#rp-make", done: "#rp-result:not([hidden])", link: "#rp-link",
    route: "rptpdfstatus/controlrpt" },
];

// What the file holds, read by the tool of its kind.
function open(file) {
  if (/\.xlsx$/.test(file)) {
    const r = spawnSync("/usr/bin/python3", ["-c",
      "import sys,json\nfrom openpyxl import load_workbook\nwb=load_workbook(sys.argv[1])\n" +
      "ws=wb[wb.sheetnames[0]]\nprint(json.dumps({'sheets':len(wb.sheetnames),'rows':ws.max_row," +
      "'first':ws.cell(1,1).value}))", file], { encoding: "utf8" });
    if (r.status !== 0) return { error: r.stderr };
    return JSON.parse(r.stdout);
  }
  if (/\.zip$/.test(file)) {
    const r = spawnSync("/usr/bin/unzip", ["-l", file], { encoding: "utf8" });
    if (r.status !== 0) return { error: r.stderr };
    return { entries: (r.stdout.match(/\.xlsx$/gm) || []).length };
  }
  if (/\.pdf$/.test(file)) {
    const r = spawnSync("/usr/bin/pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
    if (r.status !== 0) return { error: r.stderr };
    return { text: r.stdout };
  }
  return { error: "unknown kind " + file };
}

async function main() {
  // The shipped default: no application folder set. The assets folder is the
  // walk's own, so what the server writes lands below work/live/assets.
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "path="], children,
    { seed: true, assets: "own", dirs: ["extracts", "downloads"] });
  fs.mkdirSync(artifacts, { recursive: true });
  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    const { page, shot } = await openWalkPage(browser, base, { artifacts, prefix: "exports", pageErrors, outside });
    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);
    const stranger = await playwright.request.newContext();

    for (const k of KINDS) {
      await page.goto(base + "/live/" + k.page);
      await page.waitForSelector(k.ready, { state: "attached", timeout: 60000 });
      for (const step of k.before || []) await page.click(step);
      if (k.settled) await page.waitForSelector(k.settled, { timeout: 60000 });
      await page.waitForTimeout(300);  // the page's own start-up requests settle
      await page.click(k.button);
      if (k.done) await page.waitForSelector(k.done, { timeout: 120000 });
      const link = page.locator(k.link).first();
      await link.waitFor({ state: "attached", timeout: 120000 });
      await shot(k.name);
      const href = await link.evaluate((a) => a.href);
      const name = decodeURIComponent(href.split("/").pop().split("?")[0]);
      check(/\.(xlsx|zip|pdf)$/.test(name), k.name + ": the page links a file: " + href);

      // The link as the page shows it, with the page's session.
      const got = await page.request.get(href);
      check(got.status() === 200, k.name + ": the link downloads (" + got.status() + ") " + href);
      const saved = path.join(work, "downloads", k.name + "-" + name);
      fs.writeFileSync(saved, await got.body());
      const read = open(saved);
      check(!read.error, k.name + ": the file opens: " + read.error);
      if (read.rows !== undefined) {
        // A report whose selection holds no row writes no header either.
        check(read.sheets >= 1 && (read.rows < 2 || (read.first !== null && String(read.first).length > 0)),
          k.name + ": the workbook starts with its header: " + JSON.stringify(read));
      }
      if (read.entries !== undefined) check(read.entries > 0, k.name + ": the archive holds workbooks");
      if (read.text !== undefined) check(read.text.trim().length > 0, k.name + ": the PDF has text");

      // Where it lies: below the served assets folder beside the executable,
      // private to the server's user and group.
      const rel = decodeURIComponent(new URL(href).pathname.replace(/^\/live\/static\//, ""));
      const onDisk = path.join(work, "live", "assets", rel);
      check(fs.existsSync(onDisk), k.name + ": the file lies below the executable's assets folder: " + onDisk);
      check((fs.statSync(onDisk).mode & 0o777) === 0o640, k.name + ": the file is 0640");
      check((fs.statSync(path.dirname(onDisk)).mode & 0o777) === 0o750, k.name + ": its folder is 0750");

      // No file without a session; the export does not start from a GET.
      const refused = await stranger.get(href, { maxRedirects: 0 });
      check(refused.status() !== 200, k.name + ": no file without a session (" + refused.status() + ")");
      const get = await page.request.get(base + "/live/" + k.route, { maxRedirects: 0 });
      check(get.status() === 405, k.name + ": the export route refuses GET (" + get.status() + ")");
    }
    await stranger.dispose();

    // A job that cannot write its workbook (a file stands where its folder
    // goes): the page says so instead of showing a link.
    {
      const folder = path.join(work, "live", "assets", "temp", "databrowser");
      fs.renameSync(folder, folder + ".kept");
      fs.writeFileSync(folder, "not a folder");
      try {
        await page.goto(base + "/live/fmi/default");
        await page.waitForSelector("#fmi-inventory tbody tr", { timeout: 60000 });
        await page.click('[data-export="inventory"]');
        await page.waitForFunction(() => /ended without a workbook/.test(document.getElementById("app-message").textContent),
          null, { timeout: 60000 });
        check(await page.locator('[data-export-status="inventory"] a').count() === 0, "no link for a failed export");
        await shot("failed-job");
      } finally {
        fs.rmSync(folder);
        fs.renameSync(folder + ".kept", folder);
      }
    }
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join(" | "));
    check(outside.length === 0, "no request leaves the server: " + outside.join(" "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "exports-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "exports", work, artifacts, children, () => passed);
