// Browser walk of the 2016 edition in headless Chromium (Debian's chromium,
// driven by playwright-core), from its login page through its menus only:
//   - without a session a 2016 page ends on a login page (the 2016 gate sends
//     the browser to "/acluser/default", which the root route answers);
//   - the default administrator logs in on the 2016 login page, which names
//     its edition, and reaches every page of the 2016 menus; each page has
//     one <h1> naming the tab, labelled fields, no script error and no failed
//     request; the 2016 login is also valid on the live pages;
//   - on the 2016 upload page the administrator uploads and imports a
//     generated 2016 DV extract and starts the generation run, which ends at
//     20 of 20, and the developer page then shows the imported records;
//   - the administrator makes a user of the group "USERS" on the 2016 user
//     administration and sets its password; that user, on a phone-sized
//     screen, walks its own (shorter) menu, is offered no administrator
//     action, is refused the import and the run with the live refusal text,
//     and, opening the user administration by its address, reads the refusal
//     instead of data.
// Screenshots (1366x768 and 390x844) go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_DEMOGEN_PATH, OCIR_SITE_DIR (built live folder), OCIR_SITE_2016_DIR
// (built 2016 folder), OCIR_TEST_WORK_DIR. Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { waitFor, prepareLiveFolder, launchLiveServer, uploadAndImport, watchedPage,
  menuEntries, viaMenu, checkPageBasics, launchChromium, pageTrouble, checkMenuEntryEditing, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "navigation2016_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Walk-Admin16";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function login(page, base, user, password) {
  await page.goto(base + "/2016/acluser/default");
  await page.fill("#login-username", user);
  await page.fill("#login-password", password);
  await page.click("#login-submit");
  await page.waitForURL((u) => u.pathname.startsWith("/2016/") && !u.pathname.startsWith("/2016/acluser/"));
  await page.waitForSelector("#app-topmenu details, #app-topmenu .app-menu-empty, #app-topmenu a", { state: "attached" });
  await page.waitForLoadState("networkidle");
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  prepareLiveFolder(work, { seed: true });
  link2016(work, ["views", "assets", "seed"]);
  // The run's outside programs, linked file by file: each finds the database
  // beside the folder it lies in.
  const modules = path.join(env.OCIR_SITE_2016_DIR, "modules");
  for (const m of fs.readdirSync(modules)) {
    fs.mkdirSync(path.join(work, "2016", "modules", m), { recursive: true });
    for (const f of fs.readdirSync(path.join(modules, m))) {
      fs.linkSync(path.join(modules, m, f), path.join(work, "2016", "modules", m, f));
    }
  }
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  const browser = await launchChromium();
  const problems = [];
  try {
    // ---- without a session ----
    const anon = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    const a = await anon.newPage();
    await a.goto(base + "/2016/");
    check(new URL(a.url()).pathname === "/2016/acluser/default", "/2016/ leads to the 2016 login page: " + a.url());
    check((await a.textContent("h1")).includes("2016"), "the 2016 login page names its edition");
    await a.screenshot({ path: path.join(artifacts, "navigation2016-00-login.png") });
    await a.goto(base + "/2016/menusetting/default");
    check(/\/acluser\/default$/.test(new URL(a.url()).pathname),
      "a 2016 page without a session ends on a login page: " + a.url());
    await anon.close();

    // ---- the administrator, on a desktop screen ----
    const desk = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    const page = await watchedPage(desk, problems);
    page.on("dialog", (d) => d.accept());
    const shot = (name, p = page) => p.screenshot({ path: path.join(artifacts, "navigation2016-" + name + ".png") });

    await login(page, base, "norvex", ADMIN_PASSWORD);
    await shot("01-landing");
    const entries = await menuEntries(page);
    const urls = entries.map((e) => e.url);
    for (const want of ["aclsysadmin", "administration", "analyticuser", "title", "dblanding", "googlemaps",
                        "pirrel", "distributionlist", "settingassessmentdate", "saveconsider", "menusetting"]) {
      check(urls.includes("/2016/" + want + "/default"), "the 2016 menu reaches /2016/" + want + "/default");
    }
    check(urls.every((u) => u.startsWith("/2016/")), "the 2016 menu holds 2016 pages only: " + urls.join(" "));
    check(await page.getAttribute("#app-edition-switch", "href") === "/live/acluser/default",
      "the header links to the live edition");

    let n = 2;
    for (const e of entries) {
      await viaMenu(page, e);
      await page.waitForLoadState("networkidle").catch(() => {});
      await checkPageBasics(page, e.url, check);
      const trouble = await pageTrouble(page);
      check(trouble.length === 0, e.url + ": " + trouble.join("; "));
      await shot(String(n++).padStart(2, "0") + "-" + e.url.split("/")[2]);
    }
    check(problems.length === 0, "no script error or failed request on the pages: " + problems.join("; "));

    // The top-menu settings page lists the entries the menu is built from.
    await viaMenu(page, entries.find((e) => e.url === "/2016/menusetting/default"));
    await page.waitForSelector("#menu-built[data-entries]");
    const listed = await page.$$eval("#menu-built td", (tds) => tds.map((t) => t.textContent.trim()));
    const menuLinks = entries.filter((e) => e.url && e.url !== "#");
    check(Number(await page.getAttribute("#menu-built", "data-entries")) === entries.length,
      "the top-menu page lists every entry of the menu (" + entries.length + ")");
    const unlisted = menuLinks.filter((e) => !listed.includes(e.title.trim()) || !listed.includes(e.url));
    check(unlisted.length === 0, "the top-menu page lists each menu entry with its address: " +
      unlisted.map((e) => e.title).join(", "));

    // What is saved on that page reaches the menu.
    await checkMenuEntryEditing(page, "2016", "menu2016-administration", "Administration", check);
    await viaMenu(page, entries.find((e) => e.url === "/2016/menusetting/default"));

    // A 2016 DV extract through the upload page's routes, then the run.
    await viaMenu(page, entries.find((e) => e.url === "/2016/upload/default"));
    const demo = path.join(work, "demo");
    fs.mkdirSync(demo, { recursive: true });
    execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "120", "--seed", "7", "--edition", "2016", "--out", demo]);
    const done = await uploadAndImport(page, "DV_2016_demo.txt",
      fs.readFileSync(path.join(demo, "DV_2016_demo.txt"), "utf8"));
    check(done.insertedrows === 120, "the 2016 extract is imported: " + done.insertedrows + " rows");
    await page.reload();
    await page.click("#generate-start");
    await waitFor(async () => {
      const a = await page.evaluate(() => App.call("upload/getactivegenerate", {}));
      return !a.IsError && !a.Total;
    }, "the 2016 generation run", 120000);
    await page.waitForSelector("#generate-progress", { state: "hidden" });
    await shot("14-upload-after-run");
    await viaMenu(page, entries.find((e) => e.url === "/2016/pirrel/default"));
    await page.waitForFunction(() => /^1[0-9]+ records$/.test((document.getElementById("raw-count") || {}).textContent || ""));
    await shot("15-developer-records");
    check(problems.length === 0, "no script error or failed request around the run: " + problems.join("; "));

    // The widget analysis page on the loaded rows: only this edition's
    // look-ups, every filter list filled, the boxes drawn, no banner.
    await viaMenu(page, entries.find((e) => e.url === "/2016/widgetanalysis/default"));
    await page.waitForLoadState("networkidle").catch(() => {});
    await page.waitForSelector("#wa-boxes .app-wa-tile, #wa-boxes [data-box]", { state: "attached" }).catch(() => {});
    // Each list counts its values once its answer has come (a quiet moment
    // of the network can come before the last of them is asked).
    await page.waitForFunction(() => {
      const ds = Array.from(document.querySelectorAll("#wa-filters details[data-filter]"));
      return ds.length > 0 && ds.every((d) => d.hasAttribute("data-count"));
    }, null, { timeout: 60000 }).catch(() => {});
    const lists = await page.$$eval("#wa-filters details[data-filter]", (ds) =>
      ds.map((d) => ({ key: d.getAttribute("data-filter"), n: Number(d.getAttribute("data-count") || 0) })));
    const count = (k) => (lists.find((l) => l.key === k) || { n: -1 }).n;
    check(count("Pfpcritical") === 2 && count("Cefcritical") === 2 && count("ReceiverCountry") > 0,
      "the 2016 widget page fills its flag and country lists: " + JSON.stringify(lists));
    check(count("Parentprocessname") === -1 && count("GPO") === -1,
      "the 2016 widget page offers no look-up its edition lacks: " + JSON.stringify(lists));
    // "# of CEFs" counts the CEF groups of the two product categories, as the
    // edition's own summary boxes count them from the raw records.
    await page.waitForSelector("#wa-boxes [data-box='CEF|necessary'][data-value]", { state: "attached" });
    const cefTile = Number(await page.getAttribute("#wa-boxes [data-box='CEF|necessary']", "data-value"));
    const rawBoxes = await page.evaluate(() => App.call("ociranalysis/getsummarybox", {}));
    const rawCef = rawBoxes && rawBoxes.CEF ? rawBoxes.CEF.necessary : -1;
    check(cefTile > 0 && cefTile === rawCef,
      "the 2016 widget page's \"# of CEFs\" is the edition's CEF count (" + cefTile + " against " + rawCef + ")");
    const waTrouble = await pageTrouble(page);
    check(waTrouble.length === 0, "the 2016 widget page: " + waTrouble.join("; "));
    await shot("16-widgetanalysis-data");
    check(problems.length === 0, "the 2016 widget page asks only for routes its edition serves: " + problems.join("; "));

    // The same browser session is valid on the live pages.
    await page.goto(base + "/live/title/default");
    check(new URL(page.url()).pathname === "/live/title/default", "the 2016 login is valid on /live/: " + page.url());
    await page.goto(base + "/2016/title/default");

    // A user of the group "USERS", made on the 2016 user administration.
    await viaMenu(page, entries.find((e) => e.url === "/2016/aclsysadmin/default"));
    await page.waitForSelector("#user-grid td:has-text('norvex')");
    await page.click("#user-new");
    await page.fill("#user-loginid", "analyst16");
    await page.fill("#user-fullname", "Ana Lyst");
    await page.fill("#user-email", "analyst16@ocir.test");
    await page.selectOption("#user-groups", "USERS");
    await page.click("#user-save");
    await page.waitForSelector("#user-dialog:not([open])", { state: "attached" });
    await page.waitForSelector("#user-grid td:text-is('analyst16')");
    const row = page.locator("#user-grid tr", { has: page.locator("td:text-is('analyst16')") });
    await row.locator("button[data-act=password]").click();
    await page.fill("#password-new", "Analyst-Pass16");
    await page.fill("#password-repeat", "Analyst-Pass16");
    await page.click("#password-save");
    await page.waitForSelector("#password-dialog:not([open])", { state: "attached" });
    await shot("20-user-created");
    await page.click("#app-logout");
    await page.waitForURL((u) => /\/acluser\/default$/.test(u.pathname));
    check(problems.length === 0, "no script error or failed request: " + problems.join("; "));
    await desk.close();

    // ---- the user without administrator rights, on a phone ----
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const mobile = await watchedPage(phone, problems);
    mobile.on("dialog", (d) => d.accept());
    const mshot = (name) => mobile.screenshot({ path: path.join(artifacts, "navigation2016-phone-" + name + ".png") });
    await login(mobile, base, "analyst16", "Analyst-Pass16");
    await mshot("01-landing");
    const mine = (await menuEntries(mobile)).map((e) => e);
    const mineUrls = mine.map((e) => e.url);
    for (const refused of ["aclsysadmin", "administration", "analyticuser", "menusetting", "pirrel"]) {
      check(!mineUrls.includes("/2016/" + refused + "/default"), "no menu entry for /2016/" + refused + "/default");
    }
    check(mineUrls.includes("/2016/title/default") && mineUrls.includes("/2016/googlemaps/default"),
      "the user's menu reaches the titles and map pages: " + mineUrls.join(" "));
    let m = 2;
    for (const e of mine) {
      await viaMenu(mobile, e);
      await mobile.waitForLoadState("networkidle").catch(() => {});
      await checkPageBasics(mobile, e.url + " (no rights)", check);
      const trouble = await pageTrouble(mobile);
      check(trouble.length === 0, e.url + " (no rights): " + trouble.join("; "));
      const offered = await mobile.$$eval("[data-requires=admin]", (els) => els.filter((b) => !b.disabled).length);
      check(offered === 0, e.url + ": no administrator action is offered");
      await mshot(String(m++).padStart(2, "0") + "-" + e.url.split("/")[2]);
    }
    check(problems.length === 0, "no script error or failed request: " + problems.join("; "));

    // The import and the run, asked for anyway, are refused as live refuses them.
    await viaMenu(mobile, mine.find((e) => e.url === "/2016/upload/default"));
    check(await mobile.isVisible("[data-rights-note]"), "the upload page says why its actions are off");
    for (const route of ["upload/doprocess", "upload/dogenerate"]) {
      const r = await mobile.evaluate((rt) => App.call(rt, { _id: "x" }), route);
      check(r && r.IsError && r.Message === "Administrator rights required",
        route + " is refused to a user without rights: " + JSON.stringify(r));
    }

    // The user administration by its address: the refusal, not a raw error.
    await mobile.goto(base + "/2016/aclsysadmin/default");
    await mobile.waitForSelector("#sysadmin-denied", { state: "visible" });
    const said = await mobile.innerText("main");
    check(said.includes("You need administrator rights to use this page.") && !/IsError|\{"/.test(said),
      "the user administration tells a user without rights why: " + said.trim().slice(0, 200));
    check(await mobile.$$eval("#user-grid tbody tr", (rs) => rs.length) === 0,
      "and shows no user rows");
    await mshot("20-refused");
    for (const url of ["/2016/administration/default", "/2016/analyticuser/default"]) {
      await mobile.goto(base + url);
      await mobile.waitForSelector("[data-rights-note]", { state: "visible" });
      await mobile.waitForLoadState("networkidle");
      check(!(await mobile.isVisible("#app-message.app-error")), url + " shows no failure to a user without rights");
      await mshot("21-refused-" + url.split("/")[2]);
    }
    await phone.close();
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("navigation2016 browser test passed (" + passed + " checks); screenshots in " + artifacts);
  for (const c of children) c.kill("SIGKILL");
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  for (const c of children) c.kill("SIGKILL");
  process.exit(1);
});
