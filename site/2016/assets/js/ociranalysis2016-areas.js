/*
 * The areas of the 2016 OCIR analysis page below the validation charts: the
 * detailed grid, the breakdown charts with their drill-down modals, the
 * summary boxes, FTE charts, service donuts and assets, the CEF charts and
 * the provider charts. They are the shared page scripts, set for the 2016
 * routes:
 *   - the grid answers every row at once (no server paging, sorting or
 *     filtering), has no FMI code and no export;
 *   - the breakdown's records take the parent process as one text;
 *   - there are no barrier charts and no second level-3 donut, and the
 *     level-3 donut splits the records by supplier type;
 *   - the CEF product rows carry no business category.
 *
 *   Ocir2016Areas.mount(filters)   filters() gives the filter panel's picks
 *   Ocir2016Areas.refresh()        redraws every area with the current picks
 */
(function (global) {
  "use strict";

  var CODES = ["L1", "L2", "L3", "IS", "ES", "DC", "BDG", "CTR", "SLA", "MSA", "TPV", "TEAM"];
  var mounted = null;

  function el(id) { return document.getElementById(id); }

  global.Ocir2016Areas = {
    mount: function (filters) {
      // The grid asks first: its rows (every row at once) are the page's
      // largest answer.
      var grid = global.OcirGrid.mount(el("ocir-detailgrid-body"),
        { filters: filters, paged: false, excel: false, codes: CODES });
      var rows = grid.refresh();
      var breakdown = global.OcirBreakdown.mount(el("ocir-breakdown"), filters, { parentText: true });
      global.OcirBoxes.mount(el("ocir-areas-boxes"), filters, {
        skip: ["ocir-barriers", "ocir-typedonut"],
        titles: { "ocir-l3donut": "Service records by supplier type" },
        units: { "ocir-l3donut": "service records" },
        // This edition's summary-box report counts the products of each
        // receiving legal entity, as the boxes counted now do.
        lastRunCounts: { CEF: "products of each receiving legal entity in Transaction Banking and Retail Products; necessary: CEF-critical" }
      });
      global.OcirProviders.mount(el("ocir-areas-providers"), filters, { cefCategory: false });
      mounted = { grid: grid, breakdown: breakdown };
      breakdown.refresh();
      return rows;
    },
    refresh: function () {
      if (!mounted) return Promise.resolve();
      return Promise.all([mounted.grid.refresh(), mounted.breakdown.refresh(),
        global.OcirBoxes.draw(), global.OcirProviders.draw()]);
    }
  };
})(window);
