// Where a page's main thread spends its time while the page opens: logs the
// administrator in to an edition in headless Chromium, opens each given page
// --visits times under the browser's performance trace, and prints per open
//   - how long committing the navigation took (the page left behind is
//     taken down then) and when the first data request was sent;
//   - each data request's send time and the time the main thread took its
//     answer in (from the page's own request);
//   - the main thread's busy and processor time between FROM ms and the last
//     answer, by kind of work (script, style and layout, paint, parse, ...),
//     by script function and by the nearest caller among the page's own
//     scripts (from the trace's sampling profile), heaviest first;
//   - the longest tasks of that window with the page's functions they ran.
//
//   node page_trace.js BASE PASSWORD EDITION PAGE[,PAGE...] [--visits N] [--from MS] [--top N]
//                      [--keep DIR]
//
// PAGE is an address under the edition (/live/ociranalysis/default). The
// page is opened once untimed first (as a second visit is: scripts cached).
// --keep writes each trace as JSON into DIR. NODE_PATH must reach
// playwright-core (build/frontend/node_modules). A tool for looking, not a
// test: the figures vary run to run.
"use strict";

const fs = require("fs");
const path = require("path");
const { launchChromium } = require(path.join(__dirname, "..", "tests", "support", "browser.js"));

const args = process.argv.slice(2);
const [base, password, edition, pagesArg] = args;
function opt(name, dflt) {
  const i = args.indexOf("--" + name);
  return i >= 0 ? args[i + 1] : dflt;
}
const visits = Number(opt("visits", 2));
const from = Number(opt("from", 100));
const top = Number(opt("top", 25));
const keep = opt("keep", "");

const CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink.user_timing",
  "disabled-by-default-v8.cpu_profiler", "loading", "navigation"].join(",");

// The kind of work of a trace event on the main thread.
function kind(name) {
  if (/^(FunctionCall|EvaluateScript|v8\.|V8\.|TimerFire|FireAnimationFrame|EventDispatch|XHRReadyStateChange|RunMicrotasks|v8\.run|ParseAuthorStyleSheet)/.test(name)) {
    return name === "ParseAuthorStyleSheet" ? "parse" : "script";
  }
  if (/^(Layout|UpdateLayoutTree|RecalculateStyles|UpdateLayerTree|HitTest|ScheduleStyleRecalculation|IntersectionObserverController|ComputeIntersections|ResizeObserver)/.test(name)) return "style+layout";
  if (/^(Paint|PaintImage|RasterTask|CompositeLayers|Layerize|PrePaint|UpdateLayer|Commit|BeginMainThreadFrame|Decode)/.test(name)) return "paint";
  if (/^(ParseHTML|ParseHTMLPrefetch)/.test(name)) return "parse";
  if (/^(GCEvent|MinorGC|MajorGC|V8\.GC|BlinkGC)/.test(name)) return "gc";
  return "";
}

function analyse(events, pageUrl) {
  // The renderer's main thread: the one that asked for the page.
  const sends = events.filter((e) => e.name === "ResourceSendRequest" && e.args && e.args.data);
  const doc = sends.find((e) => e.args.data.url === pageUrl) || sends[0];
  const main = doc.pid + ":" + doc.tid;
  const t0 = doc.ts;
  const byId = new Map();
  for (const e of sends) if (e.pid === doc.pid) byId.set(e.args.data.requestId, { url: e.args.data.url, sent: (e.ts - t0) / 1000, done: null });
  for (const e of events) {
    if (e.name === "ResourceFinish" && e.args && e.args.data && byId.has(e.args.data.requestId)) {
      byId.get(e.args.data.requestId).done = (e.ts - t0) / 1000;
    }
  }
  const data = [...byId.values()].filter((r) => /\/(live|2016)\//.test(new URL(r.url).pathname) &&
    !/\/(assets|static)\//.test(r.url) && r.url !== pageUrl);
  // Committing the navigation (the page left behind is taken down then).
  const commit = events.filter((e) => e.name === "FrameLoader::CommitNavigation" && e.pid + ":" + e.tid === main &&
    Math.abs(e.ts - t0) < 2e6).map((e) => e.dur / 1000);
  const last = Math.max(...data.map((r) => r.done || 0));
  const lo = t0 + from * 1000, hi = t0 + last * 1000;

  // Main-thread complete events, nested by time: a task's own time goes to
  // its deepest known kind.
  const mine = events.filter((e) => e.ph === "X" && e.pid + ":" + e.tid === main && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const kinds = new Map();
  const tasks = [];
  const stack = [];
  let cpu = 0;
  function clip(s, e) { return Math.max(0, Math.min(e, hi) - Math.max(s, lo)); }
  function close(upTo) {
    while (stack.length && stack[stack.length - 1].end <= upTo) {
      const f = stack.pop();
      const own = f.own;
      const k = f.kind || "other";
      kinds.set(k, (kinds.get(k) || 0) + own);
    }
  }
  for (const e of mine) {
    close(e.ts);
    const k = kind(e.name);
    const parent = stack[stack.length - 1];
    const frame = { end: e.ts + e.dur, kind: k || (parent && parent.kind) || "", own: clip(e.ts, e.ts + e.dur) };
    if (parent) parent.own -= frame.own;
    if (!parent && e.tdur !== undefined && e.dur > 0) cpu += e.tdur * clip(e.ts, e.ts + e.dur) / e.dur;
    if (!parent && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") && clip(e.ts, e.ts + e.dur) > 0) {
      tasks.push({ ts: e.ts, end: e.ts + e.dur, at: (e.ts - t0) / 1000, ms: e.dur / 1000, what: new Map() });
    }
    stack.push(frame);
  }
  close(Infinity);
  const busy = [...kinds.values()].reduce((a, b) => a + b, 0) / 1000;

  // The sampling profile in the trace (its chunks come from the profiler's
  // own thread under the profile's id): self time per function in the
  // window, and time per nearest caller among the page's own scripts
  // (assets/js, not the vendor libraries).
  const nodes = new Map();
  const selfMs = new Map(), ownMs = new Map();
  let profT = null, profId = null;
  const name = (f) => (f.functionName || "(anonymous)") + " " + path.basename(f.url || "") + ":" + ((f.lineNumber || 0) + 1);
  for (const e of events) {
    if (e.name === "Profile" && e.pid + ":" + e.tid === main) { profT = e.args.data.startTime; profId = e.id; }
    if (e.name !== "ProfileChunk" || e.id !== profId) continue;
    const c = e.args.data.cpuProfile || {};
    for (const n of c.nodes || []) nodes.set(n.id, n);
    const deltas = e.args.data.timeDeltas || [];
    (c.samples || []).forEach((id, i) => {
      profT += deltas[i] || 0;
      if (profT < lo || profT > hi) return;
      const n = nodes.get(id);
      if (!n) return;
      // Each sample stands for the time to the next one.
      const dt = (deltas[i + 1] || deltas[i] || 0) / 1000;
      const f = n.callFrame;
      if (f.functionName === "(idle)" || f.functionName === "(program)") {
        selfMs.set(f.functionName, (selfMs.get(f.functionName) || 0) + dt);
        return;
      }
      selfMs.set(name(f), (selfMs.get(name(f)) || 0) + dt);
      for (let up = n; up; up = nodes.get(up.parent)) {
        if (/\/js\/[^/]+\.js/.test(up.callFrame.url || "")) {
          const key = name(up.callFrame);
          ownMs.set(key, (ownMs.get(key) || 0) + dt);
          // The task it ran in (tasks are in time order).
          let a = 0, b = tasks.length - 1;
          while (a < b) { const m = (a + b + 1) >> 1; if (tasks[m].ts <= profT) a = m; else b = m - 1; }
          const t = tasks[a];
          if (t && t.ts <= profT && profT <= t.end) t.what.set(key, (t.what.get(key) || 0) + dt);
          break;
        }
      }
    });
  }
  return { data, last, commit, busy, cpu: cpu / 1000, kinds, tasks, selfMs, ownMs };
}

async function openTraced(browser, page, url) {
  await browser.startTracing(page, { categories: CATEGORIES.split(",") });
  await page.goto(url, { waitUntil: "load" });
  // Until no request has been open for 750 ms.
  let open = 0, quiet = Date.now();
  const on = () => { open++; }, off = () => { open--; quiet = Date.now(); };
  page.on("request", on); page.on("requestfinished", off); page.on("requestfailed", off);
  for (;;) {
    await new Promise((r) => setTimeout(r, 50));
    if (open <= 0 && Date.now() - quiet > 750) break;
  }
  page.off("request", on); page.off("requestfinished", off); page.off("requestfailed", off);
  const buf = await browser.stopTracing();
  return JSON.parse(buf.toString());
}

(async () => {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(base + "/" + edition + "/acluser/default");
    await page.fill("#login-username", "norvex");
    await page.fill("#login-password", password);
    await page.click("#login-submit");
    await page.waitForURL((u) => u.pathname.startsWith("/" + edition + "/") && !u.pathname.startsWith("/" + edition + "/acluser/"));
    await page.waitForSelector("#app-topmenu a", { state: "attached" });
    for (const p of pagesArg.split(",")) {
      const url = base + p;
      await page.goto(url, { waitUntil: "networkidle" });
      for (let v = 1; v <= visits; v++) {
        const trace = await openTraced(browser, page, url);
        const events = trace.traceEvents || trace;
        if (keep) fs.writeFileSync(path.join(keep, p.replace(/\W+/g, "_") + "-" + v + ".json"), JSON.stringify(trace));
        const a = analyse(events, url);
        console.log(`\n=== ${p} visit ${v}: last answer at ${a.last.toFixed(0)} ms; main thread busy ` +
          `${a.busy.toFixed(0)} of the ${(a.last - from).toFixed(0)} ms from ${from} ms ` +
          `(${a.cpu.toFixed(0)} ms of processor time)`);
        console.log(`  navigation committed in ${a.commit.map((ms) => ms.toFixed(0)).join(", ")} ms; first data request ` +
          `sent at ${Math.min(...a.data.map((r) => r.sent)).toFixed(0)} ms`);
        console.log("  by kind: " + [...a.kinds].filter(([, us]) => us > 500).sort((x, y) => y[1] - x[1])
          .map(([k, us]) => `${k} ${(us / 1000).toFixed(0)}`).join(", "));
        console.log("  data requests (sent → taken in by the main thread, ms):");
        for (const r of a.data.sort((x, y) => x.sent - y.sent)) {
          console.log(`    ${r.sent.toFixed(0).padStart(5)} → ${(r.done || 0).toFixed(0).padStart(5)}  ${new URL(r.url).pathname}`);
        }
        console.log("  script self time by function (sampled, ms):");
        for (const [k, ms] of [...a.selfMs].sort((x, y) => y[1] - x[1]).slice(0, top)) {
          console.log(`    ${ms.toFixed(1).padStart(7)}  ${k}`);
        }
        console.log("  script time by the nearest own caller (sampled, ms):");
        for (const [k, ms] of [...a.ownMs].sort((x, y) => y[1] - x[1]).slice(0, top)) {
          console.log(`    ${ms.toFixed(1).padStart(7)}  ${k}`);
        }
        console.log("  longest tasks in the window (at, ms, first calls):");
        for (const t of a.tasks.sort((x, y) => y.ms - x.ms).slice(0, 12)) {
          console.log(`    ${t.at.toFixed(0).padStart(5)} ${t.ms.toFixed(1).padStart(6)}  ${[...t.what].sort((x, y) => y[1] - x[1]).slice(0, 3).map(([k, ms]) => k + " " + ms.toFixed(0)).join(" | ")}`);
        }
      }
    }
    await context.close();
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e && e.stack || e);
  process.exit(1);
});
