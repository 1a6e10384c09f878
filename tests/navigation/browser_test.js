// Browser walk of the live pages in headless Chromium (Debian's chromium,
// driven by playwright-core), from the login page through the menus only:
// the default administrator reaches every page of the top menu, creates a
// user of the group "USERS" (no mail server is configured, so the page says
// the welcome mail was not sent), sets its password and changes the own
// password from a second tab; then that user, without administrator rights,
// walks its menus on a phone-sized screen (folded behind the header's Menu
// button) and is not offered the refused actions. A session that ends sends
// the user to the login page with a note, and the login returns to the page. Every page: one <h1> that names the tab, labelled fields, no
// script error, no failed request. Screenshots (1366x768 and 390x844) go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Demo service records are imported and regenerated through the upload
// routes first, so that the developer page shows the imported raw records.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_DEMOGEN_PATH, OCIR_SITE_DIR (built live views and assets), OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { waitFor, startLiveServer, uploadAndImport, watchedPage, menuEntries, viaMenu, pageTrouble,
  unfoldMenu, checkPageBasics, launchChromium, checkMenuEntryEditing, settled } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "navigation_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Walk-Admin1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// Until the landing page is built, the address after login shows the upload
// page, so that the walk can start from the menus.
async function landing(context, base) {
  await context.route("**/live/dashboard/default", async (route) => {
    const real = await route.fetch({ maxRedirects: 0 }).catch(() => null);
    if (real && real.status() === 200) return route.fulfill({ response: real });
    const stand = await route.fetch({ url: base + "/live/upload/default" });
    return route.fulfill({ response: stand });
  });
}

async function login(page, base, user, password) {
  await page.goto(base + "/live/acluser/default");
  await page.fill("#login-username", user);
  await page.fill("#login-password", password);
  await page.click("#login-submit");
  await page.waitForURL(/\/live\/dashboard\/default/);
  await page.waitForSelector("#app-topmenu details, #app-topmenu .app-menu-empty", { state: "attached" });
  await settled(page);
}

// Demo service records through the upload routes: upload, import, and the
// regeneration run that moves them to the raw records.
async function importDemoRecords(page) {
  const demo = path.join(work, "demo");
  fs.mkdirSync(demo, { recursive: true });
  execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "120", "--seed", "7", "--out", demo]);
  const done = await uploadAndImport(page, "DV_demo.txt", fs.readFileSync(path.join(demo, "DV_demo.txt"), "utf8"));
  check(done.insertedrows === 120, "the demo extract is imported: " + done.insertedrows + " rows");
  const run = await page.evaluate(() => App.call("upload/dogenerate", {}));
  check(!run.IsError, "the regeneration run starts: " + run.Message);
  await waitFor(async () => {
    const a = await page.evaluate(() => App.call("upload/getactivegenerate", {}));
    return !a.IsError && !a.Total;
  }, "the regeneration run", 120000);
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  // No mail server: mails are skipped and the pages say so.
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children, { seed: true });
  const browser = await launchChromium();
  const problems = [];
  try {
    // ---- the administrator, on a desktop screen ----
    const desk = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    await landing(desk, base);
    const page = await watchedPage(desk, problems);
    const dialogs = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); d.accept(); });
    const shot = (name, p = page) => p.screenshot({ path: path.join(artifacts, "navigation-" + name + ".png") });

    await login(page, base, "norvex", ADMIN_PASSWORD);
    await importDemoRecords(page);
    const entries = await menuEntries(page);
    const urls = entries.map((e) => e.url);
    for (const want of ["upload", "aclsysadmin", "administration", "analyticuser", "monitoringserver", "title",
                        "dblanding", "googlemaps", "pirrel", "configcolor", "distributionlist", "emailscheduller",
                        "settingassessmentdate", "saveconsider", "menusetting"]) {
      check(urls.includes("/live/" + want + "/default"), "the menu reaches /live/" + want + "/default");
    }
    check(await page.getAttribute(".app-brand", "href") === "/", "the brand link leads to the landing page");

    // Escape closes an open menu.
    await page.click("#app-topmenu summary:text-is('Administration')");
    await shot("01-administration-menu");
    check(await page.$eval("#app-topmenu summary:text-is('Administration')", (s) => s.parentElement.open), "the menu opens");
    await page.keyboard.press("Escape");
    check(!(await page.$eval("#app-topmenu summary:text-is('Administration')", (s) => s.parentElement.open)),
      "Escape closes the menu");

    // Every page of the menu, in menu order.
    let n = 2;
    for (const e of entries) {
      await viaMenu(page, e);
      await settled(page).catch(() => {});
      await checkPageBasics(page, e.url, check);
      const trouble = await pageTrouble(page);
      check(trouble.length === 0, e.url + ": " + trouble.join("; "));
      await shot(String(n++).padStart(2, "0") + "-" + e.url.split("/")[2]);
    }
    check(problems.length === 0, "no script error or failed request on the pages: " + problems.join("; "));

    // The top-menu settings page lists the entries the menu is built from.
    await viaMenu(page, entries.find((e) => e.url === "/live/menusetting/default"));
    await page.waitForSelector("#menu-built[data-entries]");
    const listed = await page.$$eval("#menu-built td", (tds) => tds.map((t) => t.textContent.trim()));
    const menuLinks = entries.filter((e) => e.url && e.url !== "#");
    check(Number(await page.getAttribute("#menu-built", "data-entries")) === entries.length,
      "the top-menu page lists every entry of the menu (" + entries.length + ")");
    const unlisted = menuLinks.filter((e) => !listed.includes(e.title.trim()) || !listed.includes(e.url));
    check(unlisted.length === 0, "the top-menu page lists each menu entry with its address: " +
      unlisted.map((e) => e.title).join(", "));

    // What is saved on that page reaches the menu.
    await checkMenuEntryEditing(page, "live", "menu-administration", "Administration", check);
    await viaMenu(page, entries.find((e) => e.url === "/live/menusetting/default"));

    // The developer page shows the imported raw records, their ids as stored.
    await viaMenu(page, entries.find((e) => e.url === "/live/pirrel/default"));
    await page.waitForSelector("#raw-grid tbody tr td");
    const rawCount = await page.textContent("#raw-count");
    check(/^[1-9]\d* records$/.test(rawCount), "the developer page counts the raw records: " + rawCount);
    const psg = await page.$$eval("#raw-grid tbody tr td[data-column-id=Psgid]", (tds) => tds.map((t) => t.textContent));
    check(psg.length === 20 && psg.some((t) => /^PSG/.test(t)),
      "a page of raw records with their stored process ids: " + psg.slice(0, 3).join(", "));
    await page.click("#raw-next");
    await page.waitForFunction(() => !document.getElementById("raw-prev").disabled);
    await page.waitForSelector("#raw-grid tbody tr td");
    await shot("20-developer-records");

    // The map draws a marker per stored country location, and its grid pages
    // with a visible pager.
    await viaMenu(page, entries.find((e) => e.url === "/live/googlemaps/default"));
    await page.waitForSelector("path.app-map-marker");
    const markers = await page.$$eval("path.app-map-marker", (ps) => ps.length);
    check(markers > 15, "the map draws the country locations (" + markers + " markers)");
    const pager = await page.$eval(".gridjs-pagination .gridjs-pages button:not([disabled]):not(.gridjs-currentPage)",
      (b) => { const s = getComputedStyle(b); return { fg: s.color, bg: s.backgroundColor }; });
    check(pager.fg !== pager.bg, "the pager's text stands out from its background (" + JSON.stringify(pager) + ")");
    await page.focus(".gridjs-pagination .gridjs-pages button:not([disabled])");
    await page.click("#map-grid th:has-text('Country')");
    await page.fill("#map-grid .app-grid-filter", "no such country");
    await page.waitForSelector("#map-grid td:has-text('No rows match.')");
    await page.fill("#map-grid .app-grid-filter", "");
    await page.waitForSelector("#map-grid .gridjs-pagination .gridjs-pages button.gridjs-currentPage");
    await shot("20-map-pager");

    // The titles grid sorts by its headers and says when a filter finds nothing.
    await viaMenu(page, entries.find((e) => e.url === "/live/title/default"));
    await page.waitForSelector("#title-grid th.app-th-sort[aria-sort=ascending]");
    await page.click("#title-grid th[data-column-id=Title]");
    await page.waitForSelector("#title-grid th[data-column-id=Title][aria-sort=descending]");
    await page.waitForFunction(() => document.querySelectorAll("#title-grid tbody tr td:first-child").length > 1);
    const titles = await page.$$eval("#title-grid tbody tr td:first-child", (tds) => tds.map((t) => t.textContent));
    check(titles.length > 1 && titles.join("\n") === titles.slice().sort().reverse().join("\n"),
      "the titles run backwards after a second sort: " + titles.join(", "));
    await page.fill("#title-filter [name=Title]", "no such title");
    await page.click("#title-filter button[type=submit]");
    await page.waitForSelector("#title-grid td:has-text('No rows match.')");
    await shot("20-titles-no-match");

    // A new user of the group "USERS": the page tells that the work was done
    // and that the welcome mail was not sent.
    await viaMenu(page, entries.find((e) => e.url === "/live/aclsysadmin/default"));
    await page.waitForSelector("#user-grid td:has-text('norvex')");
    const ownRow = page.locator("#user-grid tr", { has: page.locator("td:text-is('norvex')") });
    check(await ownRow.locator("button[data-act=delete]").count() === 0, "no Delete on the administrator's own account");
    await page.click("#user-new");
    await page.fill("#user-loginid", "analyst");
    await page.fill("#user-fullname", "Ana Lyst");
    await page.fill("#user-email", "analyst@ocir.test");
    await page.selectOption("#user-groups", "USERS");
    await page.click("#user-save");
    await page.waitForSelector("#user-dialog:not([open])", { state: "attached" });
    await page.waitForSelector("#app-message.app-note");
    const note = await page.textContent("#app-message");
    check(note === "User saved; no welcome mail was sent because mail is not configured.", "the mail note: " + note);
    await page.waitForSelector("#user-grid td:text-is('analyst')");
    const other = page.locator("#user-grid tr", { has: page.locator("td:text-is('analyst')") });
    check(await other.locator("button[data-act=delete]").count() === 1, "other accounts can be deleted");
    await shot("21-user-created-mail-note");
    await other.locator("button[data-act=password]").click();
    await page.fill("#password-new", "Analyst-Pass1");
    await page.fill("#password-repeat", "Analyst-Pass1");
    await page.click("#password-save");
    await page.waitForSelector("#password-dialog:not([open])", { state: "attached" });
    await page.click("#sysadmin-tabs a:text-is('Session')");
    await page.waitForSelector("#session-grid td:text-is('active')");

    // The own password, changed from a second tab of the same browser.
    const second = await watchedPage(desk, problems);
    await second.goto(base + "/live/dashboard/default");
    await settled(second);
    await viaMenu(second, entries.find((e) => e.url === "/live/configcolor/default"));
    await second.click("#app-changepassword");
    await second.fill("#app-password-form [name=oldpassword]", ADMIN_PASSWORD);
    await second.fill("#app-password-form [name=newpassword]", "Walk-Admin2");
    await second.fill("#app-password-form [name=repeat]", "Walk-Admin2");
    await second.click("#app-password-save");
    await second.waitForSelector("#app-password-dialog:not([open])", { state: "attached" });
    await second.waitForSelector("#app-message.app-note");
    check((await second.textContent("#app-message")).startsWith("Your password has been changed; no confirmation mail"),
      "the second tab changes the password and notes the skipped mail");
    await shot("22-password-changed-second-tab", second);
    await second.close();
    await page.click("#app-logout");
    await page.waitForSelector("#login-form");
    check(!(await page.isVisible("#login-session-ended")), "the login page after a logout says nothing of an ended session");
    await login(page, base, "norvex", "Walk-Admin2");

    // A session that ends (here: the cookie is gone) sends the user to the
    // login page with a note; the login returns to the page they were on.
    await viaMenu(page, entries.find((e) => e.url === "/live/configcolor/default"));
    await desk.clearCookies();
    await page.reload();
    await page.waitForSelector("#login-form");
    check(await page.isVisible("#login-session-ended") &&
      (await page.textContent("#login-session-ended")) === "Your session ended; log in again.",
      "the login page says the session ended");
    await shot("23-session-ended");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", "Walk-Admin2");
    await page.click("#login-submit");
    await page.waitForURL((u) => u.pathname === "/live/configcolor/default");
    check(!(await page.isVisible("#login-session-ended")), "back on the page the session ended on");
    await page.click("#app-logout");
    await page.waitForSelector("#login-form");
    check(problems.length === 0, "no script error or failed request: " + problems.join("; "));
    await desk.close();

    // ---- a user without administrator rights, on a phone ----
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    await landing(phone, base);
    const mobile = await watchedPage(phone, problems);
    mobile.on("dialog", (d) => d.accept());
    const mshot = (name) => mobile.screenshot({ path: path.join(artifacts, "navigation-phone-" + name + ".png") });
    await login(mobile, base, "analyst", "Analyst-Pass1");
    await mshot("01-landing");
    // The header is one row on a phone: the menus fold behind the Menu button.
    const headerHeight = await mobile.$eval("header.app-top", (h) => h.getBoundingClientRect().height);
    check(headerHeight <= 120, "the phone header is one row: " + headerHeight + " px");
    check(!(await mobile.isVisible("#app-topmenu")) && await mobile.isVisible("#app-menu-toggle"),
      "the phone header folds the menus behind its button");
    await unfoldMenu(mobile);
    check(await mobile.isVisible("#app-topmenu") && await mobile.isVisible("#app-logout"),
      "the Menu button shows the menus and the account links");
    await mshot("01-menu-open");
    const mine = await menuEntries(mobile);
    const mineUrls = mine.map((e) => e.url);
    for (const refused of ["aclsysadmin", "administration", "analyticuser", "monitoringserver", "menusetting", "pirrel"]) {
      check(!mineUrls.includes("/live/" + refused + "/default"), "no menu entry for /live/" + refused + "/default");
    }
    check(mineUrls.includes("/live/upload/default") && mineUrls.includes("/live/googlemaps/default"),
      "the user's menu reaches the upload and map pages");
    let m = 2;
    for (const e of mine) {
      await viaMenu(mobile, e);
      await settled(mobile).catch(() => {});
      await checkPageBasics(mobile, e.url + " (no rights)", check);
      const trouble = await pageTrouble(mobile);
      check(trouble.length === 0, e.url + " (no rights): " + trouble.join("; "));
      const offered = await mobile.$$eval("[data-requires=admin]", (els) => els.filter((b) => !b.disabled).length);
      check(offered === 0, e.url + ": no administrator action is offered");
      if (await mobile.$("[data-rights-note]")) {
        check(await mobile.isVisible("[data-rights-note]"), e.url + ": the page says why");
      }
      await mshot(String(m++).padStart(2, "0") + "-" + e.url.split("/")[2]);
    }
    await viaMenu(mobile, mine.find((e) => e.url === "/live/googlemaps/default"));
    await mobile.waitForSelector("path.app-map-marker");
    await mshot("20-map");
    // Pages of administrators opened by their address: a plain note, no failed list.
    for (const url of ["/live/administration/default", "/live/analyticuser/default"]) {
      await mobile.goto(base + url);
      await mobile.waitForSelector("[data-rights-note]", { state: "visible" });
      await settled(mobile);
      check(!(await mobile.isVisible("#app-message.app-error")), url + " shows no failure to a user without rights");
      await mshot("21-refused-" + url.split("/")[2]);
    }
    check(problems.length === 0, "no script error or failed request: " + problems.join("; "));
    await phone.close();
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("navigation browser test passed (" + passed + " checks); screenshots in " + artifacts);
  for (const c of children) c.kill("SIGKILL");
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  for (const c of children) c.kill("SIGKILL");
  process.exit(1);
});
