/*
 * The validation charts of the OCIR analysis page: ranking, regional
 * comparison, percentage by receiving country and the ranked mapping grid,
 * drawn into the page's widget frame with the current filter picks.
 *
 *   OcirValidation.menu(host, frame, filters)  adds the "Validation" drop-down to the chart menu
 */
(function (global) {
  "use strict";
  var App = global.App;

  var CHARTS = [
    { title: "Worst validated receiving countries", route: "worstvalidated", kind: "validated", label: "_id" },
    { title: "Best validated receiving countries", route: "worstvalidated", kind: "pendingworstvalidated", label: "_id" },
    { title: "Validated share by business category", route: "worstvalidated", kind: "businnessvalidated", label: "_id" },
    { title: "Validated share by process owner", route: "worstvalidated", kind: "ownervalidated", label: "_id" },
    { title: "Regional comparison (validated)", route: "comparisonregion", kind: "validated", label: "_id" },
    { title: "Regional comparison (enriched)", route: "comparisonregion", kind: "enriched", label: "_id" },
    { title: "Percentage validated by receiving country", route: "percentvalidated", kind: "validated", label: "_id" },
    { title: "Validation mapping grid", route: "dgmappingteam", kind: "validated", grid: true }
  ];

  var chart = null;

  function draw(frame, def, filters) {
    frame.setTitle(def.title);
    if (chart) { chart.destroy(); chart = null; }
    frame.body.innerHTML = '<p aria-busy="true">Loading…</p>';
    var payload = Object.assign({}, filters(), { WorstType: def.kind });
    App.data("ociranalysis/" + def.route, payload).then(function (rows) {
      if (!rows || !rows.length) {
        frame.body.innerHTML = '<p class="app-empty">No data for these filters.</p>';
        return;
      }
      if (def.grid) {
        frame.body.innerHTML = "<table class=\"striped\"><thead><tr><th>Rank</th><th>Receiving country</th>" +
          "<th>Validated groups</th><th>%</th></tr></thead><tbody>" + rows.map(function (r) {
            return "<tr><td>" + App.escape(String(r.Rank)) + "</td><td>" + App.escape(r.Country || "(none)") +
              "</td><td>" + App.escape(String(r.Value)) + "</td><td>" + App.escape(String(r.Count)) + "</td></tr>";
          }).join("") + "</tbody></table>";
        return;
      }
      frame.body.innerHTML = '<div class="ocir-validation-chart" style="position:relative;height:360px"><canvas></canvas></div>';
      chart = new global.Chart(frame.body.querySelector("canvas"), {
        type: "bar",
        data: {
          labels: rows.map(function (r) { return r[def.label] || "(none)"; }),
          datasets: [{
            label: "% of service groups",
            data: rows.map(function (r) { return Math.round(r.Count * 100) / 100; })
          }]
        },
        options: {
          maintainAspectRatio: false,
          scales: { y: { beginAtZero: true, max: 100 } },
          plugins: {
            tooltip: {
              callbacks: {
                afterLabel: function (c) {
                  var r = rows[c.dataIndex];
                  return (r.Rank ? "Rank " + r.Rank + ", " : "") + (r.Value !== undefined ? r.Value + " groups" : "");
                }
              }
            }
          }
        }
      });
    });
  }

  global.OcirValidation = {
    menu: function (host, frame, filters) {
      var det = document.createElement("details");
      det.className = "dropdown";
      det.id = "ocir-validation-menu";
      det.innerHTML = "<summary>Validation</summary><ul></ul>";
      CHARTS.forEach(function (def) {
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
