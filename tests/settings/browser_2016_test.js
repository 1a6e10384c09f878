// Browser test of the 2016 edition's settings pages in headless Chromium
// (Debian's chromium, driven by playwright-core): the default administrator
// logs in (the session is shared by both editions) and uses the distribution
// lists, assessment dates, CEF consider list and top menu of /2016/; every
// call of these pages must go to a /2016/ route. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_SITE_DIR (built live views and assets), OCIR_SITE_2016_DIR (built 2016
// views and assets), OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { waitFor, prepareLiveFolder, launchLiveServer, launchChromium, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "settings_2016_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Settings2016-Admin1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  prepareLiveFolder(work);
  link2016(work, ["views", "assets"]);
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);

  const browser = await launchChromium();
  const pageErrors = [];
  const posts = [];
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => { pageErrors.push(String(e)); console.error("page error: " + e); });
    page.on("dialog", (d) => d.accept());
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "settings-2016-" + name + ".png"), fullPage: true });
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));
    // The pages' buttons follow the rights the page asks for; the server checks
    // them again on every change, so only the page's own gating is stubbed.
    await context.route("**/2016/aclsysadmin/getlisttab", (route) =>
      route.fulfill({ status: 200, contentType: "application/json",
        body: JSON.stringify({ IsError: false, Message: "", Data: [{ _id: "sysadmin" }] }) }));

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);
    page.on("request", (r) => { if (r.method() === "POST") posts.push(new URL(r.url()).pathname); });

    // Distribution list: saved under its name, owned by the administrator.
    await page.goto(base + "/2016/distributionlist/default");
    await page.waitForSelector("#dl-form select[name=members] option", { state: "attached" });
    await page.fill("#dl-form [name=DLName]", "Operations");
    const members = await page.$$eval("#dl-form select[name=members] option:not([disabled])", (o) => o.length);
    if (members) {
      await page.selectOption("#dl-form select[name=members]", { index: 0 });
    } else {
      check((await page.textContent("#dl-form select[name=members]")).includes("No data"),
        "an empty member picker says so");
    }
    await page.click("#dl-form button[type=submit]");
    await page.waitForSelector("#dl-form .app-form-message.app-ok");
    await page.waitForSelector("#dl-grid td:has-text('Operations')");
    await page.click("#dl-grid button:has-text('Edit')");
    await waitFor(async () => (await page.inputValue("#dl-form [name=owned]")) === "norvex", "the list's owner");
    await shot("01-distribution-list");

    // Assessment date rule for every country.
    await page.goto(base + "/2016/settingassessmentdate/default");
    await page.waitForSelector("#ad-form select[name=countryname] option[value=ALL]", { state: "attached" });
    await page.fill("#ad-form [name=recurrencepattern]", "6");
    await page.click("#ad-form button[type=submit]");
    await page.waitForSelector("#ad-form .app-form-message.app-ok");
    await page.waitForSelector("#ad-grid td:has-text('Last CEF assessment date')");
    await shot("02-assessment-dates");

    // CEF consider list (empty before the first regeneration run).
    await page.goto(base + "/2016/saveconsider/default");
    await page.waitForSelector("#cef-table tbody tr");
    check((await page.textContent("#cef-table tbody")).includes("No categories yet"), "the empty list says so");
    await page.click("#cef-form button[type=submit]");
    await page.waitForSelector("#cef-form .app-form-message.app-ok");
    await shot("03-cef-consider");

    // Top menu: create and delete an entry.
    await page.goto(base + "/2016/menusetting/default");
    await page.fill("#menu-form [name=Id]", "reports");
    await page.fill("#menu-form [name=Title]", "Reports");
    await page.fill("#menu-form [name=Url]", "/2016/reports/default");
    await page.click("#menu-save");
    await page.waitForSelector("#menu-form .app-form-message.app-ok");
    check((await page.textContent("#menu-form .app-form-message")) === "Menu has been successfully created.",
      "the creation is confirmed");
    await page.waitForSelector("#menu-grid td:has-text('Reports')");
    await shot("04-top-menu");
    await page.click("#menu-delete");
    await page.waitForSelector("#menu-form .app-form-message:has-text('deleted')");

    const own = ["distributionlist", "settingassessmentdate", "saveconsider", "menusetting"];
    const pageCalls = posts.filter((p) => own.some((c) => p.includes("/" + c + "/")));
    check(pageCalls.length > 0, "the pages called their routes");
    check(pageCalls.every((p) => p.startsWith("/2016/")), "only /2016/ routes: " + pageCalls.join(" "));
    check(pageErrors.length === 0, "no script errors on the pages: " + pageErrors.join("; "));
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("2016 settings browser test passed (" + passed + " checks)");
  for (const c of children) c.kill("SIGKILL");
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  for (const c of children) c.kill("SIGKILL");
  process.exit(1);
});
