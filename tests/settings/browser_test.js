// Browser test of the settings pages in headless Chromium (Debian's chromium,
// driven by playwright-core): the default administrator logs in and uses
// each settings screen (colour thresholds, distribution lists, mail
// schedules, assessment dates, CEF consider list, top menu, database
// statistics, title and FTE grids). Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_SITE_DIR (built live views and assets), OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { waitFor, startLiveServer, launchChromium } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "settings_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Settings-Admin1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);

  const browser = await launchChromium();
  const pageErrors = [];
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => { pageErrors.push(String(e)); console.error("page error: " + e); });
    page.on("dialog", (d) => d.accept());
    const shot = (name) => page.screenshot({ path: path.join(artifacts, "settings-" + name + ".png"), fullPage: true });
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));

    await page.goto(base + "/live/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", ADMIN_PASSWORD);
    await page.click("#login-submit");
    await page.waitForURL(/\/live\/dashboard\/default/);

    // Colour thresholds: a new row is saved and comes back after a reload.
    await page.goto(base + "/live/configcolor/default");
    await page.waitForSelector("#color-grid tbody tr");
    const first = "#color-grid tbody tr:first-child";
    await page.fill(first + " [name=Red]", "40");
    await page.fill(first + " [name=Amber]", "60");
    await page.fill(first + " [name=Green]", "80");
    await page.click("#color-add");
    const second = "#color-grid tbody tr:nth-child(2)";
    await page.fill(second + " [name=_id]", "Signed");
    await page.fill(second + " [name=Red]", "90");
    await page.fill(second + " [name=Green]", "10");
    await page.click("#color-save");
    await page.waitForSelector("#color-form .app-form-message.app-error");
    check((await page.textContent("#color-form .app-form-message")).includes("Red must not be above green"),
      "inconsistent thresholds are caught on the page");
    await page.fill(second + " [name=Red]", "30");
    await page.fill(second + " [name=Green]", "70");
    await page.click("#color-save");
    await page.waitForSelector("#color-form .app-form-message.app-ok");
    await page.reload();
    await page.waitForSelector("#color-grid tbody tr:nth-child(2)");
    const ids = await page.$$eval("#color-grid tbody [name=_id]", (els) => els.map((e) => e.value).sort());
    check(JSON.stringify(ids) === JSON.stringify(["Signed", "Validated"]), "both thresholds are stored");
    await shot("01-colour-thresholds");

    // Distribution list: the administrator is offered as a member.
    await page.goto(base + "/live/distributionlist/default");
    await page.waitForSelector("#dl-form select[name=members] option", { state: "attached" });
    await page.fill("#dl-form [name=DLName]", "Operations");
    await page.selectOption("#dl-form select[name=members]", { index: 0 });
    await page.click("#dl-form button[type=submit]");
    await page.waitForSelector("#dl-form .app-form-message.app-ok");
    await page.waitForSelector("#dl-grid td:has-text('Operations')");
    await page.click("#dl-grid button:has-text('Edit')");
    await waitFor(async () => (await page.inputValue("#dl-form [name=owned]")) === "norvex", "the list's owner");
    await shot("02-distribution-list");

    // Mail schedule of a template.
    // A name no template of the user has is refused on the page, and
    // nothing is stored; a template's own name is saved.
    await page.goto(base + "/live/emailscheduller/default");
    await page.waitForFunction(() => document.getElementById("schedule-template-note").textContent !== "");
    const schedules = async () => page.evaluate(() => App.call("emailscheduller/getemailscheduller", {}));
    await page.fill("#schedule-form [name=idtemplate]", "No such template 123");
    await page.click("#schedule-form button[type=submit]");
    await page.waitForSelector("#schedule-form .app-form-message.app-error");
    check((await page.textContent("#schedule-form .app-form-message")).includes("no mail would ever go out"),
      "an unknown template is refused: " + await page.textContent("#schedule-form .app-form-message"));
    check((await schedules()).IsError, "no schedule stored for an unknown template");
    const saved = await page.evaluate(() => App.call("widgetanalysis/savewidgettemplate",
      { TemplateName: "Weekly summary", status: "Active" }));
    check(saved && !saved.IsError, "a widget template saved: " + JSON.stringify(saved));
    await page.reload();
    await page.waitForSelector("#schedule-templates option[value='Weekly summary']", { state: "attached" });
    await page.fill("#schedule-form [name=idtemplate]", "Weekly summary");
    await page.selectOption("#schedule-form [name=frequency]", "weekly");
    await page.click("#schedule-form button[type=submit]");
    await page.waitForSelector("#schedule-form .app-form-message.app-ok");
    await page.selectOption("#schedule-form [name=frequency]", "daily");
    await page.click("#schedule-load");
    await waitFor(async () => (await page.inputValue("#schedule-form [name=frequency]")) === "weekly", "the stored schedule");
    await shot("03-mail-schedule");

    // Assessment date rule for every country.
    await page.goto(base + "/live/settingassessmentdate/default");
    await page.waitForSelector("#ad-form select[name=countryname] option[value=ALL]", { state: "attached" });
    await page.fill("#ad-form [name=recurrencepattern]", "6");
    await page.click("#ad-form button[type=submit]");
    await page.waitForSelector("#ad-form .app-form-message.app-ok");
    await page.waitForSelector("#ad-grid td:has-text('Last CEF assessment date')");
    await shot("04-assessment-dates");

    // CEF consider list (empty before the first regeneration run).
    await page.goto(base + "/live/saveconsider/default");
    await page.waitForSelector("#cef-table tbody tr");
    await page.click("#cef-form button[type=submit]");
    await page.waitForSelector("#cef-form .app-form-message.app-ok");
    await shot("05-cef-consider");

    // Top menu: create, edit, delete an entry.
    await page.goto(base + "/live/menusetting/default");
    await page.fill("#menu-form [name=Id]", "reports");
    await page.fill("#menu-form [name=Title]", "Reports");
    await page.fill("#menu-form [name=Url]", "/live/reports/default");
    await page.click("#menu-save");
    await page.waitForSelector("#menu-form .app-form-message.app-ok");
    check((await page.textContent("#menu-form .app-form-message")) === "Menu has been successfully created.",
      "the creation is confirmed");
    await page.waitForSelector("#menu-grid td:has-text('Reports')");
    await shot("06-top-menu");
    await page.click("#menu-delete");
    await page.waitForSelector("#menu-form .app-form-message:has-text('deleted')");

    // Database statistics.
    await page.goto(base + "/live/monitoringserver/default");
    await page.waitForSelector("#stats td:has-text('ocir_live')");
    await shot("07-database-statistics");

    // Grids.
    await page.goto(base + "/live/title/default");
    await page.waitForSelector("#title-grid .gridjs-wrapper");
    await shot("08-titles");
    await page.goto(base + "/live/dblanding/default");
    await page.waitForSelector("#fte-count:has-text('0 rows')");
    await shot("09-fte-resource");
    check(pageErrors.length === 0, "no script errors on the pages: " + pageErrors.join("; "));
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("settings browser test passed (" + passed + " checks)");
  for (const c of children) c.kill("SIGKILL");
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  for (const c of children) c.kill("SIGKILL");
  process.exit(1);
});
