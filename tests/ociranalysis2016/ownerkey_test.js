// The owner pop-up's process list matches owners by the rule of the page's
// server: the live page keeps the text before the first "-", the 2016 page
// (OcirValidation.ownerPiece = "second") the text between the first and the
// second "-", both trimmed; an owner without "-", or owners not shortened,
// stay as they are. The script runs in a bare context (no page needed).
"use strict";

const fs = require("fs");
const path = require("path");
const vm = require("vm");

const script = path.join(__dirname, "..", "..", "site", "live", "assets", "js", "ociranalysis-validation.js");
const g = { App: {} };
g.window = g;
vm.createContext(g);
vm.runInContext(fs.readFileSync(script, "utf8").replace(/\}\)\(window\);\s*$/, "})(this);"), g);
const V = g.OcirValidation;

// The server's rules, written from their definitions.
function before(owner) { const i = owner.indexOf("-"); return i < 0 ? owner : owner.slice(0, i).trim(); }
function second(owner) { const p = owner.split("-"); return p.length < 2 ? owner : p[1].trim(); }

const owners = ["Ops - Cash - UK", "Ops-Cash", " Ops - Cash ", "Risk", " Risk ", "-Lead", "Lead-", "A - B - C - D",
  "Ops -  - UK", "", "Ops\t-\tCash\t-x"];
let failures = 0;
function expect(got, want, what) {
  if (got !== want) { failures++; console.error("FAIL " + what + ": got " + JSON.stringify(got) + ", want " + JSON.stringify(want)); }
}
for (const rule of [undefined, "second"]) {
  V.ownerPiece = rule;
  for (const o of owners) {
    expect(V.ownerKey(o, false), o, "not shortened, rule " + rule + ", " + JSON.stringify(o));
    expect(V.ownerKey(o, true), rule === "second" ? second(o) : before(o), "shortened, rule " + rule + ", " + JSON.stringify(o));
  }
}
// The two rules do differ where an owner has two pieces.
V.ownerPiece = "second";
expect(V.ownerKey("Ops - Cash - UK", true) !== before("Ops - Cash - UK"), true, "the 2016 rule is not the live one");
if (failures) process.exit(1);
console.log("ownerkey: " + (owners.length * 4 + 1) + " checks passed");
