/*
 * receiverview.js - the receiver view page: tabs, choosers that narrow each
 * other, the supplier map (Leaflet over the packaged world outline), the
 * information box, the supply-kind donut and the FTE summary with its
 * pop-ups. Data from the /live/receiverview/ routes through App.call/App.data.
 */
(function () {
  "use strict";

  // The exact texts the routes compare (letter case counts).
  var TEXTS = { inentity: "inentity", intragroup: "intragroup", external: "external", fmi: "FMI",
    fte: "FTE", fmiType: "FMI", receiver: "Receiver", popupTab: "intra", popupPage: "receiverview",
    popupSide: "receiver", popupFmi: "fmi", vendorType: "TPS", rowExternal: "exsternal", rowSide: "receiver",
    doiYes: "Y", doiNo: "N" };
  // Donut slices that stand for a barrier, and the barrier texts of the report rows.
  var BARRIERS = { NoSLA: "No SLA", NonCompliantSLA: "Non-Compliant SLA" };
  var CONTRACT_BARRIERS = { NoContract: "No Contract", NoReady: "Contract Not Ready for Resolution" };
  var DOI_SLICES = { TeamWithDOI: TEXTS.doiYes, TeamWithoutDOI: TEXTS.doiNo };
  // Where a summary, headline or grid would stand when its route failed.
  var INCOMPLETE = "Figures incomplete: the data could not be read (see the message above).";
  var R = function (m) { return "receiverview/" + m; };

  // A page of another edition may set window.ReceiverViewPage before this
  // script: { tabs(TEXTS, R): its own tab list, intraSlicesByDonut: the
  // intra-group slices open their records through getpopupdonut }.
  var PAGE = window.ReceiverViewPage || {};

  // More lists of a tab: the process and product-function lists narrow its
  // summary only (the map tables carry neither field); the FMI lists narrow
  // everything the FMI tab shows.
  function summaryLists(flag) {
    return [{ id: "process", title: "Processes", route: "getprocessname", key: "Processname", body: { Flag: flag }, summaryOnly: true },
      { id: "product", title: "Product functions", route: "getproductfunction", key: "Productfunction", body: { Flag: flag },
        summaryOnly: true }];
  }
  var FMI_LISTS = [
    { id: "fminame", title: "FMIs", route: "getsuppliernamefmi", key: "Suppliername", body: { Suppliertype: TEXTS.fmiType } },
    { id: "fmitype", title: "FMI types", route: "getfmitype", key: "Fmitype", body: { Suppliertype: TEXTS.fmiType } },
    { id: "fmiclass", title: "Classifications", route: "getclassification", key: "Classification",
      body: { Suppliertype: TEXTS.fmiType } }];

  // What the information box (the map's tables of the active records) and
  // the summary (the last run's summaries of one supplier type) count, where
  // the two differ: a process can show in one and not in the other.
  var MAP_ROWS = "active records, placeholder countries included";
  var RUN_ROWS = "records of every status (inactive ones too), placeholder countries left out, " +
    "as the last regeneration run summed them";
  function counts(box, summary) {
    return { box: "Counts the " + box + ": " + MAP_ROWS + ".", summary: "Counts the " + summary + ": " + RUN_ROWS + "." };
  }

  // Per tab: the routes of the choosers and of the map.
  var TABS = PAGE.tabs ? PAGE.tabs(TEXTS, R) : [
    { id: TEXTS.intragroup, title: "Intra-group",
      countries: function () { return App.data(R("getreceivercountry"), { Flag: TEXTS.intragroup }); },
      entities: "getlegalentityreceiverintra", business: "getcategoryintra", businessTitle: "Business categories",
      parent: function (q) { return App.data(R("getparentprocessintra"), q); },
      summary: "summaryreceiverintragroup", rowFlag: TEXTS.intragroup, lists: summaryLists(TEXTS.intragroup),
      counts: counts("intra-group services (IGS)", "intra-group services (IGS)") },
    { id: TEXTS.inentity, title: "In-entity",
      countries: function () { return App.data(R("getreceivercountry"), { Flag: TEXTS.inentity }); },
      entities: "getlegalentityreceiverinentity", business: "getcategoryinentity", businessTitle: "Business categories",
      parent: function (q) { q.Flag = TEXTS.inentity; return App.data(R("getparentprocessname"), q); },
      summary: "summaryreceivernew", rowFlag: TEXTS.inentity, lists: summaryLists(TEXTS.inentity),
      counts: counts("in-entity services (Teams)", "in-entity services (Teams)") },
    { id: TEXTS.external, title: "External",
      countries: function () { return App.data(R("getreceivercountry"), { Flag: TEXTS.external }); },
      entities: "getlegalentityreceiverexternal", business: "getcategoryexternal", businessTitle: "Business categories",
      parent: function (q) { q.Flag = TEXTS.external; return App.data(R("getparentprocessname"), q); },
      summary: "externalsummaryreceiver", rowFlag: TEXTS.rowExternal, lists: summaryLists(TEXTS.external),
      counts: counts("services of outside vendors and of FMI third parties (TPS and FMI_TPS)",
        "services of outside vendors (TPS; FMI third parties are on the FMI tab)") },
    { id: TEXTS.fmi, title: "FMI", supplierType: TEXTS.fmiType, lists: FMI_LISTS, detailTooltip: true,
      countries: function () { return App.data(R("getreceivercountry"), { Flag: TEXTS.fmi, Suppliertype: TEXTS.fmiType }); },
      entities: "getlegalentityreceiverfmi", business: "getcategoryfmi", businessTitle: "Business categories",
      parent: function (q) { q.Suppliertype = TEXTS.fmiType; return App.data(R("getparentprocessfmi"), q); },
      summary: "summaryfmi", rowFlag: TEXTS.fmi },
    { id: TEXTS.fte, title: "FTE",
      countries: function () { return App.data(R("getreceiverfte"), {}); },
      entities: "getlegalentityfte", business: "getteamfunctionname", businessTitle: "Team functions",
      parent: null }
  ];

  var tab = TABS[0];
  var $ = function (id) { return document.getElementById(id); };
  var country = $("rv-country"), entity = $("rv-entity"), business = $("rv-business"), parent = $("rv-parent");

  var map = L.map("rv-map", { worldCopyJump: true, minZoom: 1, maxZoom: 12 }).setView([20, 20], 2);
  var bubbles = L.featureGroup().addTo(map);
  App.worldShapes().then(function (shapes) {
    L.geoJSON(shapes, { style: { color: "#8aa1b4", weight: .6, fillColor: "#f4f1ea", fillOpacity: 1 } }).addTo(map);
    bubbles.bringToFront();
  });

  function picked(sel) {
    return Array.prototype.filter.call(sel.options, function (o) { return o.selected; }).map(function (o) { return o.value; });
  }
  function fill(sel, rows, keep, placeholder) {
    var was = keep ? picked(sel) : [];
    sel.innerHTML = placeholder ? "<option value=\"\">" + App.escape(placeholder) + "</option>" : "";
    (rows || []).forEach(function (r) {
      if (r._id === null || r._id === undefined || r._id === "") return;
      var o = document.createElement("option");
      o.value = r._id;
      o.textContent = App.label(r._id);
      o.selected = was.indexOf(r._id) >= 0;
      sel.appendChild(o);
    });
  }
  // The tab's more lists, made when the tab is chosen.
  var more = [];
  function makeMoreLists() {
    more.forEach(function (m) { m.label.remove(); });
    more = (tab.lists || []).map(function (def) {
      var label = document.createElement("label"), sel = document.createElement("select");
      label.id = "rv-" + def.id + "-label";
      label.textContent = def.title + (def.summaryOnly ? " (summary) " : " ");
      sel.id = "rv-" + def.id;
      sel.multiple = true;
      label.appendChild(sel);
      $("rv-choosers").appendChild(label);
      sel.addEventListener("change", function () { refreshChoosers().then(draw); });
      return { def: def, label: label, sel: sel };
    });
  }
  // The picks of the more lists (all of them with withSummary), each list
  // only when something is picked; but leaves one list out.
  function morePicks(q, withSummary, but) {
    more.forEach(function (m) {
      if (m === but || (m.def.summaryOnly && !withSummary)) return;
      var v = picked(m.sel);
      if (v.length) q[m.def.key] = v;
    });
    return q;
  }
  function request(withSummary) {
    var q = { ReceivingCountry: country.value, LegalEntity: picked(entity), Business: picked(business) };
    if (tab.parent) q.Parentprocessname = picked(parent);
    if (tab.supplierType) q.Suppliertype = tab.supplierType;
    return morePicks(q, withSummary);
  }
  function fmt(n) { return App.number(n); }
  function placed(f) { var c = f.geometry.coordinates; return !(c[0] === 0 && c[1] === 0); }
  function radius(n, max) { return 5 + 25 * Math.sqrt(Math.max(n, 0) / Math.max(max, 1e-9)); }

  function showBox(pairs) {
    $("rv-box").innerHTML = pairs.map(function (p) {
      return "<dt>" + App.escape(p[0]) + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>";
    }).join("");
    showCounts("rv-box-counts", tab.counts && tab.counts.box);
  }
  function showCounts(id, text) {
    $(id).hidden = !text;
    $(id).innerHTML = text ? "<small>" + App.escape(text) + "</small>" : "";
  }

  // Extra tooltip lines of a supplying country's bubble, per tab: the
  // supplier entities, the vendors or the FMIs with their amounts.
  function bubbleDetails(c) {
    var q = request(), lines;
    if (tab.id === TEXTS.intragroup) {
      lines = App.data(R("getdetailstooltip"), { Flag: "suppliername", Suppliertype: "IGS", ReceivingCountry: country.value,
        SupplierCountry: c, LegalEntity: q.LegalEntity, Business: q.Business, Parentprocessname: q.Parentprocessname })
        .then(function (rows) { return (rows || []).map(function (r) { return r._id; }); });
    } else if (tab.id === TEXTS.external) {
      lines = App.data(R("getdetailstooltipexternal"), { Flag: "suppliername", Suppliertype: TEXTS.vendorType,
        Tab: TEXTS.rowSide, ReceivingCountry: country.value, SupplierCountry: c, LegalEntity: q.LegalEntity,
        Business: q.Business, Parentprocessname: q.Parentprocessname })
        .then(function (rows) { return (rows || []).map(function (r) { return r._id; }); });
    } else if (tab.id === TEXTS.fmi) {
      var body = { Suppliertype: TEXTS.fmiType, ReceivingCountry: country.value, SupplierCountry: c,
        LegalEntity: q.LegalEntity, Business: q.Business, Parentprocessname: q.Parentprocessname,
        Suppliername: q.Suppliername, Fmitype: q.Fmitype, Classification: q.Classification };
      // The detail tooltip names the entities on both sides, the access and the vendor.
      lines = App.data(R(tab.detailTooltip ? "getfmidetailstooltip" : "getfmitooltip"), body)
        .then(function (rows) {
          return (rows || []).map(function (r) {
            var id = r._id, text = id.suppliername + " (" + id.FMI_CATEGORY_NAME;
            if (tab.detailTooltip) {
              text += ", " + id.FMI_Access_Type + "): " + id.receiverlegalentity + " from " + id.supplierlegalentity +
                (id.vendorname ? ", vendor " + id.vendorname : "") + "; ";
            } else {
              text += "): ";
            }
            return text + "amount " + fmt(r.FMI_Transaction_Amount) + ", volume " + fmt(r.FMI_Transaction_Volume);
          });
        });
    } else {
      return null;
    }
    return lines.then(function (l) {
      if (!l.length) return "";
      return "<hr>" + l.slice(0, 8).map(function (x) { return App.escape(x); }).join("<br>") +
        (l.length > 8 ? "<br><em>" + (l.length - 8) + " more</em>" : "");
    });
  }

  function drawBubbles(fc, size, tip, color, onClick) {
    bubbles.clearLayers();
    var max = 0, missing = [];
    fc.features.forEach(function (f) { max = Math.max(max, size(f)); });
    fc.features.forEach(function (f) {
      if (!placed(f)) { missing.push(f.properties.SecondaryID); return; }
      var c = f.geometry.coordinates, col = color(f) || "#1e88e5";
      var marker = L.circleMarker([c[1], c[0]], { radius: radius(size(f), max), color: "#0d47a1", weight: 1,
        fillColor: col, fillOpacity: .6, className: "rv-bubble" }).bindTooltip(tip(f))
        .on("click", function () { if (onClick) onClick(f); }).addTo(bubbles);
      // Default-map bubbles (no country chosen yet) have no supplier details.
      if (!onClick) {
        var loaded = false;
        marker.on("tooltipopen", function () {
          if (loaded) return;
          loaded = true;
          var more = bubbleDetails(f.properties.SecondaryID);
          if (more) more.then(function (html) { if (html) marker.setTooltipContent(tip(f) + html); });
        });
      }
    });
    var p = $("rv-unplaced");
    p.hidden = !missing.length;
    p.textContent = missing.length ? "Without a map location: " + missing.join(", ") : "";
    if (bubbles.getLayers().length) map.fitBounds(bubbles.getBounds().pad(0.3), { maxZoom: 6 });
  }

  function kindDonut() {
    return App.data(R("getdonutreceiver"), { Country: country.value, LegalEntity: picked(entity) }).then(function (rows) {
      rows = rows || [];
      App.chart($("rv-kind"), { type: "doughnut",
        data: { labels: rows.map(function (r) { return r._id.suppliertype || "(none)"; }),
          datasets: [{ data: rows.map(function (r) { return r.Count; }),
            backgroundColor: rows.map(function (r) { return App.supplierColor(r._id.suppliertype); }) }] },
        options: { plugins: { title: { display: true, text: "Services by supplier type" },
          // It counts the country's (and picked legal entities') services:
          // said where other picks would seem to narrow it.
          subtitle: { display: !!asideOf(["Business", "Parentprocessname"]), text: asideOf(["Business", "Parentprocessname"]) },
          legend: { position: "bottom" } } } });
    });
  }
  // "Not narrowed by ..." for the picked lists among keys that an area
  // leaves aside, or "" when none of them is picked.
  function asideOf(keys) {
    var q = request(true), names = { Business: tab.businessTitle.toLowerCase(), Parentprocessname: "parent processes",
      LegalEntity: "legal entities" };
    var picked = keys.filter(function (k) { return (q[k] || []).length; }).map(function (k) { return names[k] || k; });
    return picked.length ? "Not narrowed by the picks of " + picked.join(", ") : "";
  }

  function drawIntra() {
    return App.data(R("getdetailsreceiver"), request()).then(function (d) {
      if (!d) return;
      var b = d.BoxInfo;
      $("rv-map-title").textContent = "Intra-group suppliers of " + country.value;
      drawBubbles(d.BubbleSupplier, function (f) { return f.properties.count; }, function (f) {
        var p = f.properties;
        return "<strong>" + App.escape(p.SecondaryID) + "</strong><br>FTE " + fmt(p.count) +
          "<br>Supplier legal entities " + App.figure(p.SupplierName) + "<br>Functions " + App.figure(p.FunctionName) +
          "<br>Level-one processes " + App.figure(p.LevelOne);
      }, function (f) { return f.properties.Color; });
      showBox([["Supplier countries", b.SupplierCountry], ["FTE", fmt(b.FTE)], ["Supplier legal entities", b.SupplierName],
        ["Functions", b.FunctionName], ["Level-one processes", b.LevelOne]]);
    });
  }

  // External and FMI maps: bubbles per supplying country with their counts.
  function drawSupplierMap(route, title, figures) {
    return App.data(R(route), request()).then(function (d) {
      if (!d) return;
      $("rv-map-title").textContent = title;
      drawBubbles(d.BubbleSupplier, function (f) { return f.properties.count; }, function (f) {
        var p = f.properties;
        return "<strong>" + App.escape(p.SecondaryID) + "</strong><br>FTE " + fmt(p.count) +
          figures.map(function (x) { return "<br>" + x[1] + " " + App.figure(p[x[0]]); }).join("");
      }, function (f) { return f.properties.Color || "#fb8c00"; });
      showBox([["Supplier countries", d.BoxInfo.SupplierCountry], ["FTE", fmt(d.BoxInfo.FTE)]].concat(
        figures.map(function (x) { return [x[1], d.BoxInfo[x[0]]]; })));
    });
  }

  // The summary of the tab: the country's figures and donut, a grid of its
  // legal entities.
  var SLICES = { OCIRCompliant: "OCIR-compliant SLA", NoSLA: "No SLA", NonCompliantSLA: "Non-compliant SLA",
    NoContract: "No contract", NoCritical: "Not resolution-critical", ReadyRes: "Ready for resolution",
    NoReady: "Not ready for resolution", TeamWithDOI: "Teams with DOI", TeamWithoutDOI: "Teams without DOI" };
  function levelOne(r) { return r.Level1Process !== undefined ? r.Level1Process : r.Leveloneprocess; }

  function drawSummary() {
    var sec = $("rv-summary");
    if (!tab.summary) { sec.hidden = true; return null; }
    var q = request(true);
    q.Flag = TEXTS.receiver;
    return App.data(R(tab.summary), q).then(function (s) {
      sec.hidden = false;
      showCounts("rv-summary-counts", tab.counts && tab.counts.summary);
      var row = s && s.Country && s.Country.filter(function (r) { return r.Country === country.value; })[0];
      // The in-entity summary lists its legal entities beside the countries.
      var legal = row && (row.DetailsLegal || (s.CountryLegal || []).filter(function (l) { return l.Country === row.Country; }));
      if (!row) {
        $("rv-summary-head").textContent = s ? "No summary for " + country.value + " with this choice." : INCOMPLETE;
        App.grid($("rv-summary-grid"), [{ id: "x", name: "" }], [], { empty: "No legal entities." });
        return;
      }
      var figs = [["Level-one processes", levelOne(row)], ["CEF", row.CEF], ["Legal entities", row.LegalEntity],
        ["Critical services %", fmt(row.CriticalService)]];
      if (row.Vendors !== undefined) figs.push(["Vendors", row.Vendors], ["Contracts", row.Contracts]);
      else if (row.CriticalFTE !== undefined) figs.push(["Critical FTE", fmt(row.CriticalFTE)]);
      else figs.push(["SLAs", row.NumSLA]);
      $("rv-summary-head").innerHTML = "<dl>" + figs.map(function (p) {
        return "<dt>" + App.escape(p[0]) + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>"; }).join("") + "</dl>";
      App.chart($("rv-summary-donut"), { type: "doughnut",
        data: { labels: row.DetailsDonut.map(function (d) { return SLICES[d.category] || d.category; }),
          datasets: [{ data: row.DetailsDonut.map(function (d) { return d.value; }),
            backgroundColor: App.colors(row.DetailsDonut.map(function (d) { return SLICES[d.category] || d.category; })) }] },
        options: { maintainAspectRatio: false, plugins: { legend: { position: "bottom" },
          title: { display: true, text: "Dependencies " + row.TotalDonut } },
          onClick: function (e, els) {
            if (els.length) slicePopup(row.DetailsDonut[els[0].index].category);
          } } });
      var cols = [{ id: "le", name: "Legal entity", formatter: function (c) {
        return gridjs.html("<span class=\"rv-row\" tabindex=\"0\" data-le=\"" + App.escape(c) + "\">" + App.escape(c) + "</span>"); } },
        { id: "l1", name: "Processes" }, { id: "cef", name: "CEF" }, { id: "crit", name: "Critical %" }];
      row.DetailsDonut.forEach(function (d, i) { cols.push({ id: "s" + i, name: SLICES[d.category] || d.category }); });
      App.grid($("rv-summary-grid"), cols, (legal || []).map(function (l) {
        var r = { le: l.CountryLegal, l1: levelOne(l), cef: l.CEF, crit: fmt(l.CriticalService) };
        l.DetailsDonut.forEach(function (d, i) { r["s" + i] = d.value; });
        return r;
      }), { empty: "No legal entities." });
    });
  }

  // Row tooltips: the services behind a legal entity of the summary grid,
  // grouped by process and supplier, with their FTE.
  var tip = $("rv-rowtip"), tipFor = null;
  // The group fields after the process, in reading order (repeats shown once).
  var TIP_FIELDS = ["suppliername", "suppliercountry", "supplierlegalentity", "legalcontractsignatory",
    "receivercountry", "receiverlegalentity", "contractid", "functionname"];
  function showRowTip(el) {
    var le = el.getAttribute("data-le");
    if (!tab.rowFlag || tipFor === el) return;
    tipFor = el;
    var q = request();
    var body = morePicks({ Flag: tab.rowFlag, Tab: TEXTS.rowSide, ReceivingCountry: country.value,
      LegalEntity: [le.split(" ~ ")[0]], Business: q.Business, Parentprocessname: q.Parentprocessname });
    if (tab.supplierType) body.Suppliertype = tab.supplierType;
    var r = el.getBoundingClientRect();
    tip.style.left = (window.scrollX + r.left) + "px";
    tip.style.top = (window.scrollY + r.bottom + 4) + "px";
    tip.innerHTML = "<em>Loading…</em>";
    tip.hidden = false;
    App.data(R("getdetailsrowtooltip"), body).then(function (rows) {
      if (tipFor !== el) return;
      rows = (rows || []).slice().sort(function (a, b) { return b.fte - a.fte; });
      if (!rows.length) { tip.innerHTML = "<em>No services for " + App.escape(le) + ".</em>"; return; }
      tip.innerHTML = "<strong>" + App.escape(le) + "</strong><table><thead><tr><th>Process</th><th>Supplier</th><th>FTE</th></tr></thead><tbody>" +
        rows.slice(0, 12).map(function (x) {
          var id = x._id || {}, who = [];
          TIP_FIELDS.forEach(function (k) {
            var v = id[k];
            if (v !== "" && v !== null && v !== undefined && who.indexOf(v) < 0) who.push(v);
          });
          who = who.join(" / ");
          return "<tr><td>" + App.escape(id.parentprocessname || "") + "</td><td>" + App.escape(who) + "</td><td>" + fmt(x.fte) + "</td></tr>";
        }).join("") + "</tbody></table>" + (rows.length > 12 ? "<small>" + (rows.length - 12) + " more groups</small>" : "");
    });
  }
  function hideRowTip() { tipFor = null; tip.hidden = true; }
  $("rv-summary-grid").addEventListener("mouseover", function (e) {
    var el = e.target.closest(".rv-row");
    if (el) showRowTip(el);
  });
  $("rv-summary-grid").addEventListener("focusin", function (e) {
    var el = e.target.closest(".rv-row");
    if (el) showRowTip(el);
  });
  $("rv-summary-grid").addEventListener("mouseout", function (e) {
    if (e.target.closest(".rv-row")) hideRowTip();
  });
  $("rv-summary-grid").addEventListener("focusout", hideRowTip);

  // The external tab's summary seen from the supplying side: the country's
  // contract signatories and the outside vendors they contract.
  function drawSupplierSide() {
    var sec = $("rv-supplier");
    if (tab.id !== TEXTS.external) { sec.hidden = true; return null; }
    return App.data(R("externalsummarysupplier"), { Flag: "Supplier", ReceivingCountry: country.value,
      Business: picked(business) }).then(function (s) {
      sec.hidden = false;
      $("rv-supplier-country").textContent = country.value;
      showCounts("rv-supplier-counts", asideOf(["LegalEntity", "Parentprocessname"]) +
        (asideOf(["LegalEntity", "Parentprocessname"]) ? ": the supplying side takes the country and the business picks." : ""));
      var row = s && s.Country && s.Country.filter(function (r) { return r.Country === country.value; })[0];
      if (!row) {
        $("rv-supplier-head").textContent = "No outside-vendor contracts are signed in " + country.value + ".";
        App.grid($("rv-supplier-grid"), [{ id: "x", name: "" }], [], { empty: "No contract signatories." });
        return;
      }
      $("rv-supplier-head").innerHTML = "<dl class=\"rv-figures\">" + [["Level-one processes", row.Level1Process],
        ["CEF", row.CEF], ["Signatories", row.LegalEntity], ["Vendors", row.SupplierName], ["Contracts", row.Contract],
        ["Critical services %", fmt(row.CriticalService)], ["Dependencies", row.TotalDonut]].map(function (p) {
        return "<dt>" + App.escape(p[0]) + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>"; }).join("") + "</dl>";
      var cols = [{ id: "le", name: "Signatory" }, { id: "l1", name: "Processes" }, { id: "cef", name: "CEF" },
        { id: "v", name: "Vendors" }, { id: "c", name: "Contracts" }, { id: "crit", name: "Critical %" }];
      row.DetailsDonut.forEach(function (d, i) { cols.push({ id: "s" + i, name: SLICES[d.category] || d.category }); });
      App.grid($("rv-supplier-grid"), cols, row.DetailsLegal.map(function (l) {
        var r = { le: l.CountryLegal, l1: l.Level1Process, cef: l.CEF, v: l.SupplierName, c: l.Contract,
          crit: fmt(l.CriticalService) };
        l.DetailsDonut.forEach(function (d, i) { r["s" + i] = d.value; });
        return r;
      }), { empty: "No contract signatories." });
    });
  }

  function drawBuildings(title) {
    return App.data(R("getdetailsreceivernew"), request()).then(function (d) {
      if (!d) return null;
      $("rv-map-title").textContent = title;
      drawBubbles(d.BubbleSupplier, function (f) { return f.properties.FTE; }, function (f) {
        return "<strong>" + App.escape(f.properties.SecondaryID) + "</strong><br>FTE " + fmt(f.properties.FTE);
      }, function () { return "#43a047"; });
      if (!bubbles.getLayers().length && (d.BoxInfo.Latitude || d.BoxInfo.Longitude)) {
        map.setView([d.BoxInfo.Latitude, d.BoxInfo.Longitude], d.BoxInfo.Zoom || 4);
      }
      return d;
    });
  }

  function drawInEntity() {
    return Promise.all([App.data(R("getdetailsreceiverinentity"), request()),
      drawBuildings("Buildings of " + country.value)]).then(function (all) {
      var b = all[0] && all[0].BoxInfo;
      if (!b) return;
      showBox([["In-entity FTE", fmt(b.FTE)], ["Supplier legal entities", b.SupplierName],
        ["Functions", b.FunctionName], ["Level-one processes", b.LevelOne]]);
    });
  }

  function popup(title, route, q) {
    $("rv-popup-title").textContent = title;
    App.data(R(route), q).then(function (rows) {
      App.grid($("rv-popup-grid"), [
        { id: "fn", name: "Team function" }, { id: "fte", name: "FTE" }, { id: "teams", name: "In-entity" },
        { id: "igs", name: "Intra-group" }, { id: "nm", name: "Not mapped" }, { id: "pct", name: "Not mapped %" }],
        (rows || []).map(function (r) {
          return { fn: r._id.teamfunctionname, fte: fmt(r.fte), teams: fmt(r.fteteams), igs: fmt(r.fteigs),
            nm: fmt(r.notmapped), pct: fmt(r.notmappedprecentage) };
        }), { empty: rows ? "No team functions for this choice." : INCOMPLETE });
      $("rv-popup").showModal();
    });
  }

  var LINE_COLUMNS = [
    { id: "receiverlegalentity", name: "Receiving entity" }, { id: "suppliercountry", name: "Supplier country" },
    { id: "supplierlegalentity", name: "Supplier entity" }, { id: "suppliername", name: "Supplier" },
    { id: "parentprocessname", name: "Process" }, { id: "servicedescription", name: "Service" },
    { id: "slaid", name: "SLA" }, { id: "contractid", name: "Contract" }, { id: "buildingname", name: "Building" }];

  function showRecords(title, columns, rows) {
    $("rv-popup-title").textContent = title;
    App.grid($("rv-popup-grid"), columns, rows, { empty: "No records behind this slice." });
    $("rv-popup").showModal();
  }

  // The report rows behind a slice of the tab's summary donut; slices that
  // stand for no barrier open nothing.
  function slicePopup(category) {
    var q = request(), label = SLICES[category] || category;
    // The pop-ups list the records behind the summary: the same picks narrow them.
    var side = morePicks({ Posisi: TEXTS.popupPage, Flag: TEXTS.popupSide, Country: country.value, LegalEntity: q.LegalEntity,
      Business: q.Business, Parentprocessname: q.Parentprocessname }, true);
    if (tab.id === TEXTS.intragroup && BARRIERS[category] && !PAGE.intraSlicesByDonut) {
      side.Tab = TEXTS.popupTab; side.Type = BARRIERS[category]; side.Take = 500; side.Skip = 0;
      return App.data(R("getpopupdonutintra"), side).then(function (d) {
        if (!d) return;
        showRecords(label + ": " + App.number(d.Count) + " records" + (d.Count > d.Records.length ? " (first " + App.number(d.Records.length) + " shown)" : ""),
          LINE_COLUMNS, d.Records);
      });
    }
    var barrier = tab.id === TEXTS.fmi || tab.id === TEXTS.intragroup ? BARRIERS[category]
      : tab.id === TEXTS.external ? CONTRACT_BARRIERS[category] : null;
    if (barrier) {
      side.Type = barrier;
      if (tab.id === TEXTS.fmi) { side.Tab = TEXTS.popupFmi; side.Suppliertype = TEXTS.fmiType; }
      else if (tab.id === TEXTS.intragroup) side.Tab = TEXTS.popupTab;
      else side.Suppliertype = TEXTS.vendorType;
      return App.data(R("getpopupdonut"), side).then(function (rows) {
        if (!rows) return;
        showRecords(label + ": " + App.number(rows.length) + " records", LINE_COLUMNS, rows);
      });
    }
    if (tab.id === TEXTS.inentity && DOI_SLICES[category]) {
      return App.data(R("getpopupentity"), morePicks({ ReceivingCountry: country.value, LegalEntity: q.LegalEntity,
        Business: q.Business, Parentprocessname: q.Parentprocessname, Doi: DOI_SLICES[category] }, true)).then(function (rows) {
        if (!rows) return;
        showRecords(label + ": " + App.number(rows.length) + " records", [
          { id: "receiverlegalentity", name: "Legal entity" }, { id: "functionname", name: "Team function" },
          { id: "parentprocessname", name: "Process" }, { id: "processname", name: "Sub-process" },
          { id: "servicedescription", name: "Service" }, { id: "doi", name: "DOI" },
          { id: "buildingname", name: "Building" }], rows.map(function (r) {
          return { receiverlegalentity: r.receiverlegalentity, functionname: r.functionname || "",
            parentprocessname: r.parentprocessname, processname: r.processname || "",
            servicedescription: r.servicedescription || "", doi: r.doi || "", buildingname: r.buildingname || "" };
        }));
      });
    }
    return null;
  }

  function donut(canvas, row, onClick) {
    App.chart(canvas, { type: "doughnut",
      data: { labels: ["In-entity", "Intra-group", "Not mapped"],
        datasets: [{ data: row.DetailsDonut.map(function (s) { return Math.max(s.Count, 0); }),
          backgroundColor: App.colors(["In-entity", "Intra-group", "Not mapped"]) }] },
      options: { maintainAspectRatio: false, onClick: onClick, plugins: { legend: { position: "bottom" },
        title: { display: true, text: "FTE " + fmt(row.TotalDonut) } } } });
  }

  // The FTE tab before a country is chosen: the whole bank's headline.
  function drawFteDefault() {
    $("rv-hint").hidden = true;
    $("rv-content").hidden = false;
    $("rv-body").hidden = true;
    $("rv-summary").hidden = true;
    return App.data(R("summaryfteresourcedefault"), {}).then(function (s) {
      $("rv-fte").hidden = false;
      $("rv-fte-country").textContent = "all countries";
      var head = $("rv-fte-head");
      head.innerHTML = "";
      App.grid($("rv-fte-grid"), [{ id: "x", name: "" }], [], { empty: "Choose a receiving country to see its legal entities." });
      var c = s && s.Country && s.Country[0];
      if (!c) { head.textContent = s ? "No FTE summary is available." : INCOMPLETE; return; }
      fteHeadline(head, c, "All countries", function () {
        popup("FTE by team function, all countries", "getpupupftedonut", {});
      });
    });
  }

  function fteHeadline(head, c, title, onClick) {
    var art = document.createElement("article");
    art.className = "rv-fte-head";
    art.innerHTML = "<div><strong>" + App.escape(title) + "</strong><dl>" +
      [["Legal entities", c.LegalEntity], ["FTE", fmt(c.FTE)], ["Critical FTE", fmt(c.CriticalFTE)], ["CEF", c.CEF],
        ["Buildings", c.NumOfLocation]].map(function (p) { return "<dt>" + p[0] + "</dt><dd>" + App.escape(App.figure(p[1])) + "</dd>"; }).join("") +
      "</dl></div><div class=\"rv-chart\"><canvas aria-label=\"FTE split\"></canvas></div>";
    head.appendChild(art);
    donut(art.querySelector("canvas"), c, onClick);
  }

  function drawFte() {
    var q = request();
    return Promise.all([drawBuildings("FTE by building in " + country.value),
      App.data(R("summaryfteresource"), q)]).then(function (all) {
      var s = all[1];
      var head = $("rv-fte-head");
      head.innerHTML = "";
      $("rv-fte-country").textContent = country.value;
      $("rv-fte").hidden = false;
      if (!s) { head.textContent = INCOMPLETE; return; }
      s.Country.forEach(function (c) {
        fteHeadline(head, c, c.Country, function () {
          popup("FTE by team function, " + c.Country, "getpupupftedonut", { ReceivingCountry: c.Country, Business: q.Business });
        });
        showBox([["Legal entities", c.LegalEntity], ["FTE", fmt(c.FTE)], ["Critical FTE", fmt(c.CriticalFTE)],
          ["CEF", c.CEF], ["Buildings", c.NumOfLocation]]);
      });
      App.grid($("rv-fte-grid"), [
        { id: "le", name: "Legal entity" }, { id: "fte", name: "FTE" }, { id: "crit", name: "Critical FTE" },
        { id: "cef", name: "CEF" }, { id: "loc", name: "Buildings" }, { id: "ie", name: "In-entity" },
        { id: "ig", name: "Intra-group" }, { id: "nm", name: "Not mapped" },
        { id: "open", name: "", formatter: function (c) { return gridjs.html("<a href=\"#\" class=\"rv-open\" data-key=\"" + App.escape(c) + "\">Functions</a>"); } }],
        s.CountryLegal.map(function (r) {
          return { le: r.CountryLegal, fte: fmt(r.FTE), crit: fmt(r.CriticalFTE), cef: r.CEF, loc: r.NumOfLocation,
            ie: fmt(r.DetailsDonut[0].Count), ig: fmt(r.DetailsDonut[1].Count), nm: fmt(r.DetailsDonut[2].Count), open: r.CountryLegal };
        }), { empty: "No legal entities hold FTE for this choice." });
    });
  }

  $("rv-fte-grid").addEventListener("click", function (e) {
    var a = e.target.closest(".rv-open");
    if (!a) return;
    e.preventDefault();
    var key = a.getAttribute("data-key"), parts = key.split(" ~ ");
    popup("FTE by team function, " + key, "getpupupftedonutlegal",
      { ReceivingCountry: parts[1] || "", LegalEntity: [parts[0]], Business: picked(business) });
  });

  function draw() {
    $("rv-fte").hidden = true;
    $("rv-supplier").hidden = true;
    $("rv-kind").hidden = tab.id === TEXTS.fte;
    hideRowTip();
    if (!country.value && tab.id === TEXTS.fte) return drawFteDefault();
    if (!country.value) return drawDefault();
    $("rv-body").hidden = false;
    $("rv-hint").hidden = true;
    $("rv-box").parentNode.hidden = false;
    $("rv-content").hidden = false;
    map.invalidateSize();
    var work = tab.id === TEXTS.intragroup ? drawIntra() : tab.id === TEXTS.inentity ? drawInEntity()
      : tab.id === TEXTS.external ? drawSupplierMap("getdetailsreceiverexternal", "External suppliers of " + country.value,
        [["Suppliers", "Contract signatories"], ["Vendors", "Vendors"], ["LevelOne", "Level-one processes"]])
      : tab.id === TEXTS.fmi ? drawSupplierMap("getdetailsreceiverfmi", "FMIs serving " + country.value,
        [["FMI", "FMIs"], ["SupplierName", "Supplier legal entities"], ["FunctionName", "Functions"],
          ["LevelOne", "Level-one processes"], ["Vendor", "Vendors"]])
      : drawFte();
    return Promise.all([work, tab.id === TEXTS.fte ? null : kindDonut(), drawSummary(), drawSupplierSide()]);
  }

  // Before a country is chosen: every receiving country of the tab, sized by
  // its level-one processes (its FTE on the FTE tab); a click chooses it.
  var DEFAULT_FLAGS = { intragroup: "IGS", inentity: "Teams", external: "TPS", FMI: "FMI" };
  function drawDefault() {
    $("rv-hint").hidden = false;
    $("rv-content").hidden = false;
    $("rv-body").hidden = false;
    $("rv-fte").hidden = true;
    $("rv-summary").hidden = true;
    $("rv-box").parentNode.hidden = true;
    map.invalidateSize();
    var fte = tab.id === TEXTS.fte;
    var q = fte ? {} : { Flag: DEFAULT_FLAGS[tab.id], Suppliertype: tab.supplierType || "" };
    return App.data(R(fte ? "getdefaultreceivernew" : "getdefaultreceiver"), q).then(function (fc) {
      if (!fc || country.value) return;
      $("rv-map-title").textContent = fte ? "FTE per country" : "Receiving countries of the " + tab.title + " tab";
      drawBubbles(fc, function (f) { return f.properties.count; }, function (f) {
        return "<strong>" + App.escape(f.properties.SecondaryID) + "</strong><br>" +
          (fte ? "FTE " + fmt(f.properties.count) : "Level-one processes " + f.properties.count) +
          "<br><small>Click to choose this country</small>";
      }, function () { return fte ? "#43a047" : "#1e88e5"; }, function (f) {
        var name = f.properties.SecondaryID;
        if (!Array.prototype.some.call(country.options, function (o) { return o.value === name; })) return;
        country.value = name;
        country.dispatchEvent(new Event("change"));
      });
      $("rv-map").setAttribute("data-features", String(fc.features.length));
    });
  }

  // The choosers narrow each other: each list is asked with the others' picks.
  function refreshChoosers() {
    var q = request();
    var ent = morePicks({ ReceivingCountry: q.ReceivingCountry, Business: q.Business }, true);
    if (tab.parent) ent.Parentprocessname = q.Parentprocessname;
    if (tab.supplierType) ent.Suppliertype = tab.supplierType;
    var bus = morePicks({ ReceivingCountry: q.ReceivingCountry, LegalEntity: q.LegalEntity }, true);
    if (tab.supplierType) bus.Suppliertype = tab.supplierType;
    if (tab.parent) bus.Parentprocessname = q.Parentprocessname;
    var jobs = [App.data(R(tab.entities), ent).then(function (r) { fill(entity, r, true); }),
      App.data(R(tab.business), bus).then(function (r) { fill(business, r, true); })];
    if (tab.parent) {
      jobs.push(tab.parent(morePicks({ ReceivingCountry: q.ReceivingCountry, LegalEntity: q.LegalEntity, Business: q.Business }, true))
        .then(function (r) { fill(parent, r, true); }));
    }
    more.forEach(function (m) {
      var body = morePicks(Object.assign({ ReceivingCountry: q.ReceivingCountry, LegalEntity: q.LegalEntity,
        Business: q.Business, Parentprocessname: q.Parentprocessname }, m.def.body), true, m);
      jobs.push(App.data(R(m.def.route), body).then(function (r) { fill(m.sel, r, true); }));
    });
    return Promise.all(jobs);
  }

  function chooseTab(t) {
    tab = t;
    Array.prototype.forEach.call($("rv-tabs").querySelectorAll("a"), function (a) {
      if (a.dataset.tab === t.id) a.setAttribute("aria-current", "page"); else a.removeAttribute("aria-current");
    });
    $("rv-business-label").firstChild.textContent = t.businessTitle + " ";
    $("rv-parent-label").hidden = !t.parent;
    makeMoreLists();
    var was = country.value || wanted;
    wanted = "";
    entity.innerHTML = business.innerHTML = parent.innerHTML = "";
    return t.countries().then(function (rows) {
      fill(country, rows, false, "Choose…");
      if (was && Array.prototype.some.call(country.options, function (o) { return o.value === was; })) country.value = was;
      return (country.value ? refreshChoosers() : null);
    }).then(draw);
  }

  var ul = document.createElement("ul");
  TABS.forEach(function (t) {
    var li = document.createElement("li"), a = document.createElement("a");
    a.href = "#"; a.textContent = t.title; a.dataset.tab = t.id;
    a.addEventListener("click", function (e) { e.preventDefault(); chooseTab(t); });
    li.appendChild(a); ul.appendChild(li);
  });
  $("rv-tabs").appendChild(ul);

  country.addEventListener("change", function () {
    entity.innerHTML = business.innerHTML = parent.innerHTML = "";
    more.forEach(function (m) { m.sel.innerHTML = ""; });
    refreshChoosers().then(draw);
  });
  [entity, business, parent].forEach(function (sel) {
    sel.addEventListener("change", function () { refreshChoosers().then(draw); });
  });

  // A link may name the tab and the country to open with
  // ("#tab=FTE&country=SINGAPORE").
  var asked = new URLSearchParams(location.hash.slice(1));
  var wanted = asked.get("country") || "";
  chooseTab(TABS.filter(function (t) { return t.id === asked.get("tab"); })[0] || TABS[0]);
})();
