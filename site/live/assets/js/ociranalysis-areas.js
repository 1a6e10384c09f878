/*
 * Shared pieces of the OCIR analysis page's chart areas (ociranalysis-boxes.js,
 * ociranalysis-providers.js): one widget frame per area with its mail action,
 * the loading and empty states, readable failures, a chart canvas and a
 * dialog for modal lists.
 *
 *   OcirAreas.area(host, id, title, wide, filters)  a framed area appended to host
 *   OcirAreas.failed(el, answer, what)              true (and says so in el) when answer is no data
 */
(function (global) {
  "use strict";
  var App = global.App;

  global.OcirAreas = {
    label: function (v) { return App.label(v); },
    // A figure for reading; text that is no number stays as it is.
    num: function (v, d) { return App.figure(v, d); },
    empty: function (el, text) {
      el.innerHTML = '<p class="app-empty">' + App.escape(text || "No data for these filters.") + "</p>";
    },
    busy: function (el) { el.innerHTML = '<p aria-busy="true">Loading…</p>'; },
    failed: function (el, v, what) {
      if (v && typeof v === "object" && v.IsError) { this.empty(el, App.incomplete(v, what)); return true; }
      if (v === null || v === undefined) {
        this.empty(el, "The " + what + " could not be read; see the message above.");
        return true;
      }
      return false;
    },
    canvasIn: function (el, height) {
      el.innerHTML = '<div class="ocir-chart" style="position:relative;height:' + height + 'px"><canvas></canvas></div>';
      return el.querySelector("canvas");
    },
    area: function (host, id, title, wide, filters) {
      var el = document.createElement("section");
      el.id = id;
      el.className = "ocir-area" + (wide ? " ocir-area-wide" : "");
      host.appendChild(el);
      return App.widgetFrame(el, { title: title, menu: "OCIR Analysis", filters: function () { return filters(); } });
    },
    dialog: function (title) {
      var d = document.createElement("dialog");
      d.className = "ocir-dialog";
      d.innerHTML = '<article><header><button type="button" aria-label="Close" rel="prev" class="ocir-dialog-close"></button>' +
        '<strong class="ocir-dialog-title"></strong></header><div class="ocir-dialog-body"></div></article>';
      d.querySelector(".ocir-dialog-title").textContent = title;
      d.querySelector(".ocir-dialog-close").onclick = function () { d.close(); };
      d.addEventListener("close", function () { d.remove(); });
      document.body.appendChild(d);
      d.showModal();
      return d.querySelector(".ocir-dialog-body");
    }
  };
})(window);
