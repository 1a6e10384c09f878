// The FMI initiative matrix pages: five cascading filters and the matrix of
// FMI categories (columns) by business category (rows), or by product
// function within its business category when opts.matrixForm is on.
(function (global) {
  "use strict";
  var App = global.App;

  var FILTERS = [
    { key: "Receivercountry", label: "Receiving country", route: "initiative/filterreceivercountry" },
    { key: "Receiverlegalentity", label: "Receiving legal entity", route: "initiative/filterreceiverlegal" },
    { key: "Suppliercountry", label: "Supplying country", route: "initiative/filtersuppliercountry" },
    { key: "Supplierlegalentity", label: "Supplying legal entity", route: "initiative/filtersupplierlegal" },
    { key: "Classification", label: "Access classification", route: "initiative/filterclassification" }
  ];
  var panel = null;
  var picks = {};
  var opts = {};

  function el(id) { return document.getElementById(id); }
  function esc(t) { return App.escape(t === null || t === undefined ? "" : String(t)); }

  function request() {
    var p = {};
    FILTERS.forEach(function (f) { p[f.key] = picks[f.key].slice(); });
    return p;
  }

  function fill(def, rows) {
    var values = [];
    (Array.isArray(rows) ? rows : []).forEach(function (r) {
      if (r && r._id !== null && r._id !== undefined) {
        values.push({ value: String(r._id), text: r._id === "" ? "(not classified)" : String(r._id) });
      }
    });
    panel.fill(def.key, values);
  }

  function reload(changed) {
    var parts = [];
    FILTERS.forEach(function (f) { if (picks[f.key].length) parts.push(f.label + ": " + picks[f.key].join(", ")); });
    el("ini-summary").textContent = parts.length ? parts.join(" · ") : "No filter picked";
    var work = FILTERS.filter(function (f) { return f.key !== changed; }).map(function (def) {
      return App.call(def.route, request()).then(function (rows) { fill(def, rows); });
    });
    return Promise.all(work).then(draw);
  }

  function supplierList(entries) {
    if (!entries.length) return "<span class=\"app-empty\">–</span>";
    return "<ul class=\"app-ini-cell\">" + entries.map(function (d) {
      return "<li>" + esc(d.SupplierName) + " <small>(" + esc(d.SupplierCountry) + ")</small></li>";
    }).join("") + "</ul>";
  }

  function uniqueSuppliers(entries) {
    var seen = {};
    return entries.filter(function (d) {
      var k = d.SupplierName + "\u0001" + d.SupplierCountry;
      if (seen[k]) return false;
      seen[k] = true;
      return true;
    });
  }

  function table(columns, rows) {
    var html = "<table class=\"app-ini-matrix\"><thead><tr><th scope=\"col\">Business category</th>" +
      columns.map(function (c) { return "<th scope=\"col\">" + esc(c) + "</th>"; }).join("") + "</tr></thead><tbody>";
    rows.forEach(function (r) {
      html += "<tr><th scope=\"row\">" + r.head + "</th>" + columns.map(function (c) {
        return "<td>" + supplierList(r.cells(c)) + "</td>";
      }).join("") + "</tr>";
    });
    return html + "</tbody></table>";
  }

  var seq = 0;
  function draw() {
    var mine = ++seq;
    var status = el("ini-status");
    status.textContent = "Loading the matrix…";
    var req = request();
    req.MatrixForm = !!opts.matrixForm;
    return App.call("initiative/getdata", req).then(function (ans) {
      if (mine !== seq) return;
      if (!ans || ans.IsError) {
        App.showError({ IsError: true, Message: (ans && (ans.ErrorMsg || ans.Message)) || "no answer" }, "The matrix");
        status.textContent = "The matrix could not be loaded.";
        return;
      }
      var columns = ans.Columns || [];
      var cats = ans.RowCategory || {};
      var names = Object.keys(cats).sort();
      var data = ans.Data || [];
      if (!columns.length || !names.length) {
        el("ini-matrix").innerHTML = "<p class=\"app-empty\">No FMI relation matches the filter.</p>";
        status.textContent = "No FMI relation matches the filter.";
        return;
      }
      if (opts.matrixForm) {
        var rows = [];
        names.forEach(function (cat) {
          var fns = (cats[cat] || []).slice().sort();
          if (!fns.length) fns = [""];
          fns.forEach(function (fn) {
            rows.push({
              head: esc(cat || "(no category)") + "<br><small>" + esc(fn || "(no product function)") + "</small>",
              cells: function (col) {
                return data.filter(function (d) {
                  return d.FMI_CATEGORY_NAME === col && d.Categoryname_ === cat && d.Productfunction === fn;
                });
              }
            });
          });
        });
        el("ini-matrix").innerHTML = table(columns, rows);
        status.textContent = data.length + " supplier relations in " + columns.length + " FMI categories and " + rows.length + " product functions.";
        return;
      }
      // A row per business category: the suppliers of each category come
      // from the matrix narrowed to it.
      return Promise.all(names.map(function (cat) {
        var one = request();
        one.Categoryname_ = [cat];
        return App.call("initiative/getdata", one).then(function (a) { return (a && !a.IsError && a.Data) || []; });
      })).then(function (perCat) {
        if (mine !== seq) return;
        var rows = names.map(function (cat, i) {
          var fns = (cats[cat] || []).filter(function (f) { return f !== ""; });
          return {
            head: esc(cat || "(no category)") + (fns.length ? "<br><small>" + fns.map(esc).join(", ") + "</small>" :
              "<br><small class=\"app-empty\">no product function</small>"),
            cells: function (col) { return uniqueSuppliers(perCat[i].filter(function (d) { return d.FMI_CATEGORY_NAME === col; })); }
          };
        });
        el("ini-matrix").innerHTML = table(columns, rows);
        status.textContent = data.length + " FMI suppliers in " + columns.length + " FMI categories across " + names.length + " business categories.";
      });
    });
  }

  global.Initiative = {
    start: function (o) {
      opts = o || {};
      panel = App.pickers(el("ini-filters"), FILTERS, reload);
      picks = panel.picks;
      el("ini-clear").onclick = function () { panel.clear(); reload(null); };
      reload(null);
    }
  };
})(window);
