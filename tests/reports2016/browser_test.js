// Browser walk of the 2016 report pages in headless Chromium (Debian's
// chromium, driven by playwright-core) on a fresh install: the default
// administrator logs in on the 2016 login page, uploads, imports and runs a
// generated 2016 DV extract (the run writes the report records), then opens
// the control-verification, status, PDF, scenario and widget-analysis pages
// of the 2016 edition at desktop and phone widths:
//   - control verification shows the seeded CEF report rows, saves a
//     configuration and lists it, and exports a workbook offered for download;
//   - status reporting shows the run's report rows page by page and exports;
//   - the three PDF pages draw their PDF and offer it as a file;
//   - the scenario builder shows the dependency grid and writes its workbook;
//   - widget analysis lists the summary boxes and the recipients.
// No page shows a script error, a failed request or a raw error text.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/reports2016-*.png.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_DEMOGEN_PATH, OCIR_SITE_DIR, OCIR_SITE_2016_DIR, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { waitFor, prepareLiveFolder, launchLiveServer, uploadAndImport, watchedPage, settled, launchChromium, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "reports2016_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Walk-Reports16";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function noRawError(page, what) {
  const text = await page.innerText("main");
  check(!/IsError|\{"|undefined|NaN/.test(text), what + " shows no raw error: " + text.slice(0, 200));
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  prepareLiveFolder(work, { seed: true });
  link2016(work, ["views", "assets", "seed"]);
  // The run's report programs find the server's database beside their own
  // folder: copies, not links.
  fs.cpSync(path.join(env.OCIR_SITE_2016_DIR, "modules"), path.join(work, "2016", "modules"),
            { recursive: true, dereference: true });
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  const browser = await launchChromium();
  const problems = [];
  try {
    for (const [width, height, tag] of [[1440, 900, "desk"], [390, 844, "phone"]]) {
      const ctx = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
      const page = await watchedPage(ctx, problems);
      page.setDefaultTimeout(60000);
      page.on("dialog", (d) => d.accept());
      const shot = (name) => page.screenshot({ path: path.join(artifacts, "reports2016-" + tag + "-" + name + ".png"),
                                              fullPage: true });
      await page.goto(base + "/2016/acluser/default");
      await page.fill("#login-username", "norvex");
      await page.fill("#login-password", ADMIN_PASSWORD);
      await page.click("#login-submit");
      await page.waitForURL((u) => u.pathname.startsWith("/2016/") && !u.pathname.startsWith("/2016/acluser/"));

      if (tag === "desk") {
        // The run writes the report records the status pages read.
        await page.goto(base + "/2016/upload/default");
        const demo = path.join(work, "demo");
        fs.mkdirSync(demo, { recursive: true });
        execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "300", "--seed", "11", "--edition", "2016", "--out", demo]);
        const done = await uploadAndImport(page, "DV_2016_demo.txt",
          fs.readFileSync(path.join(demo, "DV_2016_demo.txt"), "utf8"));
        check(done.insertedrows === 300, "the 2016 extract is imported: " + done.insertedrows);
        const started = await page.evaluate(() => App.call("upload/dogenerate", {}));
        check(started && !started.IsError, "the 2016 run starts: " + JSON.stringify(started));
        // The run shows as active first, then ends.
        await waitFor(async () => {
          const a = await page.evaluate(() => App.call("upload/getactivegenerate", {}));
          return !a.IsError && a.Total;
        }, "the 2016 generation run to show", 20000).catch(() => {});
        await waitFor(async () => {
          const a = await page.evaluate(() => App.call("upload/getactivegenerate", {}));
          return !a.IsError && !a.Total;
        }, "the 2016 generation run", 180000);
        // A general assessment-date rule: the grid then shows next dates.
        const rule = await page.evaluate(() => App.call("settingassessmentdate/savesettingassessmentdate",
          { countryname: "ALL", basedofrecurrence: "01-04-2018", recurrencepattern: 12 }));
        check(rule && !rule.IsError, "the assessment-date rule is saved: " + JSON.stringify(rule));
      }

      // ---- control verification ----
      await page.goto(base + "/2016/reportcontrolverification/default");
      await page.waitForFunction(() => /^\d+ report rows/.test(document.getElementById("cv-status").textContent));
      await page.waitForFunction(() => document.querySelectorAll("#cv-grid tbody tr td").length > 1);
      const cvRows = await page.$$eval("#cv-grid tbody tr", (rs) => rs.length);
      check(cvRows > 0, tag + ": the control-verification grid shows rows (" + cvRows + ")");
      const nextShown = await page.$$eval("#cv-grid tbody td", (tds) => tds.some((td) => /^01-04-2019$/.test(td.textContent.trim())));
      check(nextShown, tag + ": the grid shows the next assessment dates of the rule");
      if (tag === "desk") {
        await page.fill("#cv-name", "Walk view");
        await page.click("#cv-save");
        await page.waitForSelector("#cv-saved option[value='Walk view']", { state: "attached" });
        await page.click("#cv-excel");
        await page.waitForSelector("#cv-excel-link a");
        const href = await page.getAttribute("#cv-excel-link a", "href");
        const r = await page.evaluate((h) => fetch(h).then((x) => x.status), href);
        check(r === 200, "the control-verification workbook downloads: " + href + " " + r);
      }
      await noRawError(page, tag + " control verification");
      await shot("01-controlverification");

      // ---- status reporting ----
      await page.goto(base + "/2016/statusreporting/default");
      await page.waitForFunction(() => /^\d+ dependenc/.test(document.getElementById("st-status").textContent));
      const stText = await page.textContent("#st-status");
      check(!/^0 /.test(stText), tag + ": the status grid shows the run's report rows: " + stText);
      if (tag === "desk") {
        await page.click("#st-excel");
        await page.waitForSelector("#st-excel-link a");
      }
      await noRawError(page, tag + " status reporting");
      await shot("02-statusreporting");

      // ---- the PDF pages ----
      for (const [route, n] of [["reportpdf/reportpdfcontroller", "03"], ["rptpdfregulator/rptpdfregulatorcontroller", "04"],
                                ["rptpdfstatus/rptpdfstatuscontroller", "05"]]) {
        await page.goto(base + "/2016/" + route);
        await page.waitForSelector("#app-topmenu a", { state: "attached" });
        await settled(page);
        const made = await page.evaluate((c) => App.call(c + "/controlrpt", {}), route.split("/")[0]);
        check(made && !made.IsError && /25Sep16/.test(made.Data), route + " draws its PDF: " + JSON.stringify(made));
        await noRawError(page, tag + " " + route);
        await shot(n + "-" + route.split("/")[0]);
      }

      // ---- scenarios ----
      await page.goto(base + "/2016/scenarios/default");
      await page.waitForSelector("#scn-tabs [role=tab]");
      await page.waitForFunction(() => (document.getElementById("scn-status").textContent || "").length > 0);
      if (tag === "desk") {
        await page.click("#scn-excel");
        await page.waitForSelector("#scn-excel-link a");
      }
      await noRawError(page, tag + " scenarios");
      await shot("06-scenarios");

      // ---- widget analysis ----
      await page.goto(base + "/2016/widgetanalysis/default");
      await page.waitForFunction(() => document.querySelectorAll("#wa-catalogue input").length >= 48);
      await page.waitForSelector("#wa-recipients tbody tr");
      // The picked boxes show their figures.
      await page.waitForFunction(() => document.querySelectorAll("#wa-widget strong").length > 0 &&
        document.querySelectorAll("#wa-widget [aria-busy=true]").length === 0);
      const figures = await page.$$eval("#wa-widget strong", (ss) => ss.map((s) => s.textContent.trim()));
      check(figures.every((f) => f !== "" && f !== "…"), tag + ": the summary boxes show figures: " + figures.join(", "));
      await noRawError(page, tag + " widget analysis");
      await shot("07-widgetanalysis");
      await ctx.close();
    }
    check(problems.length === 0, "no script error or failed request: " + problems.join("; "));
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("reports2016 browser test: " + passed + " checks; screenshots in " + artifacts);
  for (const c of children) c.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
}, (e) => {
  console.error(e);
  for (const c of children) c.kill("SIGTERM");
  process.exit(1);
});
