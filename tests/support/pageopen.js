// One open of a page, as the browser makes it: every request the page sends
// from the navigation until its network has been quiet a while, each with
// the browser's timing of it, and the data requests it sent more than once
// (the same method, address and body). Used by the page-open browser test
// and by the page sweep benchmark (bench/pages_sweep.py).
"use strict";

const crypto = require("crypto");

// The route of a request address: "/live/ociranalysis/getdata" → "live
// ociranalysis/getdata"; the address itself for anything else.
function routeOf(url) {
  const u = new URL(url);
  const m = u.pathname.match(/^\/(live|2016)\/(.+)$/);
  return m ? m[1] + " " + m[2] : u.pathname;
}

// A data request: one the page's scripts send to a route (never a page,
// a script, a style sheet, a picture or a font).
function isData(r) {
  const t = r.resourceType();
  return (t === "fetch" || t === "xhr") && !/\/assets\//.test(new URL(r.url()).pathname);
}

// The SHA-1 of an answer's body; of an envelope (a JSON object with a
// "StartTime", the moment it was answered), of its JSON without that member,
// so that the same answer made at another moment has the same digest.
function answerDigest(body) {
  let text = body;
  try {
    const v = JSON.parse(body.toString("utf8"));
    if (v && typeof v === "object" && !Array.isArray(v) && "StartTime" in v) {
      delete v.StartTime;
      text = JSON.stringify(v);
    }
  } catch (e) { text = body; }
  return crypto.createHash("sha1").update(text).digest("hex");
}

// Opens url on page and resolves, once no request has been open for quietMs
// (or maxMs after the navigation, whichever comes first), to
//   { url, ms, settled, requests, repeats }
// ms: from the navigation to the end of the last answer; settled: false when
// maxMs ran out with requests open; requests: [{ route, method, body, data,
// hop, status, bytes, waitMs, serverMs, totalMs }] in the order sent (hop: the
// next hop of a redirect, not counted as a repeat; waitMs: sent
// after the navigation to leaving the browser, queued behind the browser's
// connections included; serverMs: leaving the browser to the answer's first
// byte; totalMs: leaving the browser to the answer's last byte; null where
// the browser gave no timing; with opts.digests, also digest: a data
// answer's SHA-1, see answerDigest); repeats: [{ key, count }], the data requests sent
// more than once.
async function openTimed(page, url, opts = {}) {
  const maxMs = opts.maxMs || 300000;
  const r = await recorded(page, () => page.goto(url, { waitUntil: "load", timeout: maxMs }), opts);
  return Object.assign({ url }, r);
}

// The same record for an action on a page already open (a pick, a click):
// action() is awaited, then the requests it set off are recorded until no
// request has been open for quietMs; ms runs from the action's start.
// Resolves to { ms, settled, requests, repeats } as openTimed does.
async function actTimed(page, action, opts = {}) {
  return recorded(page, action, opts);
}

async function recorded(page, start, opts) {
  const quietMs = opts.quietMs || 500;
  const maxMs = opts.maxMs || 300000;
  const open = new Set();
  const seen = [];
  let lastEnd = 0;
  const t0 = Date.now();
  const onRequest = (r) => {
    open.add(r);
    seen.push({ r, sent: Date.now() });
  };
  const ended = new Set();
  const onEnd = (r) => {
    open.delete(r);
    ended.add(r);
    lastEnd = Math.max(lastEnd, Date.now());
  };
  page.on("request", onRequest);
  page.on("requestfinished", onEnd);
  page.on("requestfailed", onEnd);
  let settled = true;
  try {
    await start();
    let quietSince = open.size ? 0 : Date.now();
    for (;;) {
      await new Promise((res) => setTimeout(res, 25));
      if (open.size) { quietSince = 0; } else if (!quietSince) { quietSince = Date.now(); }
      if (quietSince && Date.now() - quietSince >= quietMs) break;
      if (Date.now() - t0 > maxMs) { settled = false; break; }
    }
  } finally {
    page.off("request", onRequest);
    page.off("requestfinished", onEnd);
    page.off("requestfailed", onEnd);
  }
  const requests = [];
  for (const { r, sent } of seen) {
    // A redirect's next hop is the same request still.
    const hop = !!r.redirectedFrom();
    // Only an ended request is asked for its answer (the browser's own
    // requests, the tab's icon for one, may never tell theirs).
    const done = ended.has(r);
    const resp = done ? await r.response().catch(() => null) : null;
    const t = r.timing();
    const known = done && t && t.requestStart >= 0 && t.responseStart >= 0;
    let bytes = 0;
    try { bytes = done ? (await r.sizes()).responseBodySize : 0; } catch (e) { bytes = 0; }
    // With opts.digests, a data answer's digest (null where the browser kept
    // no body), so that two sweeps' answers can be compared.
    let digest;
    if (opts.digests && isData(r) && resp) {
      try { digest = answerDigest(await resp.body()); } catch (e) { digest = null; }
    }
    requests.push({
      route: routeOf(r.url()), method: r.method(), body: r.postData() || "", data: isData(r), hop,
      status: resp ? resp.status() : 0, bytes,
      waitMs: known ? t.startTime + t.requestStart - t0 : sent - t0,
      serverMs: known ? t.responseStart - t.requestStart : null,
      totalMs: known && t.responseEnd >= 0 ? t.responseEnd - t.requestStart : null,
      ...(digest === undefined ? {} : { digest })
    });
  }
  const counts = new Map();
  for (const q of requests) {
    if (!q.data || q.hop) continue;
    const key = q.method + " " + q.route + " " + q.body;
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const repeats = [...counts].filter(([, n]) => n > 1).map(([key, count]) => ({ key, count }));
  return { ms: Math.max(0, lastEnd - t0), settled, requests, repeats };
}

module.exports = { openTimed, actTimed, routeOf };
