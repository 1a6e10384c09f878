// The scenario builder page: scope pickers, saved scenarios, the twelve
// dependency grids and the workbook export.
(function (global) {
  "use strict";
  var App = global.App;

  // Scope pickers: request key, label, look-up route (and the key its own
  // pick goes under in the look-up's request).
  var PICKERS = [
    { key: "ReceiverCountry", label: "Receiving country", route: "ociranalysis/getreceivercountry" },
    { key: "ReceiverLegalEntity", label: "Receiving legal entity", route: "ociranalysis/getlegalentityreceiver" },
    { key: "SupplierCountry", label: "Supplying country", route: "scenarios/getsuppliercountry" },
    { key: "SupplierLegalEntity", label: "Supplying legal entity", route: "scenarios/getsupplierlegal" },
    { key: "Categoryname", label: "Business category", route: "ociranalysis/getcategory" },
    { key: "Productfunction", label: "Product function", route: "ociranalysis/getproductfunction" },
    { key: "Critical", label: "CEF critical", fixed: [{ value: "Y", text: "Yes" }, { value: "N", text: "No" }] }
  ];

  // Dependency kinds: flag, tab label, fields with their column titles.
  var KINDS = [
    ["sla", "SLAs", [["slaid", "SLA ID"], ["sladescription", "SLA description"], ["Slaparentreference", "SLA parent reference"],
      ["slamanagername", "Manager"], ["slaocircompliant", "OCIR compliant"], ["armslengthchargingstructure", "Arm's length charging"],
      ["slabasisforrecharge", "Basis for recharge"], ["iscrefid", "MSA"]]],
    ["contract", "Contracts", [["contractid", "Contract ID"], ["contractdescription", "Description"], ["supplierlegalentity", "Supplier legal entity"],
      ["legalcontractsignatory", "Signatory"], ["contractavailable", "Available"], ["iscontractglobal", "Global"], ["contractlibrary", "Library"],
      ["perpetualcontractresolution", "Perpetual"], ["contractexpiry", "Expiry"], ["contractresolutioncritical", "Resolution critical"],
      ["checker", "Checker"], ["contractmeetspra", "Meets PRA"], ["contractresolutionlangproofed", "Resolution language proofed"]]],
    ["msa", "MSAs", [["iscrefid", "MSA ID"], ["iscdescription", "Description"], ["suppliercount", "Suppliers"], ["receivercount", "Receivers"], ["slaid", "SLA"]]],
    ["level1", "Level 1", [["parentprocessname", "Level 1 process"], ["contractid", "Contract"], ["iscrefid", "MSA"], ["slaid", "SLA"]]],
    ["level2", "Level 2", [["parentprocessname", "Level 1 process"], ["processname", "Level 2 process"], ["contractid", "Contract"], ["iscrefid", "MSA"], ["slaid", "SLA"]]],
    ["level3", "Level 3", [["parentprocessname", "Level 1 process"], ["processname", "Level 2 process"], ["servicedescription", "Level 3 process"],
      ["contractid", "Contract"], ["iscrefid", "MSA"], ["slaid", "SLA"]]],
    ["teams", "Teams", [["suppliercountry", "Country"], ["supplierlegalentity", "Legal entity"], ["functionname", "Function"], ["suppliername", "Team"],
      ["checker", "Checker"], ["servicefte", "FTE"], ["buildingname", "Building"], ["teamcostcentre", "Cost centre"], ["iscrefid", "MSA"], ["slaid", "SLA"]]],
    ["tpv", "Third-party vendors", [["supplierlegalentity", "Supplier legal entity"], ["vendorid", "Vendor ID"], ["servicetype", "Service type"],
      ["checker", "Checker"], ["contractid", "Contract"]]],
    ["internal", "Internal systems", [["suppliercountry", "Country"], ["supplierlegalentity", "Legal entity"], ["suppliername", "System"],
      ["itbusiness", "IT product or business service"], ["checker", "Checker"], ["servicedescription", "Description"], ["slaid", "SLA"], ["itameuc", "ITAM/EUC"]]],
    ["external", "External systems", [["suppliercountry", "Country"], ["supplierlegalentity", "Legal entity"], ["suppliername", "System"],
      ["itbusiness", "IT product or business service"], ["checker", "Checker"], ["servicedescription", "Description"], ["slaid", "SLA"],
      ["itameuc", "ITAM/EUC"], ["contractid", "Contract"]]],
    ["data", "Data centres", [["hublocationcountry", "Location country"], ["systemshublocation", "Hub location"], ["qvtownindbuilding", "Owned"],
      ["sharedindbuilding", "Shared"], ["entitynamebuilding", "Data centre"]]],
    ["building", "Buildings", [["buildingname", "Building"], ["buildingid", "Building ID"], ["hublocationcountry", "Country"], ["qvtownindbuilding", "Owned"],
      ["sharedindbuilding", "Shared"], ["buildingownerid", "Owner"], ["contractid", "Contract"]]]
  ];

  // Each kind in a sentence: one, many.
  var WORDS = { sla: ["SLA", "SLAs"], contract: ["contract", "contracts"], msa: ["MSA", "MSAs"],
    level1: ["level-1 process row", "level-1 process rows"], level2: ["level-2 process row", "level-2 process rows"],
    level3: ["level-3 process row", "level-3 process rows"], teams: ["team", "teams"],
    tpv: ["third-party vendor", "third-party vendors"], internal: ["internal system", "internal systems"],
    external: ["external system", "external systems"], data: ["data centre", "data centres"],
    building: ["building", "buildings"] };
  function words(kind) { return WORDS[kind[0]] || [kind[1].toLowerCase(), kind[1].toLowerCase()]; }

  var panel = null;
  var picks = {};
  var current = KINDS[0];

  function el(id) { return document.getElementById(id); }

  function scope() {
    return {
      ReceivingCountry: picks.ReceiverCountry.slice(), ReceiverCountry: picks.ReceiverCountry.slice(),
      SupplierCountry: picks.SupplierCountry.slice(), ReceiverLegalEntity: picks.ReceiverLegalEntity.slice(),
      SupplierLegalEntity: picks.SupplierLegalEntity.slice(), Business: picks.Categoryname.slice(),
      Product: picks.Productfunction.slice(), Critical: picks.Critical.slice()
    };
  }

  function lookupPayload(def) {
    var p = {};
    PICKERS.forEach(function (f) { if (f.key !== def.key && !f.fixed) p[f.key] = picks[f.key].slice(); });
    return p;
  }

  function query(def) {
    if (def.fixed) { panel.fill(def.key, def.fixed.slice()); return Promise.resolve(); }
    return App.data(def.route, lookupPayload(def)).then(function (rows) {
      var opts = [];
      (Array.isArray(rows) ? rows : []).forEach(function (r) {
        if (r && r._id !== null && r._id !== undefined && r._id !== "") opts.push({ value: String(r._id), text: String(r._id) });
      });
      panel.fill(def.key, opts);
    });
  }

  function summary() {
    var parts = [];
    PICKERS.forEach(function (f) { if (picks[f.key].length) parts.push(f.label + ": " + picks[f.key].join(", ")); });
    el("scn-summary").textContent = parts.length ? parts.join(" · ") : "No scope picked: the whole catalogue.";
  }

  function reload(changed) {
    summary();
    return Promise.all(PICKERS.filter(function (f) { return f.key !== changed; }).map(query)).then(showGrid);
  }

  function buildPickers() {
    panel = App.pickers(el("scn-pickers"), PICKERS, reload);
    picks = panel.picks;
  }

  function buildTabs() {
    var ul = el("scn-tabs");
    KINDS.forEach(function (k) {
      var li = document.createElement("li");
      var a = document.createElement("a");
      a.href = "#" + k[0];
      a.textContent = k[1];
      a.setAttribute("role", "tab");
      a.setAttribute("data-kind", k[0]);
      a.onclick = function () { current = k; markTab(); showGrid(); return false; };
      li.appendChild(a);
      ul.appendChild(li);
    });
    markTab();
  }

  function markTab() {
    Array.prototype.forEach.call(el("scn-tabs").querySelectorAll("a"), function (a) {
      if (a.getAttribute("data-kind") === current[0]) { a.setAttribute("aria-current", "page"); a.setAttribute("aria-selected", "true"); }
      else { a.removeAttribute("aria-current"); a.setAttribute("aria-selected", "false"); }
    });
  }

  var seq = 0;
  function showGrid() {
    var kind = current;
    var mine = ++seq;
    el("scn-status").textContent = "Loading the " + words(kind)[1] + "…";
    var payload = scope();
    payload.Flag = kind[0];
    return App.call("scenarios/getdatagrid", payload).then(function (ri) {
      if (mine !== seq) return;
      if (!ri || ri.IsError) {
        App.showError(ri, "The dependencies");
        el("scn-status").textContent = "The " + words(kind)[1] + " could not be loaded.";
        App.grid(el("scn-grid"), kind[2].map(function (f) { return f[1]; }), []);
        return;
      }
      var rows = (ri.Data || []).map(function (r) {
        var id = r._id || {};
        return kind[2].map(function (f) { var v = id[f[0]]; return v === undefined || v === null ? "" : v; });
      });
      el("scn-status").textContent = (rows.length === 1 ? "1 " + words(kind)[0] : App.number(rows.length) + " " + words(kind)[1]) +
        " in this scope (each different combination of the columns below once).";
      App.grid(el("scn-grid"), kind[2].map(function (f) { return f[1]; }), rows,
        { empty: "Nothing in this scope depends on " + words(kind)[1] + "." });
    });
  }

  function formMsg(text, isError) { App.formMessage(el("scn-save-msg").parentNode, text, isError); }

  function listSaved(select) {
    return App.call("scenarios/getscenarios", {}).then(function (ri) {
      var sel = el("scn-saved");
      if (!ri || ri.IsError) { App.showError(ri, "Your scenarios"); return; }
      var list = ri.Data || [];
      sel.innerHTML = list.length ? "" : "<option value=\"\">(none saved yet)</option>";
      list.forEach(function (s) {
        var o = document.createElement("option");
        o.value = String(s._id);
        o.textContent = String(s._id);
        sel.appendChild(o);
      });
      if (select !== undefined) sel.value = select;
    });
  }

  function save() {
    var name = el("scn-name").value.trim();
    if (!name) { formMsg("Give the scenario a name first.", true); return; }
    var doc = { scenarioname: name };
    PICKERS.forEach(function (f) { doc[f.key] = picks[f.key].slice(); });
    App.call("scenarios/savescenarios", doc).then(function (ri) {
      if (!ri || ri.IsError) {
        formMsg(ri && ri.Message === "save unsuccess" ?
          "The scenario could not be saved: the name is taken by another user, or the scope cannot be stored." :
          App.readable(ri, "The scenario"), true);
        return;
      }
      formMsg("Scenario \u201c" + name + "\u201d saved.", false);
      listSaved(name);
    });
  }

  function open() {
    var id = el("scn-saved").value;
    if (!id) { formMsg("Pick one of your scenarios first.", true); return; }
    App.call("scenarios/getdetailsscenarios", { Id: id }).then(function (ri) {
      if (!ri || ri.IsError) { formMsg(App.readable(ri, "The scenario"), true); return; }
      var s = ri.Data || {};
      PICKERS.forEach(function (f) { panel.set(f.key, Array.isArray(s[f.key]) ? s[f.key].map(String) : []); });
      el("scn-name").value = s.scenarioname === undefined ? id : String(s.scenarioname);
      formMsg("Scenario \u201c" + id + "\u201d opened.", false);
      reload(null);
    });
  }

  function exportExcel() {
    var btn = el("scn-excel");
    var out = el("scn-excel-link");
    btn.setAttribute("aria-busy", "true");
    btn.disabled = true;
    out.textContent = "Building the workbook…";
    App.call("scenarios/getexcelgrid", scope()).then(function (r) {
      btn.removeAttribute("aria-busy");
      btn.disabled = false;
      if (!r || !r.Success) {
        out.textContent = "";
        App.showError(r && r.IsError ? r : { IsError: true, Message: "The workbook could not be made." }, "The workbook");
        return;
      }
      out.innerHTML = "";
      var a = document.createElement("a");
      a.href = App.base + "static/temp/ScenariosGrid/" + encodeURIComponent(r.msg);
      a.id = "scn-excel-download";
      a.setAttribute("download", r.msg);
      a.textContent = "Download " + r.msg;
      out.appendChild(a);
    });
  }

  global.Scenarios = {
    kinds: KINDS,
    start: function () {
      buildPickers();
      buildTabs();
      el("scn-clear").onclick = function () { panel.clear(); reload(null); };
      el("scn-save").onclick = save;
      el("scn-open").onclick = open;
      el("scn-excel").onclick = exportExcel;
      listSaved();
      reload(null);
    }
  };
})(window);
