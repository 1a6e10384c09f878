/* The daily statistics page: the filter lists (the OCIR analysis look-ups on
 * the daily statistics side), the two rated grids, the CPO status grid with
 * its workbook export, the saved report definitions and the distribution
 * lists. Every value reaches the page through textContent. */
(function (global) {
  "use strict";
  var App = global.App;

  var DEFS = [
    { key: "Region", label: "Region", route: "getregion" },
    { key: "ReceiverCountry", label: "Receiver country", route: "getreceivercountry" },
    { key: "Categoryname", label: "Business category", route: "getcategory" },
    { key: "ReceiverLegalEntity", label: "Receiver legal entity", route: "getlegalentityreceiver" }
  ];
  var KINDS = [["TPS", "Vendors (TPS)"], ["Systems", "Systems"], ["Teams", "Teams"], ["FMI", "FMI"]];
  var CPO_TAKE = 15;
  var pickers = null;
  var cpo = { skip: 0, total: 0 };

  function $(id) { return document.getElementById(id); }
  function flag() { return $("ds-flag").value; }
  function picks() {
    var out = {};
    DEFS.forEach(function (d) { out[d.key] = pickers.picks[d.key].slice(); });
    return out;
  }
  function request() {
    var out = picks();
    out.Flag = flag();
    return out;
  }

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function count(v) { return typeof v === "number" ? App.number(v, 0) : ""; }
  function pct(v) { return typeof v === "number" ? App.number(v, 2) : ""; }

  // ---- filter lists ----

  function lookup(def) {
    var p = {};
    DEFS.forEach(function (d) { if (d.key !== def.key) p[d.key] = pickers.picks[d.key].slice(); });
    p.Dailystatus = true;
    return App.data("ociranalysis/" + def.route, p).then(function (rows) {
      var opts = [];
      (rows || []).forEach(function (r) {
        if (r && r._id !== null && r._id !== undefined && r._id !== "") opts.push({ value: String(r._id), text: String(r._id) });
      });
      pickers.fill(def.key, opts);
    });
  }
  function lookups(except) {
    return Promise.all(DEFS.filter(function (d) { return d.key !== except; }).map(lookup));
  }
  function summary() {
    var parts = [];
    DEFS.forEach(function (d) {
      if (pickers.picks[d.key].length) parts.push(d.label + ": " + pickers.picks[d.key].join(", "));
    });
    $("ds-summary").textContent = parts.length ? parts.join(" · ") : "No filter picked";
  }

  // ---- the rated grids ----

  // Label, the overall share and its rating first (always in view), then
  // the figures per supplier kind and the PSG ids.
  function headRows(firstLabel, second) {
    var thead = el("thead");
    var r1 = el("tr"), r2 = el("tr");
    [firstLabel, "Total %", "RAG"].forEach(function (t) {
      var th = el("th", t);
      th.rowSpan = 2;
      r1.appendChild(th);
    });
    KINDS.forEach(function (k) {
      var th = el("th", k[1]);
      th.colSpan = 3;
      r1.appendChild(th);
      ["Mapped", second, "%"].forEach(function (t) { r2.appendChild(el("th", t)); });
    });
    var psg = el("th", "PSG ids");
    psg.colSpan = 3;
    r1.appendChild(psg);
    ["General", "With detail", "%"].forEach(function (t) { r2.appendChild(el("th", t)); });
    thead.appendChild(r1);
    thead.appendChild(r2);
    return thead;
  }
  function figureRow(row, label, cls) {
    var tr = el("tr", null, cls);
    tr.appendChild(el("th", label));
    tr.appendChild(el("td", pct(row.Total), "ds-num"));
    var rag = String(row.RAG || "");
    tr.appendChild(el("td", rag, "ds-rag ds-rag-" + rag.toLowerCase()));
    KINDS.forEach(function (k) {
      tr.appendChild(el("td", count(row[k[0] + "Column0"]), "ds-num"));
      tr.appendChild(el("td", count(row[k[0] + "Column1"]), "ds-num"));
      tr.appendChild(el("td", pct(row[k[0] + "Column2"]), "ds-num"));
    });
    tr.appendChild(el("td", count(row.AllColumn0), "ds-num"));
    tr.appendChild(el("td", count(row.AllColumn1), "ds-num"));
    tr.appendChild(el("td", pct(row.AllColumn2), "ds-num"));
    return tr;
  }
  function secondLabel() { return flag() === "validated" ? "Validated" : "Confirmed"; }

  // Calls a report route and hands its rows to fill(body) over a fresh
  // table in host; a failed call shows its message instead.
  function report(route, hostId, what, firstLabel, fill) {
    var host = $(hostId);
    host.setAttribute("aria-busy", "true");
    return App.call(route, request()).then(function (ri) {
      host.removeAttribute("aria-busy");
      host.innerHTML = "";
      if (!ri || ri.IsError) { host.appendChild(el("p", App.incomplete(ri, what), "app-error")); return; }
      var table = el("table", null, "ds-table striped");
      table.appendChild(headRows(firstLabel, secondLabel()));
      var body = el("tbody");
      fill(ri.Data || [], body);
      table.appendChild(body);
      host.appendChild(table);
    });
  }

  function business() {
    return report("dailystats/reportdailystatssek", "ds-business", "the report by business category",
      "Business category", function (rows, body) {
        rows.forEach(function (r, i) {
          var last = i === rows.length - 1;
          body.appendChild(figureRow(r, App.label(r.Label), last ? "ds-total" : ""));
        });
        $("ds-business-note").textContent = "(" + (rows.length - 1) + " categories)";
      });
  }

  function country() {
    return report("dailystats/reportdailystatscountrysek", "ds-country", "the report by country",
      "Region / country", function (data, body) {
        var groups = data.slice();
        var total = groups.pop();
        // The route leaves the region order open: by name here.
        groups.sort(function (a, b) { return String(a.Label) < String(b.Label) ? -1 : String(a.Label) > String(b.Label) ? 1 : 0; });
        var countries = 0;
        groups.forEach(function (g) {
          var tr = el("tr", null, "ds-region");
          var th = el("th", g.Label === "" ? "(no region)" : g.Label);
          th.colSpan = 18;
          tr.appendChild(th);
          body.appendChild(tr);
          (g.detail || []).forEach(function (r) { countries++; body.appendChild(figureRow(r, r.Label, "ds-country")); });
        });
        if (total && total.detail && total.detail[0]) body.appendChild(figureRow(total.detail[0], "Total", "ds-total"));
        $("ds-country-note").textContent = "(" + groups.length + " regions, " + countries + " countries)";
      });
  }

  // ---- CPO status ----

  function cpoRequest() {
    var p = picks();
    return { Region: p.Region, ReceiverCountry: p.ReceiverCountry, Categoryname: p.Categoryname,
             ReceiverLegalEntity: p.ReceiverLegalEntity };
  }
  function cpoPage() {
    var host = $("cpo-grid");
    host.setAttribute("aria-busy", "true");
    var p = cpoRequest();
    p.Skip = cpo.skip;
    p.Take = CPO_TAKE;
    return App.call("cpo/statusdefault", p).then(function (ri) {
      host.removeAttribute("aria-busy");
      host.innerHTML = "";
      if (!ri || ri.IsError) { host.appendChild(el("p", App.readable(ri, "the CPO status"), "app-error")); return; }
      cpo.total = ri.Total || 0;
      var rows = ri.Data || [];
      var table = el("table", null, "ds-table striped");
      var thead = el("thead");
      var r1 = el("tr"), r2 = el("tr");
      ["Country", "CPO", "Mapping", "L1 process", "Business function"].forEach(function (t) {
        var th = el("th", t); th.rowSpan = 2; r1.appendChild(th);
      });
      ["Mapped", "Validated", "Confirmed"].forEach(function (s) {
        var th = el("th", s); th.colSpan = 4; r1.appendChild(th);
        ["Teams", "Systems", "Vendors", "FMI"].forEach(function (t) { r2.appendChild(el("th", t)); });
      });
      thead.appendChild(r1);
      thead.appendChild(r2);
      table.appendChild(thead);
      var body = el("tbody");
      rows.forEach(function (r) {
        var tr = el("tr");
        [r.country, r.gpo, r.mapping, r.l1_process, r.business_function].forEach(function (t) { tr.appendChild(el("td", t)); });
        ["mapped", "validated", "confirmed"].forEach(function (s) {
          var g = r[s] || {};
          [g.teams, g.system, g.vendor, g.fmi].forEach(function (n) { tr.appendChild(el("td", count(n || 0), "ds-num")); });
        });
        body.appendChild(tr);
      });
      if (!rows.length) {
        var tr = el("tr");
        var td = el("td", cpo.total ? "No rows on this page." : "No CPO summary rows match the filter.");
        td.colSpan = 17;
        tr.appendChild(td);
        body.appendChild(tr);
      }
      table.appendChild(body);
      host.appendChild(table);
      var from = rows.length ? cpo.skip + 1 : 0;
      $("cpo-page").textContent = "Groups " + App.number(from) + "–" + App.number(cpo.skip + rows.length) + " of " + App.number(cpo.total);
      $("cpo-prev").disabled = cpo.skip <= 0;
      $("cpo-next").disabled = cpo.skip + CPO_TAKE >= cpo.total;
    });
  }
  function cpoExport() {
    var status = $("cpo-export-status");
    var button = $("cpo-export");
    button.disabled = true;
    status.innerHTML = "";
    var busy = el("span", "Writing the workbook…");
    busy.setAttribute("aria-busy", "true");
    status.appendChild(busy);
    return App.call("cpo/getexcelfilter", cpoRequest()).then(function (a) {
      button.disabled = false;
      status.innerHTML = "";
      if (!a || !a.Success) {
        status.appendChild(el("span", "The export failed: " + ((a && (a.msg || a.Message)) || "no answer"), "app-error"));
        return;
      }
      var link = el("a", "Download " + a.msg);
      link.href = App.base + "static/temp/CPOReport/" + encodeURIComponent(a.msg);
      link.setAttribute("download", a.msg);
      link.id = "cpo-download";
      status.appendChild(link);
    });
  }

  // ---- saved definitions ----

  function savedList(select) {
    return App.call("dailystats/getdailystats", {}).then(function (ri) {
      var sel = $("ds-saved-list");
      sel.innerHTML = "";
      sel.appendChild(el("option", "(choose)"));
      sel.options[0].value = "";
      if (!ri || ri.IsError) { App.showError(ri, "the saved definitions"); return; }
      (ri.Data || []).forEach(function (d) {
        var o = el("option", d._id);
        o.value = d._id;
        sel.appendChild(o);
      });
      if (select) sel.value = select;
    });
  }
  function save() {
    var name = $("ds-saved-name").value.trim();
    var status = $("ds-saved-status");
    if (!name) { status.textContent = "Give the definition a name first."; return; }
    var body = request();
    body.ReportName = name;
    App.call("dailystats/savedailystats", body).then(function (ri) {
      if (!ri || ri.IsError) {
        status.textContent = "Not saved: the name is taken by another user or the definition cannot be stored.";
        return;
      }
      status.textContent = "Saved as \u201c" + name + "\u201d.";
      savedList(name);
    });
  }
  function open() {
    var id = $("ds-saved-list").value;
    var status = $("ds-saved-status");
    if (!id) { status.textContent = "Choose a definition to open."; return; }
    App.call("dailystats/getdetailsdailystats", { Id: id }).then(function (ri) {
      if (!ri || ri.IsError) { status.textContent = App.readable(ri, "the definition"); return; }
      var d = ri.Data || {};
      DEFS.forEach(function (def) { pickers.set(def.key, Array.isArray(d[def.key]) ? d[def.key].map(String) : []); });
      if (d.Flag === "validated" || d.Flag === "confirmed") $("ds-flag").value = d.Flag;
      $("ds-saved-name").value = d.ReportName === undefined ? id : String(d.ReportName);
      status.textContent = "Opened \u201c" + id + "\u201d.";
      refresh(null);
    });
  }

  // ---- distribution lists ----

  function distribution() {
    return App.call("distributionlist/getdistributionlist", {}).then(function (ri) {
      var host = $("ds-distribution");
      if (!ri || ri.IsError) { host.textContent = App.readable(ri, "the distribution lists"); return; }
      App.grid(host, [{ id: "_id", name: "Name" }, { id: "noofmembers", name: "Members" },
                      { id: "owned", name: "Owner" }, { id: "status", name: "Status" }],
               (ri.Data || []).map(function (l) {
                 return { _id: l._id, noofmembers: l.noofmembers || 0, owned: l.owned || "", status: l.status || "" };
               }), { empty: "There are no distribution lists yet." });
    });
  }

  function reports() {
    cpo.skip = 0;
    return Promise.all([business(), country(), cpoPage()]);
  }
  function refresh(changed) {
    summary();
    return Promise.all([lookups(changed), reports()]);
  }

  function tabs() {
    var links = document.querySelectorAll("#ds-tabs a");
    Array.prototype.forEach.call(links, function (a) {
      a.addEventListener("click", function (ev) {
        ev.preventDefault();
        Array.prototype.forEach.call(links, function (x) { x.removeAttribute("aria-current"); });
        a.setAttribute("aria-current", "page");
        var tab = a.getAttribute("data-tab");
        Array.prototype.forEach.call(document.querySelectorAll(".ds-panel"), function (p) {
          p.hidden = p.getAttribute("data-panel") !== tab;
        });
      });
    });
  }

  global.DailyStats = {
    start: function () {
      pickers = App.pickers($("ds-filters"), DEFS, function (key) { refresh(key); });
      tabs();
      $("ds-run").addEventListener("click", function () { reports(); });
      $("ds-flag").addEventListener("change", function () { business(); country(); });
      $("ds-clear").addEventListener("click", function () { pickers.clear(); refresh(null); });
      $("cpo-prev").addEventListener("click", function () { cpo.skip = Math.max(0, cpo.skip - CPO_TAKE); cpoPage(); });
      $("cpo-next").addEventListener("click", function () { cpo.skip += CPO_TAKE; cpoPage(); });
      $("cpo-export").addEventListener("click", cpoExport);
      $("ds-saved-save").addEventListener("click", save);
      $("ds-saved-open").addEventListener("click", open);
      refresh(null);
      savedList();
      distribution();
    }
  };
})(window);
