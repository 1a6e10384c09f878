/*
 * The OCIR analysis page's CEF products (with one product's assessment and
 * validation dates), the CEF criteria chart and the provider charts: one
 * widget frame per area (each with its mail action), drawn with the filter
 * panel's picks and redrawn when they change.
 *
 *   OcirProviders.mount(host, filters, opts)  adds the areas to host; filters() gives the picks;
 *                                       opts.cefCategory false: the CEF product rows carry no category
 *   OcirProviders.draw()                redraws every area with the current picks
 */
(function (global) {
  "use strict";
  var App = global.App;

  // Each scope in the colour of its kind of supplier on every page.
  var SCOPES = [
    { key: "gbs", label: "Global business services", color: App.color("Global business services") },
    { key: "inentity", label: "In entity (Teams)", color: App.color("Teams") },
    { key: "intra", label: "Intra group (hub countries)", color: App.color("IGS") },
    { key: "other", label: "Other providers", color: App.color("Other providers") }
  ];
  // The criteria of the CEF assessment: chart flag and stored field.
  var CRITERIA = [
    ["Notional Outstanding in Booking Location", "notionaloutstandingbookinglocation"],
    ["Nature of Function - Impact - # of Customers/Counterparties", "customerscounterparties"],
    ["Estimated Market for Retail Functions", "retailfunctions"],
    ["Trade Value", "tradevalue"],
    ["Impact - # of Customer Accounts", "customeraccounts"],
    ["Liabilities", "liabilities"],
    ["Estimated Market for Non-Retail Functions", "nonretailfunctions"],
    ["Assets", "assets"],
    ["Trade Volume", "tradevolume"],
    ["Committed Facilities Value", "committedfacilities"],
    ["Supply-Side - # Alternative Providers", "alternativeproviders"]
  ];

  var filters = function () { return {}; };
  var areas = [];
  var withCategory = true;

  var U = global.OcirAreas;
  var label = U.label.bind(U), num = U.num.bind(U), empty = U.empty.bind(U), busy = U.busy.bind(U);
  var failed = U.failed.bind(U), canvasIn = U.canvasIn.bind(U);
  function area(host, id, title, wide) { return U.area(host, id, title, wide, filters); }

  function chart(el, labels, datasets, stacked) {
    if (!labels.length) { empty(el); return null; }
    var canvas = canvasIn(el, Math.max(220, Math.min(560, labels.length * 24 + 80)));
    canvas.setAttribute("data-rows", labels.length);
    return App.chart(canvas, {
      type: "bar",
      data: { labels: labels, datasets: datasets },
      options: { indexAxis: "y", animation: false, maintainAspectRatio: false,
        plugins: { legend: { display: datasets.length > 1, position: "bottom" } },
        scales: { x: { stacked: !!stacked, beginAtZero: true }, y: { stacked: !!stacked } } }
    });
  }


  // ---- CEF products and one product's assessment ----
  function detailOf(pane, id) {
    busy(pane);
    App.call(App.route("ociranalysis", "getproductnamecefdetail"), {
      ProductFunction: String(id.productfunction || ""), ReceiverCountry: String(id.receivercountry || ""),
      SubGroupid: String(id.subgroupid === null || id.subgroupid === undefined ? "" : id.subgroupid)
    }).then(function (d) {
      if (failed(pane, d, "product assessment")) return;
      var found = Object.keys(d).some(function (k) { return k !== "lastvalidation" && k !== "nextvalidation"; });
      var html = "<h4>" + App.escape(label(id.productfunction)) + " · " + App.escape(label(id.receivercountry)) + "</h4>" +
        '<div class="ocir-dates"><div><small>Last validation</small><strong class="ocir-lastvalidation">' +
        App.escape(d.lastvalidation || "none recorded") + '</strong></div><div><small>Next validation</small><strong class="ocir-nextvalidation">' +
        App.escape(d.nextvalidation || "not scheduled") + "</strong></div></div>";
      if (!found) {
        html += '<p class="app-empty">No CEF assessment is stored for this product in this country.</p>';
      } else {
        html += '<table class="striped"><tbody>' + CRITERIA.filter(function (c) { return c[1] in d; }).map(function (c) {
          return "<tr><th scope=\"row\">" + App.escape(c[0]) + "</th><td>" + App.escape(num(d[c[1]])) + "</td></tr>";
        }).join("") + "</tbody></table>";
      }
      pane.innerHTML = html;
    });
  }

  function products(host) {
    var frame = area(host, "ocir-cefproducts", "CEF products", true);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", "getproductnamecef"), filters())).then(function (rows) {
        if (failed(frame.body, rows, "CEF products")) return;
        if (!rows.length) { empty(frame.body); return; }
        // What the list counts, beside the "CEF products" box of like name.
        frame.body.innerHTML = '<p class="ocir-cef-counts"><small>' + App.number(rows.length) + " product" +
          (rows.length === 1 ? "" : "s") + " of the product services, one row per receiving country, " +
          (withCategory ? "category, " : "") + "product function, subgroup and CEF flag (the CEF products box counts " +
          "per receiving legal entity)." +
          "</small></p>" +
          '<div class="grid ocir-cef"><div class="ocir-cef-list"></div>' +
          '<div class="ocir-cef-detail"><p class="app-empty">Pick a product to see its assessment and validation dates.</p></div></div>';
        var ids = rows.map(function (r) { return r._id || {}; });
        var detail = frame.body.querySelector(".ocir-cef-detail");
        var columns = [
          "Category", "Product function", "Receiving country", "Subgroup", "CEF critical",
          { id: "pick", name: "Assessment", sort: false, formatter: function (cell) {
            return global.gridjs.h("button", { className: "secondary outline ocir-cef-pick", "data-index": cell,
              onClick: function () { detailOf(detail, ids[cell]); } }, "Show");
          } }
        ];
        var cells = ids.map(function (id, i) {
          return [label(id.categoryname_), label(id.productfunction), label(id.receivercountry), label(id.subgroupid), label(id.cefcritical), i];
        });
        if (!withCategory) {
          columns.shift();
          cells.forEach(function (c) { c.shift(); });
        }
        App.grid(frame.body.querySelector(".ocir-cef-list"), columns, cells, { pagination: { limit: 8 } });
      });
    };
  }

  function criteria(host) {
    var frame = area(host, "ocir-cefcriteria", "CEF assessment criteria by product");
    var pick = document.createElement("select");
    pick.setAttribute("aria-label", "Criterion");
    pick.className = "ocir-criterion";
    CRITERIA.forEach(function (c) {
      var o = document.createElement("option");
      o.value = o.textContent = c[0];
      pick.appendChild(o);
    });
    var chartHost = document.createElement("div");
    function draw() {
      busy(chartHost);
      var f = filters();
      var body = { ReceiverCountry: f.ReceiverCountry, ReceiverLegalEntity: f.ReceiverLegalEntity,
        Categoryname: f.Categoryname, Productfunction: f.Productfunction, Flag: pick.value };
      return App.latest(chartHost, "draw", App.data(App.route("ociranalysis", "cefassessmentchart"), body)).then(function (rows) {
        if (failed(chartHost, rows, "CEF criteria")) return;
        chart(chartHost, rows.map(function (r) { return label(r._id); }),
          [{ label: pick.value, data: rows.map(function (r) { return r.Count; }),
            backgroundColor: App.colors(rows.map(function (r) { return label(r._id); })) }]);
      });
    }
    pick.addEventListener("change", draw);
    return function () {
      if (!frame.body.contains(pick)) {
        frame.body.innerHTML = "";
        frame.body.appendChild(pick);
        frame.body.appendChild(chartHost);
      }
      return draw();
    };
  }

  // ---- provider charts in four scopes ----
  function scoped(host, id, title, route) {
    var frame = area(host, id, title);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", route), filters())).then(function (d) {
        if (failed(frame.body, d, title)) return;
        var names = (d.gbs || []).map(function (r) { return r.Country; });
        chart(frame.body, names.map(label), SCOPES.map(function (s) {
          return { label: s.label, backgroundColor: s.color, data: (d[s.key] || []).map(function (r) { return Math.round(r.Count * 100) / 100; }) };
        }), true);
      });
    };
  }

  function ranked(host, id, title, route, opts) {
    opts = opts || {};
    var frame = area(host, id, title);
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", route), filters())).then(function (rows) {
        if (failed(frame.body, rows, title)) return;
        chart(frame.body, rows.map(function (r) { return label(r.Country !== undefined ? r.Country : r._id); }), [{
          label: opts.unit || "Count", data: rows.map(function (r) { return r.Count; }),
          backgroundColor: rows.map(function (r) { return r.Color === "gbs" ? SCOPES[0].color : SCOPES[3].color; })
        }]);
      });
    };
  }

  function systems(host) {
    var frame = area(host, "ocir-systems", "Systems per business");
    var kinds = [["external", "External"], ["internal", "Internal"], ["underreview", "Under review"]];
    return function () {
      busy(frame.body);
      return App.latest(frame.body, "draw", App.data(App.route("ociranalysis", "systemsperbusiness"), filters())).then(function (d) {
        if (failed(frame.body, d, "systems per business")) return;
        chart(frame.body, (d.external || []).map(function (r) { return label(r.Country); }), kinds.map(function (k) {
          return { label: k[1], backgroundColor: App.color(k[1] + " systems"), data: (d[k[0]] || []).map(function (r) { return r.Count; }) };
        }), true);
      });
    };
  }

  global.OcirProviders = {
    mount: function (host, f, opts) {
      filters = f;
      withCategory = !opts || opts.cefCategory !== false;
      areas = [
        products(host),
        criteria(host),
        scoped(host, "ocir-criticalprovider", "Critical service providers: processes by category", "getcriticalprovider"),
        scoped(host, "ocir-criticalproviderfte", "Critical service providers: FTE by category", "getcriticalproviderfte"),
        scoped(host, "ocir-locationfte", "FTE by supplier location", "getlocationfte"),
        ranked(host, "ocir-processbygbs", "Processes by global business services and other suppliers", "processbygbs", { unit: "Processes" }),
        ranked(host, "ocir-buildings", "Buildings by supplier country", "buildingbycountry", { unit: "Buildings" }),
        systems(host),
        ranked(host, "ocir-tpsbybusiness", "Third-party suppliers by business", "tpsbybusiness", { unit: "Suppliers" }),
        ranked(host, "ocir-tpsbycountry", "Third-party suppliers by country", "tpsbycountry", { unit: "Suppliers" })
      ];
      return this.draw();
    },
    draw: function () {
      return Promise.all(areas.map(function (draw) { return draw(); }));
    }
  };
})(window);
