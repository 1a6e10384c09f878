// Shared by the browser tests: loads playwright-core and finds chromium
// ($OCIR_CHROMIUM, else the first chromium on PATH; exit 77, "skipped", when
// either is missing), and small waiting helpers for servers the tests start
// on loopback.
"use strict";

const fs = require("fs");
const net = require("net");
const path = require("path");
const { spawn, spawnSync, execFileSync } = require("child_process");

function onPath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter).filter(Boolean)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) {
        // not here
      }
    }
  }
  return "";
}
const CHROMIUM = process.env.OCIR_CHROMIUM || onPath(["chromium", "chromium-browser"]) || "/usr/bin/chromium";
// The pinned playwright-core needs Node.js 20 or later.
if (Number(process.versions.node.split(".")[0]) < 20) {
  console.log("skipped: Node.js " + process.versions.node + " is older than 20");
  process.exit(77);
}
let playwright;
try {
  playwright = require("playwright-core");
} catch (e) {
  console.log("skipped: playwright-core is not installed");
  process.exit(77);
}
if (!fs.existsSync(CHROMIUM)) {
  console.log("skipped: " + CHROMIUM + " is missing");
  process.exit(77);
}

// A loopback port that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// Polls fn every 100 ms until it gives a true value, which it returns.
async function waitFor(fn, what, ms = 15000) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Whether something accepts connections on 127.0.0.1:port.
function listening(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, "127.0.0.1");
    c.once("connect", () => { c.destroy(); resolve(true); });
    c.once("error", () => resolve(false));
  });
}

// Whether process pid holds the socket listening on 127.0.0.1:port (another
// walk's server may have taken a port handed out to two of them at once:
// then one answers on it that is not this walk's). From the kernel's table
// of TCP sockets and the process's open files.
function holdsPort(pid, port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  let inode = null;
  for (const line of fs.readFileSync("/proc/net/tcp", "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && f[1].endsWith(":" + hex) && f[3] === "0A") inode = f[9];
  }
  if (!inode) return false;
  try {
    return fs.readdirSync("/proc/" + pid + "/fd").some((fd) => {
      try {
        return fs.readlinkSync("/proc/" + pid + "/fd/" + fd) === "socket:[" + inode + "]";
      } catch (e) {
        return false;
      }
    });
  } catch (e) {
    return false;
  }
}

// A hard link where the file system allows it, else a copy.
function linkOrCopy(from, to) {
  try { fs.linkSync(from, to); }
  catch (e) { fs.copyFileSync(from, to); fs.chmodSync(to, 0o755); }
}

// The report programs of an edition's modules folder (<modules>/<program>/),
// hard-linked into a folder of the server's own: a program finds its
// configuration and the database's socket from where its executable is,
// which a link to the build's folder would put in the build.
function linkPrograms(modules, into) {
  for (const m of fs.readdirSync(modules)) {
    fs.mkdirSync(path.join(into, m), { recursive: true });
    for (const f of fs.readdirSync(path.join(modules, m))) linkOrCopy(path.join(modules, m, f), path.join(into, m, f));
  }
}

// The folder a walk's server runs in: work is emptied and gets a live
// configuration folder, a 2016 one with an embedded database, and the
// server's executable (a hard link where the file system allows it, a copy
// otherwise), with the live views and the shared views linked. opts:
//   seed    the seed files are linked beside the views;
//   assets  "own" (default) gives the walk a folder of its own whose
//           subfolders are linked, but for the temp and emailpdf ones the
//           server writes into (shared, another walk's server sweeping them
//           at its start takes this one's unfinished exports away); "copy"
//           copies it; "link" links the whole assets folder;
//   modules "link" hard-links each outside report program (they find the
//           application folder from their own path, which a symbolic link
//           would not give them); "copy" copies them;
//   dirs    further folders below work (e.g. "extracts", "mail").
function prepareLiveFolder(work, opts = {}) {
  const env = process.env;
  const site = env.OCIR_SITE_DIR;
  const live = path.join(work, "live");
  fs.rmSync(work, { recursive: true, force: true });
  for (const d of ["live/conf", "2016/conf"].concat(opts.dirs || [])) fs.mkdirSync(path.join(work, d), { recursive: true });
  linkOrCopy(env.OCIR_SERVER_PATH, path.join(work, "ocir-server"));
  for (const d of opts.seed ? ["views", "seed"] : ["views"]) {
    if (fs.existsSync(path.join(site, d))) fs.symlinkSync(path.join(site, d), path.join(live, d));
  }
  // The templates both editions render, beside the editions' own folders.
  const shared = path.join(site, "..", "shared", "views");
  if (fs.existsSync(shared)) {
    fs.mkdirSync(path.join(work, "shared"), { recursive: true });
    fs.symlinkSync(shared, path.join(work, "shared", "views"));
  }
  const assets = path.join(site, "assets");
  if (fs.existsSync(assets)) {
    if (opts.assets === "copy") {
      fs.cpSync(assets, path.join(live, "assets"), { recursive: true, dereference: true });
    } else if (opts.assets !== "link") {
      linkAssets(assets, path.join(live, "assets"));
    } else {
      fs.symlinkSync(assets, path.join(live, "assets"));
    }
  }
  const modules = path.join(site, "modules");
  if (opts.modules === "copy" && fs.existsSync(modules)) {
    fs.cpSync(modules, path.join(live, "modules"), { recursive: true });
  } else if (opts.modules === "link" && fs.existsSync(modules)) {
    linkPrograms(modules, path.join(live, "modules"));
  }
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"), "host=embedded\ndatabase=ocir_2016\n");
}

// Links a built assets folder into dest entry by entry, without the folders
// the server writes its users' files in (temp, emailpdf): those stay each
// server's own, with the PDF folder an installation ships. Linked whole,
// every test's server would share one, and the sweep a server makes at start
// of unfinished workbooks would remove those another test's server is
// writing.
function linkAssets(from, dest) {
  fs.mkdirSync(dest, { recursive: true });
  for (const d of fs.readdirSync(from)) {
    if (d !== "temp" && d !== "emailpdf") fs.symlinkSync(path.join(from, d), path.join(dest, d));
  }
  if (fs.existsSync(path.join(from, "temp", "pdf"))) {
    fs.mkdirSync(path.join(dest, "temp", "pdf"), { recursive: true, mode: 0o750 });
  }
}

// Links the named entries of the built 2016 folder (views, assets, seed,
// modules, ...) into work/2016; assets as linkAssets does. Missing ones are
// left out.
function link2016(work, names) {
  for (const d of names) {
    const from = path.join(process.env.OCIR_SITE_2016_DIR, d);
    if (!fs.existsSync(from)) continue;
    const to = path.join(work, "2016", d);
    if (d === "assets") linkAssets(from, to); else fs.symlinkSync(from, to);
  }
}

// prepareLiveFolder with the built 2016 folder's views, assets, seed and
// modules linked beside it, and a 2016 configuration with its own embedded
// database in work: a server of both editions.
function prepareBothEditions(work, opts = {}) {
  prepareLiveFolder(work, opts);
  link2016(work, ["views", "assets", "seed", "modules"]);
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
}

// Starts the server of a folder prepared by prepareLiveFolder with an
// embedded database and the given extra configuration lines ("key=value"),
// its output in work/server.log. The process is pushed onto children for the
// caller to stop. Resolves to the base URL once the server listens.
async function launchLiveServer(work, settings, children) {
  const exe = path.join(work, "ocir-server");
  // The free port may be taken by another process before the server binds it:
  // the server then ends, and it is started again on another port; until it
  // has, what answers on the port is another's (see holdsPort).
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const base = "http://127.0.0.1:" + port;
    fs.writeFileSync(path.join(work, "live", "conf", "app.conf"), [
      "host=embedded", "database=ocir_live", "runport=127.0.0.1", "port=" + port, "path=" + work,
      "appurl=" + base].concat(settings).join("\n") + "\n");
    const log = fs.openSync(path.join(work, "server.log"), "w");
    const child = spawn(exe, [], { cwd: work, stdio: ["ignore", log, log] });
    let ended = false;
    child.once("exit", () => { ended = true; });
    children.push(child);
    const up = await waitFor(async () => ended ? "ended" : ((await listening(port)) && holdsPort(child.pid, port) && "up"),
                             "the server");
    if (up === "up" && !ended) return base;
    children.splice(children.indexOf(child), 1);
    if (attempt >= 5) throw new Error("the server did not start; see " + path.join(work, "server.log"));
  }
}

// prepareLiveFolder and launchLiveServer in one.
async function startLiveServer(work, settings, children, opts = {}) {
  prepareLiveFolder(work, opts);
  return launchLiveServer(work, settings, children);
}

// Starts the loopback SMTP server of tests/mail, saving what it receives in
// dir (which must exist); pushed onto children. Resolves to its port.
async function startMailServer(dir, children) {
  const portFile = path.join(dir, "port");
  children.push(spawn("/usr/bin/python3", [path.join(process.env.MAIL_TEST_DATA_DIR, "smtp_server.py"),
    "--mode", "plain", "--port-file", portFile, "--outdir", dir], { stdio: "inherit" }));
  return waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, "utf8").trim(), "the SMTP server");
}

// Uploads one extract through the upload routes from a logged-in page of the
// server and imports it; resolves with the upload record once the import has
// ended (status 3), rejects with the route's message when a step fails.
async function uploadAndImport(page, name, text, delimiter = "|") {
  const up = await page.evaluate(async ([n, t, d]) => {
    const fd = new FormData();
    fd.append("UploadFile", new Blob([t], { type: "text/plain" }), n);
    fd.append("delimiter", d);
    const r = await fetch(App.url("upload", "doupload"), { method: "POST", body: fd, credentials: "same-origin" });
    return r.json();
  }, [name, text, delimiter]);
  if (!up || up.IsError) throw new Error("uploading " + name + ": " + (up && up.Message));
  const logs = await page.evaluate(() => App.call("upload/getuploadlog", {}));
  const rec = (logs.Data || []).find((r) => r.filename === name && r.status === 0) || logs.Data[0];
  const started = await page.evaluate((i) => App.call("upload/doprocess", { _id: i }), rec._id);
  if (started.IsError) throw new Error("importing " + name + ": " + started.Message);
  return waitFor(async () => {
    const l = await page.evaluate(() => App.call("upload/getuploadlog", {}));
    const now = (l.Data || []).find((r) => r._id === rec._id);
    if (now && now.status === 2) throw new Error("the import of " + name + " failed: " + now.error);
    return now && now.status === 3 && now;
  }, "the import of " + name, 60000);
}

// Generates the demo extracts (800 rows, seed 3) into work/extracts and loads
// them through the server at base (scripts/demo-load.py) as the administrator;
// each step is checked with the walk's own check.
function loadDemo(work, base, password, timeout, check, with2016 = false) {
  const env = process.env;
  const gen = spawnSync(env.OCIR_DEMOGEN, ["--rows", "800", "--seed", "3", "--out", path.join(work, "extracts")]);
  check(gen.status === 0, "the demo generator ran: " + gen.stderr);
  const more = [];
  if (with2016) {
    const out = path.join(work, "extracts-2016");
    const g16 = spawnSync(env.OCIR_DEMOGEN, ["--rows", "800", "--seed", "3", "--edition", "2016", "--out", out]);
    check(g16.status === 0, "the 2016 demo generator ran: " + g16.stderr);
    more.push("--folder-2016", out);
  }
  fs.writeFileSync(path.join(work, "pw"), password + "\n");
  const load = spawnSync("/usr/bin/python3", [env.OCIR_DEMO_LOAD, "--url", base, "--password-file",
    path.join(work, "pw"), "--folder", path.join(work, "extracts")].concat(more), { encoding: "utf8", timeout });
  check(load.status === 0, "the demo data loaded: " + load.stdout + load.stderr);
}

// Logs the demo administrator in on page (from the login page already open);
// resolves on the dashboard.
async function logInAdmin(page, password) {
  await page.fill("#login-username", "norvex");
  await page.fill("#login-password", password);
  await page.click("#login-submit");
  await page.waitForURL(/\/live\/dashboard\/default/);
}

// Headless Chromium as the walks start it (no background traffic of its own).
// Playwright starts it without Chromium's own sandbox unless asked for one.
function launchChromium() {
  return playwright.chromium.launch({ executablePath: CHROMIUM, headless: true,
    args: ["--disable-dev-shm-usage", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"] });
}

// Requests of watched pages that failed in the browser (no answer) or were
// answered with an error status, newest last: a failing walk prints them.
const requestTrouble = [];

// Collects the page's script and console errors into pageErrors, and every
// request that leaves base (the browser's own addresses aside) into outside.
// The requests a watched page has open (a request → when it was sent), so
// that a wait for the network to settle can say what it waited for.
const openRequests = new WeakMap();
function trackRequests(page) {
  const open = new Map();
  openRequests.set(page, open);
  page.on("request", (r) => open.set(r, Date.now()));
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
}

// Waits until the page's network is idle; a timeout names the requests still
// open and how long each had been.
async function settled(page) {
  try {
    await page.waitForLoadState("networkidle");
  } catch (e) {
    const open = openRequests.get(page);
    const now = Date.now();
    const list = open ? [...open].map(([r, at]) => r.method() + " " + r.url() + " (" + (now - at) + " ms)") : [];
    throw new Error("the network of " + page.url() + " did not settle; open: " +
                    (list.length ? list.join(", ") : "nothing tracked") + "\n" + e.message);
  }
}

function watchPage(page, base, pageErrors, outside) {
  trackRequests(page);
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") pageErrors.push(m.text()); });
  // The browser's own PDF viewer loads its parts from chrome:// and
  // chrome-extension:// addresses: those never leave the machine.
  const own = /^(data:|blob:|chrome:\/\/|chrome-extension:\/\/)/;
  page.on("request", (r) => { if (!r.url().startsWith(base) && !own.test(r.url())) outside.push(r.url()); });
  page.on("requestfailed", (r) => requestTrouble.push({ url: r.url(), method: r.method(),
    failed: (r.failure() || {}).errorText || "failed", at: new Date().toISOString() }));
  page.on("response", (r) => {
    if (r.status() >= 400) requestTrouble.push({ url: r.url(), method: r.request().method(), status: r.status(), at: new Date().toISOString() });
  });
}

// A page of its own context for a walk, watched as watchPage does, with a
// 20 s default timeout. shot(name) saves a full-page screenshot as
// artifacts/<prefix>-<name>.png; api(route, body) calls a JSON route through
// the page's App.call (the page's session).
async function openWalkPage(browser, base, w) {
  const context = await browser.newContext({ viewport: w.viewport || { width: 1360, height: 900 },
    acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  watchPage(page, base, w.pageErrors, w.outside);
  const shot = (name) => page.screenshot({ path: path.join(w.artifacts, w.prefix + "-" + name + ".png"), fullPage: true });
  const api = (route, body) => page.evaluate(([r, b]) => App.call(r, b), [route, body]);
  return { context, page, shot, api };
}

// Screenshots every open page of browser to file (the picture of a failure).
async function shootFailure(browser, file) {
  for (const p of browser.contexts().flatMap((c) => c.pages())) {
    await p.screenshot({ path: file, fullPage: true }).catch(() => {});
  }
}

// What the server's threads are doing, for a walk that failed on a wait (a
// request that never ended): each distinct stack of its threads once, with
// how many threads share it, read with gdb when the machine has it. The whole
// dump goes to file when one is given.
function serverStacks(children, file) {
  const gdb = ["/usr/bin/gdb", "/bin/gdb"].find((g) => fs.existsSync(g));
  if (!gdb) return "";
  let out = "";
  for (const c of children) {
    if (c.exitCode !== null || c.signalCode !== null || !c.spawnargs || !/ocir-server$/.test(c.spawnargs[0])) continue;
    let dump = "";
    try {
      dump = execFileSync(gdb, ["-p", String(c.pid), "-batch", "-nx", "-ex", "thread apply all bt 12"],
        { encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "ignore"], maxBuffer: 64 << 20 });
    } catch (e) { dump = (e.stdout || "") + ""; }
    if (file) { try { fs.writeFileSync(file, dump); } catch (e) { /* no room */ } }
    const stacks = new Map();
    for (const t of dump.split(/\nThread /).slice(1)) {
      const frames = t.split("\n").filter((l) => /^#\d+/.test(l))
        .map((l) => l.replace(/^#\d+\s+(0x[0-9a-f]+ in )?/, "").replace(/ \(.*$/, "").slice(0, 90))
        .filter((f) => !/^(__|_M_|operator\(\)|\?\?|start_thread|clone)/.test(f));
      const key = frames.join(" < ");
      stacks.set(key, (stacks.get(key) || 0) + 1);
    }
    for (const [k, n] of stacks) out += n + "x " + k + "\n";
  }
  return out;
}

// What a failed walk prints of its server: the threads' stacks (while it
// still runs) and the tail of its log.
function reportServer(work, children, stacksFile) {
  const stacks = serverStacks(children, stacksFile || path.join(work, "..", "server-stacks-" + process.pid + ".txt"));
  if (stacks) console.error("server threads:\n" + stacks.slice(0, 6000));
  try { console.error(fs.readFileSync(path.join(work, "server.log"), "utf8").slice(-3000)); } catch (x) { /* none */ }
}

// Ends a walk: reports its count of checks, or its error and the tail of the
// server log; then stops the children and removes the work folder.
function finishWalk(run, name, work, artifacts, children, passed) {
  run.then(() => {
    console.log(name + " browser test: " + passed() + " checks; screenshots in " + artifacts);
  }, (e) => {
    console.error(e && e.stack || e);
    if (requestTrouble.length) console.error("requests in trouble:", JSON.stringify(requestTrouble.slice(-10)));
    reportServer(work, children, path.join(artifacts, name + "-server-stacks.txt"));
    process.exitCode = 1;
  }).finally(() => {
    for (const c of children) { try { c.kill("SIGKILL"); } catch (e) { /* gone */ } }
    setTimeout(() => { fs.rmSync(work, { recursive: true, force: true }); process.exit(); }, 200);
  });
}

// The messages the loopback SMTP server (tests/mail/data/smtp_server.py) has
// saved in outdir, in arrival order: { rcpt: [...], headers: { lower-case
// name: value }, attachments: [{ type, name, data: Buffer }] }.
function readMails(outdir) {
  const out = [];
  for (let i = 1; fs.existsSync(path.join(outdir, "msg-" + i + ".txt")); i++) {
    const m = { rcpt: [], headers: {}, attachments: [] };
    for (const line of fs.readFileSync(path.join(outdir, "msg-" + i + ".txt"), "utf8").split("\n")) {
      if (line.startsWith("rcpt ")) m.rcpt.push(line.slice(5));
      if (line.startsWith("header ")) {
        const [k, v] = line.slice(7).split("\t");
        m.headers[k.toLowerCase()] = v;
      }
      if (line.startsWith("attachment ")) {
        const [type, name, hex] = line.slice(11).split("\t");
        m.attachments.push({ type, name, data: Buffer.from(hex.trim(), "hex") });
      }
    }
    out.push(m);
  }
  return out;
}

// ---- walks through the menus ----

// A browser page that records script errors and failed requests.
async function watchedPage(context, problems) {
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  trackRequests(page);
  page.on("pageerror", (e) => problems.push("script error on " + page.url() + ": " + e));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push("console error on " + page.url() + ": " + m.text());
  });
  page.on("requestfailed", (r) => {
    const why = r.failure() ? r.failure().errorText : "";
    // A request cut off by the walk's own navigation is not a failure of the page.
    if (why !== "net::ERR_ABORTED") problems.push("failed request " + r.url() + ": " + why);
  });
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push("HTTP " + r.status() + " for " + r.url());
    // A data request answered with a redirect is a route the page should
    // not have asked for (or a lost session): the page gets no data.
    const kind = r.request().resourceType();
    // (The log-out and the login page it leads to are no data requests.)
    if (r.status() >= 300 && r.status() < 400 && (kind === "fetch" || kind === "xhr") &&
        !/\/acluser\/(logout|default)$/.test(new URL(r.url()).pathname)) {
      problems.push("HTTP " + r.status() + " (redirect) for the data request " + r.url());
    }
  });
  return page;
}

// What a user should never read on a page: the message bar showing a
// failure, a failure shown inside the page (an element of the error style,
// "Figures incomplete"), and column titles that are stored field names (no space, and an
// underscore, a lower-case run of seven letters or more, or a capital
// inside a word: "contractidbuilding", "Global_Process_Owner").
async function pageTrouble(page) {
  return page.evaluate(() => {
    const out = [];
    const bar = document.getElementById("app-message");
    if (bar && !bar.hidden && bar.classList.contains("app-error") && bar.offsetParent !== null) {
      out.push("error banner: " + bar.textContent.trim().slice(0, 200));
    }
    // A failure shown inside the page (a panel's or a grid's own message).
    for (const el of document.querySelectorAll(".app-error:not(#app-message)")) {
      if (el.offsetParent === null || el.closest("[hidden]") || !el.textContent.trim()) continue;
      out.push("error shown in the page: " + el.textContent.trim().slice(0, 200));
    }
    const incomplete = (document.body.innerText.match(/Figures incomplete[^\n]*/) || [])[0];
    if (incomplete) out.push("the page says: " + incomplete.slice(0, 200));
    const raw = (t) => !/\s/.test(t) && (/_/.test(t) || /^[a-z]{7,}$/.test(t) || /^[a-z]+[A-Z]/.test(t));
    for (const th of document.querySelectorAll("th")) {
      if (th.offsetParent === null || th.closest("[hidden]")) continue;
      const t = th.textContent.trim();
      if (t && raw(t)) out.push("raw field name as a column title: " + t);
    }
    return out;
  });
}

// The top menu's entries: [{ top, title, url }] (top: the summary's text of
// the menu holding the link; null for a link of the bar itself).
async function menuEntries(page) {
  return page.$$eval("#app-topmenu a", (as) => as.map((a) => {
    const d = a.closest("details.dropdown");
    return { top: d ? d.querySelector("summary").textContent : null, title: a.textContent, url: a.getAttribute("href") };
  }));
}

// Below 900 px the header folds its menus behind the Menu button: opens them.
async function unfoldMenu(page) {
  const toggle = await page.$("#app-menu-toggle");
  if (toggle && (await toggle.isVisible()) && (await toggle.getAttribute("aria-expanded")) !== "true") {
    await toggle.click();
  }
}

// Opens a page through the menu: the top entry, then the link.
async function viaMenu(page, entry) {
  await unfoldMenu(page);
  if (entry.top) await page.click("#app-topmenu summary:text-is('" + entry.top + "')");
  await page.click("#app-topmenu a:text-is('" + entry.title + "')");
  await page.waitForURL((u) => u.pathname === entry.url);
  await settled(page);
}

// What every page must have: one <h1> that names the tab, fields with a name;
// each finding goes through the walk's own check(cond, what).
async function checkPageBasics(page, what, check) {
  const h1 = await page.$$eval("h1", (hs) => hs.map((h) => h.textContent.trim()));
  check(h1.length === 1, what + " has one <h1> (" + h1.join(" | ") + ")");
  check((await page.title()).startsWith(h1[0]), what + " has its own title: " + await page.title());
  const unlabelled = await page.$$eval("input, select, textarea", (els) => els.filter((el) => {
    if (el.type === "hidden" || el.closest("[hidden]") || el.closest("dialog:not([open])")) return false;
    if (el.getAttribute("aria-label") || el.getAttribute("aria-labelledby") || el.title) return false;
    return !(el.labels && el.labels.length);
  }).map((el) => el.outerHTML.slice(0, 80)));
  check(unlabelled.length === 0, what + ": every field has a label: " + unlabelled.join(" "));
}

// Hovers a map marker once the map is still: a map fitting itself to new
// markers animates its zoom and pan, and a pointer put down on a marker that
// is still moving may land beside it. The marker's box is taken as still when
// two frames in a row give the same one. The pointer leaves first, so that
// the hover is a move onto the marker even where it already stood.
async function hoverWhenStill(page, locator) {
  await page.waitForFunction(() => !document.querySelector(".leaflet-zoom-anim, .leaflet-pan-anim"));
  await locator.evaluate((el) => new Promise((resolve) => {
    let last = "", still = 0;
    const look = () => {
      const r = el.getBoundingClientRect();
      const box = [r.x, r.y, r.width, r.height].join(",");
      still = box === last ? still + 1 : 0;
      last = box;
      if (still >= 2) resolve(); else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }));
  await page.mouse.move(0, 0);
  await locator.hover({ force: true });
}

// On the top-menu settings page (open in page): an entry saved there reaches
// the menu of the page at once and of every page opened after it, with a
// parent key beneath that entry, and leaves it once deleted there. Each
// finding goes through the walk's own check(cond, what).
async function checkMenuEntryEditing(page, edition, parentId, parentTitle, check) {
  const title = "Entry saved by the walk";
  const url = "/" + edition + "/title/default?walk=1";
  const inMenu = () => page.$$eval("#app-topmenu a", (as, t) => as.filter((a) => a.textContent === t).map((a) => {
    const d = a.closest("details.dropdown");
    return { url: a.getAttribute("href"), top: d ? d.querySelector("summary").textContent : null };
  }), title);
  check((await inMenu()).length === 0, edition + ": the walk's entry is not in the menu before it is saved");
  await page.click("#menu-new");
  await page.fill("#menu-form [name=Id]", "walk-entry");
  await page.fill("#menu-form [name=Title]", title);
  await page.fill("#menu-form [name=Url]", url);
  await page.fill("#menu-form [name=Parent]", parentId);
  await page.fill("#menu-form [name=IndexMenu]", "99");
  await page.click("#menu-save");
  await page.waitForFunction((t) => Array.from(document.querySelectorAll("#app-topmenu a")).some((a) => a.textContent === t), title);
  await page.waitForFunction((t) => document.getElementById("menu-built").textContent.includes(t), title);
  const here = await inMenu();
  check(here.length === 1 && here[0].url === url && here[0].top === parentTitle,
    edition + ": the entry saved on the top-menu page is in the menu under " + parentTitle + ": " + JSON.stringify(here));
  await page.goto(new URL("/" + edition + "/dashboard/default", page.url()).href);
  await page.waitForSelector("#app-topmenu a", { state: "attached" });
  const later = await inMenu();
  check(later.length === 1 && later[0].url === url, edition + ": the saved entry is in the menu of the next page: " + JSON.stringify(later));
  await page.goto(new URL("/" + edition + "/menusetting/default", page.url()).href);
  await page.waitForSelector("#menu-grid td", { state: "attached" });
  await page.fill("#menu-form [name=Id]", "walk-entry");
  await page.click("#menu-delete");
  await page.waitForFunction((t) => !Array.from(document.querySelectorAll("#app-topmenu a")).some((a) => a.textContent === t), title);
  check((await inMenu()).length === 0, edition + ": the entry deleted on the top-menu page leaves the menu");
}

module.exports = { CHROMIUM, playwright, freePort, waitFor, listening, linkPrograms, prepareLiveFolder, prepareBothEditions, link2016, launchLiveServer,
  startLiveServer, startMailServer, uploadAndImport,
  launchChromium, watchPage, openWalkPage, requestTrouble, shootFailure, finishWalk, loadDemo, logInAdmin, readMails,
  watchedPage, pageTrouble, settled, reportServer, menuEntries, unfoldMenu, viaMenu, checkPageBasics, hoverWhenStill,
  checkMenuEntryEditing };
