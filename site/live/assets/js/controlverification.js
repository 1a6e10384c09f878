// The control-verification page: filters, month windows, the sign-off grid,
// the Excel export, saved configurations and the last and next CEF lists.
(function (global) {
  "use strict";
  var App = global.App;
  var R = global.Reports;
  var SUBMENU = "ControlVerification";

  function el(id) { return document.getElementById(id); }

  var filters = R.filters(el("cv-filters"), [
    { key: "Country", label: "Country", route: "reportcontrolverification/getcountry" },
    { key: "Business", label: "Business function", route: "reportcontrolverification/getbusinessfunction" },
    { key: "LegalEntity", label: "Receiving legal entity", route: "reportcontrolverification/getlegalentity", multi: true },
    { key: "Product", label: "Product", route: "reportcontrolverification/getproduct", multi: true }
  ], showGrid);

  function request() {
    var p = filters.picks();
    p.Lastdate = R.monthDay(el("cv-lastdate"));
    p.Nextdate = R.monthDay(el("cv-nextdate"));
    return p;
  }

  var COLUMNS = [
    { id: "countryname", name: "Country" }, { id: "receiverlegalentity", name: "Legal entity" },
    { id: "categoryname", name: "Business function" }, { id: "subgroupname", name: "Product" },
    { id: "ceo", name: "CEO" }, { id: "function_head", name: "Function head" }, { id: "delegate", name: "Delegate" },
    { id: "lastcefassmtdate", name: "Last assessment" }, { id: "nextcefassmtdate", name: "Next assessment" },
    { id: "status", name: "On time", formatter: function (v) { return v === "true" ? "Yes" : "Overdue"; } }
  ];

  var seq = 0;
  function showGrid() {
    var mine = ++seq;
    el("cv-status").textContent = "Loading the report…";
    return App.data("reportcontrolverification/getdatacontrolverification", request()).then(function (rows) {
      if (mine !== seq) return;
      rows = Array.isArray(rows) ? rows : [];
      var late = rows.filter(function (r) { return r.status !== "true"; }).length;
      el("cv-status").textContent = App.number(rows.length) + " report rows, " + App.number(late) + " without a next assessment ahead.";
      App.grid(el("cv-grid"), COLUMNS, rows.map(function (r) {
        var o = {};
        COLUMNS.forEach(function (c) { o[c.id] = R.text(r[c.id]); });
        return o;
      }), { empty: "No CEF report rows match these filters." });
    });
  }

  function formMsg(text, isError) { App.formMessage(el("cv-save-msg").parentNode, text, isError); }

  function listSaved(select) {
    return App.call("reportcontrolverification/getnameconfig", { Submenu: SUBMENU }).then(function (rows) {
      var sel = el("cv-saved");
      rows = Array.isArray(rows) ? rows : [];
      sel.innerHTML = rows.length ? "" : "<option value=\"\">(none saved yet)</option>";
      rows.forEach(function (s) {
        var o = document.createElement("option");
        o.value = R.text(s.Name);
        o.textContent = R.text(s.Name);
        o.configuration = s;
        sel.appendChild(o);
      });
      if (select !== undefined) sel.value = select;
    });
  }

  function save() {
    var name = el("cv-name").value.trim();
    if (!name) { formMsg("Give the configuration a name first.", true); return; }
    var doc = request();
    doc.Name = name;
    doc.Submenu = SUBMENU;
    doc.LastMonth = el("cv-lastdate").value;
    doc.NextMonth = el("cv-nextdate").value;
    App.call("reportcontrolverification/savereportconfig", doc).then(function (ri) {
      if (!ri || ri.IsError) {
        formMsg(ri && ri.Message === "save unsuccess" ?
          "The configuration could not be saved: the name is taken by another user, or the settings cannot be stored." :
          App.readable(ri, "The configuration"), true);
        return;
      }
      formMsg("Configuration \u201c" + name + "\u201d saved.", false);
      listSaved(name);
    });
  }

  function open() {
    var sel = el("cv-saved");
    var opt = sel.options[sel.selectedIndex];
    if (!opt || !opt.configuration) { formMsg("Pick one of your configurations first.", true); return; }
    var s = opt.configuration;
    el("cv-name").value = R.text(s.Name);
    el("cv-lastdate").value = R.text(s.LastMonth);
    el("cv-nextdate").value = R.text(s.NextMonth);
    filters.set(s);
    formMsg("Configuration \u201c" + R.text(s.Name) + "\u201d opened.", false);
  }

  function cefList(route, host, dateKey, title) {
    App.data(route, {}).then(function (rows) {
      rows = Array.isArray(rows) ? rows : [];
      var cols = [{ id: "countryname", name: "Country" }, { id: "receiverlegalentity", name: "Legal entity" },
        { id: "subgroupname", name: "Product" }, { id: "date", name: title,
          // dd-MM-yyyy sorts by the day it names.
          sort: { compare: function (a, b) {
            var k = function (t) { return String(t).split("-").reverse().join("-"); };
            return k(a) < k(b) ? -1 : k(a) > k(b) ? 1 : 0;
          } } }];
      App.grid(host, cols, rows.map(function (r) {
        var d = R.text(r[dateKey]);
        return { countryname: R.text(r.countryname), receiverlegalentity: R.text(r.receiverlegalentity),
          subgroupname: R.text(r.subgroupname), date: App.day(d) || d.slice(0, 10) };
      }), { empty: "No assessments are listed.", pagination: { limit: 8 } });
    });
  }

  el("cv-clear").onclick = function () { el("cv-lastdate").value = ""; el("cv-nextdate").value = ""; filters.clear(); };
  el("cv-lastdate").onchange = showGrid;
  el("cv-nextdate").onchange = showGrid;
  el("cv-save").onclick = save;
  el("cv-open").onclick = open;
  el("cv-excel").onclick = function () {
    R.exportExcel(el("cv-excel"), el("cv-excel-link"), "reportcontrolverification/getexcel", request(), "ControlVerification");
  };
  listSaved();
  filters.reload();
  cefList("reportcontrolverification/getlistlastcef", el("cv-last"), "lastcefassmtdate", "Last assessment");
  cefList("reportcontrolverification/getlistnextcef", el("cv-next"), "nextcefassmtdate", "Next assessment");
})(window);
