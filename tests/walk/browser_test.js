// The acceptance walk of the live pages in headless Chromium (Debian's
// chromium, driven by playwright-core) on demo data: the administrator visits
// every entry of the top menu at 1440 px and at 390 px width and each page
// must show no element wider than the screen (outside a frame that scrolls),
// no script or console error and no failed request; at desktop width every
// export control a page offers (Excel, export, download, PDF) is used and the
// file it gives, by a download or by the link the page shows, must open:
// workbooks with openpyxl, archives with unzip -l, PDFs with pdftotext.
// Every chart labels each of its categories and shows no raw code of the
// data as a label; a background export that fails says so in the page's
// message bar; the pages' shared helpers give the labels, colours and
// figures their cases name.
// Then every menu entry of live as a user of the group "USERS", and of the
// 2016 edition (with its own demo data) as the administrator and as that
// user, at both widths: no error banner or failure shown in the page, no
// stored field name as a column title, no script error, failed request or
// data request answered with a redirect. The runs start their outside
// programs, so the summary boxes hold figures.
// Screenshots go to $OCIR_TEST_WORK_DIR/browser-artifacts/walk-*.png.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR, OCIR_SITE_2016_DIR (the
// 2016 walk is left out without it).
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { launchChromium, shootFailure, finishWalk, loadDemo, logInAdmin, prepareLiveFolder,
  launchLiveServer, watchedPage, menuEntries, unfoldMenu, pageTrouble, link2016 } =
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

// The charts of the page: each one's labels and legend texts shown to the
// user, and for a bar or line chart whether its category axis labels every
// category (no label skipped).
function chartFacts(page) {
  return page.evaluate(() => {
    const out = [];
    const all = window.Chart && window.Chart.instances ? Object.values(window.Chart.instances) : [];
    for (const c of all) {
      if (!c.canvas || !c.canvas.isConnected) continue;
      const labels = (c.data.labels || []).map((l) => Array.isArray(l) ? l.join(" ") : String(l));
      const legends = (c.data.datasets || []).map((d) => d.label).filter((l) => typeof l === "string" && l);
      const fact = { id: c.canvas.closest("[id]") ? c.canvas.closest("[id]").id : "", labels, legends };
      if (c.config.type === "bar" || c.config.type === "line") {
        const axis = c.options.indexAxis === "y" ? "y" : "x";
        const scale = c.scales[axis];
        fact.ticks = scale && scale.ticks ? scale.ticks.length : -1;
      }
      out.push(fact);
    }
    return out;
  });
}

// The texts that are codes of the data and never a label a user should read.
const RAW_CODE = /^(FMI_TPS|TPS|IGS|FMI_System|NULL|null|Y|N|\(none\)|)$/;

// The shared helpers of the pages: one case per line, what the page shows
// for a value.
const HELPER_CASES = [
  ["App.label", ["FMI_TPS"], "FMI third party"],
  ["App.label", ["TPS"], "Third party"],
  ["App.label", ["IGS"], "Intra-group"],
  ["App.label", ["NULL"], "Not given"],
  ["App.label", [""], "Not given"],
  ["App.label", [null], "Not given"],
  ["App.label", ["Y"], "Yes"],
  ["App.label", ["N"], "No"],
  ["App.label", ["SINGAPORE"], "SINGAPORE"],
  ["App.cell", [""], ""],
  ["App.cell", ["NULL"], "Not given"],
  ["App.number", [34372.812], "34,372.81"],
  ["App.number", [1234567, 0], "1,234,567"],
  ["App.number", ["x"], ""],
  ["App.figure", ["SRV101452"], "SRV101452"],
  ["App.figure", [null], "–"],
  ["App.figure", ["2500"], "2,500"],
  ["App.shortLabel", ["Notional Outstanding in Booking Location", 20], "Notional Outstandin…"],
  ["App.shortLabel", ["Trade Value", 20], "Trade Value"],
  ["App.shortLabel", ["Estimated Market for Retail Functions", 14, 3], ["Estimated", "Market for", "Retail…"]],
  ["App.codeOf", ["Not given"], "NULL"],
  ["App.codeOf", [" yes "], "Y"],
  ["App.codeOf", ["Intra-group"], "IGS"],
  ["App.codeOf", ["SINGAPORE"], null],
  ["App.besideRoute", [{ IsError: true, Message: "Send Email Failed : mail is not configured" }],
    "No mail server is configured, so no mail was sent. (Send Email Failed : mail is not configured)"],
  ["App.besideRoute", [{ IsError: true, Message: "no such list" }, "Sending"], "Sending failed (no such list)."],
  ["App.besideRoute", [{ IsError: true, Message: "Administrator rights required" }],
    "Not granted to you (Administrator rights required): ask an administrator for access to this page."],
  ["App.incomplete", [{ IsError: true, Message: "Administrator rights required" }],
    "Figures incomplete: Not granted to you (Administrator rights required): ask an administrator for access to this page."],
  ["App.readable", [{ IsError: true, Message: "Save Email Failed" }, "Sending the mail"],
    "The mail was sent, but its record in the mail log could not be saved (Save Email Failed)."],
  ["App.isCode", ["FMI_TPS"], true],
  ["App.isCode", ["Teams"], false],
];

async function checkHelpers(page) {
  for (const [fn, args, want] of HELPER_CASES) {
    const got = await page.evaluate(([f, a]) => {
      const parts = f.split(".");
      return window[parts[0]][parts[1]].apply(null, a);
    }, [fn, args]);
    check(JSON.stringify(got) === JSON.stringify(want), fn + "(" + JSON.stringify(args).slice(1, -1) + ") gives " +
      JSON.stringify(want) + " (got " + JSON.stringify(got) + ")");
  }
  // One colour per category: the same on every call and in any list, the
  // supplier types apart, and no two alike within one chart's list.
  const colors = await page.evaluate(() => ({
    igs: App.color("IGS"), tps: App.color("TPS"), fmi: App.color("FMI_TPS"), teams: App.color("Teams"),
    igsLabel: App.color("Intra-group"), inList: App.colors(["SINGAPORE", "IGS"])[1],
    fmiSystem: App.color("FMI_System") === App.color("FMI system"),
    country: App.color("SINGAPORE"), countryAgain: App.colors(["INDIA", "SINGAPORE"])[0] === App.color("INDIA"),
    list: App.colors(["A1", "B2", "C3", "D4", "E5", "F6", "G7", "H8", "I9", "J10"])
  }));
  check(new Set([colors.igs, colors.tps, colors.fmi, colors.teams]).size === 4, "the supplier types have four colours");
  check(colors.igs === colors.igsLabel && colors.igs === colors.inList, "a supplier type has one colour by code, label and in a list");
  check(colors.fmiSystem, "a code and its label share one colour");
  check(colors.countryAgain, "a category keeps its colour from list to list");
  check(new Set(colors.list).size === colors.list.length, "no two categories of one chart share a colour: " + colors.list.join(" "));
}

// A background export that fails: the page shows the progress the job
// reports, then the failure in its message bar and no download link.
async function checkFailedExport(page, base) {
  let polls = 0;
  await page.route("**/live/ocirtranchev2/getjobstatus", (route) => {
    polls++;
    const body = polls < 3 ? { Success: true, status: "Running", rows: 1200, total: 4800 }
      : { Success: true, status: "Running", rows: 1200, total: 4800, error: "the disk is full" };
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  });
  try {
    await page.goto(base + "/live/ocirtranche/default");
    await page.waitForLoadState("networkidle").catch(() => {});
    await page.click("#rt-export");
    await page.waitForFunction(() => /of 4,800 rows/.test(document.getElementById("rt-export-status").textContent));
    const bar = await page.$eval("#rt-export-status progress", (p) => ({ value: p.value, max: p.max }));
    check(bar.value === 1200 && bar.max === 4800, "a running export shows its progress bar (" + JSON.stringify(bar) + ")");
    await page.waitForSelector("#app-message.app-error:not([hidden])");
    const notice = await page.textContent("#app-message");
    check(/ended without a workbook: the disk is full/.test(notice), "a failed export says why in the message bar: " + notice);
    check(await page.locator("#rt-export-status a").count() === 0, "a failed export leaves no download link");
    check(/No workbook/.test(await page.textContent("#rt-export-status")), "a failed export says so where its progress stood");
    await page.screenshot({ path: path.join(artifacts, "walk-desk-export-failed.png"), fullPage: false });
  } finally {
    await page.unroute("**/live/ocirtranchev2/getjobstatus");
  }
}

// The receiver view once a receiving country is chosen: its summary (figures,
// donut and the per-entity grid) fits the screen, says how its counts differ,
// and its charts label their categories with no raw code.
async function checkChosenCountry(page, base, w) {
  await page.goto(base + "/live/receiverview/default");
  await page.waitForLoadState("networkidle").catch(() => {});
  // The list is filled by its own answer, which a quiet moment of the
  // network can come before.
  await page.waitForFunction(() => Array.from(document.querySelectorAll("#rv-country option")).some((o) => o.value),
    null, { timeout: 60000 }).catch(() => {});
  const country = await page.$$eval("#rv-country option", (os) => os.map((o) => o.value).filter(Boolean)[0]);
  check(!!country, w.name + " receiver view offers a receiving country");
  await page.selectOption("#rv-country", country);
  await page.waitForSelector("#rv-summary:not([hidden]) #rv-summary-grid td");
  await page.waitForLoadState("networkidle").catch(() => {});
  const what = w.name + " receiver view with " + country;
  await page.screenshot({ path: path.join(artifacts, "walk-" + w.name + "-receiverview-country.png"), fullPage: true });
  const o = await overflowing(page);
  check(!o.sideways && o.wide.length === 0, what + " fits the screen: " + o.wide.join(", "));
  check(await page.isVisible(".rv-measure-note"), what + " says how the country's and the entities' counts differ");
  const charts = await chartFacts(page);
  check(charts.length >= 2, what + " draws its charts (" + charts.length + ")");
  for (const c of charts) {
    const raw = c.labels.concat(c.legends).filter((l) => RAW_CODE.test(l.trim()));
    check(raw.length === 0, what + " chart " + c.id + " shows no raw code as a label: " + raw.join(", "));
  }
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

// The 2016 edition's files beside the live ones (its pages, assets and
// seed), its database in the walk's folder.
function prepare2016(site2016) {
  link2016(work, ["views", "assets", "seed"]);
  // The run's outside programs, linked file by file: each finds the database
  // beside the folder it lies in.
  const modules = path.join(site2016, "modules");
  for (const m of fs.readdirSync(modules)) {
    fs.mkdirSync(path.join(work, "2016", "modules", m), { recursive: true });
    for (const f of fs.readdirSync(path.join(modules, m))) {
      fs.linkSync(path.join(modules, m, f), path.join(work, "2016", "modules", m, f));
    }
  }
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
}

// A user of the group "USERS" with a password, made by the administrator.
const PLAIN = { login: "walkuser", password: "Walk-User1" };
async function makePlainUser(page) {
  const saved = await page.evaluate((u) => App.call("aclsysadmin/savedatauser",
    { fullname: "Walk User", email: u.login + "@ocir.test", loginid: u.login, enable: true, groups: ["USERS"] }), PLAIN);
  check(saved && (!saved.IsError || /send email/.test(saved.Message)), "the plain user is saved: " + JSON.stringify(saved));
  const users = await page.evaluate(() => App.call("aclsysadmin/getdatauser", {}));
  const user = (users.Data || []).find((u) => u.loginid === PLAIN.login);
  check(!!user, "the plain user is listed");
  const set = await page.evaluate((a) => App.call("acluser/changeuserpassword", { userid: a[0], newpassword: a[1] }),
    [user._id || user.userid, PLAIN.password]);
  check(set && !set.IsError, "the plain user's password is set: " + JSON.stringify(set));
}

// Every entry of an edition's top menu for one user at one width: each page
// opens, shows no error banner and no stored field name as a column title,
// and no script error, failed request or data request answered with a
// redirect. Answers the number of pages walked.
async function walkMenu(browser, base, w, edition, who) {
  const context = await browser.newContext({ viewport: { width: w.width, height: w.height },
    isMobile: w.width < 900, hasTouch: w.width < 900 });
  const problems = [];
  const page = await watchedPage(context, problems);
  page.on("dialog", (d) => d.accept());
  try {
    await page.goto(base + "/" + edition + "/acluser/default");
    await page.fill("#login-username", who.login);
    await page.fill("#login-password", who.password);
    await page.click("#login-submit");
    await page.waitForURL((u) => u.pathname.startsWith("/" + edition + "/") && !u.pathname.startsWith("/" + edition + "/acluser/"));
    await unfoldMenu(page);
    await page.waitForSelector("#app-topmenu a", { state: "attached" });
    const entries = (await menuEntries(page)).filter((e) => e.url && e.url.startsWith("/" + edition + "/"));
    check(entries.length >= 5, w.name + " " + edition + " " + who.login + ": the menu has its entries (" + entries.length + ")");
    const seen = new Set();
    for (const entry of entries) {
      if (seen.has(entry.url)) continue;
      seen.add(entry.url);
      const what = w.name + " " + who.login + " " + entry.url;
      problems.length = 0;
      await page.goto(base + entry.url);
      await page.waitForLoadState("networkidle").catch(() => {});
      check(!/\/acluser\/default$/.test(new URL(page.url()).pathname) || entry.url.endsWith("/acluser/default"),
        what + " opens (not the login page)");
      await page.screenshot({ path: path.join(artifacts, "walk-" + w.name + "-" + who.login + "-" +
        entry.url.replace(/^\//, "").replace(/[^a-z0-9]+/gi, "-").replace(/-+$/, "") + ".png"), fullPage: false });
      const trouble = await pageTrouble(page);
      check(trouble.length === 0, what + ": " + trouble.join("; "));
      await page.waitForLoadState("networkidle", { timeout: 10000 }).catch(() => {});
      check(problems.length === 0, what + ": no script error, failed request or redirected data request: " + problems.join("; "));
    }
    return seen.size;
  } finally {
    await context.close();
  }
}

async function main() {
  prepareLiveFolder(work, { seed: true, assets: "own", modules: "link", dirs: ["extracts", "downloads"] });
  if (env.OCIR_SITE_2016_DIR) prepare2016(env.OCIR_SITE_2016_DIR);
  fs.mkdirSync(artifacts, { recursive: true });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD, "appstatus=BROWSER"], children);
  loadDemo(work, base, ADMIN_PASSWORD, 240000, check, !!env.OCIR_SITE_2016_DIR);

  const browser = await launchChromium();
  try {
    // The two widths are walked side by side, each in a context (and a
    // session) of its own.
    await Promise.all(WIDTHS.map(async (w) => {
      let chartsSeen = 0;
      const context = await browser.newContext({ viewport: { width: w.width, height: w.height }, acceptDownloads: true,
        isMobile: w.width < 900, hasTouch: w.width < 900 });
      const problems = [];
      const page = await watchedPage(context, problems);
      page.setDefaultTimeout(60000);
      page.on("dialog", (d) => d.accept());
      await page.goto(base + "/live/acluser/default");
      await logInAdmin(page, ADMIN_PASSWORD);
      await unfoldMenu(page);
      await page.waitForSelector("#app-topmenu a", { state: "attached" });
      const entries = (await menuEntries(page)).filter((e) => e.url && e.url.startsWith("/live/"));
      check(entries.length >= 20, w.name + ": the administrator's menu has its entries (" + entries.length + ")");
      if (w.name === "desk") await checkHelpers(page);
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
        const trouble = await pageTrouble(page);
        check(trouble.length === 0, what + ": " + trouble.join("; "));
        const o = await overflowing(page);
        check(!o.sideways, what + " does not scroll sideways at " + o.vw + " px");
        check(o.wide.length === 0, what + ": no element wider than the screen: " + o.wide.join(", "));
        const charts = await chartFacts(page);
        chartsSeen += charts.length;
        for (const c of charts) {
          const raw = c.labels.concat(c.legends).filter((l) => RAW_CODE.test(l.trim()));
          check(raw.length === 0, what + " chart " + c.id + " shows no raw code as a label: " + raw.join(", "));
          if (c.ticks !== undefined) {
            check(c.ticks === c.labels.length, what + " chart " + c.id + " labels every category (" + c.ticks +
              " of " + c.labels.length + ")");
          }
        }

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
        // A page that shows a PDF it made keeps the viewer's stream open and
        // never goes idle (the wait would last its whole timeout): the page's
        // own requests have ended well within 10 s.
        await page.waitForLoadState("networkidle", { timeout: 10000 }).catch(() => {});
        check(problems.length === 0, what + ": no script error or failed request: " + problems.join("; "));
      }
      if (w.name === "desk") await checkFailedExport(page, base);
      await checkChosenCountry(page, base, w);
      if (w.name === "desk") await makePlainUser(page);
      // The chart checks above looked at charts, not at empty pages.
      check(chartsSeen >= 30, w.name + ": the walk saw the pages' charts (" + chartsSeen + ")");
      await context.close();
    }));
    // The plain user on live, then both users on the 2016 edition, at both
    // widths side by side.
    const admin = { login: "norvex", password: ADMIN_PASSWORD };
    const rounds = [["live", PLAIN]].concat(env.OCIR_SITE_2016_DIR ? [["2016", admin], ["2016", PLAIN]] : []);
    for (const [edition, who] of rounds) {
      const walked = await Promise.all(WIDTHS.map((w) => walkMenu(browser, base, w, edition, who)));
      check(walked.every((n) => n > 0), edition + " " + who.login + ": pages walked at both widths: " + walked.join(", "));
    }
  } catch (e) {
    await shootFailure(browser, path.join(artifacts, "walk-failure.png"));
    throw e;
  } finally {
    await browser.close();
  }
}

finishWalk(main(), "walk", work, artifacts, children, () => passed);
