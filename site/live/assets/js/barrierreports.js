// The regulatory and status reporting pages: six or seven cascading
// filters, the grid (the status grid pages and sorts on the server) and the
// Excel export.
(function (global) {
  "use strict";
  var App = global.App;
  var R = global.Reports;

  function el(id) { return document.getElementById(id); }

  function defs(page, withType) {
    var d = [
      { key: "ReceivingCountry", label: "Receiving country", route: page + "/getreceivercountry" },
      { key: "SupplierCountry", label: "Supplying country", route: page + "/getsuppliercountry" },
      { key: "Business", label: "Business category", route: page + "/getbusinessfunction" }
    ];
    if (withType) d.push({ key: "Suppliertype", label: "Supplier type", route: page + "/getsuppliertype" });
    return d.concat([
      { key: "ReceiverLegalEntity", label: "Receiving legal entity", route: page + "/getreceiverlegalentity", multi: true },
      { key: "SupplierLegalEntity", label: "Supplying legal entity", route: page + "/getsupplierlegalentity", multi: true },
      { key: "Product", label: "Product function", route: page + "/getproduct", multi: true }
    ]);
  }

  function day(v) { return App.day(v); }

  function regulatory() {
    var COLUMNS = [
      { id: "receiver", name: "Receiver" }, { id: "supplier", name: "Supplier" },
      { id: "servicedescription", name: "Service" }, { id: "productfunction", name: "Product function" },
      { id: "barriertype", name: "Barrier type" }, { id: "barrierstartdate", name: "Barrier start" },
      { id: "countdays", name: "Days" }
    ];
    var seq = 0;
    var filters;
    function show(p) {
      var mine = ++seq;
      el("rg-status").textContent = "Loading the barriers…";
      return App.data("regulatoryreporting/getdatagridregulatory", p || filters.picks()).then(function (rows) {
        if (mine !== seq) return;
        rows = Array.isArray(rows) ? rows : [];
        el("rg-status").textContent = App.number(rows.length) + " barriers.";
        App.grid(el("rg-grid"), COLUMNS, rows.map(function (r) {
          return {
            receiver: R.text(r.receivercountry) + " - " + R.text(r.receiverlegalentity),
            supplier: R.text(r.suppliercountry) + " - " + R.text(r.supplierlegalentity),
            servicedescription: R.text(r.servicedescription), productfunction: R.text(r.productfunction),
            barriertype: R.text(r.barriertype), barrierstartdate: day(r.barrierstartdate), countdays: r.countdays
          };
        }), { empty: "No FMI third-party barriers of status C match these filters." });
      });
    }
    filters = R.filters(el("rg-filters"), defs("regulatoryreporting", false), show);
    el("rg-clear").onclick = function () { filters.clear(); };
    el("rg-excel").onclick = function () {
      R.exportExcel(el("rg-excel"), el("rg-excel-link"), "regulatoryreporting/getexcel", filters.picks(),
        "RegulatoryReporting");
    };
    filters.reload();
  }

  function status() {
    var COLUMNS = [
      { id: "Receivercountry", name: "Receiving country" }, { id: "Receiverlegalentity", name: "Receiving legal entity" },
      { id: "Suppliercountry", name: "Supplying country" }, { id: "Supplierlegalentity", name: "Supplying legal entity" },
      { id: "Suppliertype", name: "Supplier type" }, { id: "Suppliername", name: "Supplier" },
      { id: "Servicedescription", name: "Service" }, { id: "Productfunction", name: "Product function" },
      { id: "Contractavailable", name: "Contract" }, { id: "Slainplace", name: "SLA" },
      { id: "Barriertype", name: "Barrier type" }, { id: "Barrierstartdate", name: "Barrier start" },
      { id: "Numofdays", name: "Days" }
    ];
    var filters;
    var grid = null;

    function request(p) {
      return {
        ReceiverCountry: p.ReceivingCountry, SupplierCountry: p.SupplierCountry, Categoryname: p.Business,
        Suppliertype: p.Suppliertype, ReceiverLegalEntity: p.ReceiverLegalEntity,
        SupplierLegalEntity: p.SupplierLegalEntity, Productfunction: p.Product, Take: 15, Skip: 0, Sort: []
      };
    }
    function merge(prev, extra) {
      var o = {};
      try { o = JSON.parse(prev); } catch (e) { o = {}; }
      Object.keys(extra).forEach(function (k) { o[k] = extra[k]; });
      return JSON.stringify(o);
    }

    function show(p) {
      var body = JSON.stringify(request(p || filters.picks()));
      el("st-status").textContent = "";
      var host = el("st-grid");
      host.innerHTML = "";
      var target = document.createElement("div");
      host.appendChild(target);
      grid = App.newGrid({
        columns: COLUMNS.map(function (c) { return { id: c.id, name: c.name }; }),
        server: {
          url: App.url("statusreporting", "getdatagridstatus"),
          method: "POST",
          headers: { "Content-Type": "application/json", "Accept": "application/json" },
          credentials: "same-origin",
          body: body,
          then: function (ri) {
            if (!ri || ri.IsError || !ri.Data) {
              App.showError(ri, "The status grid");
              return [];
            }
            el("st-status").textContent = App.number(ri.Data.Count) + " dependencies match.";
            return (ri.Data.Records || []).map(function (r) {
              return COLUMNS.map(function (c) {
                return c.id === "Barrierstartdate" ? day(r[c.id]) : R.text(r[c.id]);
              });
            });
          },
          total: function (ri) { return ri && ri.Data ? ri.Data.Count : 0; }
        },
        pagination: {
          limit: 15,
          server: { body: function (prev, page, limit) { return merge(prev, { Take: limit, Skip: page * limit }); } }
        },
        sort: {
          multiColumn: false,
          server: {
            body: function (prev, cols) {
              if (!cols.length) return merge(prev, { Sort: [] });
              return merge(prev, { Sort: [{ field: COLUMNS[cols[0].index].id, dir: cols[0].direction === 1 ? "asc" : "desc" }] });
            }
          }
        },
        language: { noRecordsFound: "No dependencies match these filters." }
      });
      grid.render(target);
    }

    filters = R.filters(el("st-filters"), defs("statusreporting", true), show);
    el("st-clear").onclick = function () { filters.clear(); };
    el("st-excel").onclick = function () {
      R.exportExcel(el("st-excel"), el("st-excel-link"), "statusreporting/getexcel", filters.picks(),
        "StatusReporting");
    };
    filters.reload();
  }

  global.BarrierReports = { regulatory: regulatory, status: status };
})(window);
