/*
 * supplierview.js - the supplier view: the supplying country, the supply kind
 * and the filter lists of that kind (each list narrowed by the picks in the
 * others, never by its own).
 *
 *   SupplierView.start()
 */
(function (global) {
  "use strict";
  var App = global.App;

  // Per kind: the lists, each with its request key, label and route.
  var KINDS = {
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
        App.data("supplierview/" + def.route, body(def.key)).then(function (rows) { fill(def, rows); });
      });
    }

    function build() {
      host.innerHTML = "";
      boxes = {};
      picks = {};
      document.getElementById("sv-type-label").hidden = kind() !== "external";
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
      App.data("supplierview/getsuppliercountry", { Flag: kind(), Suppliertype: supplierType() }).then(function (rows) {
        countrySel.innerHTML = "<option value=\"\">(pick a country)</option>";
        (rows || []).forEach(function (r) {
          if (r._id === null || r._id === "") return;
          var o = document.createElement("option");
          o.value = o.textContent = String(r._id);
          countrySel.appendChild(o);
        });
        countrySel.value = keep;
        countrySel.setAttribute("data-count", String((rows || []).length));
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
    build();
  }

  global.SupplierView = { start: start };
})(window);
