// The CEF assessment page: filters, the CEF menu tree, the product fields
// and the CEF criteria details, shown as tabs (with the tab entries the
// access administration grants for the page).
//
// A page may set window.CefAssessmentPage = { legalRoute, categoryKey,
// detailsCountryKey, noStatus } for its own legal-entity list, the category
// key of the product fields, the country key of the details request and a
// details report without a status column.
(function (global) {
  "use strict";
  var App = global.App;
  var R = global.Reports;
  var PAGE = global.CefAssessmentPage || {};

  function el(id) { return document.getElementById(id); }
  function node(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  }

  var filters = R.filters(el("cef-filters"), [
    { key: "ReceivingCountry", label: "Receiving country", route: "cefassessment/getreceivercountry" },
    { key: "LegalEntity", label: "Legal entity", route: PAGE.legalRoute || "cefassessment/getlegalentity2", multi: true },
    { key: "Business", label: "Business category", route: "cefassessment/getbusiness", multi: true },
    { key: "Productfunction", label: "Product", route: "cefassessment/getproductfunction", multi: true }
  ], showAll);

  var STATUS = { v: "CEF", x: "not CEF", "-": "inactive" };

  function showMenu(p) {
    el("cef-menu-status").textContent = "Loading the CEF menu…";
    return App.data("cefassessment/getdata", { ReceivingCountry: p.ReceivingCountry, LegalEntity: p.LegalEntity })
      .then(function (docs) {
        docs = Array.isArray(docs) ? docs : [];
        var host = el("cef-menu");
        host.innerHTML = "";
        el("cef-menu-status").textContent = docs.length ? docs.length + " legal entities." :
          "No CEF menu for these filters (the menu is made by the regeneration run).";
        docs.forEach(function (d) {
          var box = node("details", "cef-entity");
          box.open = docs.length <= 3;
          box.appendChild(node("summary", "", R.text(d.country) + " \u2014 " + R.text(d.legal) +
            (d.region ? " (" + d.region + ")" : "")));
          var list = node("ul", "cef-tree");
          (Array.isArray(d.details) ? d.details : []).forEach(function (c) {
            var li = node("li");
            var cat = node("details", "cef-category");
            cat.appendChild(node("summary", "", R.text(c.categoryname) + "  \u2014  " + (c.cef || 0) + " CEF, " +
              (c.noncef || 0) + " not CEF"));
            var products = node("ul");
            (Array.isArray(c.detailsproduct) ? c.detailsproduct : []).forEach(function (pr) {
              var item = node("li", "cef-product");
              var mark = node("span", "cef-mark cef-mark-" + (pr.status === "v" ? "v" : pr.status === "x" ? "x" : "n"),
                R.text(pr.status));
              mark.title = STATUS[pr.status] || "";
              item.appendChild(mark);
              item.appendChild(document.createTextNode(" " + R.text(pr.field)));
              products.appendChild(item);
            });
            cat.appendChild(products);
            li.appendChild(cat);
            list.appendChild(li);
          });
          box.appendChild(list);
          host.appendChild(box);
        });
      });
  }

  var fieldsShown = false;
  function showFields() {
    if (fieldsShown) return Promise.resolve();
    fieldsShown = true;
    el("cef-fields-status").textContent = "Loading the product fields…";
    return App.data("cefassessment/getfields", {}).then(function (cats) {
      cats = Array.isArray(cats) ? cats : [];
      var host = el("cef-fields");
      host.innerHTML = "";
      el("cef-fields-status").textContent = App.number(cats.length) + " business categories.";
      cats.forEach(function (c) {
        var box = node("article", "cef-field-box");
        box.appendChild(node("header", "", R.text(c[PAGE.categoryKey || "categoryname"]) || "(no category)"));
        var ul = node("ul");
        (Array.isArray(c.product) ? c.product : []).forEach(function (f) { ul.appendChild(node("li", "", R.text(f.field))); });
        box.appendChild(ul);
        host.appendChild(box);
      });
    });
  }

  var DETAIL = [
    ["countryname", "Country"], ["receiverlegalentity", "Legal entity"], ["categoryname", "Category"],
    ["subgroupname", "Product"]].concat(PAGE.noStatus ? [] : [["status", "Status"]]).concat([
    ["firmspecificestimatedmarketforretailfunctions", "Retail market"],
    ["firmspecificestimatedmarketfornonretailfunctions", "Non-retail market"],
    ["natureoffunctionimpactofcustomeraccounts", "Customer accounts"],
    ["natureoffunctionimpactofcustomerscounterparties", "Counterparties"],
    ["firmspecificliabilities", "Liabilities"],
    ["natureoffunctionsupplysidealternativeproviders", "Alternative providers"]
  ]);
  var SUMS = [["SpecificAssets", "Assets"], ["CommittedFacilitiesValue", "Committed facilities"],
    ["TradeVolume", "Trade volume"], ["TradeValue", "Trade value"], ["NotionalOutstandingBooking", "Notional outstanding"]];

  function amount(v) {
    return typeof v === "number" ? App.number(v) : R.text(v);
  }

  function showDetails(p) {
    el("cef-details-status").textContent = "Loading the CEF criteria…";
    var q = p;
    if (PAGE.detailsCountryKey) {
      q = {};
      Object.keys(p).forEach(function (k) { q[k] = p[k]; });
      q[PAGE.detailsCountryKey] = p.ReceivingCountry;
    }
    return App.data("cefassessment/getdetailsreport", q).then(function (rows) {
      rows = Array.isArray(rows) ? rows : [];
      el("cef-details-status").textContent = App.number(rows.length) + " criteria rows.";
      var cols = DETAIL.concat(SUMS).map(function (c) { return { id: c[0], name: c[1] }; });
      App.grid(el("cef-details"), cols, rows.map(function (r) {
        var id = r._id || {};
        var o = {};
        DETAIL.forEach(function (c) { o[c[0]] = R.text(id[c[0]]); });
        SUMS.forEach(function (c) { o[c[0]] = amount(r[c[0]]); });
        return o;
      }), { empty: "No CEF criteria for these filters.", width: "1900px" });
    });
  }

  var current = "cef-report1";
  function showAll(p) {
    p = p || filters.picks();
    showMenu(p);
    showDetails(p);
    if (current === "cef-report2") showFields();
  }

  function select(a) {
    Array.prototype.forEach.call(el("cef-tabs").querySelectorAll("a"), function (x) { x.removeAttribute("aria-current"); });
    a.setAttribute("aria-current", "page");
    current = a.getAttribute("data-panel");
    Array.prototype.forEach.call(document.querySelectorAll(".cef-panel"), function (s) { s.hidden = s.id !== current; });
    if (current === "cef-report2") showFields();
  }

  Array.prototype.forEach.call(el("cef-tabs").querySelectorAll("a"), function (a) {
    a.onclick = function () { select(a); return false; };
  });

  // Tab entries granted through the access administration (group CEFASSESSMENT).
  App.call("cefassessment/getlisttab", {}).then(function (ri) {
    if (!ri || ri.IsError) return;
    (ri.Data || []).forEach(function (t) {
      var li = node("li");
      var a = node("a", "", R.text(t.title));
      a.href = "#cef-extra";
      a.setAttribute("role", "tab");
      a.setAttribute("data-panel", "cef-extra");
      a.onclick = function () {
        select(a);
        el("cef-extra-text").textContent = R.text(t.title) + (t.url ? ": " + t.url : "");
        return false;
      };
      li.appendChild(a);
      el("cef-tabs").appendChild(li);
    });
  });

  el("cef-clear").onclick = function () { filters.clear(); };
  filters.reload();
})(window);
