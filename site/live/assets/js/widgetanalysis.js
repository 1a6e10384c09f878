// The widget analysis page: the filter panel, the summary-box catalogue
// with a tile per picked box, widget templates with their distribution
// lists, recipients, data dates and the process owners of the scope.
(function (global) {
  "use strict";
  var App = global.App;
  var GROUPS = [["processes", "Processes"], ["documents", "Documents"], ["assets", "Assets"],
    ["dependencies", "Dependencies"], ["resources", "Resources"], ["others", "Others"]];
  // What a box counts, where its name alone could be read as another
  // figure of the same name (a page option gives an edition's own).
  var NOTES = {
    "CEF|necessary": "distinct product subgroups of the product services marked CEF-critical",
    "CEF|unnecessary": "distinct product subgroups of the product services not marked CEF-critical"
  };
  var notes = NOTES;
  var catalogue = [];
  var picked = [];
  var panel = null;
  var frame = null;

  function el(id) { return document.getElementById(id); }

  function figure(v) {
    if (typeof v === "number") return App.number(v);
    if (v && typeof v === "object") {
      return Object.keys(v).map(function (k) { return k + ": " + (typeof v[k] === "object" ? "…" : v[k]); }).join(", ") || "–";
    }
    return "–";
  }

  // The figures of the picked boxes, asked now: box id → the answer.
  function askTiles() {
    var filters = panel.filters(), asked = {};
    picked.forEach(function (id) {
      asked[id] = App.call(App.route("widgetanalysis", "getwidgetsummarybox"), Object.assign({}, filters, { BoxType: id }));
    });
    return asked;
  }

  // asked: the answers of askTiles() for these picks (asked here when not given).
  function drawTiles(asked) {
    var body = frame.body;
    if (!picked.length) {
      body.innerHTML = "<p class=\"app-empty\">Pick summary boxes on the left to see their figures for the filter.</p>";
      return Promise.resolve();
    }
    if (!asked) asked = askTiles();
    body.innerHTML = "<div class=\"app-boxinfo\"></div><p class=\"app-wa-left-out\"><small></small></p>";
    var host = body.firstChild;
    body.querySelector(".app-wa-left-out small").textContent = leftOut(panel.filters());
    return Promise.all(picked.map(function (id) {
      var entry = catalogue.filter(function (e) { return e.id === id; })[0] || { desc: id };
      var tile = document.createElement("div");
      tile.setAttribute("data-box", id);
      tile.innerHTML = "<strong aria-busy=\"true\">…</strong><small></small>";
      tile.querySelector("small").textContent = entry.desc;
      if (notes[id]) {
        var what = document.createElement("small");
        what.className = "app-wa-counts";
        what.textContent = notes[id];
        tile.appendChild(what);
      }
      host.appendChild(tile);
      return asked[id].then(function (ri) {
        var s = tile.querySelector("strong");
        s.removeAttribute("aria-busy");
        if (!ri || ri.IsError) { s.textContent = "!"; tile.title = App.readable(ri, entry.desc); return; }
        s.textContent = figure(ri.Data) + (entry.desc.charAt(0) === "%" && typeof ri.Data === "number" ? " %" : "");
        tile.setAttribute("data-value", String(ri.Data));
      });
    }));
  }

  // The summary boxes leave out the records of the placeholder countries
  // on a side where no country is picked: said under the figures.
  function leftOut(f) {
    var sides = [];
    if (!(f.ReceiverCountry || []).length) sides.push("receiving");
    if (!(f.SupplierCountry || []).length) sides.push("supplying");
    if (!sides.length) return "";
    return "No " + sides.join(" or ") + " country picked: these figures leave out the records whose " +
      sides.join(" or ") + " country is a placeholder (" + App.placeholderCountries.join(", ") + ").";
  }

  function drawCatalogue() {
    var host = el("wa-catalogue");
    host.innerHTML = "";
    GROUPS.forEach(function (g) {
      var items = catalogue.filter(function (e) { return e.type === g[0]; });
      var d = document.createElement("details");
      d.innerHTML = "<summary></summary><ul class=\"app-wa-boxes\"></ul>";
      d.querySelector("summary").textContent = g[1] + " (" + items.length + ")";
      items.forEach(function (e) {
        var li = document.createElement("li");
        var label = document.createElement("label");
        var cb = document.createElement("input");
        cb.type = "checkbox";
        cb.value = e.id;
        cb.checked = picked.indexOf(e.id) >= 0;
        cb.onchange = function () {
          var i = picked.indexOf(e.id);
          if (cb.checked && i < 0) picked.push(e.id);
          if (!cb.checked && i >= 0) picked.splice(i, 1);
          drawTiles();
        };
        label.appendChild(cb);
        label.appendChild(document.createTextNode(" " + e.desc));
        li.appendChild(label);
        d.querySelector("ul").appendChild(li);
      });
      host.appendChild(d);
    });
  }

  // Only the answer for the latest picks is drawn (an earlier one may come later).
  function drawOwners() {
    if (!withOwners) return Promise.resolve();
    return App.latest(el("wa-owners"), "draw", App.call(App.route("widgetanalysis", "getmapper"), panel.filters())).then(function (rows) {
      var ul = el("wa-owners");
      ul.innerHTML = "";
      if (!Array.isArray(rows)) { el("wa-owner-count").textContent = "The process owners could not be read."; return; }
      var names = rows.map(function (r) { return r._id; }).filter(function (v) { return v !== null && v !== undefined && v !== ""; });
      el("wa-owner-count").textContent = names.length ? names.length + " process owners in this scope." : "No process owner in this scope.";
      names.forEach(function (n) { var li = document.createElement("li"); li.textContent = String(n); ul.appendChild(li); });
    });
  }

  function drawRecipients() {
    return App.data(App.route("widgetanalysis", "getlistemail"), {}).then(function (list) {
      var rows = (list || []).map(function (r) {
        return [r.status === 1 ? "Distribution list" : "User", r.fullname || "",
          r.status === 1 ? (r.member || []).map(function (m) { return m.fullname && m.email ? m.fullname + " <" + m.email + ">" : m.fullname || m.email || ""; }).join("; ")
            : r.email || ""];
      });
      App.grid(el("wa-recipients"), ["Kind", "Name", "Address or members"], rows, { empty: "There are no recipients yet." });
    });
  }

  function formMsg(text, isError) { App.formMessage(el("wa-template-name").closest("article"), text, isError); }

  function listTemplates(select) {
    return App.data(App.route("widgetanalysis", "gettemplatename"), {}).then(function (list) {
      var sel = el("wa-templates");
      list = list || [];
      sel.innerHTML = list.length ? "" : "<option value=\"\">(none saved yet)</option>";
      list.forEach(function (t) {
        var o = document.createElement("option");
        o.value = String(t._id);
        o.textContent = String(t._id) + (t.status ? " (" + t.status + ")" : "");
        sel.appendChild(o);
      });
      if (select !== undefined) sel.value = select;
      return showLists();
    });
  }

  function showLists() {
    var id = el("wa-templates").value;
    if (!id) { el("wa-dls").textContent = "–"; return Promise.resolve(); }
    return App.data(App.route("widgetanalysis", "getdlname"), { Id: id }).then(function (names) {
      el("wa-dls").textContent = names && names.length ? names.join(", ") : "none";
    });
  }

  function saveTemplate() {
    var name = el("wa-template-name").value.trim();
    if (!name) { formMsg("Give the template a name first.", true); return; }
    App.call(App.route("widgetanalysis", "savewidgettemplate"), { TemplateName: name, status: "Active", Boxes: picked.slice() }).then(function (ri) {
      if (!ri || ri.IsError) {
        formMsg(ri && ri.Message === "save unsuccess" ? "The template could not be saved: the name is taken by another user." :
          App.readable(ri, "The template"), true);
        return;
      }
      formMsg("Template \u201c" + name + "\u201d saved.", false);
      listTemplates(name);
    });
  }

  function openTemplate() {
    var id = el("wa-templates").value;
    if (!id) { formMsg("Pick one of your templates first.", true); return; }
    App.call(App.route("widgetanalysis", "getdetailstemplatename"), { Id: id }).then(function (ri) {
      if (!ri || ri.IsError) { formMsg(App.readable(ri, "The template"), true); return; }
      var t = ri.Data || {};
      picked = (Array.isArray(t.Boxes) ? t.Boxes : []).map(String).filter(function (b) {
        return catalogue.some(function (e) { return e.id === b; });
      });
      el("wa-template-name").value = t.TemplateName === undefined ? id : String(t.TemplateName);
      drawCatalogue();
      drawTiles();
      showLists();
      formMsg("Template \u201c" + id + "\u201d opened.", false);
    });
  }

  // The page's two blocks: the summary boxes with templates and their
  // widget frame; the recipients and the process owners.
  var BOXES =
    '<div class="grid">' +
    '<article><header><strong>Summary boxes</strong> <small>(pick the figures to show)</small></header>' +
    '<div id="wa-catalogue"></div></article>' +
    '<article><header><strong>Templates</strong></header>' +
    '<div class="app-toolbar"><label for="wa-template-name">Name</label>' +
    '<input id="wa-template-name" type="text" maxlength="120" placeholder="e.g. Weekly CEF view">' +
    '<button type="button" id="wa-template-save">Save template</button></div>' +
    '<div class="app-toolbar"><label for="wa-templates">My templates</label>' +
    '<select id="wa-templates"><option value="">(none saved yet)</option></select>' +
    '<button type="button" class="secondary" id="wa-template-open">Open</button></div>' +
    '<p class="app-form-message" role="status" hidden></p>' +
    '<p><small>Distribution lists that send this template: <span id="wa-dls">–</span></small></p>' +
    '</article></div><section id="wa-widget"></section>';
  var PEOPLE =
    '<div class="grid">' +
    '<article><header><strong>Recipients</strong> <small>(users, and active distribution lists with their members)</small></header>' +
    '<div id="wa-recipients" class="app-scroll"></div></article>' +
    '<article id="wa-owner-block"><header><strong>Process owners in scope</strong></header>' +
    '<p id="wa-owner-count" role="status"></p><ul id="wa-owners" class="app-wa-owners"></ul></article></div>';
  var withOwners = true;

  // start(opts): opts.boxes and opts.people are the elements that get the
  // two blocks; opts.panel is a filter panel the page already shows (the
  // page then calls refresh() after each change), else the panel goes into
  // #wa-filters, with the drop-downs opts.filters (App.analysisFilters by
  // default, without the daily switch otherwise); opts.menu names the page
  // in the mail log; opts.noOwners
  // and opts.noDates leave out the process owners and the data dates (for
  // an edition whose page has no such routes).
  global.WidgetAnalysis = {
    start: function (opts) {
      opts = opts || {};
      opts.boxes.innerHTML = BOXES;
      opts.people.innerHTML = PEOPLE;
      withOwners = !opts.noOwners;
      notes = opts.notes || NOTES;
      if (!withOwners) el("wa-owner-block").remove();
      frame = App.widgetFrame(el("wa-widget"), {
        title: "Summary boxes", menu: opts.menu || "Widget Analysis", filters: function () { return panel.filters(); }
      });
      panel = opts.panel || App.filterPanel(el("wa-filters"), { filters: opts.filters, daily: opts.filters ? false : undefined,
        onChange: function () { drawTiles(); drawOwners(); } });
      if (!opts.noDates) {
        App.data(App.route("widgetanalysis", "getdategenerate"), {}).then(function (c) {
          el("wa-dates").textContent = Array.isArray(c) ? c.join(" · ") : "";
        });
      }
      // The default boxes' figures are asked beside the catalogue, which
      // only names them.
      picked = ["UniqueLevel1Process", "UniqueOfSLA", "SumOfFTE", "CEF|necessary"];
      var first = askTiles();
      App.data(App.route("widgetanalysis", "getlistsummarybox"), {}).then(function (list) {
        catalogue = list || [];
        drawCatalogue();
        drawTiles(first);
      });
      el("wa-template-save").onclick = saveTemplate;
      el("wa-template-open").onclick = openTemplate;
      el("wa-templates").onchange = showLists;
      listTemplates();
      drawRecipients();
      if (!opts.panel) panel.reload();
      drawOwners();
    },
    refresh: function () {
      if (!panel || !catalogue.length) return;
      drawTiles();
      drawOwners();
    }
  };
})(window);
