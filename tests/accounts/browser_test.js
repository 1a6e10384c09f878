// Browser test of the account pages in headless Chromium (Debian's chromium,
// driven by playwright-core): the default administrator logs in, creates a
// user, logs out; the user sets the first password through the welcome mail,
// logs in, changes the password, is refused on the administration page; then
// a password reset by mail, whose link works once. Mails are caught by the
// loopback SMTP server of tests/mail. Screenshots go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_SITE_DIR (built live views and assets), OCIR_TEST_WORK_DIR,
// MAIL_TEST_DATA_DIR. Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { waitFor, prepareLiveFolder, launchLiveServer, startMailServer, launchChromium } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Browser-Admin1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// The mails the SMTP server saved: [{rcpt: [...], html: "..."}] in order.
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

function linkOf(html) {
  const m = /<a href='([^']*)'>Click<\/a>/.exec(html);
  if (!m) throw new Error("no link in mail: " + html.slice(0, 200));
  return m[1];
}

async function nextMail(outdir, count) {
  return waitFor(() => { const all = mails(outdir); return all.length > count ? all[count] : null; }, "a mail");
}

async function main() {
  prepareLiveFolder(work, { dirs: ["mail"] });
  fs.mkdirSync(artifacts, { recursive: true });
  const mailDir = path.join(work, "mail");
  const smtpPort = await startMailServer(mailDir, children);
  const attachment = path.join(work, "starter-pack.pdf");
  fs.writeFileSync(attachment, "%PDF-1.4 starter pack\n");
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER",
    "smtpaddress=127.0.0.1", "smtpport=" + smtpPort, "sendermail=noreply@ocir.test",
    "attachemail=" + attachment], children);

  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.setDefaultTimeout(60000);
    page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") console.error("page " + m.type() + ": " + m.text()); });
    page.on("pageerror", (e) => console.error("page error: " + e));
    const shot = (name) => page.screenshot({ path: path.join(artifacts, name + ".png"), fullPage: true });

    // The dashboard belongs to another part of the product: a stand-in page
    // answers it here, so a successful login lands somewhere known.
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));

    // Logs in through the form; true when the page went on to the dashboard,
    // false when the form showed an error.
    async function login(user, password) {
      await page.goto(base + "/live/acluser/default");
      await page.fill("#login-username", user);
      await page.fill("#login-password", password);
      await page.click("#login-submit");
      const outcome = await Promise.race([
        page.waitForURL(/\/live\/dashboard\/default/).then(() => true),
        page.waitForSelector("#login-form .app-error").then(() => false),
      ]);
      return outcome;
    }
    async function openAdminPage() {
      await page.goto(base + "/live/aclsysadmin/default");
    }
    async function logout() {
      await page.click("#app-logout");
      await page.waitForSelector("#login-form");
    }

    // 1. The default administrator logs in and opens the user administration.
    await page.goto(base + "/live/acluser/default");
    await shot("01-login");
    check(!(await login("norvex", "wrong")), "a wrong password is refused");
    check((await page.textContent("#login-form .app-error")) ===
      "The login ID or the password is wrong.",
      "the refusal is shown as the page's own sentence, without the route's text");
    await shot("01b-login-refused");
    check(await login("norvex", ADMIN_PASSWORD), "the administrator logs in");
    await openAdminPage();
    await page.waitForSelector("#sysadmin-tabs a[aria-current=page]");
    await page.waitForSelector("#user-grid td");
    check(await page.isVisible("text=Administration"), "the top menu shows the administration entry");
    await shot("02-user-administration");

    // 2. Creates a user.
    let count = mails(mailDir).length;
    await page.click("#user-new");
    await page.fill("#user-loginid", "alice");
    await page.fill("#user-fullname", "Alice Example");
    await page.fill("#user-email", "Alice@Ocir.Test");
    await shot("03-new-user-dialog");
    await page.click("#user-save");
    await page.waitForSelector("#app-message.app-ok");
    await page.waitForSelector("#user-grid td:has-text('alice@ocir.test')");
    await shot("04-user-created");
    const welcome = await nextMail(mailDir, count);
    check(welcome.rcpt.join() === "alice@ocir.test", "the welcome mail goes to the new user");

    // 3. Logs out.
    await logout();
    check(page.url().endsWith("/live/acluser/default"), "logout leads to the login page");

    // 4. The new user sets the first password through the welcome link and logs in.
    await page.goto(linkOf(welcome.html));
    check(!page.url().includes("?"), "the confirm page removes the token from the address bar");
    await page.fill("#confirm-new", "Alice-First1");
    await page.fill("#confirm-repeat", "Alice-First1");
    await page.click("#confirm-submit");
    await page.waitForSelector("#confirm-form .app-ok");
    await shot("05-first-password-set");
    check(await login("alice", "Alice-First1"), "the new user logs in");

    // 5. Changes the password in the layout's dialog.
    await openAdminPage();
    await page.waitForSelector("#sysadmin-denied", { state: "visible" });
    await page.click("#app-changepassword");
    await page.fill("#app-password-form [name=oldpassword]", "Alice-First1");
    await page.fill("#app-password-form [name=newpassword]", "Alice-Second2");
    await page.fill("#app-password-form [name=repeat]", "Alice-Second2");
    await shot("06-change-password");
    await page.click("#app-password-save");
    await page.waitForSelector("#app-message.app-ok");
    check((await page.textContent("#app-message")) === "Your password has been changed.", "the password is changed");

    // 6. An administration route is refused to this user.
    await shot("07-administration-refused");
    const refused = await page.evaluate(() => App.call("aclsysadmin/getdatauser", {}));
    check(refused.IsError === true && refused.Message === "Get data user", "getdatauser is refused");
    const refusedSave = await page.evaluate(() => App.call("aclsysadmin/savedatauser",
      { fullname: "M", email: "m@ocir.test", loginid: "mallory", enable: true }));
    check(refusedSave.IsError === true, "savedatauser is refused");
    await logout();
    check(!(await login("alice", "Alice-First1")), "the old password no longer works");
    check(await login("alice", "Alice-Second2"), "the new password works");
    await openAdminPage();
    await logout();

    // 7. Password reset by mail; the link works once.
    await page.goto(base + "/live/acluser/default");
    await page.click("#show-reset");
    await page.fill("#reset-email", "ALICE@ocir.test");
    count = mails(mailDir).length;
    await page.click("#reset-submit");
    await page.waitForSelector("#reset-form .app-ok");
    await shot("08-reset-requested");
    const reset = await nextMail(mailDir, count);
    check(reset.rcpt.join() === "alice@ocir.test", "the reset mail goes to the stored address");
    const link = linkOf(reset.html);
    check(link.startsWith(base + "/live/acluser/confirmreset?1="), "the link points at the confirm page");
    await page.goto(link);
    await page.fill("#confirm-new", "Alice-Reset3");
    await page.fill("#confirm-repeat", "Alice-Reset3");
    await page.click("#confirm-submit");
    await page.waitForSelector("#confirm-form .app-ok");
    await shot("09-reset-done");
    await page.goto(link);
    await page.fill("#confirm-new", "Alice-Again4");
    await page.fill("#confirm-repeat", "Alice-Again4");
    await page.click("#confirm-submit");
    await page.waitForSelector("#confirm-form .app-error");
    await shot("10-reset-link-used-twice");
    check(!(await login("alice", "Alice-Again4")), "the second use of the link changed nothing");
    check(await login("alice", "Alice-Reset3"), "the reset password works");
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
  console.log("accounts browser test: " + passed + " checks; screenshots in " + artifacts);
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
