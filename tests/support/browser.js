// Shared by the browser tests: loads playwright-core and checks for Debian's
// chromium (exit 77, "skipped", when either is missing), and small waiting
// helpers for servers the tests start on loopback.
"use strict";

const fs = require("fs");
const net = require("net");

const CHROMIUM = "/usr/bin/chromium";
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

module.exports = { CHROMIUM, playwright, freePort, waitFor, listening };
