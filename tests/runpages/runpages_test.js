// The pages' data routes while runs end, through the real server over HTTP.
//
//   runpages_test.js 2016   A 2016 run killed part-way (kill -9 of the server
//                           as the run's progress reaches an early, a middle
//                           and a late stage) leaves every route in the table
//                           below answering what it answered before the run,
//                           byte for byte, once the server is started again;
//                           and during a whole run the same routes answer
//                           the previous run's figures or the new run's,
//                           never empty ones.
//   runpages_test.js live   Clients asking the receiver view's FTE summary
//                           and intra-group summary again and again while
//                           live runs end, over rows that change between the
//                           runs, always get one run's figures: each answer
//                           is the one before the run or the one after it.
//
// Demo extracts are loaded through the server's own routes
// (scripts/demo-load.py); the rows that change between runs are other demo
// extracts (another seed) uploaded and imported through the upload routes.
// Environment (set by CTest): NODE_PATH, OCIR_SERVER_PATH, OCIR_SITE_DIR,
// OCIR_SITE_2016_DIR, OCIR_DEMOGEN, OCIR_DEMO_LOAD, OCIR_TEST_WORK_DIR.
"use strict";

const fs = require("fs");
const path = require("path");
const { spawnSync } = require("child_process");

const { prepareBothEditions, launchLiveServer, linkPrograms } = require(path.join(__dirname, "..", "support", "browser.js"));

const env = process.env;
const mode = process.argv[2];
const work = path.join(env.OCIR_TEST_WORK_DIR, "runpages_" + mode + "_" + process.pid);
const PASSWORD = "Runs-Admin16";
const ROWS = "300";
const children = [];
let passed = 0;

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  passed++;
}
// The head of an answer, for a message.
const head = (text) => (text.length > 300 ? text.slice(0, 300) + "... (" + text.length + " bytes)" : text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The 2016 page routes (those the pages send on opening) whose answers are
// read from what the 2016 run builds (its nineteen collections), asked as
// the pages first ask them.
const ROUTES_2016 = [
  "cefassessment/getdata", "cefassessment/getreceivercountry",
  "ociranalysis/getcategory", "ociranalysis/getlegalentityreceiver", "ociranalysis/getlegalentitysupplier",
  "ociranalysis/getproductfunction", "ociranalysis/getreceivercountry", "ociranalysis/getsuppliercountry",
  "ociranalysis/getsuppliertype", "ociranalysis/receivercategory",
  "ocirtranchev2/getdata",
  "receiverview/getreceivercountry",
  "regulatoryreporting/getbusinessfunction", "regulatoryreporting/getdatagridregulatory",
  "regulatoryreporting/getproduct", "regulatoryreporting/getreceivercountry",
  "regulatoryreporting/getreceiverlegalentity", "regulatoryreporting/getsuppliercountry",
  "regulatoryreporting/getsupplierlegalentity",
  "saveconsider/getmastersettingcef",
  "statusreporting/getbusinessfunction", "statusreporting/getdatagridstatus", "statusreporting/getproduct",
  "statusreporting/getreceivercountry", "statusreporting/getreceiverlegalentity",
  "statusreporting/getsuppliercountry", "statusreporting/getsupplierlegalentity", "statusreporting/getsuppliertype",
  "supplierview/getsuppliercountry",
].map((route) => [route, {}]);

// The live routes the readers ask: the default FTE summary reads four
// tables of the run (landing rows, mapped, intra-group and in-entity sums).
const ROUTES_LIVE = [
  ["receiverview/summaryfteresourcedefault", {}],
  ["receiverview/summaryreceiverintragroup", {}],
];

// A signed-in client of one edition of the server at base.
class Client {
  constructor(base, edition) {
    this.base = base;
    this.edition = edition;
    this.cookies = new Map();
  }
  async send(route, body, headers = {}) {
    const cookie = [...this.cookies].map(([k, v]) => k + "=" + v).join("; ");
    const r = await fetch(this.base + "/" + this.edition + "/" + route, {
      method: "POST", body, headers: Object.assign(cookie ? { Cookie: cookie } : {}, headers), redirect: "manual",
    });
    for (const c of r.headers.getSetCookie()) {
      const [pair] = c.split(";");
      const i = pair.indexOf("=");
      this.cookies.set(pair.slice(0, i), pair.slice(i + 1));
    }
    return { status: r.status, text: await r.text() };
  }
  async call(route, payload = {}) {
    const r = await this.send(route, JSON.stringify(payload), { "Content-Type": "application/json" });
    check(r.status === 200, route + " answered " + r.status + ": " + r.text.slice(0, 200));
    return r.text;
  }
  async json(route, payload = {}) {
    return JSON.parse(await this.call(route, payload));
  }
  async login() {
    const a = await this.json("acluser/login", { username: "norvex", password: PASSWORD });
    check(!a.IsError, this.edition + " login: " + a.Message);
  }
  // Uploads and imports every extract of folder; resolves once each import
  // has ended.
  async importFolder(folder) {
    for (const name of fs.readdirSync(folder).sort()) {
      const fd = new FormData();
      fd.append("delimiter", "|");
      fd.append("UploadFile", new Blob([fs.readFileSync(path.join(folder, name))]), name);
      const r = await this.send("upload/doupload", fd);
      const a = JSON.parse(r.text);
      check(!a.IsError, "uploading " + name + " to " + this.edition + ": " + a.Message);
    }
    const log = await this.json("upload/getuploadlog");
    for (const rec of (log.Data || []).filter((r) => r.status === 0 && !r.error)) {
      const a = await this.json("upload/doprocess", { _id: rec._id });
      check(!a.IsError, "importing " + rec.filename + ": " + a.Message);
      for (;;) {
        await sleep(200);
        const now = ((await this.json("upload/getuploadlog")).Data || []).find((r) => r._id === rec._id) || {};
        check(now.status !== 2 && !(now.status === 0 && now.error), "the import of " + rec.filename + ": " + now.error);
        if (now.status === 3) break;
      }
    }
  }
  // Starts a run (waiting while an import still finishes).
  async startRun() {
    for (let i = 0; ; ++i) {
      const a = await this.json("upload/dogenerate");
      if (!a.IsError) return;
      check(/import is running/.test(a.Message || "") && i < 300, "starting the run: " + a.Message);
      await sleep(200);
    }
  }
  // The active run's record, or null once none is active.
  async activeRun() {
    const a = await this.json("upload/getactivegenerate");
    return a.Total ? a.Data || {} : null;
  }
}

// What an answer says, without the envelope's clock readings.
function figures(text) {
  const v = JSON.parse(text);
  const strip = (x) => {
    if (Array.isArray(x)) return x.map(strip);
    if (x && typeof x === "object") {
      const out = {};
      for (const k of Object.keys(x)) if (!/^(StartTime|EndTime|ElapsedTime|LoadingTime)$/.test(k)) out[k] = strip(x[k]);
      return out;
    }
    return x;
  };
  return JSON.stringify(strip(v));
}

// True when an answer holds figures: not an error, not an empty list, not an
// envelope without data.
function holdsFigures(text) {
  const v = JSON.parse(text);
  if (Array.isArray(v)) return v.length > 0;
  if (v && typeof v === "object") {
    if (v.IsError) return false;
    if ("Data" in v) return Array.isArray(v.Data) ? v.Data.length > 0 : !!v.Data;
    return Object.keys(v).length > 0;
  }
  return false;
}

async function answers(client, routes) {
  const out = [];
  for (const [route, body] of routes) out.push(figures(await client.call(route, body)));
  return out;
}

function demo(edition, seed, dir) {
  const g = spawnSync(env.OCIR_DEMOGEN, ["--rows", ROWS, "--seed", String(seed), "--edition", edition, "--out", dir]);
  check(g.status === 0, "the " + edition + " demo generator ran: " + g.stderr);
  return dir;
}

function load(base, liveFolder, folder2016) {
  fs.writeFileSync(path.join(work, "pw"), PASSWORD + "\n");
  const args = [env.OCIR_DEMO_LOAD, "--url", base, "--password-file", path.join(work, "pw"), "--folder", liveFolder,
                "--brief"].concat(folder2016 ? ["--folder-2016", folder2016] : []);
  const r = spawnSync("/usr/bin/python3", args, { encoding: "utf8", timeout: 300000 });
  check(r.status === 0, "the demo data loaded: " + r.stdout + r.stderr);
}

async function start() {
  return launchLiveServer(work, ["defaultuserpassword=" + PASSWORD], children);
}

function killServer() {
  const child = children.pop();
  child.kill("SIGKILL");
  return new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once("exit", r)));
}

// ---- the 2016 runs ----

async function killed2016() {
  let base = await start();
  load(base, demo("live", 3, path.join(work, "live-a")), demo("2016", 3, path.join(work, "2016-a")));
  let c = new Client(base, "2016");
  await c.login();
  // Other rows for the next run, imported (the run not yet started).
  await c.importFolder(demo("2016", 11, path.join(work, "2016-b")));
  const before = await answers(c, ROUTES_2016);
  ROUTES_2016.forEach(([route], i) => check(holdsFigures(before[i]), route + " holds figures: " + head(before[i])));

  // A late kill may come once the run has put its collections in place but
  // before its record says so: the pages then answer the new run, whole
  // (checked against the whole run's answers below).
  let late = null;
  for (const stage of [1, 9, 17]) {
    let rec;
    // The last stages can all end between two looks at the record (a busy
    // machine answers each look late): the run is then started again, over
    // the same rows, whose answers the pages now give (a late kill's case).
    for (let tries = stage === 17 ? 3 : 1; tries > 0 && !rec; --tries) {
      await c.startRun();
      while ((rec = await c.activeRun()) && !(rec.processed >= stage)) {}
    }
    check(rec, "the run was still active at stage " + stage);
    await killServer();
    console.log("killed the server with its run at " + rec.processed + " of " + rec.totalprocess);
    base = await start();
    c = new Client(base, "2016");
    await c.login();
    check(!(await c.activeRun()), "no run is active after the restart (killed at " + rec.processed + ")");
    const after = await answers(c, ROUTES_2016);
    if (stage === 17 && after.some((a, i) => a !== before[i])) {
      late = { at: rec.processed, after };
      continue;
    }
    ROUTES_2016.forEach(([route], i) =>
      check(after[i] === before[i], route + " after a run killed at " + rec.processed + ":\n  " + head(after[i]) +
            "\nbefore:\n  " + head(before[i])));
  }

  // A whole run: asked throughout, each route answers the previous run's
  // figures or the new run's, never none.
  await c.startRun();
  const seen = ROUTES_2016.map(() => new Set());
  let asked = 0;
  while (await c.activeRun()) {
    const now = await Promise.all(ROUTES_2016.map(([route, body]) => c.call(route, body).then(figures)));
    now.forEach((a, i) => seen[i].add(a));
    ++asked;
  }
  const after = await answers(c, ROUTES_2016);
  check(asked > 0, "the routes were asked during the run");
  if (late) {
    ROUTES_2016.forEach(([route], i) =>
      check(late.after[i] === after[i], route + " after a run killed at " + late.at + " answered neither run:\n  " +
            head(late.after[i])));
  }
  // (Some lists are the same over both sets of rows; the figures are not.)
  const changed = ROUTES_2016.filter((r, i) => after[i] !== before[i]).length;
  check(changed > 0, "the routes answer the new rows' figures after the run");
  ROUTES_2016.forEach(([route], i) => {
    check(holdsFigures(after[i]), route + " holds figures after the run: " + head(after[i]));
    for (const a of seen[i]) {
      check(a === before[i] || a === after[i], route + " during the run answered neither run's figures:\n  " + head(a));
    }
  });
  console.log("asked the " + ROUTES_2016.length + " routes " + asked + " times during a whole run; " + changed +
              " answer the new rows' figures after it");
}

// ---- the live runs ----

async function publishedLive() {
  const base = await start();
  const a = demo("live", 3, path.join(work, "live-a"));
  const b = demo("live", 11, path.join(work, "live-b"));
  load(base, a);
  const c = new Client(base, "live");
  await c.login();
  let mixed = 0, asked = 0;
  for (const folder of [b, a, b]) {
    await c.importFolder(folder);
    const before = await answers(c, ROUTES_LIVE);
    await c.startRun();
    const readers = [];
    const got = [];
    let running = true;
    for (let r = 0; r < 6; ++r) {
      const reader = new Client(base, "live");
      reader.cookies = c.cookies;
      readers.push((async () => {
        while (running) {
          // The two routes asked together, as the page asks them.
          got.push(await Promise.all(ROUTES_LIVE.map(([route, body]) => reader.call(route, body).then(figures))));
        }
      })());
    }
    while (await c.activeRun()) await sleep(20);
    running = false;
    await Promise.all(readers);
    const after = await answers(c, ROUTES_LIVE);
    check(after[0] !== before[0], "the FTE summary's figures change with the rows");
    for (const pair of got) {
      ++asked;
      pair.forEach((ans, i) => {
        if (ans !== before[i] && ans !== after[i]) {
          ++mixed;
          console.log(ROUTES_LIVE[i][0] + " answered neither run's figures:\n  " + head(ans) + "\nbefore:\n  " +
                      head(before[i]) + "\nafter:\n  " + head(after[i]));
        }
      });
    }
  }
  check(asked > 0, "the routes were asked while the runs ended");
  check(mixed === 0, mixed + " answers of neither run among " + asked + " pairs");
  console.log("asked the pair " + asked + " times over three runs");
}

async function main() {
  prepareBothEditions(work, { seed: true, modules: "link" });
  // The 2016 report programs find the database's socket from where their
  // executables are: hard links in the server's folder, not the build's.
  fs.rmSync(path.join(work, "2016", "modules"), { force: true });
  linkPrograms(path.join(env.OCIR_SITE_2016_DIR, "modules"), path.join(work, "2016", "modules"));
  if (mode === "2016") {
    await killed2016();
  } else if (mode === "live") {
    await publishedLive();
  } else {
    throw new Error("runpages_test.js 2016|live");
  }
}

main().then(
  () => {
    console.log("runpages " + mode + ": " + passed + " checks passed");
    for (const ch of children) ch.kill("SIGKILL");
    fs.rmSync(work, { recursive: true, force: true });
  },
  (e) => {
    console.error(e.stack || e);
    console.error("server log: " + path.join(work, "server.log"));
    for (const ch of children) ch.kill("SIGKILL");
    process.exitCode = 1;
  });
