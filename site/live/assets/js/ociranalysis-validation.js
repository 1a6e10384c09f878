/*
 * The validation charts of the OCIR analysis page: ranking, regional
 * comparison, percentage by receiving country, the heat map of validated
 * shares by country and business category, and the ranked mapping grid,
 * drawn into the page's widget frame with the current filter picks.
 *
 * A click on a bar of a ranking chart opens a pop-up that splits the
 * clicked name's service groups by process owner (reached the stage or
 * not); a click on an owner's bar lists that owner's process names with
 * their groups per status.
 *
 *   OcirValidation.menu(host, frame, filters)  adds the "Validation" drop-down to the chart menu
 *   OcirValidation.granted(host, frame, onPick) adds the granted bar-chart entries by title
 *   OcirValidation.ownerPiece = "second"        shortened owners keep the text between the first
 *                                               and the second "-" (default: before the first)
 */
(function (global) {
  "use strict";
  var App = global.App;

  var CHARTS = [
    { title: "Worst validated receiving countries", route: "worstvalidated", kind: "validated", label: "_id", popup: "ReceiverCountry" },
    { title: "Best validated receiving countries", route: "worstvalidated", kind: "pendingworstvalidated", label: "_id", popup: "ReceiverCountry" },
    { title: "Validated share by business category", route: "worstvalidated", kind: "businnessvalidated", label: "_id", popup: "Categoryname" },
    { title: "Validated share by process owner", route: "worstvalidated", kind: "ownervalidated", label: "_id", popup: "Pfpprocessowner" },
    { title: "Regional comparison (validated)", route: "comparisonregion", kind: "validated", label: "_id" },
    { title: "Regional comparison (enriched)", route: "comparisonregion", kind: "enriched", label: "_id" },
    { title: "Percentage validated by receiving country", route: "percentvalidated", kind: "validated", label: "_id" },
    { title: "Validated share by country and category", heat: true, kind: "countrybusinnessvalidated" },
    { title: "Enriched share by country and category", heat: true, kind: "countrybusinnessenriched" },
    { title: "Validation mapping grid", route: "dgmappingteam", kind: "validated", grid: true }
  ];

  var chart = null;

  function esc(v) { return App.escape(v === null || v === undefined ? "" : String(v)); }
  var shown = App.label;

  // ---- the pop-ups behind the ranking charts ----

  var popup = null;

  function ensurePopup() {
    if (popup) return popup;
    var d = document.createElement("dialog");
    d.id = "ocir-validation-popup";
    d.setAttribute("aria-labelledby", "ocir-validation-popup-title");
    d.innerHTML = '<article style="max-width:min(64rem,95vw);width:64rem">' +
      '<header><button type="button" class="ocir-popup-close" aria-label="Close" rel="prev"></button>' +
      '<strong id="ocir-validation-popup-title"></strong></header>' +
      '<p class="ocir-popup-note"></p>' +
      '<div class="ocir-popup-owners" style="position:relative"><canvas aria-label="Service groups by process owner"></canvas></div>' +
      '<section class="ocir-popup-processes" hidden>' +
      '<h3 class="ocir-popup-processes-title" style="font-size:1rem"></h3>' +
      '<div class="ocir-popup-processes-body" style="max-height:22rem;overflow:auto"></div></section>' +
      '<footer><button type="button" class="secondary ocir-popup-close-button">Close</button></footer></article>';
    document.body.appendChild(d);
    function close() { d.close(); }
    d.querySelector(".ocir-popup-close").onclick = close;
    d.querySelector(".ocir-popup-close-button").onclick = close;
    d.addEventListener("click", function (ev) { if (ev.target === d) close(); });
    popup = { el: d, chart: null };
    return popup;
  }

  // Whether the chart kind counts the enriched stage (else the validated one).
  function enrichedKind(kind) { return kind.indexOf("enriched") >= 0 && kind.indexOf("validated") < 0; }

  // The owner pop-up shortens owners at their first "-" for these kinds when
  // a category is picked; the process list then matches owners the same way.
  function ownersShortened(payload) {
    return (payload.WorstType === "businnessvalidated" || payload.WorstType === "businnessenriched") &&
      (payload.Categoryname || []).length > 0;
  }
  // A page whose server keeps the text between the first and the second "-"
  // (the 2016 edition's owner rule) sets OcirValidation.ownerPiece = "second"
  // before the pop-ups open; the default keeps the text before the first "-".
  function ownerKey(owner, shortened) {
    var i = owner.indexOf("-");
    if (!shortened || i < 0) return owner;
    if (global.OcirValidation.ownerPiece !== "second") return owner.slice(0, i).trim();
    var j = owner.indexOf("-", i + 1);
    return owner.slice(i + 1, j < 0 ? owner.length : j).trim();
  }

  // The request of the pop-ups: the chart's filters narrowed to the clicked name.
  function popupPayload(def, filters, name) {
    var p = Object.assign({}, filters(), { WorstType: def.kind, Global: "" });
    var picked = (p.Categoryname || []).length > 0;
    // With a category picked the business ranking names product-function
    // families, which name no stored value: the pop-up then covers the picks.
    if (def.popup === "Categoryname" && picked) return { payload: p, narrowed: false };
    p[def.popup] = [name];
    return { payload: p, narrowed: true };
  }

  function openPopup(def, filters, name) {
    var pp = ensurePopup();
    var req = popupPayload(def, filters, name);
    var stage = enrichedKind(def.kind) ? "Enriched" : "Validated";
    pp.el.querySelector("#ocir-validation-popup-title").textContent = def.title + ": " + shown(name);
    pp.el.querySelector(".ocir-popup-note").textContent = req.narrowed
      ? "Service groups of " + shown(name) + " by process owner. Click an owner's bar to list its process names."
      : "Service groups of the picked categories by process owner (" + shown(name) + " is a product-function family). Click an owner's bar to list its process names.";
    pp.el.querySelector(".ocir-popup-processes").hidden = true;
    var box = pp.el.querySelector(".ocir-popup-owners");
    box.setAttribute("aria-busy", "true");
    if (!pp.el.open) pp.el.showModal();
    App.call(App.route("ociranalysis", "popupnewbar"), req.payload).then(function (ans) {
      box.removeAttribute("aria-busy");
      if (pp.chart) { pp.chart.destroy(); pp.chart = null; }
      var old = box.querySelector(".app-empty");
      if (old) old.remove();
      if (!ans || typeof ans !== "object" || (!ans.tab1 && !ans.pending) || ans.IsError) {
        box.querySelector("canvas").hidden = true;
        box.insertAdjacentHTML("beforeend", '<p class="app-empty">No data for this selection.</p>');
        return;
      }
      // One row per owner key: groups that reached the stage and the rest.
      var owners = {};
      function add(bars, side) {
        (bars || []).forEach(function (b) {
          var o = owners[b.Country] || (owners[b.Country] = { key: b.Country, done: 0, pending: 0 });
          o[side] += b.Value;
        });
      }
      add(ans.tab1, "done");
      add(ans.pending, "pending");
      var rows = Object.keys(owners).map(function (k) { return owners[k]; });
      rows.sort(function (a, b) { return (b.done + b.pending) - (a.done + a.pending) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0); });
      var canvas = box.querySelector("canvas");
      canvas.hidden = rows.length === 0;
      canvas.setAttribute("data-owners", rows.length);
      if (!rows.length) {
        box.insertAdjacentHTML("beforeend", '<p class="app-empty">No service group matches this selection.</p>');
        return;
      }
      box.style.height = Math.max(12, Math.min(rows.length, 40) * 1.6 + 4) + "rem";
      var top = rows.slice(0, 40);
      if (rows.length > top.length) {
        pp.el.querySelector(".ocir-popup-note").textContent += " The 40 owners with the most groups are shown (" + rows.length + " in all).";
      }
      pp.chart = App.chart(canvas, {
        type: "bar",
        data: {
          labels: top.map(function (r) { return shown(r.key); }),
          datasets: [
            { label: stage, data: top.map(function (r) { return r.done; }), backgroundColor: App.color("Done") },
            { label: "Not " + stage.toLowerCase(), data: top.map(function (r) { return r.pending; }), backgroundColor: App.color("Pending") }
          ]
        },
        options: {
          indexAxis: "y", animation: false, maintainAspectRatio: false,
          scales: { x: { stacked: true, beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: "service groups" } }, y: { stacked: true } },
          onClick: function (ev, elements) {
            if (!elements || !elements.length) return;
            var el = elements[0];
            showProcesses(req.payload, top[el.index].key, el.datasetIndex === 0, stage);
          }
        }
      });
    });
  }

  // The process names of one owner (popupnewbar2): one answer row per group,
  // counted here per process name and status.
  function showProcesses(payload, owner, reached, stage) {
    var pp = ensurePopup();
    var sec = pp.el.querySelector(".ocir-popup-processes");
    var body = sec.querySelector(".ocir-popup-processes-body");
    var shortened = ownersShortened(payload);
    var enriched = stage === "Enriched";
    // "pendingvalid" (not "pendingvalidated", which reads as validated).
    var flag = reached ? (enriched ? "enriched" : "validated") : (enriched ? "pendingenriched" : "pendingvalid");
    var req = Object.assign({}, payload, { FlagTab: flag, Owner: shortened ? "" : owner });
    sec.hidden = false;
    sec.querySelector(".ocir-popup-processes-title").textContent =
      (reached ? stage : "Not " + stage.toLowerCase()) + " service groups of " + shown(owner) + " by process name";
    body.setAttribute("aria-busy", "true");
    body.innerHTML = "";
    App.call(App.route("ociranalysis", "popupnewbar2"), req).then(function (rows) {
      body.removeAttribute("aria-busy");
      if (!Array.isArray(rows)) {
        body.innerHTML = '<p class="app-empty">No data for this selection.</p>';
        return;
      }
      var mine = rows.filter(function (r) { return ownerKey(r.phpowner || "", shortened) === owner; });
      if (!mine.length) {
        body.innerHTML = '<p class="app-empty">No service group matches this selection.</p>';
        return;
      }
      var statuses = [], byName = {};
      mine.forEach(function (r) {
        var s = r.status || "";
        if (statuses.indexOf(s) < 0) statuses.push(s);
        var n = byName[r.processname] || (byName[r.processname] = { name: r.processname, total: 0, per: {} });
        n.total++;
        n.per[s] = (n.per[s] || 0) + 1;
      });
      statuses.sort();
      var names = Object.keys(byName).map(function (k) { return byName[k]; });
      names.sort(function (a, b) { return b.total - a.total || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0); });
      body.innerHTML = '<table class="striped ocir-popup-process-table"><thead><tr><th scope="col">Process name</th>' +
        '<th scope="col" style="text-align:right">Groups</th>' +
        statuses.map(function (s) { return '<th scope="col" style="text-align:right">Status ' + esc(s === "" ? "(empty)" : s) + "</th>"; }).join("") +
        "</tr></thead><tbody>" + names.map(function (n) {
          return "<tr><td>" + esc(shown(n.name)) + '</td><td style="text-align:right">' + App.number(n.total) + "</td>" +
            statuses.map(function (s) { return '<td style="text-align:right">' + App.number(n.per[s] || 0) + "</td>"; }).join("") + "</tr>";
        }).join("") + "</tbody><tfoot><tr><th scope=\"row\">" + names.length + (names.length === 1 ? " process name" : " process names") + "</th>" +
        '<td style="text-align:right">' + App.number(mine.length) + "</td>" +
        statuses.map(function () { return "<td></td>"; }).join("") + "</tr></tfoot></table>";
      sec.scrollIntoView({ block: "nearest" });
    });
  }

  // ---- the heat map: validated share by receiving country and category ----

  // Cell colour from red (0 %) through amber to green (100 %).
  function heatColour(pct) {
    var hue = Math.max(0, Math.min(100, pct)) * 1.2;
    return "hsl(" + hue.toFixed(0) + ", 70%, " + (pct > 0 ? "78%" : "92%") + ")";
  }

  function drawHeat(frame, def, filters) {
    var payload = Object.assign({}, filters(), { WorstType: def.kind });
    Promise.all([App.call(App.route("ociranalysis", "dgvalidatedcountryfield"), payload),
                 App.call(App.route("ociranalysis", "dgvalidatedcountry"), payload)]).then(function (both) {
      var cols = both[0], data = both[1];
      if (!cols || cols.IsError || !data || data.IsError) {
        var why = cols && cols.IsError ? cols : data;
        frame.body.innerHTML = '<p class="app-empty">' + App.escape(App.incomplete(why, "The grid")) + "</p>";
        App.showError(App.incomplete(why, "The grid"));
        return;
      }
      var defs = (cols.Data && cols.Data.Records) || [];
      // The first column names the rows: receiving countries (categories
      // across) or business categories (countries across).
      var rowKey = (defs[0] && defs[0].field) || "receivercountry";
      var byCountry = rowKey === "receivercountry";
      var fields = defs.slice(1);
      var rows = ((data.Data && data.Data.Records) || []).slice();
      if (!rows.length || !fields.length) {
        frame.body.innerHTML = '<p class="app-empty">No data for these filters.</p>';
        return;
      }
      // The column's field is the title-cased category key of the rows' keys:
      // match them regardless of letter case.
      function cell(row, field) {
        if (field in row) return row[field];
        var want = field.toLowerCase();
        for (var k in row) if (k !== rowKey && k.toLowerCase() === want) return row[k];
        return undefined;
      }
      // Two stored names of one key give two columns of one field: show it once.
      var seen = {};
      fields = fields.filter(function (f) {
        var k = String(f.field).toLowerCase();
        if (seen[k]) return false;
        seen[k] = true;
        return true;
      });
      rows.sort(function (a, b) { return a[rowKey] < b[rowKey] ? -1 : a[rowKey] > b[rowKey] ? 1 : 0; });
      frame.body.innerHTML = '<p><small>Share of service groups ' + (def.kind.indexOf("enriched") >= 0 ? "enriched" : "validated") +
        (byCountry ? ", in %, per receiving country (rows) and business category (columns); " + rows.length + " countries, " +
          fields.length + " categories.</small></p>"
          : ", in %, per business category (rows) and receiving country (columns); " + rows.length + " categories, " +
          fields.length + " countries.</small></p>") +
        '<div class="ocir-heatmap-scroll" style="overflow:auto;max-height:32rem"><table class="ocir-heatmap" style="font-size:.8rem">' +
        '<thead><tr><th scope="col" style="position:sticky;left:0;background:var(--pico-background-color,#fff)">' +
        (byCountry ? "Receiver country" : "Business category") + '</th>' +
        fields.map(function (f) { return '<th scope="col" style="text-align:right;white-space:nowrap">' + esc(shown(f.title)) + "</th>"; }).join("") +
        "</tr></thead><tbody>" + rows.map(function (r) {
          return '<tr><th scope="row" style="position:sticky;left:0;background:var(--pico-background-color,#fff);white-space:nowrap">' +
            esc(shown(r[rowKey])) + "</th>" + fields.map(function (f) {
              var v = cell(r, f.field);
              var n = typeof v === "number" ? v : 0;
              return '<td class="ocir-heat-cell" style="text-align:right;background:' + heatColour(n) + ';color:#1b1b1b">' +
                esc(App.number(n)) + "</td>";
            }).join("") + "</tr>";
        }).join("") + "</tbody></table></div>";
    });
  }

  function draw(frame, def, filters) {
    frame.setTitle(def.title);
    if (chart) { chart.destroy(); chart = null; }
    frame.body.innerHTML = '<p aria-busy="true">Loading…</p>';
    if (def.heat) { drawHeat(frame, def, filters); return; }
    var payload = Object.assign({}, filters(), { WorstType: def.kind });
    App.data(App.route("ociranalysis", def.route), payload).then(function (rows) {
      if (!rows || !rows.length) {
        frame.body.innerHTML = '<p class="app-empty">No data for these filters.</p>';
        return;
      }
      if (def.grid) {
        frame.body.innerHTML = "<table class=\"striped\"><thead><tr><th>Rank</th><th>Receiving country</th>" +
          "<th>Validated groups</th><th>%</th></tr></thead><tbody>" + rows.map(function (r) {
            return "<tr><td>" + App.escape(String(r.Rank)) + "</td><td>" + App.escape(shown(r.Country)) +
              "</td><td>" + App.escape(App.figure(r.Value, 0)) + "</td><td>" + App.escape(App.figure(r.Count)) + "</td></tr>";
          }).join("") + "</tbody></table>";
        return;
      }
      frame.body.innerHTML = (def.popup ? '<p><small>Click a bar to see its service groups by process owner.</small></p>' : "") +
        '<div class="ocir-validation-chart" style="position:relative;height:360px"><canvas></canvas></div>';
      var labels = rows.map(function (r) { return shown(r[def.label]); });
      chart = App.chart(frame.body.querySelector("canvas"), {
        type: "bar",
        data: {
          labels: labels,
          datasets: [{
            label: "% of service groups",
            data: rows.map(function (r) { return Math.round(r.Count * 100) / 100; }),
            backgroundColor: App.colors(labels)
          }]
        },
        options: {
          maintainAspectRatio: false,
          scales: { y: { beginAtZero: true, max: 100 } },
          onClick: def.popup ? function (ev, elements) {
            if (elements && elements.length) openPopup(def, filters, rows[elements[0].index][def.label]);
          } : undefined,
          onHover: def.popup ? function (ev, elements) {
            ev.native.target.style.cursor = elements && elements.length ? "pointer" : "default";
          } : undefined,
          plugins: {
            tooltip: {
              callbacks: {
                afterLabel: function (c) {
                  var r = rows[c.dataIndex];
                  return (r.Rank ? "Rank " + r.Rank + ", " : "") + (r.Value !== undefined ? App.figure(r.Value, 0) + " groups" : "");
                }
              }
            }
          }
        }
      });
      frame.body.querySelector("canvas").setAttribute("data-bars", rows.length);
    });
  }

  global.OcirValidation = {
    // The owner a process-list row belongs to when the owners are shortened
    // (the rule ownerPiece picks).
    ownerKey: ownerKey,
    // The bar-chart entries granted to the user (getlistbarchart), one
    // drop-down per title; picking one titles the frame and calls onPick.
    granted: function (host, frame, onPick) {
      return App.data(App.route("ociranalysis", "getlistbarchart"), {}).then(function (d) {
        var rows = (d && d.rows) || [];
        ((d && d.titles) || []).forEach(function (t) {
          var det = document.createElement("details");
          det.className = "dropdown";
          det.innerHTML = "<summary>" + App.escape(t || "Charts") + "</summary><ul></ul>";
          rows.filter(function (r) { return (r.icon || "") === t; }).forEach(function (r) {
            var li = document.createElement("li");
            var a = document.createElement("a");
            a.href = "#";
            a.textContent = r.title || r.url || "";
            a.onclick = function () {
              det.removeAttribute("open");
              frame.setTitle(r.title || "Chart");
              onPick(r);
              return false;
            };
            li.appendChild(a);
            det.querySelector("ul").appendChild(li);
          });
          host.appendChild(det);
        });
        return rows;
      });
    },
    // routes: the chart routes the page's edition serves (all by default).
    menu: function (host, frame, filters, routes) {
      var det = document.createElement("details");
      det.className = "dropdown";
      det.id = "ocir-validation-menu";
      det.innerHTML = "<summary>Validation</summary><ul></ul>";
      CHARTS.filter(function (def) {
        return !routes || routes.indexOf(def.heat ? "dgvalidatedcountry" : def.route) >= 0;
      }).forEach(function (def) {
        var li = document.createElement("li");
        var a = document.createElement("a");
        a.href = "#";
        a.textContent = def.title;
        a.onclick = function () {
          det.removeAttribute("open");
          draw(frame, def, filters);
          return false;
        };
        li.appendChild(a);
        det.querySelector("ul").appendChild(li);
      });
      host.appendChild(det);
    }
  };
})(window);
