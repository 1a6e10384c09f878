// Browser test of the 2016 account pages in headless Chromium (Debian's
// chromium, driven by playwright-core): the 2016 login page says which
// edition it is and links to the live one; the default administrator logs in
// there and gets the 2016 top menu; a user made through the live
// administration asks for a reset on the 2016 page, the mailed link (built on
// the 2016 file's appurl, written after the server started) opens the 2016
// confirm page, and the new password logs the user in on the 2016 page.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts-2016/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR (the
// built live folder), OCIR_SITE_2016_DIR (the built 2016 folder),
// OCIR_TEST_WORK_DIR, MAIL_TEST_DATA_DIR. Exit 77 (skipped) without chromium
// or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { waitFor, prepareLiveFolder, launchLiveServer, startMailServer, launchChromium, link2016 } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts-2016");
const ADMIN_PASSWORD = "Browser-Admin16";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// The mails the SMTP server saved, in order.
function mails(outdir) {
  const out = [];
  for (let i = 1; fs.existsSync(path.join(outdir, "msg-" + i + ".txt")); i++) {
    const m = { rcpt: [], html: "" };
    for (const line of fs.readFileSync(path.join(outdir, "msg-" + i + ".txt"), "utf8").split("\n")) {
      if (line.startsWith("rcpt ")) m.rcpt.push(line.slice(5));
      if (line.startsWith("html ")) m.html = Buffer.from(line.slice(5).trim(), "hex").toString("utf8");
    }
    out.push(m);
  }
  return out;
}

async function main() {
  prepareLiveFolder(work, { dirs: ["mail"] });
  link2016(work, ["views", "assets"]);
  fs.mkdirSync(artifacts, { recursive: true });
  const mailDir = path.join(work, "mail");
  const smtpPort = await startMailServer(mailDir, children);
  const mailSettings = ["smtpaddress=127.0.0.1", "smtpport=" + smtpPort, "sendermail=noreply@ocir.test"];
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD].concat(mailSettings),
    children);
  // Read again at every link: written now that the address is known.
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"), ["host=embedded", "database=ocir_2016",
    "path=" + work, "appurl=" + base].concat(mailSettings).join("\n") + "\n");

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => console.error("page error: " + e));
    const shot = (name) => page.screenshot({ path: path.join(artifacts, name + ".png"), fullPage: true });
    // The 2016 dashboard belongs to another part of the product.
    await context.route("**/2016/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard 2016</body></html>" }));

    async function login(user, password) {
      await page.goto(base + "/2016/acluser/default");
      await page.fill("#login-username", user);
      await page.fill("#login-password", password);
      await page.click("#login-submit");
      return Promise.race([
        page.waitForURL(/\/2016\/dashboard\/default/).then(() => true),
        page.waitForSelector("#login-form .app-error").then(() => false),
      ]);
    }

    // 1. The page says it is the 2016 edition and links to the live one.
    await page.goto(base + "/2016/acluser/default");
    await shot("01-login-2016");
    check((await page.textContent("header")).includes("2016"), "the login page names the 2016 edition");
    check(await page.getAttribute("#to-live", "href") === "/live/acluser/default", "it links to the live login");
    check(!(await login("norvex", "wrong")), "a wrong password is refused");
    check(await login("norvex", ADMIN_PASSWORD), "the administrator logs in on the 2016 page");

    // 2. The 2016 top menu of the administrator, from the 2016 database.
    await page.goto(base + "/2016/acluser/confirmreset");
    const menu = await page.evaluate(() => App.call("acluser/getlisttopmenu", {}));
    const tops = menu && !menu.IsError ? menu.Data.map((e) => e.title) : [];
    check(tops.includes("Administration") && tops.includes("Settings"),
      "the top menu has the administrator's entries: " + tops.join(", "));
    check(menu.Data.every((t) => t.submenu.every((e) => e.url.startsWith("/2016/"))), "its pages are 2016 pages");

    // 3. A user made through the live administration (same store).
    const made = await page.evaluate(() => fetch("/live/aclsysadmin/savedatauser", {
      method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ loginid: "bea", fullname: "Bea Example", email: "bea@ocir.test", enable: true }),
    }).then((r) => r.json()));
    check(made && typeof made.Message === "string", "the live administration answered");
    await page.evaluate(() => App.call("acluser/logout", {}));
    // The logout answers with a redirect to the login page, which the page follows: that navigation ends first.
    await page.waitForURL("**/acluser/default", { timeout: 15000 }).catch(() => {});

    // 4. Reset on the 2016 page; the link is built on the 2016 file's appurl.
    await page.goto(base + "/2016/acluser/default");
    await page.click("#show-reset");
    await page.fill("#reset-email", "BEA@ocir.test");
    const count = mails(mailDir).filter((m) => m.rcpt.join() === "bea@ocir.test").length;
    await page.click("#reset-submit");
    await page.waitForSelector("#reset-form .app-ok");
    await shot("02-reset-requested");
    const mail = await waitFor(() => {
      const all = mails(mailDir).filter((m) => m.rcpt.join() === "bea@ocir.test");
      return all.length > count ? all[all.length - 1] : null;
    }, "the reset mail");
    const m = /<a href='([^']*)'>Click<\/a>/.exec(mail.html);
    check(m && m[1].startsWith(base + "/2016/acluser/confirmreset?1="), "the link opens the 2016 confirm page");
    await page.goto(m[1]);
    check((await page.textContent("header")).includes("2016"), "the confirm page names the 2016 edition");
    await page.fill("#confirm-new", "Bea-Reset16");
    await page.fill("#confirm-repeat", "Bea-Reset16");
    await page.click("#confirm-submit");
    await page.waitForSelector("#confirm-form .app-ok");
    await shot("03-reset-done");
    check(await login("bea", "Bea-Reset16"), "the new password logs the user in on the 2016 page");
  } catch (e) {
    for (const p of browser.contexts().flatMap((c) => c.pages())) {
      await p.screenshot({ path: path.join(artifacts, "failure.png"), fullPage: true }).catch(() => {});
    }
    throw e;
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log("2016 accounts browser test: " + passed + " checks; screenshots in " + artifacts);
  console.log(passed + " passed, 0 failed");
}, (e) => {
  console.error(e && e.stack || e);
  require(path.join(__dirname, "..", "support", "browser.js")).reportServer(work, children);
  console.log(passed + " passed, 1 failed");
  process.exitCode = 1;
}).finally(() => {
  for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
  setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
});
