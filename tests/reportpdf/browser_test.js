// Browser test of the three report-PDF pages in headless Chromium on demo
// data (scripts/demo-load.py through the server's own routes): the
// administrator reaches each page from the Reports menu, makes the PDF,
// downloads it through its link (refused without a session), mails it with a
// workbook through the mail form, sends the fixed test mail, and stores the
// message as HTML. Mails go to a loopback SMTP server. No request may leave
// the server. Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR, MAIL_TEST_DATA_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");

const { playwright, waitFor, launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, readMails,
  prepareLiveFolder, launchLiveServer, startMailServer, openWalkPage } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "reportpdf_browser_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Pdf-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

async function main() {
  // The assets are copied: the PDFs are written below them.
  prepareLiveFolder(work, { seed: true, assets: "copy", dirs: ["mail", "extracts"] });
  fs.mkdirSync(artifacts, { recursive: true });
  const mailDir = path.join(work, "mail");
  const smtpPort = await startMailServer(mailDir, children);
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER",
    "smtpaddress=127.0.0.1", "smtpport=" + smtpPort, "sendermail=noreply@ocir.test", "maildomains=ocir.test",
    "reporttestmailto=qa1@ocir.test,qa2@ocir.test", "reporttestmailattachment=img/logo-tavernix.png"], children);

  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  // A workbook the server did not make for this user: the report mail never
  // attaches it.
  const xlsxDir = path.join(work, "live", "assets", "temp", "ControlVerification");
  fs.mkdirSync(xlsxDir, { recursive: true });
  fs.writeFileSync(path.join(xlsxDir, "cv_planted.xlsx"), Buffer.from("PK\u0003\u0004 planted"));

  const browser = await launchChromium();
  try {
    const { page, shot, api } = await openWalkPage(browser, base,
      { artifacts, prefix: "reportpdf", pageErrors, outside });

    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);

    // The PDF shown above the mail form follows a scroll a moment late in
    // headless Chromium: a click made while the page scrolls can land on it,
    // so the button is brought into view first, as a user would.
    const clickSend = async () => {
      await page.locator("#rp-send").scrollIntoViewIfNeeded();
      await page.click("#rp-send");
    };
    // The file names carry the day the PDF was made: "28Dec26".
    const now = new Date();
    const day = String(now.getDate()).padStart(2, "0") +
      ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"][now.getMonth()] +
      String(now.getFullYear() % 100).padStart(2, "0");
    const pages = [
      { route: "reportpdf/reportpdfcontroller", stem: "ControlVerification_" + day, name: "cv",
        lists: "reportcontrolverification/getcountry", list: "Country" },
      { route: "rptpdfregulator/rptpdfregulatorcontroller", stem: "RegulatorReporting" + day, name: "regulatory",
        lists: "regulatoryreporting/getreceivercountry", list: "ReceivingCountry" },
      { route: "rptpdfstatus/rptpdfstatuscontroller", stem: "StatusReporting" + day, name: "status",
        lists: "statusreporting/getreceivercountry", list: "ReceivingCountry" },
    ];
    let mailsBefore = 0;
    for (const p of pages) {
      // From the Reports menu.
      const link = page.locator("a[href$='/live/" + p.route + "']").first();
      await link.waitFor({ state: "attached" });
      check(await link.count() > 0, "the top menu links " + p.route);
      await page.goto(await link.evaluate((a) => a.href));
      check((await page.locator("h1").count()) === 1, "one heading on " + p.route);

      // The filter list of the report page, where its routes are there.
      const rows = await api(p.lists, {});
      if (Array.isArray(rows)) {
        await page.focus("select[name=" + p.list + "]");
        await page.waitForFunction((n) => document.querySelectorAll("select[data-filter] option").length > 1, null);
        check(true, "the " + p.list + " list fills when opened");
      }

      // Make the PDF: its link and preview.
      await page.click("#rp-make");
      await page.waitForSelector("#rp-result:not([hidden])");
      const name = await page.textContent("#rp-link");
      check(new RegExp("^" + p.stem + "_[0-9a-f]{16}\\.pdf$").test(name), "the PDF's name: " + name);
      check(!(await page.isVisible("#app-message")) || !(await page.textContent("#app-message")).includes("failed"),
        "no failure shown");
      await page.waitForTimeout(500);
      await shot(p.name);
      const href = await page.locator("#rp-link").evaluate((a) => a.href);
      const got = await page.request.get(href);
      check(got.status() === 200, "the PDF downloads with the session");
      const bytes = await got.body();
      check(bytes.slice(0, 5).toString() === "%PDF-", "the download is a PDF");
      const stranger = await playwright.request.newContext();
      check((await stranger.get(href)).status() !== 200, "the PDF is refused without a session");
      await stranger.dispose();

      if (p.name === "cv") {
        // A planted workbook is refused, and nothing is sent.
        await page.fill("#rp-mail [name=mailto]", "lead@ocir.test, analyst@ocir.test");
        await page.fill("#rp-mail [name=mailcc]", "audit@ocir.test");
        // The folder the control-verification export writes to is filled in.
        check(await page.inputValue("#rp-mail [name=excelfolder]") === "ControlVerification",
          "the Excel export folder holds its default: " + await page.inputValue("#rp-mail [name=excelfolder]"));
        // No Excel file given: the page says so, and nothing is sent.
        await page.fill("#rp-mail [name=excelfile]", "");
        await clickSend();
        await page.waitForFunction(() => /Give the Excel export file/.test(document.querySelector("#rp-mail .app-form-message").textContent));
        check(readMails(mailDir).length === mailsBefore, "nothing sent without an Excel file");
        await page.fill("#rp-mail [name=excelfile]", "cv_planted.xlsx");
        await clickSend();
        await page.waitForFunction(() => /not a file you made/.test(document.querySelector("#rp-mail .app-form-message").textContent));
        check(readMails(mailDir).length === mailsBefore, "nothing sent with a planted workbook");
        // Mail it with the user's own workbook of the control-verification export.
        const made = await api("reportcontrolverification/getexcel", {});
        check(made && made.Success === true && /\.xlsx$/.test(made.msg), "the export made a workbook: " + JSON.stringify(made));
        const xlsx = fs.readFileSync(path.join(xlsxDir, made.msg));
        await page.fill("#rp-mail [name=excelfile]", made.msg);
        await clickSend();
        await page.waitForFunction(() => /Mail sent/.test(document.querySelector("#rp-mail .app-form-message").textContent));
        const mail = await waitFor(() => readMails(mailDir)[mailsBefore], "the report mail");
        mailsBefore++;
        check(mail.rcpt.join(",") === "lead@ocir.test,analyst@ocir.test,audit@ocir.test", "To then Cc in order: " + mail.rcpt);
        check(!("cc" in mail.headers), "no Cc header");
        check(mail.attachments.length === 2 && mail.attachments[0].name === name &&
          mail.attachments[0].data.equals(bytes) && mail.attachments[1].data.equals(xlsx), "the PDF and the workbook attached");
        await shot("cv-mailed");
        // A name that leaves its folder is refused and shown as a failure.
        await page.fill("#rp-mail [name=excelfolder]", "..");
        await clickSend();
        await page.waitForFunction(() => document.querySelector("#rp-mail .app-form-message").className.includes("app-error"));
        check(readMails(mailDir).length === mailsBefore, "nothing sent for a refused name");
        // The message as HTML.
        const [download] = await Promise.all([page.waitForEvent("download"), page.click("#rp-html")]);
        check(/^CEF sign-off report_\d{4}-\d\d-\d\d\.html$/.test(download.suggestedFilename()),
          "the stored message's name: " + download.suggestedFilename());
        // The sample PDF.
        await page.click("#rp-sample");
        await page.waitForSelector("#rp-sample-link:not([hidden])");
        const sample = await page.request.get(await page.locator("#rp-sample-link").evaluate((a) => a.href));
        check(sample.status() === 200 && (await sample.body()).slice(0, 5).toString() === "%PDF-", "the sample PDF");
      } else {
        await clickSend();
        await page.waitForFunction(() => /Test mail sent/.test(document.querySelector("#rp-mail .app-form-message").textContent));
        const mail = await waitFor(() => readMails(mailDir)[mailsBefore], "the test mail");
        mailsBefore++;
        check(mail.rcpt.join(",") === "qa1@ocir.test,qa2@ocir.test", "the configured recipients");
        check(mail.attachments.length === 1 && mail.attachments[0].name === "logo-tavernix.png", "the configured attachment");
        await shot(p.name + "-mailed");
      }
    }
    check(pageErrors.length === 0, "no script errors: " + pageErrors.join(" | "));
    check(outside.length === 0, "no request left the server: " + outside.join(" "));
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "reportpdf-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "reportpdf", work, artifacts, children, () => passed);
