// The report pages (CEF assessment, control verification, regulatory and
// status reporting): cascading filter drop-downs, month pickers, the Excel
// export with its download link and the grids.
//
//   Reports.filters(host, defs, onChange)
//       defs: [{ key, label, route, multi?, ask? }]; a single drop-down
//       (multi false) is a <select> with "All" first, a multi one the shared
//       tick list. A change reloads every other list with the current picks
//       (each list gets them under the route's own request keys: ask(picks)
//       when given, else the picks as they stand) and then calls onChange.
//       Returns { picks(), set(values), clear(), reload() }.
//   Reports.monthDay(input)   "01-MM-YYYY" of an <input type="month">, or ""
//   Reports.exportExcel(button, out, route, payload, folder)
//       runs the export and leaves a download link (or the failure) in `out`
//   Reports.text(v)           a cell text: "" for null and undefined
(function (global) {
  "use strict";
  var App = global.App;

  function options(rows) {
    var out = [];
    (Array.isArray(rows) ? rows : []).forEach(function (r) {
      if (r && r._id !== null && r._id !== undefined && r._id !== "") out.push(String(r._id));
    });
    return out;
  }

  function filters(host, defs, onChange) {
    host.classList.add("app-filter-grid");
    var multiDefs = defs.filter(function (d) { return d.multi; });
    var selects = {};
    var panel = null;
    defs.forEach(function (d) {
      if (d.multi) return;
      var label = document.createElement("label");
      label.className = "report-filter";
      label.textContent = d.label;
      var sel = document.createElement("select");
      sel.setAttribute("data-filter", d.key);
      sel.innerHTML = "<option value=\"\">All</option>";
      label.appendChild(sel);
      host.appendChild(label);
      selects[d.key] = sel;
      sel.addEventListener("change", function () { changed(d.key); });
    });
    if (multiDefs.length) {
      var box = document.createElement("div");
      box.className = "report-multi";
      host.appendChild(box);
      panel = App.pickers(box, multiDefs, function (key) { changed(key); });
    }

    function picks() {
      var p = {};
      defs.forEach(function (d) {
        p[d.key] = d.multi ? panel.picks[d.key].slice() : selects[d.key].value;
      });
      return p;
    }

    function fill(d, values) {
      if (d.multi) {
        panel.fill(d.key, values.map(function (v) { return { value: v, text: App.label(v) }; }));
        return;
      }
      var sel = selects[d.key];
      var keep = sel.value;
      sel.innerHTML = "<option value=\"\">All</option>";
      if (keep && values.indexOf(keep) < 0) values = values.concat([keep]);
      values.forEach(function (v) {
        var o = document.createElement("option");
        o.value = v;
        o.textContent = App.label(v);
        sel.appendChild(o);
      });
      sel.value = keep;
      sel.parentNode.setAttribute("data-count", String(values.length));
    }

    function load(d) {
      var p = picks();
      return App.data(d.route, d.ask ? d.ask(p) : p).then(function (rows) { fill(d, options(rows)); });
    }

    var seq = 0;
    function reload(except) {
      var mine = ++seq;
      return Promise.all(defs.filter(function (d) { return d.key !== except; }).map(load)).then(function () {
        if (mine === seq && onChange) onChange(picks());
      });
    }
    function changed(key) { return reload(key); }

    return {
      picks: picks,
      reload: function () { return reload(null); },
      set: function (values) {
        defs.forEach(function (d) {
          var v = values[d.key];
          if (d.multi) panel.set(d.key, Array.isArray(v) ? v.map(String) : []);
          else {
            var sel = selects[d.key];
            var text = v === undefined || v === null ? "" : String(v);
            if (text && !Array.prototype.some.call(sel.options, function (o) { return o.value === text; })) {
              var o = document.createElement("option");
              o.value = text;
              o.textContent = text;
              sel.appendChild(o);
            }
            sel.value = text;
          }
        });
        return reload(null);
      },
      clear: function () {
        if (panel) panel.clear();
        Object.keys(selects).forEach(function (k) { selects[k].value = ""; });
        return reload(null);
      }
    };
  }

  function monthDay(input) {
    var v = input && input.value;
    if (!v || !/^\d{4}-\d{2}$/.test(v)) return "";
    return "01-" + v.slice(5, 7) + "-" + v.slice(0, 4);
  }

  function exportExcel(button, out, route, payload, folder) {
    button.setAttribute("aria-busy", "true");
    button.disabled = true;
    out.textContent = "Building the workbook…";
    return App.call(route, payload).then(function (r) {
      button.removeAttribute("aria-busy");
      button.disabled = false;
      out.innerHTML = "";
      if (!r || r.Success !== true) {
        var msg = r && (r.msg || r.Message) ? String(r.msg || r.Message) : "The workbook could not be made.";
        App.showError({ IsError: true, Message: msg }, "The workbook");
        return r;
      }
      var a = document.createElement("a");
      a.href = App.base + "static/temp/" + folder + "/" + encodeURIComponent(r.msg);
      a.className = "report-download";
      a.setAttribute("download", r.msg);
      a.textContent = "Download " + r.msg;
      out.appendChild(a);
      return r;
    });
  }

  function text(v) { return v === null || v === undefined ? "" : String(v); }

  global.Reports = { filters: filters, monthDay: monthDay, exportExcel: exportExcel, text: text };
})(window);
