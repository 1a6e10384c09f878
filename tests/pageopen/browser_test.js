// Every page of both editions' menus opened once in headless Chromium
// (Debian's chromium, driven by playwright-core) as the administrator, on
// demo data of both editions loaded through the routes (upload, import,
// run): each page must send each data request (route and body) once only
// on one open, must end its requests (its network falls quiet), and every
// request must be answered without an error status. The check that finds
// repeats is itself checked on a page that asks one route twice.
//
// The data routes the pages sent ("<edition> <route>", one a line, sorted)
// must be those of OCIR_PAGE_ROUTES, the list the ceiling walks' coverage
// check reads (tests/failedreads/walk_coverage_test.cpp); with
// OCIR_PAGE_ROUTES_WRITE=1 the walk writes the list instead; with
// OCIR_PAGE_ROUTES_BYPAGE=<file> it also writes there which page sent which
// route ("<edition> <page> <route>", one a line), the source of the rights
// table of src/edition/base/routerights.cpp.
//
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_DEMOGEN,
// OCIR_DEMO_LOAD, OCIR_SITE_DIR, OCIR_SITE_2016_DIR, OCIR_TEST_WORK_DIR,
// OCIR_PAGE_ROUTES.
// Exit 77 (skipped) without chromium or playwright-core.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { launchChromium, finishWalk, prepareBothEditions, launchLiveServer, menuEntries } =
  require(path.join(__dirname, "..", "support", "browser.js"));
const { openTimed } = require(path.join(__dirname, "..", "support", "pageopen.js"));

const env = process.env;
const work = path.join(env.OCIR_TEST_WORK_DIR, "pageopen_" + process.pid);
const artifacts = path.join(env.OCIR_TEST_WORK_DIR, "browser-artifacts");
const ADMIN_PASSWORD = "Open-Once1";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}

function loadBoth(base) {
  for (const [edition, dir] of [["live", "extracts"], ["2016", "extracts-2016"]]) {
    const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "400", "--seed", "5", "--edition", edition,
      "--out", path.join(work, dir)], { encoding: "utf8" });
    check(gen.status === 0, "the " + edition + " demo extracts were made: " + gen.stderr);
  }
  fs.writeFileSync(path.join(work, "pw"), ADMIN_PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts"), "--folder-2016",
    path.join(work, "extracts-2016")], { encoding: "utf8", timeout: 300000 });
  check(load.status === 0, "the demo data of both editions loaded: " + load.stdout + load.stderr);
}

async function logIn(page, base, edition) {
  await page.goto(base + "/" + edition + "/acluser/default");
  await page.fill("#login-username", "norvex");
  await page.fill("#login-password", ADMIN_PASSWORD);
  await page.click("#login-submit");
  await page.waitForURL((u) => u.pathname.startsWith("/" + edition + "/") &&
    !u.pathname.startsWith("/" + edition + "/acluser/"));
  // The menu is drawn from its own request once the page is up.
  await page.waitForSelector("#app-topmenu a", { state: "attached" });
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  prepareBothEditions(work, { seed: true, modules: "link", dirs: ["extracts", "extracts-2016"] });
  const base = await launchLiveServer(work, ["defaultuserpassword=" + ADMIN_PASSWORD], children);
  loadBoth(base);
  const browser = await launchChromium();
  const routes = new Set();
  const byPage = new Set();
  try {
    for (const edition of ["live", "2016"]) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      page.setDefaultTimeout(60000);
      await logIn(page, base, edition);
      const urls = [...new Set((await menuEntries(page)).map((e) => e.url)
        .filter((u) => u && u.startsWith("/" + edition + "/")))];
      check(urls.length >= 10, edition + ": the menu lists its pages (" + urls.length + ")");

      // The check itself, in a context of its own: a page whose script sends
      // one request twice is caught, one that sends two bodies to one route
      // is not.
      if (edition === "live") {
        const probeContext = await browser.newContext({ storageState: await context.storageState() });
        await probeContext.addInitScript(() => {
          addEventListener("DOMContentLoaded", () => {
            const ask = (b) => fetch("/live/acluser/getlisttopmenu", { method: "POST", body: b,
              headers: { "Content-Type": "application/json" } }).then((r) => r.text());
            ask("{\"probe\":1}");
            ask("{\"probe\":1}");
            ask("{\"probe\":2}");
          });
        });
        const probePage = await probeContext.newPage();
        const probe = await openTimed(probePage, base + "/live/configcolor/default", { maxMs: 60000 });
        const found = probe.repeats.filter((r) => r.key.includes("probe"));
        check(probe.settled && found.length === 1 && found[0].count === 2 &&
              found[0].key.endsWith("acluser/getlisttopmenu {\"probe\":1}"),
              "a request sent twice is found: " + JSON.stringify(probe.repeats));
        await probeContext.close();
      }

      const twice = [];
      for (const url of urls) {
        const o = await openTimed(page, base + url, { quietMs: 750, maxMs: 120000 });
        check(o.settled, url + ": its requests end");
        const bad = o.requests.filter((q) => q.data && (q.status === 0 || q.status >= 400));
        check(!bad.length, url + ": every data request answered: " +
              bad.map((q) => q.status + " " + q.route).join(", "));
        for (const r of o.repeats) twice.push(url + ": " + r.count + "x " + r.key.slice(0, 160));
        for (const q of o.requests) {
          if (q.data && /^(live|2016) /.test(q.route)) {
            routes.add(q.route.toLowerCase());
            byPage.add(edition + " " + url.replace("/" + edition + "/", "") + " " + q.route.toLowerCase().split(" ")[1]);
          }
        }
      }
      check(!twice.length, edition + ": no page sends a data request twice on one open:\n  " + twice.join("\n  "));
      await context.close();
    }
  } finally {
    await browser.close();
  }
  const sent = [...routes].sort();
  if (env.OCIR_PAGE_ROUTES_BYPAGE) fs.writeFileSync(env.OCIR_PAGE_ROUTES_BYPAGE, [...byPage].sort().join("\n") + "\n");
  if (env.OCIR_PAGE_ROUTES_WRITE === "1") {
    fs.writeFileSync(env.OCIR_PAGE_ROUTES, "# The data routes the menu pages of both editions send on opening, as\n" +
      "# tests/pageopen/browser_test.js saw them (written anew with OCIR_PAGE_ROUTES_WRITE=1).\n" +
      sent.join("\n") + "\n");
    console.log("wrote " + sent.length + " routes to " + env.OCIR_PAGE_ROUTES);
  } else {
    const listed = fs.readFileSync(env.OCIR_PAGE_ROUTES, "utf8").split("\n").filter((l) => l && !l.startsWith("#"));
    const listedSet = new Set(listed);
    const unlisted = sent.filter((r) => !listedSet.has(r));
    const gone = listed.filter((r) => !routes.has(r));
    check(!unlisted.length && !gone.length, env.OCIR_PAGE_ROUTES + " is the pages' data routes (write it anew " +
          "with OCIR_PAGE_ROUTES_WRITE=1):\n  sent, not listed: " + unlisted.join(", ") +
          "\n  listed, not sent: " + gone.join(", "));
  }
}

finishWalk(main(), "pageopen", work, artifacts, children, () => passed);
