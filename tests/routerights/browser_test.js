// The pages of both editions in headless Chromium (Debian's chromium, driven
// by playwright-core) as a user of the group "USERS", who is granted the
// pages that group holds and not the administration pages, on demo data of
// both editions loaded through the routes: every page of that user's menus
// opens with its data, no request fails and none is refused. A user in no
// group has an empty menu; the data pages, opened by their addresses, show
// the rights message where their data would stand and read nothing. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/rights-*.png.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_DEMOGEN,
// OCIR_DEMO_LOAD, OCIR_SITE_DIR, OCIR_SITE_2016_DIR, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { launchChromium, finishWalk, prepareBothEditions, launchLiveServer, loadDemo, menuEntries, watchedPage,
  pageTrouble, settled } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "rights_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Rights-Admin1";
const READER_PASSWORD = "Rights-Reader1";
const REFUSED = "Administrator rights required";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// Logs in from the login page and waits for the page after it (and, with
// withMenu, for the menu drawn on it).
async function logIn(page, base, edition, login, password, withMenu = true) {
  await page.goto(base + "/" + edition + "/acluser/default");
  await page.fill("#login-username", login);
  await page.fill("#login-password", password);
  await page.click("#login-submit");
  await page.waitForURL((u) => u.pathname.startsWith("/" + edition + "/") &&
    !u.pathname.startsWith("/" + edition + "/acluser/"));
  if (withMenu) await page.waitForSelector("#app-topmenu a", { state: "attached" });
}

// The data requests a page sends while it opens: seen, [{ route, ok,
// refused, bytes }], until stop().
function watchAnswers(page) {
  const seen = [];
  const onResponse = async (r) => {
    const kind = r.request().resourceType();
    const p = new URL(r.url()).pathname;
    if ((kind !== "fetch" && kind !== "xhr") || /\/(assets|static)\//.test(p)) return;
    const entry = { route: p, ok: false, refused: false, bytes: 0 };
    seen.push(entry);
    try {
      const text = await r.text();
      entry.bytes = text.length;
      const v = JSON.parse(text);
      const envelope = v && typeof v === "object" && !Array.isArray(v) && "IsError" in v;
      entry.refused = envelope && v.IsError && v.Message === REFUSED;
      entry.ok = !(envelope && v.IsError);
    } catch (e) {
      entry.ok = false;
    }
  };
  page.on("response", onResponse);
  return { seen, stop: () => page.off("response", onResponse) };
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  prepareBothEditions(work, { seed: true, modules: "link", dirs: ["extracts", "extracts-2016"] });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  loadDemo(work, base, ADMIN_PASSWORD, 300000, check, true);

  const browser = await launchChromium();
  try {
    // The administrator makes the reader, a member of "USERS" only.
    const adminContext = await browser.newContext();
    const admin = await adminContext.newPage();
    await logIn(admin, base, "live", "norvex", ADMIN_PASSWORD);
    for (const [login, groups] of [["reader", ["USERS"]], ["nobody", []]]) {
      const saved = await admin.evaluate(([l, g]) => App.call("aclsysadmin/savedatauser",
        { loginid: l, fullname: l, email: l + "@ocir.test", enable: true, groups: g }), [login, groups]);
      check(saved && !saved.IsError, login + " is saved: " + JSON.stringify(saved));
      const users = await admin.evaluate(() => App.call("aclsysadmin/getdatauser", {}));
      const user = (users.Data || []).find((u) => u.loginid === login);
      check(!!user, login + " is listed");
      const pw = await admin.evaluate(([id, p]) => App.call("acluser/changeuserpassword",
        { userid: id, newpassword: p, oldpassword: "" }), [user.id || user._id, READER_PASSWORD]);
      check(pw && !pw.IsError, login + "'s password is set: " + JSON.stringify(pw));
    }
    await adminContext.close();

    for (const edition of ["live", "2016"]) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const problems = [];
      const page = await watchedPage(context, problems);
      await logIn(page, base, edition, "reader", READER_PASSWORD);
      const urls = [...new Set((await menuEntries(page)).map((e) => e.url)
        .filter((u) => u && u.startsWith("/" + edition + "/")))];
      check(urls.length >= 10, edition + ": the reader's menu lists pages (" + urls.length + ")");
      check(!urls.some((u) => /\/(aclsysadmin|administration|analyticuser|menusetting|pirrel)\//.test(u)),
            edition + ": the reader's menu holds no administration page: " + urls.join(" "));

      // Every granted page: its data, nothing refused, nothing failed.
      let withData = 0;
      for (const url of urls) {
        const watch = watchAnswers(page);
        const answers = watch.seen;
        problems.length = 0;
        await page.goto(base + url);
        await settled(page);
        await page.waitForTimeout(300);
        const name = url.replace(/\//g, "-").replace(/^-/, "");
        const trouble = await pageTrouble(page);
        if (problems.length || trouble.length) await page.screenshot({ path: path.join(artifacts, "rights-" + name + ".png") });
        check(!problems.length, url + ": no request failed: " + problems.join("; "));
        check(!trouble.length, url + ": the page shows no failure: " + trouble.join("; "));
        const refused = answers.filter((a) => a.refused).map((a) => a.route);
        check(!refused.length, url + ": no data request refused: " + refused.join(", "));
        // (A page that reads its lists only once they are opened asks
        // nothing but the menu.)
        const asked = answers.filter((a) => !/getlisttopmenu|getlisttab/.test(a.route));
        const data = asked.filter((a) => a.ok && a.bytes > 2);
        check(!asked.length || data.length > 0, url + ": the page read its data (" + asked.map((a) => a.route).join(", ") + ")");
        if (data.length) withData++;
        watch.stop();
      }
      check(withData >= urls.length / 2, edition + ": most pages read data on opening (" + withData + " of " + urls.length + ")");
      await page.goto(base + urls[0]);
      await settled(page);
      await page.screenshot({ path: path.join(artifacts, "rights-" + edition + "-granted.png") });

      await context.close();

      // The user in no group: the data pages, opened by their addresses,
      // are refused with the rights message and read nothing.
      const bare = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const other = await bare.newPage();
      other.setDefaultTimeout(60000);
      await logIn(other, base, edition, "nobody", READER_PASSWORD, false);
      for (const url of ["/" + edition + "/ocirtranche/default", "/" + edition + "/dashboard/default"]) {
        const watch = watchAnswers(other);
        await other.goto(base + url);
        await settled(other);
        await other.waitForTimeout(300);
        const name = url.replace(/\//g, "-").replace(/^-/, "");
        await other.screenshot({ path: path.join(artifacts, "rights-refused-" + name + ".png") });
        watch.stop();
        const answers = watch.seen;
        check(!(await menuEntries(other)).length, url + ": the user in no group has an empty menu");
        const refused = answers.filter((a) => a.refused);
        check(refused.length > 0, url + ": its data is refused (" + answers.map((a) => a.route).join(", ") + ")");
        const read = answers.filter((a) => a.ok && a.bytes > 2 && !/getlisttopmenu|getlisttab/.test(a.route));
        check(!read.length, url + ": nothing is read: " + read.map((a) => a.route).join(", "));
        const text = await other.evaluate(() => document.body.innerText);
        check(text.includes(REFUSED), url + ": the page shows the rights message");
      }
      await bare.close();
    }
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "rights", work, artifacts, children, () => passed);
