// Browser test of the usage-analytics page in headless Chromium (Debian's
// chromium, driven by playwright-core): the default administrator logs in,
// opens a few pages and records two downloads, then the analytics page shows
// its charts and grids, the drill-down by user and by page, and no session
// id. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_SITE_DIR (built live views and assets), OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { startLiveServer, launchChromium } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Analytics-Admin1";
const children = [];
const pageErrors = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  fs.mkdirSync(artifacts, { recursive: true });

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "analytics-" + name + ".png"), fullPage: true });
    // The dashboard belongs to another part of the product: a stand-in
    // answers it, so a successful login lands somewhere known.
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    // The session id the login answers, read as it passes (the page keeps none).
    let sid = "";
    await page.route("**/live/acluser/login", async (route) => {
      const answer = await route.fetch();
      sid = String((await answer.json()).Data || "");
      await route.fulfill({ response: answer });
    });
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);

    // Some use of the product: two page views and two downloads.
    await page.goto(base + "/live/aclsysadmin/default");
    await page.goto(base + "/live/aclsysadmin/default");
    for (const type of ["Raw data", "Raw data part 2"]) {
      const answer = await page.evaluate((t) => App.call("analyticuser/downloadlog", { Type: t }), type);
      check(answer === "success", "a download is recorded");
    }

    // The overview: actions per day, most visited pages, most active users.
    await page.goto(base + "/live/analyticuser/default");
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
    const um = pages.labels.indexOf("User Management");
    check(um >= 0 && pages.datasets[0].data[um] === 2, "the most visited pages show the two views");
    await page.waitForFunction(() => document.getElementById("analytics-users-grid").textContent.includes("norvex"));
    check((await page.textContent("#analytics-pages-grid")).includes("/live/aclsysadmin/default"),
      "the pages grid shows the references");
    await shot("01-overview");

    // By user: the pages opened and the records, without session ids.
    await page.click("#analytics-tabs a[data-tab=user]");
    await page.fill("#analytics-user-name", "norvex");
    await page.click("#analytics-user-form button[type=submit]");
    await page.waitForFunction(() => {
      const c = Chart.getChart(document.getElementById("analytics-user-chart"));
      return c && c.data.labels.length > 0;
    });
    await page.waitForFunction(() => /\(\d+\)/.test(document.getElementById("analytics-user-count").textContent));
    const userTitles = await page.evaluate(() => Chart.getChart(document.getElementById("analytics-user-chart")).data.labels);
    check(userTitles.includes("User Management"), "the user's chart names the pages opened");
    await page.waitForFunction(() => document.getElementById("analytics-user-records").textContent.includes("Download Excel"));
    check(sid.length > 0 && !(await page.content()).includes(sid), "no session id on the page");
    await shot("02-by-user");

    // By page: the users of the user-administration page.
    await page.click("#analytics-tabs a[data-tab=page]");
    await page.selectOption("#analytics-page-pick", { label: "User Management" });
    check((await page.inputValue("#analytics-page-refer")) === "/live/aclsysadmin/default", "the reference is filled in");
    await page.click("#analytics-page-form button[type=submit]");
    await page.waitForFunction(() => {
      const c = Chart.getChart(document.getElementById("analytics-page-chart"));
      return c && c.data.labels.length > 0;
    });
    const users = await page.evaluate(() => Chart.getChart(document.getElementById("analytics-page-chart")).data);
    check(users.labels[0] === "norvex" && users.datasets[0].data[0] === 2, "the page's chart shows its user");
    await page.waitForFunction(() =>
      document.querySelectorAll("#analytics-page-records tbody tr").length === 2);
    await shot("03-by-page");
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));
  } catch (e) {
    for (const p of browser.contexts().flatMap((c) => c.pages())) {
      await p.screenshot({ path: path.join(artifacts, "analytics-failure.png"), fullPage: true }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("analytics browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  if (pageErrors.length) console.error("page errors: " + pageErrors.join("\n"));
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
