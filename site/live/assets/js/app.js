/*
 * app.js - the one shared script of the live pages.
 *
 * Every JSON route of the server answers a ResultInfo envelope:
 *   { IsError: bool, Message: text, Total: number, Data: any, StartTime, Action }
 * and reports failures inside it (IsError true), not by HTTP status.
 *
 * API (global object App):
 *   App.base                      "/live/" (from <body data-base>, else the URL's first segment)
 *   App.url(controller, method)   App.base + "controller/method"
 *   App.call(route, payload)      POST payload (an object, JSON) to route ("controller/method" or
 *                                 an absolute path); resolves to the ResultInfo. Never rejects:
 *                                 a network failure or an answer that is not JSON resolves to
 *                                 { IsError: true, Message: <what went wrong> }. When the session
 *                                 has ended the server redirects to the login page; the browser
 *                                 then goes there.
 *   App.run(route, payload, okText)
 *                                 App.call, then App.showError on IsError, or App.showOk(okText)
 *                                 when okText is given; resolves to the ResultInfo.
 *   App.showError(riOrText)       shows the ResultInfo's Message (or a text) in the message bar
 *   App.showOk(text)              shows a success text in the message bar
 *   App.clearMessage()
 *   App.formMessage(form, text, isError)
 *                                 shows a text in the form's <p class="app-form-message">
 *   App.formData(form)            the form's named fields as an object (checkboxes as booleans)
 *   App.escape(text)              the text with & < > " ' escaped for HTML
 *   App.grid(element, columns, rows, options)
 *                                 a Grid.js table (sorting, search, paging of 15 rows) over rows;
 *                                 columns: [{ id, name, formatter? }]; a second call on the same
 *                                 element shows the new rows; returns the grid
 *   App.chart(canvas, config)     a Chart.js chart (replaces an earlier chart on that canvas)
 *   App.loadTopMenu(ul)           fills the top menu from acluser/getlisttopmenu
 *   App.loadTabs(ul, onSelect)    fills the administration tabs from aclsysadmin/getlisttab
 *   App.logout()                  ends the session and goes to the login page
 *   App.sessionId()               the access-control session id kept by the login page
 *   App.rememberSession(id)       keeps it (sessionStorage of the tab; the password dialog sends it)
 *   App.openPasswordDialog() / App.closePasswordDialog()
 *                                 the layout's change-password dialog (old and new password)
 */
(function (global) {
  "use strict";

  var SESSION_KEY = "ocir.sessionid";

  function detectBase() {
    var body = document.body;
    var b = body && body.getAttribute("data-base");
    if (b) return b;
    var first = (location.pathname.split("/")[1] || "live");
    return "/" + first + "/";
  }

  var App = {};

  Object.defineProperty(App, "base", { get: detectBase });

  App.url = function (controller, method) {
    return detectBase() + controller + "/" + method;
  };

  function routeUrl(route) {
    return route.charAt(0) === "/" ? route : detectBase() + route;
  }

  function isLoginPage(url) {
    return /\/acluser\/default(\?|$)/.test(url);
  }

  App.call = function (route, payload) {
    var body = JSON.stringify(payload === undefined ? {} : payload);
    return fetch(routeUrl(route), {
      method: "POST",
      headers: { "Content-Type": "application/json", "Accept": "application/json" },
      credentials: "same-origin",
      body: body
    }).then(function (resp) {
      if (resp.redirected && isLoginPage(resp.url)) {
        location.href = resp.url;
        return { IsError: true, Message: "Your session has ended, please log in again." };
      }
      return resp.text().then(function (text) {
        try {
          var v = JSON.parse(text);
          if (v && typeof v === "object" && !("IsError" in v) && "message" in v) {
            return { IsError: true, Message: String(v.message) };
          }
          return v;
        } catch (e) {
          return { IsError: true, Message: "Unexpected answer from the server (HTTP " + resp.status + ")" };
        }
      });
    }, function (err) {
      return { IsError: true, Message: "The server cannot be reached: " + err };
    });
  };

  function bar() { return document.getElementById("app-message"); }

  function show(text, isError) {
    var el = bar();
    if (!el) { if (isError) global.alert(text); return; }
    el.textContent = text;
    el.className = "container-fluid app-message " + (isError ? "app-error" : "app-ok");
    el.hidden = false;
  }

  App.showError = function (ri) {
    var text = (ri && typeof ri === "object") ? (ri.Message || "Request failed") : String(ri);
    show(text, true);
  };
  App.showOk = function (text) { show(text, false); };
  App.clearMessage = function () { var el = bar(); if (el) el.hidden = true; };

  App.run = function (route, payload, okText) {
    return App.call(route, payload).then(function (ri) {
      if (!ri || ri.IsError) App.showError(ri);
      else if (okText) App.showOk(okText);
      return ri;
    });
  };

  App.formMessage = function (form, text, isError) {
    var p = form.querySelector(".app-form-message");
    if (!p) { show(text, isError); return; }
    p.textContent = text;
    p.className = "app-form-message " + (isError ? "app-error" : "app-ok");
    p.hidden = !text;
  };

  App.formData = function (form) {
    var out = {};
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name) return;
      if (el.type === "checkbox") out[el.name] = el.checked;
      else if (el.tagName === "SELECT" && el.multiple) {
        out[el.name] = Array.prototype.filter.call(el.options, function (o) { return o.selected; })
          .map(function (o) { return o.value; });
      } else out[el.name] = el.value;
    });
    return out;
  };

  App.escape = function (text) {
    return String(text === undefined || text === null ? "" : text)
      .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  };

  var grids = new WeakMap();
  App.grid = function (element, columns, rows, options) {
    var cfg = Object.assign({
      columns: columns,
      data: rows,
      sort: true,
      search: true,
      pagination: { limit: 15 }
    }, options || {});
    var grid = grids.get(element);
    if (grid) {
      grid.updateConfig(cfg).forceRender();
      return grid;
    }
    element.innerHTML = "";
    grid = new global.gridjs.Grid(cfg);
    grid.render(element);
    grids.set(element, grid);
    return grid;
  };

  var charts = new WeakMap();
  App.chart = function (canvas, config) {
    var old = charts.get(canvas);
    if (old) old.destroy();
    var c = new global.Chart(canvas, config);
    charts.set(canvas, c);
    return c;
  };

  function menuLink(entry) {
    var a = document.createElement("a");
    a.textContent = entry.title || "";
    a.href = entry.url || "#";
    return a;
  }

  function menuItem(entry) {
    var li = document.createElement("li");
    var subs = entry.submenu || [];
    if (!subs.length) { li.appendChild(menuLink(entry)); return li; }
    var details = document.createElement("details");
    details.className = "dropdown";
    var summary = document.createElement("summary");
    summary.textContent = entry.title || "";
    details.appendChild(summary);
    var ul = document.createElement("ul");
    subs.forEach(function (s) { ul.appendChild(menuItem(s)); });
    details.appendChild(ul);
    li.appendChild(details);
    return li;
  }

  App.loadTopMenu = function (ul) {
    if (!ul) return Promise.resolve(null);
    return App.call("acluser/getlisttopmenu", {}).then(function (ri) {
      ul.innerHTML = "";
      if (!ri || ri.IsError) return ri;
      (ri.Data || []).forEach(function (e) { ul.appendChild(menuItem(e)); });
      return ri;
    });
  };

  App.loadTabs = function (ul, onSelect) {
    return App.call("aclsysadmin/getlisttab", {}).then(function (ri) {
      ul.innerHTML = "";
      if (!ri || ri.IsError) { App.showError(ri); return ri; }
      (ri.Data || []).forEach(function (e) {
        var li = document.createElement("li");
        var a = document.createElement("a");
        a.href = "#";
        a.textContent = e.title || "";
        a.setAttribute("data-tab", e.url || e._id || "");
        a.onclick = function () {
          Array.prototype.forEach.call(ul.querySelectorAll("a"), function (x) {
            x.removeAttribute("aria-current");
          });
          a.setAttribute("aria-current", "page");
          if (onSelect) onSelect(e);
          return false;
        };
        li.appendChild(a);
        ul.appendChild(li);
      });
      return ri;
    });
  };

  App.sessionId = function () {
    try { return global.sessionStorage.getItem(SESSION_KEY) || ""; } catch (e) { return ""; }
  };
  App.rememberSession = function (id) {
    try { global.sessionStorage.setItem(SESSION_KEY, id || ""); } catch (e) { /* private mode */ }
  };

  App.logout = function () {
    App.rememberSession("");
    return App.call("acluser/logout", {}).then(function () {
      location.href = App.url("acluser", "default");
    });
  };

  App.openPasswordDialog = function () {
    var d = document.getElementById("app-password-dialog");
    if (!d) return;
    var form = document.getElementById("app-password-form");
    form.reset();
    App.formMessage(form, "", false);
    d.showModal();
  };
  App.closePasswordDialog = function () {
    var d = document.getElementById("app-password-dialog");
    if (d) d.close();
  };

  function wirePasswordForm() {
    var form = document.getElementById("app-password-form");
    if (!form) return;
    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      var f = App.formData(form);
      if (f.newpassword !== f.repeat) {
        App.formMessage(form, "The new passwords differ.", true);
        return;
      }
      App.call("acluser/savenewpassword", {
        sessionid: App.sessionId(), oldpassword: f.oldpassword, newpassword: f.newpassword
      }).then(function (ri) {
        if (!ri || ri.IsError) { App.formMessage(form, ri ? ri.Message : "Request failed", true); return; }
        App.closePasswordDialog();
        App.showOk(ri.Message);
      });
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wirePasswordForm);
  else wirePasswordForm();

  global.App = App;
})(window);
