/*
 * supplierview.js - the supplier view: the supplying country, the supply kind
 * and the filter lists of that kind (each list narrowed by the picks in the
 * others, never by its own); the map (every supplying country before one is
 * picked, then the receiving countries of the picked one), its information
 * box, the supply-kind donut and the summary per supplying legal entity.
 *
 *   SupplierView.start()
 *
 * A page may set window.SupplierViewPage = { kinds, maps, typeChooser,
 * signatoryDefault } to use its own lists and maps per kind (the same forms
 * as KINDS and MAPS below), to hide the supplier-type chooser, and to keep
 * the external tab's signatories in the default map's request.
 */
(function (global) {
  "use strict";
  var App = global.App;
  var PAGE = global.SupplierViewPage || {};

  // Per kind: the lists, each with its request key, label and route.
  var KINDS = PAGE.kinds || {
    intragroup: [
      { key: "Business", label: "Business category", route: "getcategoryintra" },
      { key: "LegalEntity", label: "Supplying legal entity", route: "getlegalentitysupplierintra" },
      { key: "Parentprocessname", label: "Parent process", route: "getparentprocessintra" },
      { key: "Processname", label: "Process", route: "getprocessname" },
      { key: "Productfunction", label: "Product function", route: "getproductfunction" }
    ],
    inentity: [
      { key: "Business", label: "Business category", route: "getcategoryinentity" },
      { key: "LegalEntity", label: "Supplying legal entity", route: "getlegalentitysupplier" },
      { key: "Parentprocessname", label: "Parent process", route: "getparentprocessname" },
      { key: "Processname", label: "Process", route: "getprocessname" },
      { key: "Productfunction", label: "Product function", route: "getproductfunction" }
    ],
    external: [
      { key: "Business", label: "Business category", route: "getcategoryexternal" },
      { key: "LegalEntity", label: "Contract signatory", route: "getlegalentitysupplierexternal" },
      { key: "Parentprocessname", label: "Parent process", route: "getparentprocessname" },
      { key: "Processname", label: "Process", route: "getprocessname" },
      { key: "Productfunction", label: "Product function", route: "getproductfunction" }
    ],
    FMI: [
      { key: "Business", label: "Business category", route: "getcategoryfmi" },
      { key: "LegalEntity", label: "Supplying legal entity", route: "getlegalentitysupplierfmi" },
      { key: "Parentprocessname", label: "Parent process", route: "getparentprocessfmi" },
      { key: "Suppliername", label: "FMI", route: "getsuppliernamefmi" },
      { key: "Fmitype", label: "FMI category", route: "getfmitype" }
    ]
  };

  function start() {
    var kindSel = document.getElementById("sv-kind");
    var countrySel = document.getElementById("sv-country");
    var typeSel = document.getElementById("sv-type");
    var host = document.getElementById("sv-lists");
    var picks = {};
    var boxes = {};

    function kind() { return kindSel.value; }
    function supplierType() {
      if (kind() === "FMI") return "FMI";
      return kind() === "external" ? typeSel.value : "";
    }
    function body(except) {
      var b = { ReceivingCountry: countrySel.value, Flag: kind(), Suppliertype: supplierType() };
      KINDS[kind()].forEach(function (d) { if (d.key !== except) b[d.key] = (picks[d.key] || []).slice(); });
      return b;
    }

    function fill(def, rows) {
      var ul = boxes[def.key].querySelector("ul");
      var values = [];
      (Array.isArray(rows) ? rows : []).forEach(function (r) {
        if (r && r._id !== null && r._id !== undefined && r._id !== "") values.push(String(r._id));
      });
      (picks[def.key] || []).forEach(function (p) { if (values.indexOf(p) < 0) values.push(p); });
      ul.innerHTML = values.length ? "" : "<li><small>No values</small></li>";
      values.forEach(function (v) {
        var li = document.createElement("li");
        var label = document.createElement("label");
        var cb = document.createElement("input");
        cb.type = "checkbox";
        cb.value = v;
        cb.checked = (picks[def.key] || []).indexOf(v) >= 0;
        label.appendChild(cb);
        label.appendChild(document.createTextNode(" " + v));
        li.appendChild(label);
        ul.appendChild(li);
      });
      boxes[def.key].setAttribute("data-count", String(values.length));
      var n = (picks[def.key] || []).length;
      boxes[def.key].querySelector("summary").textContent = def.label + (n ? " (" + n + ")" : "");
    }

    function reloadLists(changed) {
      var parts = [];
      KINDS[kind()].forEach(function (d) { if ((picks[d.key] || []).length) parts.push(d.label + ": " + picks[d.key].join(", ")); });
      document.getElementById("sv-summary").textContent = parts.length ? parts.join(" · ") : "No pick in the lists.";
      KINDS[kind()].forEach(function (def) {
        if (def.key === changed) return;
        // Only the latest ask of a list draws it (an older one may answer
        // last), and only into the box it was asked for.
        var box = boxes[def.key];
        App.latest(host, def.key, App.data("supplierview/" + def.route, body(def.key))).then(function (rows) {
          if (boxes[def.key] === box) fill(def, rows);
        });
      });
      draw();
    }

    function build() {
      host.innerHTML = "";
      boxes = {};
      picks = {};
      document.getElementById("sv-type-label").hidden = kind() !== "external" || PAGE.typeChooser === false;
      KINDS[kind()].forEach(function (def) {
        var d = document.createElement("details");
        d.className = "dropdown";
        d.setAttribute("data-filter", def.key);
        d.innerHTML = "<summary></summary><ul></ul>";
        host.appendChild(d);
        boxes[def.key] = d;
        picks[def.key] = [];
        d.querySelector("ul").addEventListener("change", function (ev) {
          var list = picks[def.key];
          var i = list.indexOf(ev.target.value);
          if (ev.target.checked && i < 0) list.push(ev.target.value);
          if (!ev.target.checked && i >= 0) list.splice(i, 1);
          reloadLists(def.key);
          fill(def, null);
        });
      });
      loadCountries();
      reloadLists(null);
    }

    function loadCountries() {
      var keep = countrySel.value;
      App.latest(countrySel, "countries",
        App.data("supplierview/getsuppliercountry", { Flag: kind(), Suppliertype: supplierType() })).then(function (rows) {
        countrySel.innerHTML = "<option value=\"\">(pick a country)</option>";
        (rows || []).forEach(function (r) {
          if (r._id === null || r._id === "") return;
          var o = document.createElement("option");
          o.value = o.textContent = String(r._id);
          countrySel.appendChild(o);
        });
        countrySel.value = keep;
        countrySel.setAttribute("data-count", String((rows || []).length));
        // A country the new kind does not list is no longer picked: draw afresh.
        if (countrySel.value !== keep) reloadLists(null);
      });
    }

    kindSel.addEventListener("change", build);
    typeSel.addEventListener("change", function () { loadCountries(); reloadLists(null); });
    countrySel.addEventListener("change", function () {
      Object.keys(picks).forEach(function (k) { picks[k] = []; });
      reloadLists(null);
    });
    document.getElementById("sv-clear").onclick = function () {
      Object.keys(picks).forEach(function (k) { picks[k] = []; });
      reloadLists(null);
    };
    // ---- map, box, donut and summary ----

    // Per kind: the default map's kind text, the bubble route and the counts
    // its tooltips and box show.
    var MAPS = PAGE.maps || {
      intragroup: { flag: "IGS", route: "getdetailssupplier", title: "Intra-group receivers of ",
        counts: [["SupplierName", "Receiving legal entities"], ["FunctionName", "Functions"], ["LevelOne", "Level-one processes"]] },
      inentity: { flag: "Teams", route: null },
      external: { flag: "TPS", route: "getdetailssupplierexternal", title: "External services supplied from ",
        counts: [["Suppliers", "Contract signatories"], ["Vendors", "Vendors"], ["LevelOne", "Level-one processes"]] },
      FMI: { flag: "FMI", route: "getdetailssupplierfmi", title: "FMI access from ",
        counts: [["FMI", "FMIs"], ["SupplierName", "Receiving legal entities"], ["FunctionName", "Functions"],
          ["LevelOne", "Level-one processes"], ["Vendor", "Vendors"]] }
    };
    var $ = function (id) { return document.getElementById(id); };
    var map = L.map("sv-map", { worldCopyJump: true, minZoom: 1, maxZoom: 12 }).setView([20, 20], 2);
    var bubbles = L.featureGroup().addTo(map);
    App.worldShapes().then(function (shapes) {
      L.geoJSON(shapes, { style: { color: "#8aa1b4", weight: .6, fillColor: "#f4f1ea", fillOpacity: 1 } }).addTo(map);
      bubbles.bringToFront();
    });
    var receiving = $("sv-receiving");
    var drawn = 0;  // the latest drawing wins when answers cross

    function fmt(n) { return App.number(n || 0); }
    function placed(f) { var c = f.geometry.coordinates; return !(c[0] === 0 && c[1] === 0); }
    function radius(n, max) { return 5 + 25 * Math.sqrt(Math.max(n, 0) / Math.max(max, 1e-9)); }
    function showBox(title, pairs) {
      $("sv-box-title").textContent = title;
      $("sv-box").innerHTML = pairs.map(function (p) {
        return "<dt>" + App.escape(p[0]) + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>";
      }).join("");
    }
    function note(features, empty) {
      var missing = features.filter(function (f) { return !placed(f); }).map(function (f) { return f.properties.SecondaryID; });
      var parts = [];
      if (!features.length) parts.push(empty);
      if (missing.length) parts.push("Without a map location: " + missing.join(", "));
      $("sv-map-note").textContent = parts.join(" ");
    }
    // Bubbles sized by `size`, each with its tooltip and click.
    function drawBubbles(fc, size, tip, color, onClick) {
      bubbles.clearLayers();
      var features = (fc && fc.features) || [];
      var max = 0;
      features.forEach(function (f) { max = Math.max(max, size(f)); });
      features.forEach(function (f) {
        if (!placed(f)) return;
        var c = f.geometry.coordinates;
        var m = L.circleMarker([c[1], c[0]], { radius: radius(size(f), max), color: "#0d47a1", weight: 1,
          fillColor: color(f) || "#1e88e5", fillOpacity: .6, className: "sv-bubble" }).bindTooltip(tip(f));
        m.on("click", function () { onClick(f); });
        m.addTo(bubbles);
      });
      if (bubbles.getLayers().length) map.fitBounds(bubbles.getBounds().pad(0.3), { maxZoom: 5 });
      return features;
    }

    function mapBody() {
      var b = body(null);
      b.Flag = MAPS[kind()].flag;
      // The default map's legal entities are supplying ones, not signatories.
      if (kind() === "external" && !PAGE.signatoryDefault) delete b.LegalEntity;
      return b;
    }

    function pickCountry(name) {
      if (!Array.prototype.some.call(countrySel.options, function (o) { return o.value === name; })) return;
      countrySel.value = name;
      countrySel.dispatchEvent(new Event("change"));
    }

    // Every supplying country of the kind, sized by its level-one processes.
    function drawDefault(ticket) {
      $("sv-map-title").textContent = "Supplying countries";
      $("sv-kind-donut").hidden = true;
      $("sv-summary-panel").hidden = true;
      return App.data("supplierview/getdefaultsupplier", mapBody()).then(function (fc) {
        if (ticket !== drawn) return;
        var features = drawBubbles(fc, function (f) { return f.properties.count; }, function (f) {
          return "<strong>" + App.escape(f.properties.SecondaryID) + "</strong><br>Level-one processes " +
            App.figure(f.properties.count) + "<br><small>Click to pick this country</small>";
        }, function (f) { return f.properties.SecondaryID === countrySel.value ? "#e53935" : "#1e88e5"; },
        function (f) { pickCountry(f.properties.SecondaryID); });
        $("sv-map").setAttribute("data-features", String(features.length));
        note(features, "No supplying country has records of this kind and choice.");
        var most = features.reduce(function (a, f) { return f.properties.count > a.properties.count ? f : a; },
          features[0] || { properties: { SecondaryID: "-", count: 0 } });
        if (!countrySel.value) {
          showBox("Information", [["Supplying countries", features.length],
            ["Most level-one processes", most.properties.SecondaryID + " (" + most.properties.count + ")"]]);
        }
      });
    }

    // The receiving countries of the picked supplying country.
    function drawDetails(ticket) {
      var m = MAPS[kind()];
      var q = body(null);
      return App.data("supplierview/" + m.route, q).then(function (d) {
        if (ticket !== drawn || !d) return;
        $("sv-map-title").textContent = m.title + countrySel.value;
        var features = drawBubbles(d.BubbleSupplier, function (f) { return f.properties.count; }, function (f) {
          var p = f.properties;
          return "<strong>" + App.escape(p.SecondaryID) + "</strong><br>FTE " + fmt(p.count) +
            m.counts.map(function (x) { return "<br>" + x[1] + " " + App.figure(p[x[0]]); }).join("") +
            "<br><small>Click for its summary</small>";
        }, function (f) { return f.properties.Color || "#fb8c00"; }, function (f) {
          receiving.value = f.properties.SecondaryID;
          drawSummary();
        });
        $("sv-map").setAttribute("data-features", String(features.length));
        note(features, "No receiving country for this choice.");
        var b = d.BoxInfo;
        showBox("Supplied from " + countrySel.value, [["Receiving countries", b.SupplierCountry], ["FTE", fmt(b.FTE)]]
          .concat(m.counts.map(function (x) { return [x[1], b[x[0]]]; })));
        if (b.Color) $("sv-box").style.borderLeft = "4px solid " + b.Color;
        var keep = receiving.value;
        receiving.innerHTML = "<option value=\"\">All receiving countries</option>";
        features.forEach(function (f) {
          var o = document.createElement("option");
          o.value = o.textContent = f.properties.SecondaryID;
          receiving.appendChild(o);
        });
        receiving.value = features.some(function (f) { return f.properties.SecondaryID === keep; }) ? keep : "";
      });
    }

    // The summary and the donut take the country and the supplying legal
    // entities only (no legal entity on the external kind): "Not narrowed by
    // ..." names the other picks they leave aside, "" when there are none.
    function aside() {
      var left = (KINDS[kind()] || []).filter(function (l) {
        return (l.key !== "LegalEntity" || kind() === "external") && (picks[l.key] || []).length;
      }).map(function (l) { return l.label.toLowerCase(); });
      return left.length ? "Not narrowed by the picks of " + left.join(", ") : "";
    }

    // Records of the picked country by supplier type.
    function drawDonut() {
      var canvas = $("sv-kind-donut");
      var entities = kind() === "external" ? [] : (picks.LegalEntity || []).slice();
      return App.data("supplierview/getdonutreceiver", { Country: countrySel.value, LegalEntity: entities }).then(function (rows) {
        rows = Array.isArray(rows) ? rows : [];
        canvas.hidden = false;
        canvas.setAttribute("data-slices", String(rows.length));
        App.chart(canvas, { type: "doughnut",
          data: { labels: rows.map(function (r) { return (r._id && r._id.suppliertype) || "(none)"; }),
            datasets: [{ data: rows.map(function (r) { return r.Count; }),
              backgroundColor: rows.map(function (r) { return App.supplierColor(r._id && r._id.suppliertype); }) }] },
          options: { plugins: { title: { display: true, text: "Services by supplier type" },
            subtitle: { display: !!aside(), text: aside() }, legend: { position: "bottom" } } } });
      });
    }

    // The summary of the choice and one card per supplying legal entity.
    function drawSummary() {
      var panel = $("sv-summary-panel");
      var q = { ReceivingCountry: countrySel.value, SupplierCountry: receiving.value,
        LegalEntity: kind() === "external" ? [] : (picks.LegalEntity || []).slice() };
      return App.data("supplierview/summarysupplier", q).then(function (s) {
        if (!s || !s.ReceiverDetails) return;
        panel.hidden = false;
        var r = s.ReceiverDetails;
        var left = aside();
        $("sv-summary-country").textContent = countrySel.value + (r.SupplierCountry === "All" ? " to all receiving countries" : " to " + r.SupplierCountry) +
          (left ? " (" + left.charAt(0).toLowerCase() + left.slice(1) + ")" : "");
        $("sv-summary-figures").innerHTML = [["CEF", r.CEF], ["Level-one processes", r.ParentProcess],
          ["Supplying legal entities", r.LegalEntity], ["PFP-critical services %", fmt(r.ServiceReady)]].map(function (p) {
          return "<dt>" + App.escape(p[0]) + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>"; }).join("");
        var host = $("sv-legal");
        host.innerHTML = "";
        if (!s.LegalDetails.length) host.innerHTML = "<p><small>No supplying legal entity for this choice.</small></p>";
        s.LegalDetails.forEach(function (l) {
          var art = document.createElement("article");
          art.className = "sv-legal-card";
          art.innerHTML = "<h3>" + App.escape(l.Title) + "</h3><dl class=\"sv-figures\">" +
            [["CEF", l.CEF], ["Level-one processes", l.ParentProcess], ["PFP-critical services %", fmt(l.ServiceReady)]].map(function (p) {
              return "<dt>" + p[0] + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>"; }).join("") +
            "</dl><div class=\"sv-chart\"><canvas aria-label=\"Dependencies by supplier type\"></canvas></div>";
          host.appendChild(art);
          App.chart(art.querySelector("canvas"), { type: "doughnut",
            data: { labels: l.DonutChart.map(function (d) { return d.suppliertype || "(none)"; }),
              datasets: [{ data: l.DonutChart.map(function (d) { return d.Count; }),
                backgroundColor: l.DonutChart.map(function (d) { return App.supplierColor(d.suppliertype); }) }] },
            options: { maintainAspectRatio: false, plugins: { legend: { position: "right",
              labels: { boxWidth: 10, font: { size: 10 } } } } } });
        });
      });
    }

    var lastCountry = null;
    function draw() {
      var ticket = ++drawn;
      if (countrySel.value !== lastCountry) {
        lastCountry = countrySel.value;
        receiving.innerHTML = "<option value=\"\">All receiving countries</option>";
      }
      $("sv-box").style.borderLeft = "";
      map.invalidateSize();
      if (!countrySel.value || !MAPS[kind()].route) {
        var work = [drawDefault(ticket)];
        if (countrySel.value) {
          // In-entity: no receiving-side map; the country's box, donut and summary.
          work.push(drawDonut(), drawSummary());
          showBox("Supplied from " + countrySel.value, [["Supply kind", "In-entity teams"]]);
        }
        return Promise.all(work);
      }
      return Promise.all([drawDetails(ticket), drawDonut(), drawSummary()]);
    }

    receiving.addEventListener("change", drawSummary);
    build();
  }

  global.SupplierView = { start: start };
})(window);
