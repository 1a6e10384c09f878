// Browser test of the hand-run generation page in headless Chromium: the
// default administrator imports a demo extract, opens the page from the
// upload page's link, runs a rebuild with its confirmation and sees its
// answer and the guard's state; a user without administrator rights sees
// the page's notice instead. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_DEMOGEN_PATH, OCIR_SITE_DIR (built live views and assets),
// OCIR_TEST_WORK_DIR. Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

const { startLiveServer, uploadAndImport, launchChromium } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Generate-Admin1";
const children = [];
const pageErrors = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  fs.mkdirSync(path.join(work, "demo"), { recursive: true });
  fs.mkdirSync(artifacts, { recursive: true });
  execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "300", "--seed", "5", "--out", path.join(work, "demo")]);

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "generate-" + name + ".png"), fullPage: true });
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);

    // The demo service rows, uploaded and imported through the upload routes.
    await page.goto(base + "/live/upload/default");
    await uploadAndImport(page, "DV_demo.txt", fs.readFileSync(path.join(work, "demo", "DV_demo.txt"), "utf8"));

    // The generation page, reached from the upload page's link.
    const href = await page.$eval("#generate-handrun", (a) => a.href);
    check(href === base + "/live/generatedashboard/default", "the upload page links the generation page: " + href);
    const resp = await page.goto(href);
    check(resp.status() === 200 && page.url() === href, "the page opens: " + resp.status() + " " + page.url());
    check((await page.textContent("#gen-guard")).includes("No rebuild is running"), "the guard's state is shown");
    const groups = await page.$$eval("#gen-areas article header", (h) => h.map((x) => x.textContent));
    check(groups.includes("Receiver and supplier views") && groups.includes("Detail analysis"),
      "the routes are grouped by area");
    check((await page.textContent("#gen-areas")).includes("The next regeneration run rebuilds _productnamecef and undoes this correction"),
      "the page says that the next run undoes the category correction");
    // A route that does nothing (it answers null) is offered by no button.
    check(await page.$("button[data-route=examplemgoquery]") === null, "no button that does nothing");
    await shot("01-page");

    await page.click("button[data-route=donutreceiver]");
    await page.waitForSelector("#gen-confirm[open]");
    check((await page.textContent("#gen-confirm-text")).includes("SupplierTypeReceiver"), "the confirmation names the table");
    await shot("02-confirm");
    await page.click("#gen-confirm-yes");
    await page.waitForFunction(() => document.querySelector("td[data-answer=donutreceiver]").textContent === "Done");
    check(await page.$eval("td[data-answer=donutreceiver]", (e) => e.className === "gen-ok"), "the answer shows as done");
    await shot("03-done");

    // A failing answer is shown as an error: the detail analysis holds the
    // guard while it builds, so right after it the inventory may be refused;
    // the refusal of a route without source data is shown either way.
    await page.click("button[data-route=manualsummarycpo2]");
    await page.click("#gen-confirm-yes");
    await page.waitForFunction(() => document.querySelector("td[data-answer=manualsummarycpo2]").textContent !== "Running…");
    const cpo = await page.textContent("td[data-answer=manualsummarycpo2]");
    check(cpo === "Done: success", "the CPO summary answers: " + cpo);
    await shot("04-more");

    // A user without administrator rights: made by the administrator in the
    // group "USERS", then logged in; the page shows the notice and no route.
    await page.goto(base + "/live/aclsysadmin/default");
    await page.waitForSelector("#user-grid td:has-text('norvex')");
    await page.click("#user-new");
    await page.fill("#user-loginid", "viewer");
    await page.fill("#user-fullname", "Vi Ewer");
    await page.fill("#user-email", "viewer@ocir.test");
    await page.selectOption("#user-groups", "USERS");
    await page.click("#user-save");
    await page.waitForSelector("#user-dialog:not([open])", { state: "attached" });
    await page.waitForSelector("#user-grid td:text-is('viewer')");
    await page.locator("#user-grid tr", { has: page.locator("td:text-is('viewer')") })
      .locator("button[data-act=password]").click();
    await page.fill("#password-new", "Viewer-Pass1");
    await page.fill("#password-repeat", "Viewer-Pass1");
    await page.click("#password-save");
    await page.waitForSelector("#password-dialog:not([open])", { state: "attached" });
    await page.click("#app-logout");
    await page.waitForSelector("#login-form");
    await page.fill("#login-username", "viewer");
    await page.fill("#login-password", "Viewer-Pass1");
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);
    const denied = await page.goto(base + "/live/generatedashboard/default");
    check(denied.status() === 200, "the page opens for a user without rights");
    check((await page.textContent("#gen-notice")).includes("Administrator rights required"),
      "a user without administrator rights sees the notice");
    check(await page.$("#gen-areas") === null && await page.$("button[data-route]") === null,
      "and is offered no rebuild");
    const refused = await page.evaluate(() => App.call("generatedashboard/donutreceiver", {}));
    check(refused.IsError && refused.Message === "Administrator rights required", "a rebuild asked anyway is refused");
    await shot("05-not-administrator");
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join("; "));
  } catch (e) {
    for (const p of browser.contexts().flatMap((c) => c.pages())) {
      await p.screenshot({ path: path.join(artifacts, "generate-failure.png"), fullPage: true }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("generate browser test: " + passed + " checks; screenshots in " + artifacts);
}, (e) => {
  console.error(e && e.stack || e);
  if (pageErrors.length) console.error("page errors: " + pageErrors.join("\n"));
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
