// Browser walk of the upload page's large files in headless Chromium: with
// the upload limit lowered to 2 MB the administrator picks a larger
// generated extract and the page says why it was refused, nothing stored; a
// file under the limit goes up with the progress bar moving. Screenshots at
// 1440 and 390 px go to
// $OCIR_TEST_WORK_DIR/browser-artifacts/.
//
// Environment (set by CTest): NODE_PATH (playwright-core), OCIR_SERVER_PATH,
// OCIR_DEMOGEN_PATH, OCIR_SITE_DIR (built live views and assets),
// OCIR_TEST_WORK_DIR. Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

const { launchChromium, startLiveServer, openWalkPage, finishWalk, logInAdmin, uploadAndImport, waitFor } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "upload_limit_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Upload-Limit-Admin1";
const children = [];
const pageErrors = [];
const outside = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

// Picks file in the upload form, sends it and resolves with the form's
// message once the request has ended; the progress bar's values on the way
// are in window.__barValues.
async function upload(page, file) {
  await page.evaluate(() => {
    const bar = document.getElementById("upload-progress");
    const proto = Object.getPrototypeOf(bar);
    const d = Object.getOwnPropertyDescriptor(proto, "value");
    window.__barValues = [];
    Object.defineProperty(bar, "value", {
      configurable: true,
      get() { return d.get.call(this); },
      set(v) { window.__barValues.push(v); d.set.call(this, v); },
    });
  });
  await page.setInputFiles("#upload-files", file);
  await page.click("#upload-send");
  await page.waitForFunction(() => {
    const b = document.getElementById("upload-send");
    const m = document.querySelector("#upload-form .app-form-message");
    return !b.disabled && m && !m.hidden && m.textContent.trim() !== "";
  }, null, { timeout: 60000 });
  return page.evaluate(() => ({
    text: document.querySelector("#upload-form .app-form-message").textContent.trim(),
    error: document.querySelector("#upload-form .app-form-message").classList.contains("app-error"),
    bar: window.__barValues.slice(),
  }));
}

async function main() {
  const base = await startLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "maxbodymb=2"], children);
  fs.mkdirSync(artifacts, { recursive: true });
  const demo = path.join(work, "demo");
  fs.mkdirSync(demo, { recursive: true });
  execFileSync(env.OCIR_DEMOGEN_PATH, ["--rows", "12000", "--seed", "7", "--out", demo]);
  const big = path.join(demo, "DV_demo.txt");
  const bigMB = fs.statSync(big).size / 1048576;
  check(bigMB > 2, "the generated extract is over the lowered limit: " + bigMB.toFixed(1) + " MB");
  // A file under the limit: the extract's first lines.
  const small = path.join(work, "DV_small.txt");
  fs.writeFileSync(small, fs.readFileSync(big, "utf8").split("\n").slice(0, 1000).join("\n") + "\n");
  check(fs.statSync(small).size < 2 * 1048576, "the small extract is under the limit");

  const browser = await launchChromium();
  try {
    const w = { artifacts, prefix: "upload-limit", pageErrors, outside, viewport: { width: 1440, height: 900 } };
    const { context, page, shot } = await openWalkPage(browser, base, w);
    await context.route("**/live/dashboard/default", (route) =>
      route.fulfill({ status: 200, contentType: "text/html", body: "<html><body>dashboard</body></html>" }));
    await page.goto(base + "/live/acluser/default");
    await logInAdmin(page, ADMIN_PASSWORD);
    await page.goto(base + "/live/upload/default");
    await page.waitForSelector("#upload-form");

    const refused = await upload(page, big);
    check(refused.error, "the refusal shows as an error: " + JSON.stringify(refused));
    check(refused.text === "The file is larger than the upload limit of 2 MB; the administrator can raise `maxbodymb`",
      "the page shows the server's reason: " + refused.text);
    await shot("over-limit-1440");
    await page.setViewportSize({ width: 390, height: 844 });
    await shot("over-limit-390");
    check(await page.evaluate(() => document.documentElement.scrollWidth <= 390 + 1), "no sideways scrolling at 390 px");
    await page.setViewportSize({ width: 1440, height: 900 });

    const logsBefore = await page.evaluate(() => App.call("upload/getuploadlog", {}));
    check(!(logsBefore.Data || []).some((r) => r.filename === "DV_demo.txt"), "nothing was stored for the refused file");

    const ok = await upload(page, small);
    check(!ok.error && /1 file\(s\) uploaded/.test(ok.text), "the small file goes up: " + ok.text);
    check(ok.bar.some((v) => v > 0), "the progress bar moved: " + JSON.stringify(ok.bar));
    await page.waitForFunction(() => document.body.textContent.includes("DV_small.txt"));
    await shot("uploaded-1440");

    // FTE values with fractions: the import keeps whole numbers, and the
    // record says how many values it rounded.
    const fteLines = fs.readFileSync(path.join(demo, "FTE_demo.txt"), "utf8").split("\n");
    const fteHeader = fteLines[0].replace(/\r$/, "").split("|");
    const at = fteHeader.indexOf("fte");
    check(at >= 0, "the FTE extract has an fte column");
    const fractions = ["12.5", "3", "0.25"];
    const fteText = [fteLines[0].replace(/\r$/, "")].concat(fractions.map((v, i) => {
      const f = fteLines[i + 1].replace(/\r$/, "").split("|");
      f[at] = v;
      return f.join("|");
    })).join("\n") + "\n";
    const imported = await uploadAndImport(page, "FTE_fractions.txt", fteText);
    check(Number(imported.roundedvalues) === 2, "the record counts the rounded values: " + JSON.stringify(imported));
    await page.reload();
    await page.waitForFunction(() => document.body.textContent.includes("FTE_fractions.txt"));
    const row = await page.locator("#upload-grid tr", { hasText: "FTE_fractions.txt" }).first().textContent();
    check(row.includes("2 FTE values rounded to whole numbers"), "the page says how many values were rounded: " + row);

    // A file split by another delimiter than the one picked: the import's
    // own text and a plain line beside it, on the message bar and the record.
    const wrong = await page.evaluate(async (t) => {
      const fd = new FormData();
      fd.append("UploadFile", new Blob([t], { type: "text/plain" }), "DV_wrongdelimiter.txt");
      fd.append("delimiter", ";");
      return (await fetch(App.url("upload", "doupload"), { method: "POST", body: fd, credentials: "same-origin" })).json();
    }, fs.readFileSync(small, "utf8").split("\n").slice(0, 5).join("\n") + "\n");
    check(wrong && !wrong.IsError, "the file goes up: " + JSON.stringify(wrong));
    await page.reload();
    page.once("dialog", (d) => d.accept());
    const button = page.locator("#upload-grid tr", { hasText: "DV_wrongdelimiter.txt" }).locator("button[data-import]");
    await button.click();
    await page.waitForFunction(() => /Delimiter Not Match/.test(document.getElementById("app-message").textContent));
    const said = await page.textContent("#app-message");
    check(/^The file's columns are not split by the delimiter picked \(Delimiter Not Match Between File and Selector\)/.test(said),
      "a plain line with the import's text: " + said);
    await waitFor(async () => (await page.locator("#upload-grid tr", { hasText: "DV_wrongdelimiter.txt" }).first().textContent())
      .includes("upload it again with the delimiter the file uses"), "the record's plain line");
    await shot("upload-words-1440");
    await context.close();
  } finally {
    await browser.close();
  }
  // The browser logs the refused upload's answer (413) as a failed resource.
  const errors = pageErrors.filter((e) => !/status of 413/.test(e));
  check(errors.length === 0, "no script errors: " + errors.join("; "));
  check(outside.length === 0, "nothing loaded from outside: " + outside.join(", "));
}

finishWalk(main(), "upload limit", work, artifacts, children, () => passed);
