/*
 * The OCIR analysis page's summary boxes, barriers to resolution, FTE
 * charts, service-type donuts and assets: one widget frame per area (each
 * with its mail action), drawn with the filter panel's picks and redrawn
 * when they change.
 *
 *   OcirBoxes.mount(host, filters, opts)  adds the areas to host; filters() gives the picks;
 *                                   opts.skip: ids of areas the route set lacks, opts.titles:
 *                                   { id: title } where the route set's figures mean another thing,
 *                                   opts.units: { id: unit } for a donut's total ("services" by default),
 *                                   opts.lastRunCounts: { box code: what the last run's figure counts }
 *                                   where the route set's report counts another thing
 *   OcirBoxes.draw()                redraws every area with the current picks
 */
(function (global) {
  "use strict";
  var App = global.App;

  var BOXES = [
    { code: "Level1Process", title: "Level-1 processes" },
    { code: "CEF", title: "CEF products",
      // What the box counts: counted now, one per product of a receiving
      // legal entity; the summary-box report counts product subgroups.
      counts: "products of each receiving legal entity in Transaction Banking and Retail Products; necessary: CEF-critical",
      lastRunCounts: "distinct product subgroups of the product services; necessary: CEF-critical" },
    { code: "Suppliers", title: "Suppliers" },
    { code: "FTE", title: "FTE", decimals: 2 },
    { code: "Contract", title: "Contracts" },
    { code: "Buildings", title: "Buildings" },
    { code: "FMIS", title: "FMIs" },
    { code: "Resolution", title: "Resolution" }
  ];
  // Asset bars: label, detail code, modal flag.
  var ASSETS = {
    "Buildings": { code: "BLD", flag: "Buildings", cols: [["buildingid", "Building ID"], ["buildingname", "Building"]] },
    "Data Centers": { code: "DC", flag: "Data Centers", cols: [["systemshublocation", "Hub location"], ["hublocationcountry", "Country"]] },
    "External Systems": { code: "ES", flag: "External System", cols: [["supplierid", "System ID"], ["suppliername", "System"]] },
    "Internal Systems": { code: "IS", flag: "Internal Systems", cols: [["supplierid", "System ID"], ["suppliername", "System"]] }
  };
  var BARRIER_COLUMNS = [
    ["receivercountry", "Receiving country"], ["receiverlegalentity", "Receiving entity"],
    ["suppliercountry", "Supplier country"], ["supplierlegalentity", "Supplier entity"],
    ["legalcontractsignatory", "Signatory"], ["categoryname_", "Category"], ["productfunction", "Product function"],
    ["parentprocessname", "Parent process"], ["processname", "Process"], ["servicedescription", "Service"],
    ["barriertype", "Barrier"], ["suppliername", "Supplier"], ["suppliertype", "Supplier type"],
    ["buildingname", "Building"], ["slaid", "SLA"], ["contractid", "Contract"], ["teamcostcentre", "Cost centre"]
  ];

  var filters = function () { return {}; };
  var areas = [];

  var U = global.OcirAreas;
  var label = U.label.bind(U), num = U.num.bind(U), empty = U.empty.bind(U), busy = U.busy.bind(U);
  var failed = U.failed.bind(U), canvasIn = U.canvasIn.bind(U), dialog = U.dialog.bind(U);
  var titles = {}, units = {}, counts = {}, lastRunCounts = {};
  function area(host, id, title, wide) { return U.area(host, id, titles[id] || title, wide, filters); }

  function bars(el, rows, opts) {
    opts = opts || {};
    if (!rows.length) { empty(el); return null; }
    var canvas = canvasIn(el, opts.height || Math.max(220, Math.min(520, rows.length * 26 + 60)));
    canvas.setAttribute("data-rows", rows.length);
    var labels = rows.map(function (r) { return label(r[opts.label || "_id"]); });
    return App.chart(canvas, {
      type: "bar",
      data: { labels: labels,
        datasets: [{ label: opts.title || "", data: rows.map(function (r) { return Number(r[opts.value || "Count"]) || 0; }),
          backgroundColor: App.colors(labels) }] },
      options: { indexAxis: "y", animation: false, maintainAspectRatio: false, onClick: opts.onClick,
        plugins: { legend: { display: false } }, scales: { x: { beginAtZero: true } } }
    });
  }
  function donut(el, rows, opts) {
    opts = opts || {};
    var shown = rows.filter(function (r) { return Number(r.value) > 0; });
    if (!shown.length) { empty(el); return null; }
    var canvas = canvasIn(el, 260);
    canvas.setAttribute("data-rows", rows.length);
    return App.chart(canvas, {
      type: "doughnut",
      data: { labels: shown.map(function (r) { return label(r.category); }),
        datasets: [{ data: shown.map(function (r) { return Number(r.value); }),
          backgroundColor: App.colors(shown.map(function (r) { return label(r.category); })) }] },
      options: { animation: false, maintainAspectRatio: false, plugins: { legend: { position: "right" } } }
    });
  }
  function table(el, columns, rows) {
    if (!rows.length) { empty(el); return; }
    App.grid(el, columns.map(function (c) { return c[1]; }), rows.map(function (r) {
      return columns.map(function (c) { var v = r[c[0]]; return v === null || v === undefined ? "" : String(v); });
    }), { pagination: { limit: 10 } });
  }



  // ---- summary boxes ----
  function summaryBoxes(host) {
    var frame = area(host, "ocir-summaryboxes", "Summary boxes", true);
    frame.body.innerHTML = '<div class="app-toolbar"><label><input type="checkbox" role="switch" class="ocir-boxes-lastrun"> ' +
      "From the last run of the summary-box report</label><small class=\"ocir-boxes-note\"></small></div>" +
      '<div class="ocir-tiles"></div>' +
      // The same measures show elsewhere on the page with other figures.
      '<p class="ocir-measure-note"><small>FTE sums every matching service record of every supplier type; ' +
      'the "FTE by service type" donut counts intra-group and Teams services only. Level-1 processes count ' +
      "distinct parent process names, records without one counting as one more. The boxes take every active record, " +
      "the placeholder countries' (Dummy Country and the like) too; the widget analysis boxes leave those out where " +
      "no receiving or supplying country is picked.</small></p>";
    var tiles = frame.body.querySelector(".ocir-tiles");
    var lastRun = frame.body.querySelector(".ocir-boxes-lastrun");
    var note = frame.body.querySelector(".ocir-boxes-note");
    function tile(b, fig) {
      var nec = fig ? fig.necessary : null, notnec = fig ? fig.notnecessary : null;
      var says = (lastRun.checked ? lastRunCounts[b.code] : counts[b.code]) || "";
      return '<div class="ocir-tile" data-box="' + b.code + '"><small>' + App.escape(b.title) + "</small>" +
        (says ? '<small class="ocir-tile-counts">' + App.escape(says) + "</small>" : "") +
        '<div><strong class="ocir-tile-nec">' + num(nec, b.decimals) + "</strong> <small>necessary</small></div>" +
        '<div><span class="ocir-tile-notnec">' + num(notnec, b.decimals) + "</span> <small>not necessary</small></div></div>";
    }
    function draw() {
      busy(tiles);
      var f = filters();
      if (lastRun.checked) {
        note.textContent = "Figures of the last run of the summary-box report; the Resolution figure is counted per combination.";
        return App.latest(tiles, "draw", Promise.all(BOXES.map(function (b) {
          return App.call(App.route("ociranalysis", "getsummaryboxrev01"), Object.assign({}, f, { BoxType: b.code }));
        }))).then(function (figs) {
          tiles.innerHTML = BOXES.map(function (b, i) { return tile(b, figs[i]); }).join("");
          if (figs.every(function (x) { return x === null; })) {
            note.textContent = "The summary-box report's figures could not be read (has the report run yet?).";
          }
        });
      }
      note.textContent = "Counted now from the service records.";
      // This route takes the supplier type as one text: the first pick.
      var body = Object.assign({}, f, { Suppliertype: (f.Suppliertype || [])[0] || "" });
      delete body.Region;
      delete body.Functiontype;
      return App.latest(tiles, "draw", App.call(App.route("ociranalysis", "getsummarybox"), body)).then(function (d) {
        if (failed(tiles, d, "summary boxes")) return;
        tiles.innerHTML = BOXES.map(function (b) { return tile(b, d[b.code]); }).join("");
      });
    }
    lastRun.addEventListener("change", draw);
    return draw;
  }

  // ---- barriers ----
  function barrierGrid(type) {
    var body = dialog("Barrier: " + type);
    var host = document.createElement("div");
    host.className = "ocir-barrier-grid";
    body.appendChild(host);
    var base = Object.assign({}, filters(), { Barriertype: type });
    var grid = App.newGrid({
      columns: BARRIER_COLUMNS.map(function (c) { return { id: c[0], name: c[1] }; }),
      sort: false,
      pagination: {
        limit: 10,
        server: {
          body: function (prev, page, limit) {
            return JSON.stringify(Object.assign(JSON.parse(prev), { Skip: page * limit, Take: limit }));
          }
        }
      },
      server: {
        url: App.url("ociranalysis", "popupbarrier"),
        method: "POST",
        body: JSON.stringify(base),
        data: function (opts) {
          return App.call(App.route("ociranalysis", "popupbarrier"), JSON.parse(opts.body)).then(function (v) {
            if (typeof v === "string") throw new Error(v);
            if (!v || v.IsError) throw new Error(v ? v.Message : "The barrier rows could not be read.");
            host.setAttribute("data-total", v.Count);
            return { data: (v.Records || []).map(function (r) {
              return BARRIER_COLUMNS.map(function (c) { return r[c[0]] === null || r[c[0]] === undefined ? "" : String(r[c[0]]); });
            }), total: v.Count };
          });
        }
      },
      language: { noRecordsFound: "No service has this barrier.", error: "The barrier rows could not be read." },
      fixedHeader: true,
      height: "28rem"
    });
    grid.render(host);
  }

  function barriers(host) {
    var frame = area(host, "ocir-barriers", "Barriers to resolution");
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", "barriersbar"), Object.assign({}, filters(), { Flag: "barriertype" }))).then(function (rows) {
        if (failed(frame.body, rows, "barriers")) return;
        var shown = rows.filter(function (r) { return Number(r.Count) > 0; });
        bars(frame.body, shown, { title: "Services", onClick: function (ev, items) {
          if (items.length) barrierGrid(shown[items[0].index]._id);
        } });
        if (shown.length) frame.body.insertAdjacentHTML("beforeend", "<small>Click a bar to list its services.</small>");
      });
    };
  }

  // ---- FTE ----
  function fteBars(host, id, title, route) {
    var frame = area(host, id, title);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", route), filters())).then(function (rows) {
        if (failed(frame.body, rows, title)) return;
        bars(frame.body, rows.map(function (r) { return { _id: r._id, Count: Math.round(r.Count * 100) / 100 }; }), { title: "FTE" });
      });
    };
  }

  function fteDonut(host) {
    var frame = area(host, "ocir-ftedonut", "FTE by service type");
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", "getdonutservicesfte"), filters())).then(function (d) {
        if (failed(frame.body, d, "FTE donut")) return;
        donut(frame.body, d.Donut || []);
        frame.body.insertAdjacentHTML("afterbegin", '<div class="app-toolbar"><strong>Total FTE: ' + num(d.Total, 2) +
          '</strong><small class="ocir-measure-note">intra-group and Teams services only</small><button type="button" class="secondary outline ocir-fte-modal">By team function…</button></div>');
        frame.body.querySelector(".ocir-fte-modal").onclick = function () {
          var body = dialog("FTE by team function");
          busy(body);
          App.data(App.route("ociranalysis", "modalforfte"), filters()).then(function (rows) {
            if (failed(body, rows, "FTE by team function")) return;
            table(body, [["_id", "Team function"], ["Count", "FTE"]], rows.map(function (r) {
              return { _id: label(r._id), Count: num(r.Count, 2) };
            }));
          });
        };
      });
    };
  }

  // ---- service-type donuts ----
  function serviceDonut(host, id, title, route, shape) {
    var frame = area(host, id, title);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", route), filters())).then(function (d) {
        if (failed(frame.body, d, title)) return;
        var rows = shape(d);
        donut(frame.body, rows);
        var total = rows.reduce(function (s, r) { return s + (Number(r.value) || 0); }, 0);
        frame.body.insertAdjacentHTML("afterbegin", "<p><strong>" + num(d.Total !== undefined ? d.Total : total) + "</strong> " +
          App.escape(units[id] || "services") + "</p>");
      });
    };
  }

  // ---- assets ----
  function assets(host) {
    var frame = area(host, "ocir-assets", "Assets utilized", true);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", "getassetsutilized"), filters())).then(function (rows) {
        if (failed(frame.body, rows, "assets")) return;
        frame.body.innerHTML = '<div class="grid"><div class="ocir-assets-bars"></div><div class="ocir-assets-detail">' +
          '<p class="app-empty">Click a bar to see its assets.</p></div></div>';
        var detail = frame.body.querySelector(".ocir-assets-detail");
        bars(frame.body.querySelector(".ocir-assets-bars"), rows, { title: "Assets", height: 240, onClick: function (ev, items) {
          if (!items.length) return;
          var kind = rows[items[0].index]._id, def = ASSETS[kind];
          if (!def) return;
          detail.innerHTML = '<div class="app-toolbar"><strong>' + App.escape(kind) + '</strong>' +
            '<button type="button" class="secondary outline ocir-assets-modal">Open the full list…</button></div><div></div>';
          var list = detail.lastElementChild;
          busy(list);
          var f = filters();
          delete f.Region;
          delete f.Functiontype;
          App.data(App.route("ociranalysis", "getdetailassetutilized"), Object.assign(f, { Typebar: def.code })).then(function (r) {
            if (failed(list, r, "asset detail")) return;
            table(list, def.cols, r.map(function (x) { return x._id || {}; }));
          });
          detail.querySelector(".ocir-assets-modal").onclick = function () {
            var body = dialog(kind);
            busy(body);
            App.data(App.route("ociranalysis", "modalassetsutilized"), Object.assign({}, filters(), { Flag: def.flag })).then(function (r) {
              if (failed(body, r, kind)) return;
              table(body, def.cols, r.map(function (x) { return x._id || {}; }));
            });
          };
        } });
      });
    };
  }

  global.OcirBoxes = {
    mount: function (host, f, opts) {
      opts = opts || {};
      filters = f;
      titles = opts.titles || {};
      units = opts.units || {};
      // What each box counts, counted now and from the last run.
      counts = {};
      lastRunCounts = {};
      BOXES.forEach(function (b) {
        if (b.counts) counts[b.code] = b.counts;
        if (b.lastRunCounts) lastRunCounts[b.code] = b.lastRunCounts;
      });
      Object.assign(lastRunCounts, opts.lastRunCounts || {});
      var skip = opts.skip || [];
      // Each area is made only when the route set serves it.
      function make(id, build) { return skip.indexOf(id) >= 0 ? null : build(); }
      areas = [
        make("ocir-summaryboxes", function () { return summaryBoxes(host); }),
        make("ocir-barriers", function () { return barriers(host); }),
        make("ocir-servicefte", function () { return fteBars(host, "ocir-servicefte", "FTE by business category", "servicefte"); }),
        make("ocir-ftebycountry", function () { return fteBars(host, "ocir-ftebycountry", "FTE by supplier country", "ftebycountry"); }),
        make("ocir-ftebylegal", function () { return fteBars(host, "ocir-ftebylegal", "FTE by supplier legal entity (top 10)", "ftebycountrylegal"); }),
        make("ocir-ftedonut", function () { return fteDonut(host); }),
        make("ocir-l3donut", function () { return serviceDonut(host, "ocir-l3donut", "Services by level-3 category", "getdonutl3processes", function (d) { return d.Donut || []; }); }),
        make("ocir-typedonut", function () { return serviceDonut(host, "ocir-typedonut", "Services by supplier type (no third party)", "getdonutl3processes2", function (d) { return d.Donut || []; }); }),
        make("ocir-servicesdonut", function () { return serviceDonut(host, "ocir-servicesdonut", "Intra-group and Teams services", "getdonutservices", function (d) { return d.Donut || []; }); }),
        make("ocir-assets", function () { return assets(host); })
      ].filter(Boolean);
      return this.draw();
    },
    draw: function () {
      return Promise.all(areas.map(function (draw) { return draw(); }));
    }
  };
})(window);
