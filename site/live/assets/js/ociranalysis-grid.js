/*
 * The detailed analysis grid: the analyst picks the default view (receiver,
 * supplier, business, product), one row dimension and the columns; the
 * server counts the distinct entities of each column per row and pages,
 * sorts and filters the rows. A count opens the records behind the cell;
 * the whole grid exports to Excel.
 *
 *   OcirGrid.mount(host, { filters: fn, base: "ociranalysis", excel: true })
 *
 * `filters` gives the left-panel lists of the page; `base` is the controller
 * whose processnamesummary* routes serve the grid; `excel` false leaves the
 * export out (a route set without it); `neqLabel` names the "neq" condition;
 * `codes` keeps only those row and column codes; `paged` false serves a
 * grid route that answers every row at once, without sorting or filtering
 * (the rows are then paged in the page).
 */
(function (global) {
  "use strict";
  var App = global.App;

  var VIEWS = [["Receiver", "Receiver"], ["Supplier", "Supplier"], ["Business", "Business"], ["Product", "Product"]];
  var CODES = [
    ["L1", "Level 1 process"], ["L2", "Level 2 process"], ["L3", "Level 3 service"],
    ["IS", "Internal systems"], ["ES", "External systems"], ["DC", "Data centres"],
    ["BDG", "Buildings"], ["CTR", "Contracts"], ["SLA", "SLAs"], ["MSA", "Service agreements"],
    ["TPV", "Outside vendors"], ["TEAM", "Teams"], ["FMI", "FMIs"]
  ];
  var CODE_LABEL = {};
  CODES.forEach(function (c) { CODE_LABEL[c[0]] = c[1]; });
  var FIELD_LABEL = {
    receivercountry: "Receiver", receiverlegalentity: "Receiver legal entity",
    suppliercountry: "Supplier", supplierlegalentity: "Supplier legal entity",
    categoryname_: "Business", productfunction: "Product",
    parentprocessname: "Level 1 process", processname: "Level 2 process",
    servicedescription: "Level 3 service", Global_Process_Owner: "Process owner",
    suppliername: "Supplier name", systemshublocation: "Hub location", hublocationcountry: "Hub country",
    buildingid: "Building id", buildingname: "Building", contractid: "Contract id",
    contractdescription: "Contract", FMI_Access_Type: "FMI access", iscrefid: "ISC reference",
    iscdescription: "Service agreement", slaid: "SLA id", sladescription: "SLA",
    functionname: "Function", teamcostcentre: "Cost centre", suppliertype: "Supplier type",
    servicefte: "Service FTE", fte: "FTE"
  };
  // The columns of the records behind a cell, titled as the dataset
  // browser titles them.
  var DETAIL_LABEL = {
    FMI_Access_Type: "FMI Access Type", Slaparentreference: "SLA Parent Reference",
    armslengthchargingstructure: "Arms Length Charging Structure", contractavailable: "Contract Available",
    contractexpiry: "Contract Expiry", contractidbuilding: "Contract ID Building",
    contractlibrary: "Contract Library", contractmanagername: "Contract Manager Name",
    contractmeetspra: "Contract Meets PRA", contractresolutioncritical: "Contract Resolution Critical",
    contractresolutionlangproofed: "Contract Resolution Lang Proofed", entityname: "Entity Name",
    entitynamebuilding: "Entity Name Building", iscontractglobal: "Is Contract Global", itameuc: "ITAM EUC",
    legalcontractsignatory: "Legal Contract Signatory",
    perpetualcontractresolution: "Perpetual Contract Resolution", pssheadname: "PSS Head Name",
    qvtownind: "QVT Own Ind", qvtownindbuilding: "QVT Own Ind Building", receivercount: "Receiver Count",
    servicetype: "Service Type", sharedindbuilding: "Shared Ind Building",
    shareindhublocation: "Share Ind Hub Location", slabasisforrecharge: "SLA Basis for Recharge",
    slamanagername: "SLA Manager Name", slaocircompliant: "SLA OCIR Compliant",
    suppliercount: "Supplier Count", supplierid: "Supplier ID", teamunitheadname: "Team Unit Head Name",
    tpsname: "TPS Name", tpsnamebuilding: "TPS Name Building", vendorid: "Vendor ID",
    itbusiness: "IT business", systemname: "System"
  };
  var OPERATORS = [["contains", "contains"], ["doesnotcontain", "does not contain"], ["eq", "equals"],
    ["neq", "is not"], ["startswith", "starts with"], ["endswith", "ends with"]];
  var PAGE = 10;
  // A field a row did not have, among the values it held before its text.
  var ABSENT = {};

  function label(f) { return FIELD_LABEL[f] || CODE_LABEL[f] || DETAIL_LABEL[f] || f; }
  function text(v) { return v === null || v === undefined ? "" : String(v); }

  function mount(host, opts) {
    opts = opts || {};
    var base = (opts.base || "ociranalysis") + "/";
    var filters = opts.filters || function () { return {}; };
    var state = { skip: 0, sortField: "", sortDir: "asc", total: 0, fields: [], rows: [], raw: {}, picks: {}, drawn: {} };
    var paged = opts.paged !== false;
    var codes = opts.codes ? CODES.filter(function (c) { return opts.codes.indexOf(c[0]) >= 0; }) : CODES;

    host.innerHTML =
      '<div class="ocir-grid-setup">' +
      '<fieldset><legend>Default view</legend><div data-role="views"></div></fieldset>' +
      '<label>Rows by <select data-role="row"></select></label>' +
      '<fieldset><legend>Columns <small>(greyed: no data for the current filters)</small></legend><div data-role="cols"></div></fieldset>' +
      '</div>' +
      '<div class="app-toolbar ocir-grid-tools">' +
      '<label>Filter <select data-role="ffield"></select></label>' +
      '<select data-role="fop" aria-label="Condition"></select>' +
      '<input type="search" data-role="fvalue" placeholder="Value" aria-label="Filter value">' +
      '<label>Sort by <select data-role="sort"></select></label>' +
      '<select data-role="dir" aria-label="Sort direction"><option value="asc">ascending</option><option value="desc">descending</option></select>' +
      '<button type="button" data-role="show">Show grid</button>' +
      '<button type="button" class="secondary" data-role="export">Export to Excel</button>' +
      '</div>' +
      '<p data-role="progress" hidden><progress></progress> <span></span></p>' +
      '<div class="ocir-grid-table" data-role="table"></div>' +
      '<nav class="app-toolbar ocir-grid-pager" data-role="pager"></nav>' +
      '<dialog data-role="cell"><article><header><button type="button" aria-label="Close" rel="prev" data-role="close"></button>' +
      '<strong data-role="celltitle"></strong></header><div data-role="cellbody"></div></article></dialog>';
    function $(role) { return host.querySelector('[data-role="' + role + '"]'); }

    $("views").innerHTML = VIEWS.map(function (v, i) {
      return '<label><input type="checkbox" value="' + v[0] + '"' + (i < 2 ? " checked" : "") + "> " + v[1] + "</label>";
    }).join(" ");
    $("row").innerHTML = codes.map(function (c) { return '<option value="' + c[0] + '">' + App.escape(c[1]) + "</option>"; }).join("");
    $("cols").innerHTML = codes.map(function (c) {
      var on = ["BDG", "CTR", "SLA"].indexOf(c[0]) >= 0 ? " checked" : "";
      return '<label data-code="' + c[0] + '"><input type="checkbox" value="' + c[0] + '"' + on + "> " + App.escape(c[1]) + "</label>";
    }).join(" ");
    // A route set whose "neq" is an exact inequality names it so.
    $("fop").innerHTML = OPERATORS.map(function (o) {
      var text = o[0] === "neq" && opts.neqLabel ? opts.neqLabel : o[1];
      return '<option value="' + o[0] + '">' + text + "</option>";
    }).join("");

    function checked(role) {
      return Array.prototype.filter.call($(role).querySelectorAll("input"), function (i) { return i.checked && !i.disabled; })
        .map(function (i) { return i.value; });
    }

    // The request of the grid routes.
    function request() {
      var r = Object.assign({}, filters());
      // The panel's picks alone, kept beside the request (not sent).
      Object.defineProperty(r, "picks", { value: Object.assign({}, r), enumerable: false });
      r.Defaultfilter = checked("views");
      r.Firstfilter = $("row").value;
      r.Secondfilter = checked("cols");
      if (!paged) return r;
      r.Skip = state.skip;
      r.Take = PAGE;
      r.Sort = state.sortField ? [{ field: state.sortField, dir: state.sortDir }] : [];
      var v = $("fvalue").value.trim();
      r.Filter = v && $("ffield").value ? { Logic: "and", Filters: [{ Field: $("ffield").value, Operator: $("fop").value, Value: v }] }
        : { Logic: "", Filters: [] };
      return r;
    }

    // The row fields of the view, then the columns: the filter and sort choices.
    function loadFields() {
      var r = request();
      return App.data(base + "processnamesummaryfield", r).then(function (d) {
        var records = (d && d.Records) || [];
        var codes = r.Secondfilter;
        state.fields = records.filter(function (f) { return codes.indexOf(f) < 0; });
        if (!paged) return;
        var keepF = $("ffield").value, keepS = $("sort").value;
        $("ffield").innerHTML = '<option value="">(no filter)</option>' + state.fields.map(function (f) {
          return '<option value="' + App.escape(f) + '">' + App.escape(label(f)) + "</option>";
        }).join("");
        $("sort").innerHTML = '<option value="">(default)</option>' + state.fields.concat(codes).map(function (f) {
          return '<option value="' + App.escape(f) + '">' + App.escape(label(f)) + "</option>";
        }).join("");
        if (keepF) $("ffield").value = keepF;
        if (keepS) $("sort").value = keepS;
        if ($("sort").selectedIndex < 0) $("sort").value = "";
        if ($("ffield").selectedIndex < 0) $("ffield").value = "";
      });
    }

    // Greys out the columns without data.
    function loadBoxes() {
      return App.data(base + "processnamesummarybox", request()).then(function (flags) {
        if (!flags) return;
        Array.prototype.forEach.call($("cols").querySelectorAll("label"), function (l) {
          var code = l.getAttribute("data-code");
          var has = flags[code] !== false;
          l.querySelector("input").disabled = !has;
          l.classList.toggle("app-muted", !has);
        });
      });
    }

    // The value row i of the answer held at field f (undefined: none).
    function held(i, f) {
      var kept = state.raw[i];
      if (kept && f in kept) return kept[f] === ABSENT ? undefined : kept[f];
      return state.rows[i][f];
    }
    function has(i, f) {
      var kept = state.raw[i];
      return kept && f in kept ? kept[f] !== ABSENT : f in state.rows[i];
    }

    // The records behind a count are asked with the picks and the row
    // dimension of the request that drew the rows, whatever the panel or
    // the grid's choices say since.
    function openCell(i, code) {
      var detail = {};
      state.fields.forEach(function (f) { if (has(i, f)) detail[f] = held(i, f); });
      var r = Object.assign({}, state.picks, { Firstfilter: state.drawn.Firstfilter, CountField: code, DetailFilter: detail });
      var dlg = $("cell");
      $("celltitle").textContent = label(code) + " behind " + state.fields.map(function (f) { return text(held(i, f)); })
        .filter(Boolean).join(" / ");
      $("cellbody").innerHTML = '<p aria-busy="true">Loading…</p>';
      if (!dlg.open) dlg.showModal();
      App.data(base + "processnamesummarydetail", r).then(function (d) {
        var recs = (d && d.Records) || [];
        if (!recs.length) { $("cellbody").innerHTML = '<p class="app-empty">No records behind this cell.</p>'; return; }
        var cols = [];
        recs.forEach(function (x) { Object.keys(x).forEach(function (k) { if (k !== "index" && cols.indexOf(k) < 0) cols.push(k); }); });
        var body = document.createElement("div");
        $("cellbody").innerHTML = "<p>" + recs.length + " record(s)</p>";
        $("cellbody").appendChild(body);
        App.grid(body, cols.map(function (c) { return { id: c, name: label(c) }; }),
          recs.map(function (x) { var o = {}; cols.forEach(function (c) { o[c] = typeof x[c] === "number" ? x[c] : text(x[c]); }); return o; }),
          { pagination: { limit: 10 } });
      });
    }
    $("close").onclick = function () { $("cell").close(); };

    function drawPager() {
      var pages = Math.max(1, Math.ceil(state.total / PAGE));
      var page = Math.floor(state.skip / PAGE) + 1;
      var nav = $("pager");
      nav.innerHTML = '<button type="button" class="secondary" data-go="prev"' + (page <= 1 ? " disabled" : "") + '>Previous</button>' +
        '<span data-role="pageinfo">Page ' + page + " of " + pages + " · " + state.total + " rows</span>" +
        '<button type="button" class="secondary" data-go="next"' + (page >= pages ? " disabled" : "") + '>Next</button>';
      nav.querySelector('[data-go="prev"]').onclick = function () { state.skip = Math.max(0, state.skip - PAGE); load(); };
      nav.querySelector('[data-go="next"]').onclick = function () { state.skip += PAGE; load(); };
    }

    // The answer's rows become the grid's rows in place (a grid of every
    // row at once is megabytes): each shown field takes its text, each
    // missing count 0, each row its index. What a row held before its text,
    // where the two differ, stays beside it for the records behind a cell.
    function draw(d, r) {
      state.picks = r.picks || {};
      state.drawn = r;
      state.total = (d && d.Count) || 0;
      state.rows = (d && d.Records) || [];
      state.raw = {};
      d = null;
      var codes = r.Secondfilter;
      var shown = state.fields.filter(function (f) { return f !== "servicefte"; });
      if (r.Firstfilter === "TEAM") shown.push("fte");
      var columns = shown.map(function (f) { return { id: f, name: label(f), sort: false }; }).concat(codes.map(function (c) {
        return {
          id: c, name: label(c), sort: false,
          formatter: function (cell, row) {
            var i = Number(row.cells[0].data);
            return global.gridjs.h("button", {
              className: "outline ocir-grid-cell", title: "Show the records behind this count",
              "data-code": c, onClick: function () { openCell(i, c); }
            }, String(cell));
          }
        };
      }));
      columns.unshift({ id: "_i", name: "#", hidden: true });
      var rows = state.rows, raw = state.raw;
      var texts = shown.filter(function (f, k) { return shown.indexOf(f) === k; });
      for (var i = 0; i < rows.length; i++) {
        var row = rows[i], kept = null;
        for (var k = 0; k < texts.length; k++) {
          var f = texts[k], v = row[f];
          var t = f === "fte" ? App.number(Number(v || 0), 2) : text(v);
          if (t !== v) {
            kept = kept || Object.create(null);
            kept[f] = f in row ? v : ABSENT;
          }
          row[f] = t;
        }
        for (var c = 0; c < codes.length; c++) if (row[codes[c]] === undefined) row[codes[c]] = 0;
        row._i = i;
        if (kept) raw[i] = kept;
      }
      var shape = { search: false, sort: false, pagination: false, empty: "No rows for this choice and these filters." };
      if (!paged) {
        // Grid.js makes an object of every cell it holds: the rows here are
        // the only copy, and it is handed the page it shows.
        shape.server = {
          url: "rows",
          data: function (o) {
            var at = (Number(String(o.url).split("#")[1]) || 0) * PAGE;
            return Promise.resolve({ data: rows.slice(at, at + PAGE), total: rows.length });
          }
        };
        shape.pagination = { limit: PAGE, server: { url: function (prev, page) { return prev + "#" + page; } } };
      }
      App.grid($("table"), columns, rows, shape);
      $("table").setAttribute("data-rows", String(state.rows.length));
      if (!paged) return;
      $("table").setAttribute("data-sort", r.Sort.length ? r.Sort[0].field + " " + r.Sort[0].dir : "");
      drawPager();
    }

    // Only the answer of the latest request is drawn.
    var latest = 0;
    function ask(r) {
      var mine = ++latest;
      $("table").setAttribute("aria-busy", "true");
      return App.data(base + "processnamesummary", r).then(function (d) { return { mine: mine, d: d, r: r }; });
    }
    function show(a) {
      if (a.mine !== latest) return;
      $("table").removeAttribute("aria-busy");
      if (a.d === null) { $("table").innerHTML = '<p class="app-empty">No data: the grid could not be read.</p>'; return; }
      draw(a.d, a.r);
    }
    function load() { return ask(request()).then(show); }

    // The fields, the column flags and the rows are asked together: the
    // rows of the request as it stands are what the page shows unless the
    // flags grey out a picked column (or bring one back), and then the
    // fields and the rows are asked again for the request that leaves.
    // Asked one after the other, each waited for the page to draw what the
    // other areas had been answered first.
    var refreshing = 0;
    function refresh() {
      var mine = ++refreshing;
      state.skip = 0;
      if (paged) {
        state.sortField = $("sort").value;
        state.sortDir = $("dir").value;
      }
      var asked = JSON.stringify(request());
      var rows = ask(request());
      return Promise.all([loadFields(), loadBoxes()]).then(function () {
        if (JSON.stringify(request()) === asked) return rows.then(show);
        return loadFields().then(function () { if (mine === refreshing) return load(); });
      });
    }

    function exportExcel() {
      var r = request();
      delete r.Skip; delete r.Take;
      // The grid's own columns: the views (each legal entity follows its
      // country on the sheet), the row fields, the team FTE, the counts.
      var shown = state.fields.filter(function (f) {
        return f !== "servicefte" && ["receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "categoryname_", "productfunction"].indexOf(f) < 0;
      });
      if (r.Firstfilter === "TEAM") shown.push("fte");
      r.Title = r.Defaultfilter.slice().concat(shown.map(label)).concat(r.Secondfilter.map(label));
      var p = $("progress");
      p.hidden = false;
      p.querySelector("span").textContent = "Preparing the Excel file…";
      $("export").disabled = true;
      App.call(base + "processnamesummaryexcel", r).then(function (a) {
        $("export").disabled = false;
        if (!a || a.Success !== true || !a.msg) {
          p.hidden = true;
          App.showError({ IsError: true, Message: typeof a === "string" ? a : "The export could not be written." }, "Export");
          return;
        }
        p.querySelector("span").textContent = "Ready: " + a.msg;
        p.querySelector("progress").value = 1;
        p.querySelector("progress").max = 1;
        var link = document.createElement("a");
        link.href = App.url("static/temp/DetailedAnalysis", encodeURIComponent(a.msg));
        link.download = a.msg;
        link.setAttribute("data-role", "download");
        link.textContent = "Download " + a.msg;
        p.appendChild(document.createTextNode(" "));
        var old = p.querySelector('[data-role="download"]');
        if (old) old.remove();
        p.appendChild(link);
        link.click();
      });
    }

    $("show").onclick = refresh;
    if (!paged) {
      ["ffield", "fop", "fvalue", "sort", "dir"].forEach(function (role) {
        var e = $(role);
        (e.closest("label") || e).remove();
      });
      $("pager").remove();
    }
    if (opts.excel === false) $("export").remove();
    else $("export").onclick = exportExcel;
    if (paged) $("fvalue").addEventListener("keydown", function (e) { if (e.key === "Enter") { e.preventDefault(); refresh(); } });
    ["views", "cols"].forEach(function (role) { $(role).addEventListener("change", refresh); });
    $("row").addEventListener("change", refresh);
    if (paged) {
      $("sort").addEventListener("change", refresh);
      $("dir").addEventListener("change", refresh);
    }
    return { refresh: refresh, request: request };
  }

  global.OcirGrid = { mount: mount };
})(window);
