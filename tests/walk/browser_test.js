// The acceptance walk of the live pages in headless Chromium (Debian's
// chromium, driven by playwright-core) on demo data: the administrator visits
// every entry of the top menu at 1440 px and at 390 px width and each page
// must show no element wider than the screen (outside a frame that scrolls),
// no script or console error and no failed request; at desktop width every
// export control a page offers (Excel, export, download, PDF) is used and the
// file it gives, by a download or by the link the page shows, must open:
// workbooks with openpyxl, archives with unzip -l, PDFs with pdftotext.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/walk-*.png.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, prepareLiveFolder,
  launchLiveServer, watchedPage, menuEntries, unfoldMenu } =
  require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "walk_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Walk-Accept1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

const WIDTHS = [{ name: "desk", width: 1440, height: 900 }, { name: "phone", width: 390, height: 844 }];
// The controls that make a file.
const EXPORT_TEXT = /excel|export|download|make pdf|create pdf|pdf report/i;

function slug(url) { return url.replace(/^\/live\//, "").replace(/[^a-z0-9]+/gi, "-").replace(/-+$/, ""); }

// Elements that reach past the right edge of the screen while no ancestor
// of theirs scrolls or clips sideways; and whether the page itself scrolls.
function overflowing(page) {
  return page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const clipped = (el) => {
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const o = getComputedStyle(p).overflowX;
        if (o === "auto" || o === "scroll" || o === "hidden" || o === "clip") return true;
      }
      return false;
    };
    const wide = [];
    for (const el of document.body.querySelectorAll("*")) {
      if (el.closest("[hidden], dialog:not([open]), details:not([open]) > :not(summary)")) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.right > vw + 1 && !clipped(el)) {
        wide.push(el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") +
          (el.className && typeof el.className === "string" ? "." + el.className.split(" ")[0] : "") +
          " (" + Math.round(r.right) + " px)");
      }
    }
    return { sideways: document.documentElement.scrollWidth > vw + 1, wide: wide.slice(0, 5), vw };
  });
}

// Opens the file with the reader of its kind; answers "" or what went wrong.
function opens(file) {
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { encoding: "utf8", timeout: 60000 });
    return r.status === 0 ? "" : cmd + ": " + (r.stderr || r.stdout || "exit " + r.status).slice(0, 300);
  };
  const head = fs.readFileSync(file).subarray(0, 5).toString("latin1");
  if (/\.pdf$/i.test(file) || head.startsWith("%PDF")) {
    if (!head.startsWith("%PDF")) return "not a PDF";
    return run("pdftotext", [file, "-"]);
  }
  if (/\.zip$/i.test(file)) return run("unzip", ["-l", file]);
  if (/\.html?$/i.test(file)) {
    const text = fs.readFileSync(file, "utf8");
    return /<[a-z]/i.test(text) ? "" : "an HTML file without markup";
  }
  if (/\.xlsx$/i.test(file) || head.startsWith("PK")) {
    return run("/usr/bin/python3", ["-c", "import sys, openpyxl; wb = openpyxl.load_workbook(sys.argv[1], read_only=True); " +
      "assert wb.sheetnames; [r for r in wb[wb.sheetnames[0]].iter_rows(max_row=3)]", file]);
  }
  return "a file of no known kind (" + JSON.stringify(head) + ")";
}

// Uses the page's export control: answers the saved file, or why none came.
async function exportThrough(page, control, saveAs) {
  const before = new Set(await page.$$eval("a[href]", (as) => as.map((a) => a.href)));
  const download = page.waitForEvent("download", { timeout: 90000 }).then((d) => ({ d }), () => null);
  // A PDF preview the page shows moves its frame a moment after it appears:
  // a click made while the page scrolls lands on the frame, so the control is
  // brought into view first, as a user would.
  await control.scrollIntoViewIfNeeded();
  await control.click();
  // A download, or a new link to a produced file on the page.
  const linked = (async () => {
    for (let i = 0; i < 180; i++) {
      const hrefs = await page.$$eval("a[href]", (as) => as.map((a) => a.href)).catch(() => []);
      const fresh = hrefs.find((h) => !before.has(h) && /\/assets\/temp\/|\.(xlsx|zip|pdf)(\?|$)/i.test(h));
      if (fresh) return { href: fresh };
      await page.waitForTimeout(500);
    }
    return null;
  })();
  const got = await Promise.race([download, linked]);
  if (!got) return { error: "no file came" };
  if (got.d) {
    const failure = await got.d.failure();
    if (failure) return { error: "the download failed: " + failure };
    const file = path.join(saveAs, got.d.suggestedFilename());
    await got.d.saveAs(file);
    return { file };
  }
  const resp = await page.context().request.get(got.href);
  if (!resp.ok()) return { error: "HTTP " + resp.status() + " for " + got.href };
  const file = path.join(saveAs, decodeURIComponent(got.href.split("/").pop().split("?")[0]) || "file");
  fs.writeFileSync(file, await resp.body());
  return { file };
}

async function main() {
  prepareLiveFolder(work, { seed: true, assets: "own", dirs: ["extracts", "downloads"] });
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children);
  loadDemo(work, base, ADMIN_PASSWORD, 240000, check);

  const browser = await launchChromium();
  try {
    for (const w of WIDTHS) {
      const context = await browser.newContext({ viewport: { width: w.width, height: w.height }, acceptDownloads: true,
        isMobile: w.width < 900, hasTouch: w.width < 900 });
      const problems = [];
      const page = await watchedPage(context, problems);
      page.setDefaultTimeout(30000);
      page.on("dialog", (d) => d.accept());
      await page.goto(base + "/live/acluser/default");
      await logInAdmin(page, ADMIN_PASSWORD);
      await unfoldMenu(page);
      await page.waitForSelector("#app-topmenu a", { state: "attached" });
      const entries = (await menuEntries(page)).filter((e) => e.url && e.url.startsWith("/live/"));
      check(entries.length >= 20, w.name + ": the administrator's menu has its entries (" + entries.length + ")");
      const seen = new Set();
      for (const entry of entries) {
        if (seen.has(entry.url)) continue;
        seen.add(entry.url);
        const what = w.name + " " + entry.url;
        problems.length = 0;
        await page.goto(base + entry.url);
        await page.waitForLoadState("networkidle").catch(() => {});
        check(!/\/acluser\/default/.test(page.url()) || entry.url.endsWith("/acluser/default"),
          what + " opens for the administrator (not the login page)");
        await page.screenshot({ path: path.join(artifacts, "walk-" + w.name + "-" + slug(entry.url) + ".png"), fullPage: true });
        const o = await overflowing(page);
        check(!o.sideways, what + " does not scroll sideways at " + o.vw + " px");
        check(o.wide.length === 0, what + ": no element wider than the screen: " + o.wide.join(", "));

        if (w.name === "desk") {
          const controls = page.locator("button:visible:enabled, a[href]:visible").filter({ hasText: EXPORT_TEXT });
          const count = await controls.count();
          for (let i = 0; i < count; i++) {
            const control = controls.nth(i);
            const label = (await control.textContent()).trim();
            if (/mail/i.test(label)) continue;
            const dir = path.join(work, "downloads", slug(entry.url) + "-" + i);
            fs.mkdirSync(dir, { recursive: true });
            const got = await exportThrough(page, control, dir);
            check(!got.error, what + " \"" + label + "\" gives a file: " + (got.error || ""));
            const bad = opens(got.file);
            check(!bad, what + " \"" + label + "\" gives a file that opens (" + path.basename(got.file) + "): " + bad);
          }
        }
        await page.waitForLoadState("networkidle").catch(() => {});
        check(problems.length === 0, what + ": no script error or failed request: " + problems.join("; "));
      }
      await context.close();
    }
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "walk-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "walk", work, artifacts, children, () => passed);
