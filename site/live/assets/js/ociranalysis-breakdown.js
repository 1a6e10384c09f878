/*
 * The breakdown charts of the OCIR analysis page: headline figures, supplier
 * countries (click filters the area), supplier types, the process drill-down
 * (level 1 -> 2 -> 3 with side drills to SLAs, buildings, contracts and hub
 * locations), supplier names, receiver categories -> product functions, the
 * level-by-country donut (country -> legal entity -> function), the detail
 * list and the four drill-down modals. Each chart sits in a widget frame
 * with the mail action.
 *
 *   OcirBreakdown.mount(host, filters, opts)   filters() gives the panel's lists; opts.parentText:
 *                                        the route set takes the parent process as one text
 *   area.refresh()                       re-reads every chart
 *
 * The routes take their own request records: where the panel holds a list
 * and the record a single text, one pick is sent as that text and several
 * as none (the chart then says so); the flag lists map ["Y"] -> "Y",
 * ["N"] -> "N", anything else -> "".
 */
(function (global) {
  "use strict";
  var App = global.App;
  var TYPES = ["IGS", "TPS", "Teams", "Systems"];
  var COLORS = { IGS: App.supplierColor("IGS"), TPS: App.supplierColor("TPS"), Teams: App.supplierColor("Teams"),
    Systems: App.supplierColor("Systems") };
  var LEVELS = {
    "": { title: "Level 1 processes", next: "bylevel2" },
    bylevel2: { title: "Level 2 processes", next: "bylevel3" },
    bylevel3: { title: "Level 3 services" },
    bylevel4: { title: "SLAs", a: "Slaid", b: "Sladescription" },
    bylevel5: { title: "Buildings by supplier country", a: "Suppliercountry", b: "Buildingid" },
    bylevel6: { title: "Contracts", a: "Contractid", b: "ContractDesc" },
    bylevel7: { title: "Hub locations", a: "Hublocation", b: "Systemhub" }
  };

  function one(list) { return list && list.length === 1 ? String(list[0]) : ""; }
  function flag(list) { return list && list.length === 1 && (list[0] === "Y" || list[0] === "N") ? list[0] : ""; }
  var label = App.label;
  // Long names shortened on the chart axis; the tooltip keeps the whole text.
  function short(t, n) { t = String(t); return t.length > n ? t.slice(0, n - 2) + "…" : t; }
  function axis(labels, n) {
    return { ticks: { callback: function (v) { return short(labels[v] !== undefined ? labels[v] : v, n || 30); } } };
  }
  var fmt = App.figure;

  global.OcirBreakdown = {
    mount: function (host, filters, opts) {
      var parentText = !!(opts && opts.parentText);
      // Picks made by clicking the charts of this area, on top of the panel.
      var local = { SupplierCountry: "", Suppliertype: "" };
      var drill = { level: "", parents: [], processes: [] };
      var catPick = "";
      var lbc = [];  // level-by-country path: countries, then a legal entity

      host.innerHTML =
        '<header class="app-toolbar"><strong>Breakdown</strong>' +
        '<small id="ocir-bd-picks" class="app-filter-summary"></small>' +
        '<button type="button" class="secondary outline" id="ocir-bd-reset">Reset chart picks</button></header>' +
        '<div class="app-boxinfo" id="ocir-bd-figures">' +
        '<div><small>Parent processes</small><strong data-figure="TotalTrx">–</strong></div>' +
        '<div><small>Supplier legal entities</small><strong data-figure="NoOfSupplier">–</strong></div>' +
        '<div><small>Service FTE</small><strong data-figure="fte">–</strong></div></div>' +
        '<div class="ocir-bd-grid">' +
        '<section id="ocir-bd-country"></section><section id="ocir-bd-type"></section>' +
        '<section id="ocir-bd-process" class="ocir-bd-wide"></section>' +
        '<section id="ocir-bd-category"></section><section id="ocir-bd-level"></section>' +
        '<section id="ocir-bd-supplier" class="ocir-bd-wide"></section><section id="ocir-bd-detail" class="ocir-bd-wide"></section></div>' +
        '<dialog id="ocir-bd-modal"><article><header><button type="button" aria-label="Close" rel="prev" class="ocir-bd-close"></button>' +
        '<strong class="ocir-bd-modal-title"></strong></header><div class="ocir-bd-modal-body"></div></article></dialog>';

      function frame(id, title) {
        var f = App.widgetFrame(document.getElementById(id), { title: title, menu: "OCIR Analysis", filters: filters });
        return f;
      }
      var fCountry = frame("ocir-bd-country", "Parent processes by supplier country");
      var fType = frame("ocir-bd-type", "Services by supplier type");
      var fProcess = frame("ocir-bd-process", "Processes by supplier type");
      var fCategory = frame("ocir-bd-category", "Parent processes by business category");
      var fLevel = frame("ocir-bd-level", "Level 1 processes by supplier country");
      var fSupplier = frame("ocir-bd-supplier", "Supplier names by supplier type");
      var fDetail = frame("ocir-bd-detail", "Detail: parent processes by category");

      // ---- request records ----
      function panel() { return filters(); }
      function supplierRecord() {
        var p = panel();
        return {
          ReceiverCountry: p.ReceiverCountry, ReceiverLegalEntity: p.ReceiverLegalEntity,
          SupplierCountry: local.SupplierCountry || one(p.SupplierCountry),
          SupplierLegalEntity: p.SupplierLegalEntity, LegalSignatory: p.LegalSignatory,
          Suppliertype: local.Suppliertype || one(p.Suppliertype), Categoryname: one(p.Categoryname),
          Parentprocessname: parentText ? one(p.Parentprocessname) : p.Parentprocessname, GPO: p.GPO, Critical: "",
          Pfpcritical: flag(p.Pfpcritical), Cefcritical: flag(p.Cefcritical), Productfunction: p.Productfunction
        };
      }
      function processRecord() {
        var r = supplierRecord();
        r.ReceiverCountry = one(panel().ReceiverCountry);
        r.LevelProcess = drill.level;
        if (drill.parents.length) r.Parentprocessname = parentText ? String(drill.parents[0] || "") : drill.parents;
        return r;
      }
      function categoryRecord() {
        var r = supplierRecord();
        var p = panel();
        r.Region = p.Region;
        r.Functiontype = p.Functiontype;
        return r;
      }
      function levelRecord() {
        var p = panel();
        var r = {};
        Object.keys(p).forEach(function (k) { r[k] = p[k].slice(); });
        if (local.SupplierCountry) r.SupplierCountry = [local.SupplierCountry];
        if (local.Suppliertype) r.Suppliertype = [local.Suppliertype];
        return r;
      }

      function picksText() {
        var parts = [];
        if (local.SupplierCountry) parts.push("Supplier country: " + local.SupplierCountry);
        if (local.Suppliertype) parts.push("Supplier type: " + local.Suppliertype);
        var p = panel();
        ["SupplierCountry", "Suppliertype", "Categoryname"].forEach(function (k) {
          if ((p[k] || []).length > 1) parts.push("several " + k + " picks: the one-value charts ignore them");
        });
        document.getElementById("ocir-bd-picks").textContent = parts.length ? parts.join(" · ") : "Click a bar or a slice to narrow this area.";
      }

      function empty(f, text) {
        f.body.innerHTML = '<p class="app-empty">' + App.escape(text || "No data for these filters.") + "</p>";
      }
      function canvasIn(f, height, extra) {
        f.body.innerHTML = (extra || "") + '<div style="position:relative;height:' + (height || 300) + 'px"><canvas></canvas></div>';
        return f.body.querySelector("canvas");
      }
      function clickIndex(els) { return els && els.length ? els[0].index : -1; }

      // ---- figures ----
      function figures() {
        return App.latest(host, "figures", App.data(App.route("ociranalysis", "summary"), supplierRecord())).then(function (s) {
          var box = document.getElementById("ocir-bd-figures");
          ["TotalTrx", "NoOfSupplier", "fte"].forEach(function (k) {
            box.querySelector('[data-figure="' + k + '"]').textContent = s && !s.IsError ? fmt(s[k] || 0) : "–";
          });
          box.setAttribute("data-ready", "1");
        });
      }

      // ---- supplier countries ----
      function countries() {
        return App.latest(host, "countries", App.data(App.route("ociranalysis", "suppliercountries"), supplierRecord())).then(function (rows) {
          rows = rows || [];
          fCountry.body.setAttribute("data-rows", String(rows.length));
          if (!rows.length) return empty(fCountry);
          var top = rows.slice(0, 25);
          App.chart(canvasIn(fCountry, 300, local.SupplierCountry ? "" :
            '<p><small>Click a country to narrow the breakdown to it.</small></p>'), {
            type: "bar",
            data: { labels: top.map(function (r) { return label(r._id); }),
              datasets: [{ label: "Parent processes", data: top.map(function (r) { return r.Count; }), backgroundColor: "#1565c0" }] },
            options: { maintainAspectRatio: false, indexAxis: "y", scales: { y: axis(top.map(function (r) { return label(r._id); })) },
              onClick: function (ev, els) {
                var i = clickIndex(els);
                if (i < 0) return;
                local.SupplierCountry = local.SupplierCountry ? "" : String(top[i]._id || "");
                refresh();
              } }
          });
        });
      }

      // ---- supplier types ----
      function types() {
        return App.latest(host, "types", App.data(App.route("ociranalysis", "suppliertype"), supplierRecord())).then(function (rows) {
          rows = rows || [];
          fType.body.setAttribute("data-rows", String(rows.length));
          if (!rows.length) return empty(fType);
          App.chart(canvasIn(fType, 300), {
            type: "doughnut",
            data: { labels: rows.map(function (r) { return label(r._id); }),
              datasets: [{ data: rows.map(function (r) { return r.Count; }),
                backgroundColor: App.colors(rows.map(function (r) { return r._id; })) }] },
            options: { maintainAspectRatio: false, plugins: { legend: { position: "right" } },
              onClick: function (ev, els) {
                var i = clickIndex(els);
                if (i < 0) return;
                local.Suppliertype = local.Suppliertype ? "" : String(rows[i]._id || "");
                refresh();
              } }
          });
        });
      }

      // ---- process drill-down ----
      function rowName(r) {
        var lv = LEVELS[drill.level];
        if (lv.a) return [r[lv.a], r[lv.b]].filter(function (x) { return x; }).join(" – ") || "(none)";
        return [r.Parentprocess, r.Processname, r.Servicedesc].filter(function (x) { return x; }).pop() || "(none)";
      }
      function processes() {
        return App.latest(host, "processes", App.data(App.route("ociranalysis", "processnamesuppliertype"), processRecord())).then(function (d) {
          var lv = LEVELS[drill.level];
          fProcess.setTitle("Processes by supplier type: " + lv.title);
          var recs = ((d && d.Records) || []).slice().sort(function (a, b) { return b.Total - a.Total || (rowName(a) < rowName(b) ? -1 : 1); });
          var crumbs = '<nav class="app-toolbar ocir-bd-crumbs"><button type="button" class="secondary outline" data-level="">Level 1</button>' +
            (drill.parents.length ? '<span>› ' + App.escape(drill.parents[0]) + '</span><button type="button" class="outline ocir-bd-details">Process details</button>' : "") +
            '<span class="ocir-bd-side">Side drills: ' +
            ["bylevel4", "bylevel5", "bylevel6", "bylevel7"].map(function (k) {
              return '<button type="button" class="secondary outline" data-level="' + k + '">' + App.escape(LEVELS[k].title) + "</button>";
            }).join("") + "</span></nav>";
          fProcess.body.setAttribute("data-rows", String(recs.length));
          fProcess.body.setAttribute("data-level", drill.level || "level1");
          if (!recs.length) {
            fProcess.body.innerHTML = crumbs + '<p class="app-empty">No data for these filters.</p>';
          } else {
            var top = recs.slice(0, 20);
            var canvas = canvasIn(fProcess, 340, crumbs);
            App.chart(canvas, {
              type: "bar",
              data: { labels: top.map(rowName),
                datasets: TYPES.map(function (t) { return { label: t, data: top.map(function (r) { return r[t]; }), backgroundColor: COLORS[t] }; }) },
              options: { maintainAspectRatio: false, indexAxis: "y",
                scales: { x: { stacked: true }, y: Object.assign({ stacked: true }, axis(top.map(rowName), 60)) },
                onClick: function (ev, els) {
                  var i = clickIndex(els);
                  if (i < 0) return;
                  var r = top[i];
                  if (lv.next) { drill = { level: lv.next, parents: [r.Parentprocess] }; processes(); return; }
                  if (drill.level === "bylevel3") openProcessModal(r);
                } }
            });
            fProcess.body.insertAdjacentHTML("beforeend", "<p><small>" +
              (lv.next ? "Click a bar to drill down. " : drill.level === "bylevel3" ? "Click a bar for the process details. " : "") +
              "Counts are receiving countries per supplier type.</small></p>");
          }
          var det = fProcess.body.querySelector(".ocir-bd-details");
          if (det) det.onclick = function () { openProcessModal({ Parentprocess: drill.parents[0] }); };
          Array.prototype.forEach.call(fProcess.body.querySelectorAll("[data-level]"), function (b) {
            b.onclick = function () { drill = { level: b.getAttribute("data-level"), parents: [] }; processes(); };
          });
        });
      }

      // ---- supplier names ----
      function suppliers() {
        return App.latest(host, "suppliers", App.data(App.route("ociranalysis", "suppliernamesuppliertype"), supplierRecord())).then(function (d) {
          var recs = ((d && d.Records) || []).slice().sort(function (a, b) { return b.Total - a.Total; }).slice(0, 15);
          fSupplier.body.setAttribute("data-rows", String(recs.length));
          if (!recs.length) return empty(fSupplier);
          fSupplier.body.innerHTML = '<div class="overflow-auto"><table class="striped"><thead><tr><th>Supplier</th>' +
            TYPES.map(function (t) { return "<th>" + App.escape(App.label(t)) + "</th>"; }).join("") + "<th>Total</th></tr></thead><tbody>" +
            recs.map(function (r) {
              return "<tr><td>" + App.escape(label(r.Processname)) + "</td>" +
                TYPES.map(function (t) { return "<td>" + App.number(r[t]) + "</td>"; }).join("") + "<td><strong>" + App.number(r.Total) + "</strong></td></tr>";
            }).join("") + "</tbody></table></div><p><small>The 15 largest suppliers by records.</small></p>";
        });
      }

      // ---- receiver category -> product function ----
      function categories() {
        var route = catPick ? "receivercategoryproduct" : "receivercategory";
        var body;
        if (catPick) { body = levelRecord(); body.Categoryname = [catPick]; }
        else body = categoryRecord();
        fCategory.setTitle(catPick ? "Parent processes by product function: " + catPick : "Parent processes by business category");
        return App.latest(host, "categories", App.data(App.route("ociranalysis", route), body)).then(function (rows) {
          rows = rows || [];
          fCategory.body.setAttribute("data-rows", String(rows.length));
          fCategory.body.setAttribute("data-mode", catPick ? "product" : "category");
          var back = catPick ? '<p><button type="button" class="secondary outline ocir-bd-back">All categories</button></p>' :
            "<p><small>Click a category for its product functions.</small></p>";
          if (!rows.length) { fCategory.body.innerHTML = back + '<p class="app-empty">No data for these filters.</p>'; }
          else {
            App.chart(canvasIn(fCategory, 300, back), {
              type: "bar",
              data: { labels: rows.map(function (r) { return label(r._id); }),
                datasets: [{ label: "Parent processes", data: rows.map(function (r) { return r.Count; }), backgroundColor: "#00838f" }] },
              options: { maintainAspectRatio: false, indexAxis: "y", scales: { y: axis(rows.map(function (r) { return label(r._id); })) },
                onClick: function (ev, els) {
                  var i = clickIndex(els);
                  if (i < 0 || catPick) return;
                  catPick = String(rows[i]._id || "");
                  categories();
                } }
            });
          }
          var b = fCategory.body.querySelector(".ocir-bd-back");
          if (b) b.onclick = function () { catPick = ""; categories(); };
        });
      }

      // ---- level by country ----
      function level() {
        var body = levelRecord();
        if (lbc.length) body.SupplierCountry = [lbc[0]];
        if (lbc.length > 1) body.SupplierLegalEntity = [lbc[1]];
        var dim = body.SupplierCountry.length === 1 ? (body.SupplierLegalEntity.length === 1 ? "function" : "supplier legal entity") : "supplier country";
        fLevel.setTitle("Level 1 processes by " + dim);
        return App.latest(host, "level", App.data(App.route("ociranalysis", "levelbycountry"), body)).then(function (rows) {
          rows = rows || [];
          fLevel.body.setAttribute("data-rows", String(rows.length));
          fLevel.body.setAttribute("data-depth", String(lbc.length));
          var back = lbc.length ? '<p><button type="button" class="secondary outline ocir-bd-up">Up: ' +
            App.escape(lbc.join(" › ")) + "</button></p>" : "<p><small>Click a slice to drill down.</small></p>";
          if (!rows.length) { fLevel.body.innerHTML = back + '<p class="app-empty">No data for these filters.</p>'; }
          else {
            var top = rows.slice(0, 12);
            App.chart(canvasIn(fLevel, 300, back), {
              type: "doughnut",
              data: { labels: top.map(function (r) { return label(r._id); }),
                datasets: [{ data: top.map(function (r) { return r.Count; }),
                  backgroundColor: App.colors(top.map(function (r) { return r._id; })) }] },
              options: { maintainAspectRatio: false, plugins: { legend: { position: "right" } },
                onClick: function (ev, els) {
                  var i = clickIndex(els);
                  if (i < 0 || lbc.length >= 2) return;
                  lbc.push(String(top[i]._id || ""));
                  level();
                } }
            });
          }
          var up = fLevel.body.querySelector(".ocir-bd-up");
          if (up) up.onclick = function () { lbc.pop(); level(); };
        });
      }

      // ---- detail list ----
      function detail() {
        var p = levelRecord();
        p.Functionname = "";
        fDetail.setTitle(p.Productfunction.length ? "Detail: parent processes by product function" : "Detail: parent processes by category");
        return App.latest(host, "detail", App.data(App.route("ociranalysis", "getdetailchart"), p)).then(function (rows) {
          var labels = (rows || []).map(function (r) { return r && r._id ? r._id.Parentprocessname : ""; }).sort();
          fDetail.body.setAttribute("data-rows", String(labels.length));
          if (!labels.length) return empty(fDetail);
          var groups = {};
          labels.forEach(function (l) {
            var i = l.indexOf(" - ");
            var head = i >= 0 ? l.slice(0, i) : "";
            (groups[head] = groups[head] || []).push(i >= 0 ? l.slice(i + 3) : l);
          });
          fDetail.body.innerHTML = '<div class="ocir-bd-detail">' + Object.keys(groups).map(function (h) {
            return "<details><summary>" + App.escape(label(h)) + " <small>(" + groups[h].length + ")</small></summary><ul>" +
              groups[h].map(function (x) { return "<li>" + App.escape(label(x)) + "</li>"; }).join("") + "</ul></details>";
          }).join("") + "</div>";
        });
      }

      // ---- modals ----
      var dlg = host.querySelector("#ocir-bd-modal");
      dlg.querySelector(".ocir-bd-close").onclick = function () { dlg.close(); };
      // back: reopens the list this one was opened from.
      function modal(title, html, back) {
        dlg.querySelector(".ocir-bd-modal-title").textContent = title;
        dlg.querySelector(".ocir-bd-modal-body").innerHTML =
          (back ? '<p><button type="button" class="secondary outline ocir-bd-modal-back">Back</button></p>' : "") + html;
        if (back) dlg.querySelector(".ocir-bd-modal-back").onclick = back;
        if (!dlg.open) dlg.showModal();
        return dlg.querySelector(".ocir-bd-modal-body");
      }
      // A modal whose route failed says so where its rows would stand.
      function incomplete() {
        return '<p class="app-error">Figures incomplete: the rows could not be read (see the message above).</p>';
      }
      // The routes list modal rows in no fixed order: sorted here by the given keys.
      function sortBy(rows, keys) {
        return rows.slice().sort(function (a, b) {
          for (var i = 0; i < keys.length; i++) {
            var x = String(a[keys[i]] === undefined || a[keys[i]] === null ? "" : a[keys[i]]);
            var y = String(b[keys[i]] === undefined || b[keys[i]] === null ? "" : b[keys[i]]);
            if (x !== y) return x < y ? -1 : 1;
          }
          return 0;
        });
      }
      function table(cols, rows) {
        return '<div class="overflow-auto"><table class="striped"><thead><tr>' +
          cols.map(function (c) { return "<th>" + App.escape(c[1]) + "</th>"; }).join("") + "</tr></thead><tbody>" +
          rows.map(function (r, i) {
            return '<tr data-i="' + i + '">' + cols.map(function (c) {
              var v = r[c[0]];
              return c[2] ? '<td><a href="#" data-act="' + c[2] + '">' + App.escape(label(v)) + "</a></td>" : "<td>" + App.escape(label(v)) + "</td>";
            }).join("") + "</tr>";
          }).join("") + "</tbody></table></div>";
      }
      function modalBase() {
        var p = panel();
        return { SupplierCountry: local.SupplierCountry || one(p.SupplierCountry), SupplierLegalEntity: one(p.SupplierLegalEntity),
          ReceiverLegalEntity: one(p.ReceiverLegalEntity), GPO: one(p.GPO), Critical: "",
          Pfpcritical: flag(p.Pfpcritical), Cefcritical: flag(p.Cefcritical), Productfunction: p.Productfunction };
      }
      function openProcessModal(r) {
        var b = modalBase();
        b.ReceiverCountry = panel().ReceiverCountry;
        b.Categoryname = one(panel().Categoryname);
        b.Parentprocessname = r.Parentprocess;
        b.LegalSignatory = one(panel().LegalSignatory);
        modal("Level 2 processes of " + label(r.Parentprocess), '<p aria-busy="true">Loading…</p>');
        App.data(App.route("ociranalysis", "modalprocessname"), b).then(function (d) {
          if (!d) { modal("Level 2 processes of " + label(r.Parentprocess), incomplete()); return; }
          var recs = sortBy((d && d.Records) || [], ["processname", "receivercountry", "suppliercountry", "supplierlegalentity", "productfunction"]);
          if (r.Processname) recs = recs.filter(function (x) { return x.processname === r.Processname; }).concat(recs.filter(function (x) { return x.processname !== r.Processname; }));
          var body = modal("Level 2 processes of " + label(r.Parentprocess) + " (" + recs.length + ")", recs.length ? table([
            ["receivercountry", "Receiver country"], ["receiverlegalentity", "Receiver entity"], ["suppliercountry", "Supplier country"],
            ["supplierlegalentity", "Supplier entity"], ["categoryname_", "Category"], ["processname", "Level 2 process", "third"],
            ["productfunction", "Product function"], ["levelthree", "Level 3"], ["sla", "SLAs", "sla"], ["contract", "Contracts", "contract"],
            ["doi", "DOI"]], recs) : '<p class="app-empty">No processes.</p>');
          body.setAttribute("data-modal", "processname");
          body.setAttribute("data-rows", String(recs.length));
          wireRows(body, recs, function () { openProcessModal(r); });
        });
      }
      function selection(x) {
        var b = modalBase();
        b.ReceivingCountry = x.receivercountry || "";
        b.ReceiverLegalEntity = x.receiverlegalentity || "";
        b.SupplierCountry = x.suppliercountry || "";
        b.SupplierLegalEntity = x.supplierlegalentity || "";
        b.Business = x.categoryname_ || "";
        b.Levelone = x.parentprocessname || "";
        b.Leveltwo = x.processname || "";
        if (x.servicedescription !== undefined) b.Levelthree = x.servicedescription;
        if (x.productfunction) b.Productfunction = [x.productfunction];
        return b;
      }
      function wireRows(body, recs, back) {
        Array.prototype.forEach.call(body.querySelectorAll("a[data-act]"), function (a) {
          a.onclick = function (ev) {
            ev.preventDefault();
            var x = recs[Number(a.closest("tr").getAttribute("data-i"))];
            var act = a.getAttribute("data-act");
            if (act === "third") openThirdLevel(x, back);
            else openIds(act, x, back);
          };
        });
      }
      function openThirdLevel(x, back) {
        var b = selection(x);
        delete b.Levelthree;
        App.data(App.route("ociranalysis", "modalthirdlevel"), b).then(function (d) {
          if (!d) { modal("Level 3 services of " + label(x.processname), incomplete(), back); return; }
          var recs = sortBy((d && d.Records) || [], ["servicedescription", "receivercountry", "productfunction"]);
          var body = modal("Level 3 services of " + label(x.processname) + " (" + recs.length + ")", recs.length ? table([
            ["receivercountry", "Receiver country"], ["suppliercountry", "Supplier country"], ["supplierlegalentity", "Supplier entity"],
            ["servicedescription", "Level 3 service"], ["productfunction", "Product function"], ["sla", "SLAs", "sla"],
            ["contract", "Contracts", "contract"], ["doi", "DOI"]], recs) : '<p class="app-empty">No services.</p>', back);
          body.setAttribute("data-modal", "thirdlevel");
          body.setAttribute("data-rows", String(recs.length));
          wireRows(body, recs, function () { openThirdLevel(x, back); });
        });
      }
      function openIds(kind, x, back) {
        var route = kind === "sla" ? "modalsla" : "modalcontract";
        App.data(App.route("ociranalysis", route), selection(x)).then(function (d) {
          if (!d) { modal(kind === "sla" ? "SLAs" : "Contracts", incomplete(), back); return; }
          var recs = sortBy(((d && d.Records) || []).map(function (r) { return r._id || {}; }),
            kind === "sla" ? ["slaid", "sladescription"] : ["contractid", "legalcontractsignatory"]);
          var cols = kind === "sla" ?
            [["slaid", "SLA"], ["sladescription", "Description"], ["armslengthchargingstructure", "Arm's length"],
              ["slabasisforrecharge", "Recharge basis"], ["slaparentreference", "Parent reference"], ["backtobackslareference", "Back-to-back"]] :
            [["contractid", "Contract"], ["legalcontractsignatory", "Signatory"], ["iscontractglobal", "Global"],
              ["contractresolutioncritical", "Resolution critical"], ["contractresolutionlangproofed", "Language proofed"], ["contractmeetspra", "Meets PRA"]];
          var what = kind === "sla" ? "SLAs" : "Contracts";
          var body = modal(what + " of " + label(x.servicedescription || x.processname) + " (" + recs.length + ")",
            recs.length ? table(cols, recs) : '<p class="app-empty">No ' + what.replace("SLAs", "SLA").toLowerCase() +
              ' with an identifier for this selection (records whose identifier is "NULL" are left out).</p>', back);
          body.setAttribute("data-modal", route);
          body.setAttribute("data-rows", String(recs.length));
        });
      }

      // ---- all ----
      function refresh() {
        picksText();
        return Promise.all([figures(), countries(), types(), processes(), suppliers(), categories(), level(), detail()]);
      }
      document.getElementById("ocir-bd-reset").onclick = function () {
        local = { SupplierCountry: "", Suppliertype: "" };
        drill = { level: "", parents: [] };
        catPick = "";
        lbc = [];
        refresh();
      };
      return { refresh: refresh };
    }
  };
})(window);
