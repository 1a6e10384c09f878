// Browser test of the 2016 edition's usage-analytics and administration
// pages in headless Chromium: the default administrator logs in (the session
// serves both editions), opens the 2016 analytics page and records two
// downloads from it; on the next visit the page shows them and its own
// visits, read from the 2016 database's log, and calls /2016/ routes only.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_SITE_DIR (built live views and assets), OCIR_SITE_2016_DIR (built
// 2016 views and assets), OCIR_TEST_WORK_DIR. Exit 77 (skipped) without
// chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { prepareLiveFolder, launchLiveServer, logInAdmin, launchChromium, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser2016_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Analytics-Admin16";
const children = [];
const pageErrors = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  prepareLiveFolder(work);
  link2016(work, ["views", "assets"]);
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  fs.mkdirSync(artifacts, { recursive: true });

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    const calls = [];
    page.on("request", (r) => { if (r.method() === "POST") calls.push(new URL(r.url()).pathname); });
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "analytics2016-" + name + ".png"), fullPage: true });
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // One visit of the 2016 page, two downloads recorded from it.
    await page.goto(base + "/2016/analyticuser/default");
    for (const type of ["Raw data 2016", "Raw data 2016 part 2"]) {
      const answer = await page.evaluate((t) => App.call("analyticuser/downloadlog", { Type: t }), type);
      check(answer === "success", "a download is recorded");
    }

    // The second visit shows the downloads and the visits of the 2016 page.
    await page.goto(base + "/2016/analyticuser/default");
    await page.waitForFunction(() => {
      const c = Chart.getChart(document.getElementById("analytics-users"));
      return c && c.data.labels.length > 0;
    });
    const downloads = await page.evaluate(() => {
      const c = Chart.getChart(document.getElementById("analytics-actions"));
      const ds = c.data.datasets.find((d) => d.label === "Download");
      return ds.data.reduce((a, b) => a + b, 0);
    });
    check(downloads === 2, "the actions per day show the two downloads (" + downloads + ")");
    const pages = await page.evaluate(() => Chart.getChart(document.getElementById("analytics-pages")).data);
    const au = pages.labels.indexOf("Analytic User");
    check(au >= 0 && pages.datasets[0].data[au] === 2, "the most visited pages show the two visits");
    await page.waitForFunction(() => document.getElementById("analytics-pages-grid").textContent.includes("/2016/analyticuser/default"));
    await page.waitForFunction(() => document.getElementById("analytics-users-grid").textContent.includes("norvex"));
    await shot("01-overview");

    // By user and by page.
    await page.click("#analytics-tabs a[data-tab=user]");
    await page.fill("#analytics-user-name", "norvex");
    await page.click("#analytics-user-form button[type=submit]");
    await page.waitForFunction(() => {
      const c = Chart.getChart(document.getElementById("analytics-user-chart"));
      return c && c.data.labels.includes("Analytic User");
    });
    await page.waitForFunction(() => document.getElementById("analytics-user-records").textContent.includes("Download Excel"));
    await shot("02-by-user");
    await page.click("#analytics-tabs a[data-tab=page]");
    await page.selectOption("#analytics-page-pick", { label: "Analytic User" });
    check((await page.inputValue("#analytics-page-refer")) === "/2016/analyticuser/default", "the reference is filled in");
    await page.click("#analytics-page-form button[type=submit]");
    await page.waitForFunction(() => {
      const c = Chart.getChart(document.getElementById("analytics-page-chart"));
      return c && c.data.labels[0] === "norvex";
    });
    await shot("03-by-page");

    // The administration page: its tabs, the settings pages of this edition.
    await page.goto(base + "/2016/administration/default");
    check(await page.isVisible("#admin-settings"), "the settings tab opens first");
    check((await page.getAttribute("#admin-settings a[href$='analyticuser/default']", "href")) === "/2016/analyticuser/default",
      "the links stay in the 2016 edition");
    await shot("04-administration");

    const analytics = calls.filter((c) => c.includes("/analyticuser/"));
    check(analytics.length > 0 && analytics.every((c) => c.startsWith("/2016/")), "the pages call /2016/ routes only");
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));
  } catch (e) {
    for (const p of browser.contexts().flatMap((c) => c.pages())) {
      await p.screenshot({ path: path.join(artifacts, "analytics2016-failure.png"), fullPage: true }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("analytics 2016 browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  if (pageErrors.length) console.error("page errors: " + pageErrors.join("\n"));
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
