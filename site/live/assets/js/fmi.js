/*
 * fmi.js - the FMI analysis page and its CMG country page.
 *
 *   FmiPage.start()      the analysis page: filters, figures, charts, amounts, detail
 *                        lists, the inventory grid and the Excel exports
 *   FmiPage.countries()  the CMG country page
 *   FmiPage.exportJob(route, body, host)
 *                        starts a background export, shows its progress while polling
 *                        ocirtranchev2/getjobstatus and then a download link (or the failure)
 */
(function (global) {
  "use strict";
  var App = global.App;

  // The lists of the selection: request key, label, look-up route.
  var LISTS = [
    { key: "Receivercountry", label: "Receiving country", route: "filterreceivercountry" },
    { key: "Receiverlegalenitity", label: "Receiving legal entity", route: "filterreceiverlegal" },
    { key: "Suppliercountry", label: "Access country", route: "filtersuppliercountry" },
    { key: "Supplierlegalentity", label: "Access legal entity", route: "filtersupplierlegal" },
    { key: "Business", label: "Business", route: "filterbusiness" },
    { key: "Productfunction", label: "Product function", route: "filterproductfunction" },
    { key: "Suppliername", label: "FMI", route: "filtersuppliername" },
    { key: "Fmicountryname", label: "FMI country", route: "filterfmicountryname" },
    { key: "Fmicategory", label: "FMI category", route: "filterfmicategory" },
    { key: "Vendorname", label: "Vendor", route: "filtervendorname" }
  ];

  var fmt = App.figure;

  // ---- background exports (the shared export poll) ----

  function exportJob(route, body, host) {
    return App.exportJob("fmi/" + route, body, host, { folder: "databrowser", linkClass: "fmi-download" });
  }

  // ---- the analysis page ----

  function start() {
    var picks = {};
    var boxes = {};
    var host = document.getElementById("fmi-filters");
    LISTS.forEach(function (def) {
      picks[def.key] = [];
      var d = document.createElement("details");
      d.className = "dropdown";
      d.setAttribute("data-filter", def.key);
      d.innerHTML = "<summary></summary><ul></ul>";
      host.appendChild(d);
      boxes[def.key] = d;
      d.querySelector("ul").addEventListener("change", function (ev) {
        var list = picks[def.key];
        var i = list.indexOf(ev.target.value);
        if (ev.target.checked && i < 0) list.push(ev.target.value);
        if (!ev.target.checked && i >= 0) list.splice(i, 1);
        refresh(def.key);
      });
    });

    // Each area draws the answer of its latest ask only (App.latest).
    function ask(key, route, b) { return App.latest(picks, key, App.data(route, b)); }

    function body(extra) {
      var b = {
        Class1: document.getElementById("fmi-class1").value,
        Class2: document.getElementById("fmi-class2").value,
        Cmgcountries1: document.getElementById("fmi-cmg1").checked ? "yes" : "",
        Cmgcountries2: document.getElementById("fmi-cmg2").checked ? "yes" : "",
        Cmgcountries3: document.getElementById("fmi-cmg3").checked ? "yes" : ""
      };
      LISTS.forEach(function (f) { b[f.key] = picks[f.key].slice(); });
      return Object.assign(b, extra || {});
    }

    function fill(def, rows) {
      var ul = boxes[def.key].querySelector("ul");
      var values = [];
      (rows || []).forEach(function (r) { if (r && r._id !== null && r._id !== undefined && r._id !== "") values.push(String(r._id)); });
      picks[def.key].forEach(function (p) { if (values.indexOf(p) < 0) values.push(p); });
      ul.innerHTML = values.length ? "" : "<li><small>No values</small></li>";
      values.forEach(function (v) {
        var li = document.createElement("li");
        var label = document.createElement("label");
        var cb = document.createElement("input");
        cb.type = "checkbox";
        cb.value = v;
        cb.checked = picks[def.key].indexOf(v) >= 0;
        label.appendChild(cb);
        label.appendChild(document.createTextNode(" " + v));
        li.appendChild(label);
        ul.appendChild(li);
      });
      boxes[def.key].setAttribute("data-count", String(values.length));
      var n = picks[def.key].length;
      boxes[def.key].querySelector("summary").textContent = def.label + (n ? " (" + n + ")" : "");
    }

    function summary() {
      var parts = [];
      LISTS.forEach(function (f) { if (picks[f.key].length) parts.push(f.label + ": " + picks[f.key].join(", ")); });
      document.getElementById("fmi-summary").textContent = parts.length ? parts.join(" · ") : "No list picked: every FMI dependency.";
    }

    var INCOMPLETE = "Figures incomplete: the data could not be read (see the message above).";

    function figure(name, text) {
      document.querySelector('[data-figure="' + name + '"]').textContent = text;
    }

    function figures() {
      var b = body();
      ask("fmis", "fmi/getfmilist", b).then(function (d) { figure("fmis", d ? fmt(d.length, 0) : "–"); });
      // A figure whose route failed reads "–" (the message bar says why), never 0.
      ask("origin", "fmi/getnumberoforiginatingcountry", b).then(function (d) { figure("origin", !d ? "–" : d[0] ? fmt(d[0].Sum, 0) : "0"); });
      ask("cef", "fmi/getcefsupproted", b).then(function (d) { figure("cef", !d ? "–" : d[0] ? fmt(d[0].Sum, 0) : "0"); });
      ask("amount", "fmi/getsumfmiammount", b).then(function (d) { figure("amount", !d ? "–" : d[0] ? fmt(d[0].Sum) : "0"); });
      ask("volume", "fmi/getsumfmivolume", b).then(function (d) { figure("volume", !d ? "–" : d[0] ? fmt(d[0].Sum) : "0"); });
    }

    var CHARTS = [
      ["fmi-chart-business", "getfmiperoriginatingbusiness", "Categoryname_"],
      ["fmi-chart-fmicountry", "getfmiperfmicountry", "FMI_Country_name"],
      ["fmi-chart-access", "getfmiperaccesscountry", "FMI_Country_name"],
      ["fmi-chart-receiver", "getfmiperreceivercountry", "FMI_Country_name"]
    ];
    function charts() {
      var b = body();
      CHARTS.forEach(function (c) {
        ask("chart " + c[1], "fmi/" + c[1], b).then(function (rows) {
          rows = (rows || []).slice(0, 15);
          var labels = rows.map(function (r) { return App.label(r[c[2]]); });
          // A box as tall as its bars need, so that every bar keeps its label.
          var canvas = document.getElementById(c[0]);
          var box = canvas.parentNode;
          if (!box.classList.contains("fmi-chart-box")) {
            box = document.createElement("div");
            box.className = "fmi-chart-box";
            box.style.position = "relative";
            canvas.parentNode.insertBefore(box, canvas);
            box.appendChild(canvas);
          }
          box.style.height = Math.max(160, rows.length * 24 + 50) + "px";
          App.chart(canvas, {
            type: "bar",
            data: {
              labels: labels,
              datasets: [{ label: "FMIs", data: rows.map(function (r) { return r.Count; }), backgroundColor: App.colors(labels) }]
            },
            options: { indexAxis: "y", maintainAspectRatio: false, plugins: { legend: { display: false } },
              scales: { x: { ticks: { precision: 0 } } } }
          });
        });
      });
    }

    var AMOUNT_KEYS = {
      supplier: [["suppliername", "FMI"], ["FMI_CATEGORY_NAME", "Category"]],
      detailed: [["suppliername", "FMI"], ["FMI_CATEGORY_NAME", "Category"], ["FMi_Country_name", "FMI country"],
                 ["FMI_Access_Type", "Access"], ["receivercountry", "Receiving country"],
                 ["receiverlegalentity", "Receiving entity"], ["suppliercountry", "Access country"],
                 ["supplierlegalentity", "Access entity"], ["vendorname", "Vendor"]]
    };
    function amounts() {
      var kind = document.getElementById("fmi-amount-kind").value;
      var keys = AMOUNT_KEYS[kind];
      var route = kind === "supplier" ? "fmi/getfmitooltip" : "fmi/getmoredetailtooltip";
      App.data(route, body({ SortField: "_id.suppliername", SortType: 1 })).then(function (rows) {
        var cols = keys.map(function (k) { return { id: k[0], name: k[1] }; })
          .concat([{ id: "amount", name: "Amount" }, { id: "volume", name: "Volume" }]);
        var data = (rows || []).map(function (r) {
          var o = {};
          keys.forEach(function (k) { o[k[0]] = (r._id || {})[k[0]]; });
          o.amount = fmt(r.FMI_Transaction_Amount);
          o.volume = fmt(r.FMI_Transaction_Volume);
          return o;
        });
        App.grid(document.getElementById("fmi-amount-grid"), cols, data, { empty: "No FMI dependency matches the filters." });
      });
    }

    function details() {
      var field = document.getElementById("fmi-detail-field").value;
      ask("details", "fmi/getdetailtooltip", body({ DetailField: field })).then(function (list) {
        var ul = document.getElementById("fmi-detail-list");
        ul.innerHTML = "";
        (list || []).forEach(function (t) {
          var li = document.createElement("li");
          li.textContent = t;
          ul.appendChild(li);
        });
        if (!list || !list.length) ul.innerHTML = "<li><small>No values</small></li>";
      });
    }

    // The inventory: pages of 25 from the server, the grid's own filter field.
    var INV_COLS = [["receivercountry", "Originating country"], ["receiverlegalentity", "Originating legal entity"],
      ["categoryname_", "Business"], ["productfunction", "Product"], ["cefcritical", "CEF"],
      ["suppliercountry", "Access country"], ["supplierlegalentity", "Access legal entity"],
      ["vendorname", "Vendor"], ["FMi_Country_name", "FMI country"], ["FMI_CATEGORY_NAME", "FMI category"],
      ["suppliername", "FMI name"], ["class2", "Access"]];
    var page = 1, per = 25, total = 0;
    function gridFilter() {
      var f = App.formData(document.getElementById("fmi-inventory-filter"));
      if (!f.Value) return { Logic: "", Filters: [] };
      return { Logic: "and", Filters: [{ Field: f.Field, Operator: "contains", Value: f.Value }] };
    }
    function inventory() {
      App.latest(picks, "inventory", App.call("fmi/gettabularview", body({ ItemPerPage: per, StartPage: page, Filter: gridFilter() }))).then(function (ri) {
        var el = document.getElementById("fmi-inventory");
        if (!ri || ri.IsError) { App.showError(ri, "Loading the inventory"); return; }
        total = ri.Total || 0;
        var rows = ri.Data || [];
        var html = "<table class=\"striped\"><thead><tr>" + INV_COLS.map(function (c) { return "<th>" + App.escape(c[1]) + "</th>"; }).join("") +
          "</tr></thead><tbody>" + rows.map(function (r) {
            return "<tr>" + INV_COLS.map(function (c) { return "<td>" + App.escape(r[c[0]]) + "</td>"; }).join("") + "</tr>";
          }).join("") + "</tbody></table>";
        el.innerHTML = rows.length ? html : "<p class=\"app-empty\">No inventory row matches.</p>";
        var pages = Math.max(1, Math.ceil(total / per));
        document.getElementById("fmi-page").textContent = "Page " + page + " of " + pages + " (" + total + " rows)";
        document.getElementById("fmi-prev").disabled = page <= 1;
        document.getElementById("fmi-next").disabled = page >= pages;
      });
    }
    document.getElementById("fmi-prev").onclick = function () { if (page > 1) { page--; inventory(); } };
    document.getElementById("fmi-next").onclick = function () { page++; inventory(); };
    document.getElementById("fmi-inventory-filter").addEventListener("submit", function (ev) {
      ev.preventDefault();
      page = 1;
      inventory();
    });

    function status(name) { return document.querySelector('[data-export-status="' + name + '"]'); }
    document.querySelector('[data-export="inventory"]').onclick = function () {
      exportJob("getexceldefault", body({ Filter: gridFilter() }), status("inventory"));
    };
    document.querySelector('[data-export="amount"]').onclick = function () {
      var kind = document.getElementById("fmi-amount-kind").value;
      exportJob(kind === "supplier" ? "getfmidetailtooltipexcel" : "getmoredetailtooltipexcel",
        body({ SortField: "suppliername", SortType: 1 }), status("amount"));
    };
    document.querySelector('[data-export="detail"]').onclick = function () {
      exportJob("getdetailtooltipexcel", body({ DetailField: document.getElementById("fmi-detail-field").value }), status("detail"));
    };
    document.getElementById("fmi-amount-kind").onchange = amounts;
    document.getElementById("fmi-detail-field").onchange = details;

    // ---- the map: default bubbles per receiving country, or centres and branches ----
    var map = null, shapes = null, layer = null;
    function mapReady() {
      if (map || !global.L) return !!map;
      map = global.L.map("fmi-map", { worldCopyJump: true, minZoom: 1, maxZoom: 7 }).setView([20, 20], 2);
      shapes = global.L.layerGroup().addTo(map);
      layer = global.L.featureGroup().addTo(map);
      App.worldShapes().then(function (geo) {
        global.L.geoJSON(geo, { style: { color: "#8aa1b4", weight: .6, fillColor: "#f4f1ea", fillOpacity: 1 } }).addTo(shapes);
        // Shapes that come after the bubbles would cover them.
        layer.bringToFront();
      });
      return true;
    }
    function radius(n, max) { return 4 + 24 * Math.sqrt(n / Math.max(max, 1)); }
    function placed(c) { return !(c[0] === 0 && c[1] === 0); }
    function cellDetail(country, field) {
      var extra = {};
      extra[field] = [country];
      ask("cell", "fmi/getdetailtooltip", body(Object.assign({ DetailField: "FMI" }, extra))).then(function (list) {
        var host = document.getElementById("fmi-map-detail");
        host.innerHTML = "<h4></h4><ul class=\"app-columns\"></ul>";
        host.querySelector("h4").textContent = "FMIs used in " + country;
        var ul = host.querySelector("ul");
        (list || []).forEach(function (t) { var li = document.createElement("li"); li.textContent = t; ul.appendChild(li); });
      });
    }
    function drawMap() {
      if (!mapReady()) return;
      var kind = document.getElementById("fmi-map-kind").value;
      document.getElementById("fmi-map-center").disabled = kind !== "summary";
      document.getElementById("fmi-map-branch").disabled = kind !== "summary";
      layer.clearLayers();
      if (kind === "default") {
        document.getElementById("fmi-map-title").textContent = "Level-one processes per receiving country";
        ask("map", "fmi/getdefaultfmisummarymap", body()).then(function (fc) {
          if (!fc) return;
          var max = 0;
          fc.features.forEach(function (f) { max = Math.max(max, f.properties.count); });
          fc.features.forEach(function (f) {
            var c = f.geometry.coordinates;
            if (!placed(c)) return;
            global.L.circleMarker([c[1], c[0]], { radius: radius(f.properties.count, max), color: "#1b5e20", weight: 1,
              fillColor: "#2F9620", fillOpacity: .55, className: "fmi-bubble" })
              .bindTooltip(App.escape(f.properties.SecondaryID) + ": " + fmt(f.properties.count, 0) + " level-one processes")
              .on("click", function () { cellDetail(f.properties.SecondaryID, "Receivercountry"); })
              .addTo(layer);
          });
        });
        return;
      }
      var center = document.getElementById("fmi-map-center").value;
      var branch = document.getElementById("fmi-map-branch").value;
      document.getElementById("fmi-map-title").textContent = "FMI dependencies by centre and branch";
      ask("map", "fmi/getfmisummarymap", body({ Center: center, Branch: branch })).then(function (d) {
        if (!d) return;
        var fc = d.BubbleSupplier, max = 0;
        fc.features.forEach(function (f) { max = Math.max(max, f.properties.FMI); });
        fc.features.forEach(function (f) {
          var c = f.geometry.coordinates, p = f.properties;
          if (!placed(c)) return;
          global.L.circleMarker([c[1], c[0]], { radius: radius(p.FMI, max), color: "#1b5e20", weight: 1,
            fillColor: p.Color, fillOpacity: .5, className: "fmi-bubble" })
            .bindTooltip(App.escape(p.SecondaryID) + "<br>FMIs: " + fmt(p.FMI, 0) + "<br>Suppliers: " + fmt(p.SupplierName, 0) +
              "<br>Functions: " + fmt(p.FunctionName, 0) + "<br>Level-one processes: " + fmt(p.LevelOne, 0) + "<br>Vendors: " + fmt(p.Vendor, 0))
            .addTo(layer);
        });
        (d.BoxInfo || []).forEach(function (b) {
          if (b.Longitude === 0 && b.Latitude === 0) return;
          global.L.circleMarker([b.Latitude, b.Longitude], { radius: 6, color: "#0d47a1", weight: 2, fillColor: "#1e88e5",
            fillOpacity: 1, className: "fmi-box" })
            .bindTooltip("Receiving countries: " + fmt(b.ReceiverCountry, 0) + "<br>Access countries: " + fmt(b.SupplierCountry, 0) +
              "<br>Receivers: " + fmt(b.ReceiverName, 0) + "<br>Suppliers: " + fmt(b.SupplierName, 0) + "<br>FMIs: " + fmt(b.FMI, 0) +
              "<br>Functions: " + fmt(b.FunctionName, 0) + "<br>Level-one processes: " + fmt(b.LevelOne, 0) + "<br>Vendors: " + fmt(b.Vendor, 0))
            .addTo(layer);
        });
      });
    }
    ["fmi-map-kind", "fmi-map-center", "fmi-map-branch"].forEach(function (id) {
      document.getElementById(id).addEventListener("change", drawMap);
    });

    // ---- OCIR compliance summary and its donut ----
    function donut(slices, title) {
      document.getElementById("fmi-summary-donut-title").textContent = title;
      var labels = slices.map(function (s) { return App.label(s.category); });
      App.chart(document.getElementById("fmi-summary-donut"), {
        type: "doughnut",
        data: {
          labels: labels,
          datasets: [{ data: slices.map(function (s) { return s.value; }), backgroundColor: App.colors(labels) }]
        },
        options: { plugins: { legend: { position: "bottom" } } }
      });
    }
    function summaryTable() {
      var side = document.getElementById("fmi-summary-side").value;
      var extra = document.getElementById("fmi-summary-fmicountry").checked ? { Center: "fmicountryname" } : {};
      ask("summary", "fmi/getsummaryfmi", body(extra)).then(function (d) {
        var rows = (d && d[side]) || [];
        var totals = { OCIRCompliant: 0, NoSLA: 0, NonCompliantSLA: 0 };
        rows.forEach(function (r) { (r.DetailsDonut || []).forEach(function (s) { totals[s.category] += s.value; }); });
        donut(Object.keys(totals).map(function (k) { return { category: k, value: totals[k] }; }),
          d ? "All countries" : "Figures incomplete");
        var cols = [{ id: "Country", name: "Country" }, { id: "LegalEntity", name: "Legal entities" },
          { id: "Level1Process", name: "L1 processes" }, { id: "CEF", name: "CEFs" }, { id: "NumSLA", name: "SLAs" },
          { id: "Critical", name: "Critical services %" }, { id: "TotalDonut", name: "Services" }];
        var data = rows.map(function (r) {
          return { Country: App.label(r.Country), LegalEntity: r.LegalEntity, Level1Process: r.Level1Process, CEF: r.CEF,
            NumSLA: r.NumSLA, Critical: fmt(r.CriticalService, 1), TotalDonut: r.TotalDonut, _row: r };
        });
        App.grid(document.getElementById("fmi-summary-grid"), cols, data.map(function (r) {
          var o = Object.assign({}, r); delete o._row; return o;
        }), {
          empty: d ? "No FMI dependency matches the filters." : INCOMPLETE,
          ready: function (el) {
            el.querySelectorAll("tbody tr").forEach(function (tr) {
              tr.style.cursor = "pointer";
              tr.onclick = function () {
                var name = tr.querySelector("td").textContent;
                var r = data.filter(function (x) { return x.Country === name; })[0];
                if (r) donut(r._row.DetailsDonut || [], name);
              };
            });
          }
        });
      });
      ask("donut", "fmi/getgriddonutfmi", body()).then(function (rows) {
        var cols = [["receivercountry", "Receiving country"], ["receiverlegalentity", "Receiving entity"],
          ["suppliercountry", "Supplying country"], ["supplierlegalentity", "Supplying entity"],
          ["FMi_Country_name", "FMI country"], ["categoryname_", "Business"], ["parentprocessname", "L1 process"],
          ["processname", "Process"], ["servicedescription", "Service"], ["barriertype", "Barrier"]]
          .map(function (c) { return { id: c[0], name: c[1] }; });
        App.grid(document.getElementById("fmi-donut-grid"), cols, rows || [],
          { empty: rows ? "No service record matches the filters." : INCOMPLETE });
      });
    }
    document.getElementById("fmi-summary-side").onchange = summaryTable;
    document.getElementById("fmi-summary-fmicountry").onchange = summaryTable;

    function refresh(changed) {
      summary();
      var b = body();
      LISTS.forEach(function (def) {
        if (def.key === changed) return;
        ask("list " + def.key, "fmi/" + def.route, b).then(function (rows) { fill(def, rows); });
      });
      if (changed) { LISTS.forEach(function (def) { if (def.key === changed) fill(def, null); }); }
      page = 1;
      drawMap();
      summaryTable();
      figures();
      charts();
      amounts();
      details();
      inventory();
    }
    ["fmi-class1", "fmi-class2", "fmi-cmg1", "fmi-cmg2", "fmi-cmg3"].forEach(function (id) {
      document.getElementById(id).addEventListener("change", function () { refresh(null); });
    });
    document.getElementById("fmi-clear").onclick = function () {
      LISTS.forEach(function (f) { picks[f.key] = []; });
      refresh(null);
    };
    refresh(null);
  }

  // ---- the CMG country page ----

  function countries() {
    function checked(ul) {
      return Array.prototype.filter.call(ul.querySelectorAll("input"), function (i) { return i.checked; })
        .map(function (i) { return i.value; });
    }
    function list(ul, names, empty) {
      ul.innerHTML = names.length ? "" : "<li><small>" + App.escape(empty) + "</small></li>";
      names.forEach(function (n) {
        var li = document.createElement("li");
        li.innerHTML = "<label><input type=\"checkbox\"> <span></span></label>";
        li.querySelector("input").value = n;
        li.querySelector("span").textContent = n;
        ul.appendChild(li);
      });
    }
    var filter = document.getElementById("cmg-filter");
    var candidates = [];
    function showCandidates() {
      var q = filter.value.trim().toLowerCase();
      list(document.getElementById("cmg-candidates"),
        candidates.filter(function (n) { return !q || n.toLowerCase().indexOf(q) >= 0; }),
        candidates.length ? "No country matches." : "Every known country is a CMG country.");
      App.rights().then(function (r) {
        document.querySelectorAll("#cmg-candidates input, #cmg-list input").forEach(function (i) { i.disabled = !r.admin; });
      });
    }
    function load() {
      App.call("fmi/getcmgcountry", {}).then(function (ri) {
        if (!ri || ri.IsError) { App.showError(ri, "Loading the CMG countries"); return; }
        list(document.getElementById("cmg-list"), ri.Data || [], "No CMG country yet.");
        showCandidates();
      });
      App.data("fmi/getcountryname", {}).then(function (rows) {
        candidates = (rows || []).map(function (r) { return r.country; });
        showCandidates();
      });
    }
    filter.addEventListener("input", showCandidates);
    function write(route, names, done) {
      if (!names.length) { App.showNote("Check at least one country first."); return; }
      App.call(route, { Country: names }).then(function (ri) {
        if (!ri || ri.IsError) { App.showError(ri, "Saving the CMG countries"); return; }
        App.showOk(done + ": " + names.join(", "));
        load();
      });
    }
    document.getElementById("cmg-create").onclick = function () {
      write("fmi/createcmgcountry", checked(document.getElementById("cmg-candidates")), "Added");
    };
    document.getElementById("cmg-delete").onclick = function () {
      write("fmi/deletecmgcountry", checked(document.getElementById("cmg-list")), "Removed");
    };
    load();
  }

  global.FmiPage = { start: start, countries: countries, exportJob: exportJob };
})(window);
