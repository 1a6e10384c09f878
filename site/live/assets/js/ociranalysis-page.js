/*
 * The OCIR analysis workspace that the analysis page and the widget
 * workspace share: the filter panel, the widget frame showing the picks, the
 * chart menu (validation charts, then the granted entries by title), the
 * breakdown, the detailed grid and the two chart areas. The page holds the
 * elements by their ids (ocir-widget, ocir-chartmenu-groups, ...).
 *
 *   OcirPage.mount({ filters: element, menu: "OCIR Analysis", grid: { ...OcirGrid options },
 *                    started: function (panel) {}, changed: function () {} })
 *
 * Every area follows the filter panel: each change redraws the breakdown,
 * the detailed grid, the boxes and the providers with the new picks.
 * `started` runs once the panel exists (before its first load); `changed`
 * after each filter change. Returns { panel, frame }.
 */
(function (global) {
  "use strict";
  var App = global.App;

  function el(id) { return document.getElementById(id); }

  global.OcirPage = {
    mount: function (o) {
      var panel = null, breakdown = null, grid = null;
      var picks = function () { return panel.filters(); };
      var frame = App.widgetFrame(el("ocir-widget"), { title: "Active filter", menu: o.menu, filters: picks });
      function showPicks() {
        var chosen = panel.picks();
        frame.body.innerHTML = chosen.length ? "<table><tbody>" + chosen.map(function (p) {
          return "<tr><th scope=\"row\">" + App.escape(p.label) + "</th><td>" + p.values.map(App.escape).join(", ") + "</td></tr>";
        }).join("") + "</tbody></table>" : "<p class=\"app-empty\">No filter picked: the whole catalogue.</p>";
      }
      panel = App.filterPanel(o.filters, { onChange: function () {
        showPicks();
        if (breakdown) breakdown.refresh();
        if (grid) grid.refresh();
        if (o.changed) o.changed();
        global.OcirBoxes.draw();
        global.OcirProviders.draw();
      } });
      // The panel's first load tells no change: every area draws itself here.
      // The detailed grid asks first: its rows are the last answer the page
      // waits for, and each request waits its turn on the browser's
      // connections.
      grid = global.OcirGrid.mount(el("ocir-detailgrid-body"), Object.assign({ filters: picks }, o.grid || {}));
      grid.refresh();
      if (o.started) o.started(panel);
      breakdown = global.OcirBreakdown.mount(el("ocir-breakdown"), picks);
      breakdown.refresh();
      panel.reload();
      showPicks();

      // The analysis areas: summary boxes, barriers, FTE, donuts and assets;
      // CEF products and the provider charts.
      global.OcirBoxes.mount(el("ocir-areas-boxes"), picks);
      global.OcirProviders.mount(el("ocir-areas-providers"), picks);

      // The validation charts, then the granted entries grouped under their titles.
      global.OcirValidation.menu(el("ocir-chartmenu-groups"), frame, picks);
      global.OcirValidation.granted(el("ocir-chartmenu-groups"), frame, showPicks).then(function () {
        el("ocir-chartmenu-empty").hidden = true;
      });
      return { panel: panel, frame: frame };
    }
  };
})(window);
