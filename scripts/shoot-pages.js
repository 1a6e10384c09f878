// Takes a picture of every menu page of both editions, for comparing the pages
// of two builds: the served HTML of each page (its "nocache" tokens blanked)
// and a full-page screenshot at 1440 px, as the demo administrator, on demo
// data loaded once and restored before every run (so both runs see the same
// records and the same action log).
//
//   NODE_PATH=<build>/frontend/node_modules node scripts/shoot-pages.js \
//       --build <build> --data <folder kept between runs> --out <folder of this run>
//
// <build> is a build folder (its src/ holds ocir-server and the editions'
// folders, tools/demogen the demo generator). The first run loads the demo data
// into <data>/seeded; each run works on a copy of it. Pictures: <out>/<edition>-
// <page>.png and .html; <out>/pages.txt lists them.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawn, spawnSync } = require("child_process");
const { freePort, waitFor, listening, launchChromium, linkPrograms } =
  require(path.join(__dirname, "..", "tests", "support", "browser.js"));

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = path.resolve(process.argv[i + 1]);
for (const need of ["build", "data", "out"]) {
  if (!args[need]) { console.error("shoot-pages: --" + need + " is missing"); process.exit(2); }
}
const PASSWORD = "Shoot-Pages1";
const srcDir = path.join(args.build, "src");

// A folder to run the server in: the executable and every built edition
// folder linked, the report programs and the configuration its own.
function prepare(work, port) {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  fs.copyFileSync(path.join(srcDir, "ocir-server"), path.join(work, "ocir-server"));
  fs.chmodSync(path.join(work, "ocir-server"), 0o755);
  for (const ed of fs.readdirSync(srcDir)) {
    const from = path.join(srcDir, ed);
    if (!fs.existsSync(path.join(from, "views")) || !fs.statSync(from).isDirectory()) continue;
    fs.mkdirSync(path.join(work, ed, "conf"), { recursive: true });
    for (const d of fs.readdirSync(from)) {
      if (d === "modules") linkPrograms(path.join(from, d), path.join(work, ed, d));
      else if (d !== "conf") fs.symlinkSync(path.join(from, d), path.join(work, ed, d));
    }
  }
  const base = "http://127.0.0.1:" + port;
  fs.writeFileSync(path.join(work, "live", "conf", "app.conf"), ["host=embedded", "database=ocir_live",
    "runport=127.0.0.1", "port=" + port, "path=" + work, "appurl=" + base,
    "defaultuserpassword=" + PASSWORD].join("\n") + "\n");
  fs.writeFileSync(path.join(work, "2016", "conf", "app.conf"),
    ["host=embedded", "database=ocir_2016", "path=" + work].join("\n") + "\n");
  return base;
}

async function start(work, children) {
  const port = await freePort();
  const base = prepare(work, port);
  const log = fs.openSync(path.join(work, "server.log"), "w");
  const child = spawn(path.join(work, "ocir-server"), [], { cwd: work, stdio: ["ignore", log, log] });
  children.push(child);
  await waitFor(() => listening(port), "the server", 30000);
  return base;
}

async function stop(children) {
  for (const c of children.splice(0)) {
    const ended = new Promise((r) => c.once("exit", r));
    c.kill("SIGTERM");
    await ended;
  }
}

// The data files the server keeps below its folder (everything but the
// links and the executable).
function dataEntries(work) {
  return fs.readdirSync(work).filter((n) => n !== "ocir-server" && n !== "server.log" &&
    !["live", "2016", "shared"].includes(n));
}

async function seed(children) {
  const seeded = path.join(args.data, "seeded");
  if (fs.existsSync(seeded)) return;
  const work = path.join(args.data, "work");
  const base = await start(work, children);
  const gen = path.join(args.build, "tools", "demogen", "ocir-demogen");
  for (const [ed, extra] of [["live", []], ["2016", ["--edition", "2016"]]]) {
    const r = spawnSync(gen, ["--rows", "800", "--seed", "3", "--out", path.join(args.data, "extracts-" + ed)].concat(extra));
    if (r.status !== 0) throw new Error("demogen: " + r.stderr);
  }
  fs.writeFileSync(path.join(args.data, "pw"), PASSWORD + "\n");
  const load = spawnSync("/usr/bin/python3", [path.join(__dirname, "demo-load.py"), "--url", base,
    "--password-file", path.join(args.data, "pw"), "--folder", path.join(args.data, "extracts-live"),
    "--folder-2016", path.join(args.data, "extracts-2016")], { encoding: "utf8" });
  if (load.status !== 0) throw new Error("demo-load: " + load.stdout + load.stderr);
  await stop(children);
  fs.mkdirSync(seeded);
  for (const n of dataEntries(work)) fs.cpSync(path.join(work, n), path.join(seeded, n), { recursive: true });
}

function slug(url) { return url.replace(/^\//, "").replace(/[^a-z0-9]+/gi, "-").replace(/-+$/, ""); }

async function settle(page) {
  await page.waitForLoadState("networkidle").catch(() => {});
  // Charts and maps animate for a moment after their data arrives.
  await page.waitForTimeout(1500);
  await page.waitForLoadState("networkidle").catch(() => {});
}

async function shoot(page, name, url, list) {
  const html = await page.context().request.get(url).then((r) => r.text());
  fs.writeFileSync(path.join(args.out, name + ".html"), html.replace(/nocache=[A-Za-z0-9]+/g, "nocache=X"));
  await page.screenshot({ path: path.join(args.out, name + ".png"), fullPage: true });
  list.push(name + " " + url);
}

async function main() {
  const children = [];
  try {
    await seed(children);
    const work = path.join(args.data, "run-" + path.basename(args.out));
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    const base = await start(work, children);
    await stop(children);
    for (const n of dataEntries(work)) fs.rmSync(path.join(work, n), { recursive: true, force: true });
    const seeded = path.join(args.data, "seeded");
    for (const n of fs.readdirSync(seeded)) fs.cpSync(path.join(seeded, n), path.join(work, n), { recursive: true });
    const log = fs.openSync(path.join(work, "server.log"), "w");
    const port = new URL(base).port;
    const child = spawn(path.join(work, "ocir-server"), [], { cwd: work, stdio: ["ignore", log, log] });
    children.push(child);
    await waitFor(() => listening(Number(port)), "the server", 30000);

    fs.mkdirSync(args.out, { recursive: true });
    const list = [];
    const browser = await launchChromium();
    for (const ed of ["live", "2016"]) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, reducedMotion: "reduce" });
      // Charts are drawn without their growing animation, so that a picture
      // never catches one half drawn.
      await context.addInitScript(() => {
        let chart;
        Object.defineProperty(window, "Chart", { configurable: true, get: () => chart, set: (c) => {
          chart = c;
          if (c && c.defaults) c.defaults.animation = false;
        } });
      });
      const page = await context.newPage();
      page.setDefaultTimeout(60000);
      await page.goto(base + "/" + ed + "/acluser/default");
      await settle(page);
      await shoot(page, ed + "-login", base + "/" + ed + "/acluser/default", list);
      // The other pages without the layout.
      for (const [name, u] of [["confirmreset", "/acluser/confirmreset?1=x&2=y"], ["rolelogin", "/login/default"]]) {
        await page.goto(base + "/" + ed + u);
        await settle(page);
        await shoot(page, ed + "-" + name, base + "/" + ed + u, list);
      }
      await page.goto(base + "/" + ed + "/acluser/default");
      await settle(page);
      await page.fill("#login-username", "norvex");
      await page.fill("#login-password", PASSWORD);
      await page.click("#login-submit");
      await page.waitForURL((u) => u.pathname.startsWith("/" + ed + "/") && !u.pathname.startsWith("/" + ed + "/acluser/"));
      await settle(page);
      const urls = await page.$$eval("#app-topmenu a", (as) => as.map((a) => a.getAttribute("href")));
      const own = [...new Set(["/" + ed + "/dashboard/default", "/" + ed + "/administration/default",
        "/" + ed + "/aclsysadmin/default"].concat(urls))].filter((u) => u && u.startsWith("/" + ed + "/"));
      for (const u of own) {
        await page.goto(base + u);
        await settle(page);
        await shoot(page, ed + "-" + slug(u.slice(ed.length + 2)), base + u, list);
      }
      await context.close();
    }
    await browser.close();
    fs.writeFileSync(path.join(args.out, "pages.txt"), list.join("\n") + "\n");
    console.log("shoot-pages: " + list.length + " pages in " + args.out);
  } finally {
    await stop(children);
  }
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
