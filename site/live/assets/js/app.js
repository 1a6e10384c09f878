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
 *   App.showError(riOrText, what) shows the ResultInfo's Message (or a text) in the message bar,
 *                                 as a readable sentence (App.readable) with the route's text kept
 *                                 as detail
 *   App.showOk(text)              shows a success text in the message bar
 *   App.showNote(text)            shows a note (neither success nor failure) in the message bar
 *   App.clearMessage()
 *   App.incomplete(riOrText, what)
 *                                 "Figures incomplete: " and App.readable: what a page shows where a
 *                                 figure, chart or grid would stand when its data route failed
 *   App.readable(riOrText, what)  the sentence a user reads for a route's failure text: known bare
 *                                 texts get their sentence, others "<what> failed" (when given);
 *                                 the route's own text follows as detail
 *   App.besideRoute(ri, what)     App.readable with the route's own text in brackets behind it
 *                                 where the sentence does not hold it already
 *   App.mailUnsent(ri, what)      for a route whose work was done but whose <what> mail could not
 *                                 be sent (a success whose message goes on "; the <what> mail was
 *                                 not sent: <error>"): that mail error, else null
 *   App.mailNote(done, mailError) the note for such an answer: "<done>; the ... mail could not be
 *                                 sent: <error>", or that no mail goes out when mail is not set up
 *   App.rights()                  resolves once per page to { admin: bool } (the administrator check
 *                                 of the server: any administration tab granted). On load, every
 *                                 element with data-requires="admin" is disabled for other users
 *                                 and every [data-rights-note] element is shown to them.
 *   App.formMessage(form, text, isError)
 *                                 shows a text in the form's <p class="app-form-message">
 *   App.formData(form)            the form's named fields as an object (checkboxes as booleans)
 *   App.escape(text)              the text with & < > " ' escaped for HTML
 *   App.day(value) / App.stamp(value)
 *                                 the one date form of the pages: "dd-MM-yyyy" (and " HH:mm" for a
 *                                 moment) in the browser's zone; "" for no date or the zero date
 *   App.number(value, digits)     a figure with thousands separators, at most `digits` decimals
 *                                 (2 when not given); "" for no number
 *   App.figure(value, digits)     App.number for a value that may also be a text (kept) or none ("–")
 *   App.label(code)               the words a user reads for a code of the data ("IGS", "TPS",
 *                                 "FMI_TPS", "NULL", an empty value: "Not given", Y/N flags, the
 *                                 donut slice keys); any other value as it stands; App.codeOf(words)
 *                                 the code shown with those words (null for other text). App.cell(value)
 *                                 for a grid cell (an empty cell stays empty); App.isCode(text)
 *                                 whether a text is such a code
 *   App.color(category)           the one colour of a category (a supplier type, a donut slice, or
 *                                 any name) on every chart of every page; App.colors(categories)
 *                                 for one chart's list (no two alike while colours last).
 *                                 App.supplierColor / App.supplierColors are the same
 *   App.shortLabel(text, max, lines)
 *                                 a long chart label cut to max characters (or broken into at most
 *                                 `lines` lines of max characters)
 *   App.worldShapes()             resolves to the packaged world atlas's country shapes as GeoJSON
 *                                 (fetched once per page; outlines crossing the date line left out)
 *   App.grid(element, columns, rows, options)
 *                                 a Grid.js table (sorting, search, paging of 15 rows) over rows;
 *                                 number cells show with App.number and codes with App.cell
 *                                 (not in id, code and year columns, nor where a column has its
 *                                 own formatter; options.asStored: every cell as the route
 *                                 gave it, for the pages that show stored records);
 *                                 columns: [{ id, name, formatter? }]; a second call on the same
 *                                 element shows the new rows; returns the grid. The filter field
 *                                 (options.search, on by default) narrows the rows; "No rows
 *                                 match." when nothing is left, options.empty when there are no
 *                                 rows at all; options.ready(element) runs whenever the table has
 *                                 been drawn (it may run more than once); a paged table of more
 *                                 than 1000 rows hands Grid.js only the page it shows and sorts
 *                                 the rows itself, as Grid.js would;
 *                                 a table wider than the screen says it scrolls.
 *   App.chart(canvas, config)     a Chart.js chart (replaces an earlier chart on that canvas); codes
 *                                 in labels and legends read as App.label, every category of a bar
 *                                 or line chart is labelled (long ones shortened, the tooltip shows
 *                                 them whole; a crowded axis scrolls in its frame), figures on the
 *                                 value axis and in the tooltip with App.number; not animated
 *                                 unless config.options.animation says so
 *   App.topMenuAnswer()           the answer of acluser/getlisttopmenu, asked once per page
 *   App.reloadTopMenu()           asks for the menu again and fills the layout's menu with it
 *   App.loadTopMenu(ul)           fills the top menu from acluser/getlisttopmenu (entries below
 *                                 entries become labelled groups; Escape closes an open menu)
 *   App.loadTabs(ul, onSelect)    fills the administration tabs from aclsysadmin/getlisttab
 *   App.loginId() / App.rememberLogin(id)
 *                                 the login ID typed at the last login in this browser (not a
 *                                 secret; pages use it to tell the user's own rows)
 *   App.sessionColumns(), App.sessionRow(session)
 *                                 the columns and row of a sessions grid: login, created, expires
 *                                 and whether the session is active or expired
 *   App.logout()                  ends the session and goes to the login page
 *   App.sessionEnded()            on the login page: whether this browser tab was signed in and
 *                                 did not log out (its session ended or was ended elsewhere)
 *   App.pageAfterLogin()          where a login goes: the page (of either edition) the tab was
 *                                 on when its session ended, else this edition's dashboard
 *   App.toggleMenu(open?)         below 900 px the header's menus fold behind its Menu button
 *   App.openPasswordDialog() / App.closePasswordDialog()
 *                                 the layout's change-password dialog (old and new password); it
 *                                 works from any page of the logged-in browser
 *
 * Every page has one <h1>; the document title is taken from it.
 */
(function (global) {
  "use strict";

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
        markSessionEnded();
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
    el.className = "container-fluid app-message " +
      (isError === "note" ? "app-note" : isError ? "app-error" : "app-ok");
    el.hidden = false;
  }

  // Bare texts some routes answer (alone, or after a route's own prefix),
  // and the sentence a user reads for them instead.
  var READABLE = [
    [/^Get data user$/, "The users could not be loaded."],
    [/^get action per date$/i, "The page views per date could not be loaded."],
    [/User is exist$/, "A user with this login ID already exists."],
    [/Email is exist$/, "Another user already has this e-mail address."],
    [/^Token is not match$/, "This link is no longer valid. Ask for a new password link."],
    [/^Wrong Login ID or Password\.$/, "The login ID or the password is wrong."],
    [/Password not matched$/, "The current password is wrong."],
    [/^session is not match$/, "Your session has changed; reload the page and try again."],
    [/^open .*: no such file$/, "The file to attach is not there: make it again on its page and give its name."],
    [/^open .*: not a file you made$/, "The file to attach is not a file you made: give one you exported yourself."],
    [/(^|: )mail is not configured$/, "No mail server is configured, so no mail was sent."],
    // The mail went out; only its record in the mail log failed.
    [/^Save Email Failed$/, "The mail was sent, but its record in the mail log could not be saved (Save Email Failed)."],
    // What the session gate answers for a route none of the user's pages opens.
    [/^Administrator rights required$/, "Not granted to you (Administrator rights required): ask an administrator " +
      "for access to this page."],
    // The import's own text stays beside the sentence: users quote it.
    [/^Delimiter Not Match Between File and Selector$/, "The file's columns are not split by the delimiter " +
      "picked (Delimiter Not Match Between File and Selector): upload it again with the delimiter the file uses."]
  ];

  App.readable = function (ri, what) {
    var text = (ri && typeof ri === "object") ? (ri.Message || "") : String(ri || "");
    for (var i = 0; i < READABLE.length; i++) {
      // The page's own sentence only: the route's text names internals.
      if (READABLE[i][0].test(text)) return READABLE[i][1];
    }
    if (!text) return (what || "The request") + " failed.";
    // A bare route text (no sentence of its own) gets a sentence in front.
    if (what && !/[.!?)]$/.test(text)) return what + " failed (" + text + ").";
    return text;
  };

  // The sentence a user reads, with the route's own text beside it where
  // that differs ("No mail server is configured, so no mail was sent. (Send
  // Email Failed : mail is not configured)").
  App.besideRoute = function (ri, what) {
    var text = (ri && typeof ri === "object") ? (ri.Message || "") : String(ri || "");
    var plain = App.readable(ri, what);
    return text && plain.indexOf(text) < 0 ? plain + " (" + text + ")" : plain;
  };

  App.incomplete = function (ri, what) { return "Figures incomplete: " + App.readable(ri, what); };
  App.showError = function (ri, what) { show(App.readable(ri, what), true); };
  App.showOk = function (text) { show(text, false); };
  App.showNote = function (text) { show(text, "note"); };
  App.clearMessage = function () { var el = bar(); if (el) el.hidden = true; };

  App.mailUnsent = function (ri, what) {
    var text = (ri && !ri.IsError && ri.Message) || "";
    var mark = "; the " + what + " mail was not sent: ";
    var at = text.indexOf(mark);
    return at < 0 ? null : text.slice(at + mark.length);
  };
  App.mailNote = function (done, mailError, what) {
    if (/mail is not configured/.test(mailError)) {
      return done + "; no " + (what || "") + (what ? " " : "") + "mail was sent because mail is not configured.";
    }
    return done + "; the " + (what ? what + " " : "") + "mail could not be sent: " + mailError;
  };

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
    p.setAttribute("role", isError === true ? "alert" : "status");
    p.className = "app-form-message " +
      (isError === "note" ? "app-note" : isError ? "app-error" : "app-ok");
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

  function two(n) { return (n < 10 ? "0" : "") + n; }
  function dateOf(v) {
    if (v === null || v === undefined || v === "") return null;
    var d = v instanceof Date ? v : new Date(v);
    return isNaN(d.getTime()) || d.getUTCFullYear() <= 1 ? null : d;
  }
  App.day = function (v) {
    var d = dateOf(v);
    return d ? two(d.getDate()) + "-" + two(d.getMonth() + 1) + "-" + d.getFullYear() : "";
  };
  App.stamp = function (v) {
    var d = dateOf(v);
    return d ? App.day(d) + " " + two(d.getHours()) + ":" + two(d.getMinutes()) : "";
  };
  App.number = function (v, digits) {
    var n = typeof v === "number" ? v : (v === null || v === undefined || v === "" ? NaN : Number(v));
    if (!isFinite(n)) return "";
    return n.toLocaleString("en-GB", { maximumFractionDigits: digits === undefined ? 2 : digits });
  };
  // A figure for reading where a value may also be a text or missing: a
  // number with separators, a text as it stands, "–" for none.
  App.figure = function (v, digits) {
    if (v === null || v === undefined || v === "") return "–";
    var t = typeof v === "number" || (typeof v === "string" && /^\s*-?\d+(\.\d+)?\s*$/.test(v)) ? App.number(v, digits) : "";
    return t || String(v);
  };

  // The words the pages show for the codes the data holds (supplier types,
  // flags, the text "NULL" and empty values). Routes and filters keep the
  // codes; only what a user reads changes.
  var LABELS = { IGS: "Intra-group", TPS: "Third party", FMI_TPS: "FMI third party",
    FMI_System: "FMI system", TPV: "Outside vendors", NULL: "Not given", "(none)": "Not given",
    Y: "Yes", N: "No",
    // the slices of the dependency and FTE donuts
    OCIRCompliant: "OCIR-compliant SLA", NoSLA: "No SLA", NonCompliantSLA: "Non-compliant SLA",
    NoContract: "No contract", NoCritical: "Not resolution-critical", ReadyRes: "Ready for resolution",
    NoReady: "Not ready for resolution", TeamWithDOI: "Teams with DOI", TeamWithoutDOI: "Teams without DOI",
    inentity: "In-entity", intragroup: "Intra-group", notmapped: "Not mapped" };
  var NOT_GIVEN = "Not given";
  App.label = function (v) {
    if (v === null || v === undefined) return NOT_GIVEN;
    if (typeof v !== "string") return typeof v === "object" ? v : String(v);
    var t = v.trim();
    if (!t || t.toLowerCase() === "null") return NOT_GIVEN;
    return Object.prototype.hasOwnProperty.call(LABELS, t) ? LABELS[t] : v;
  };
  // A grid cell: a code reads as its label; an empty cell stays empty.
  App.cell = function (v) {
    if (v === null || v === undefined || v === "") return v === "" ? "" : v;
    return typeof v === "string" ? App.label(v) : v;
  };
  // The code the data holds for the words a page shows ("Not given": "NULL",
  // "Yes": "Y"), the first code in the order above; null for other text.
  App.codeOf = function (text) {
    var t = String(text === null || text === undefined ? "" : text).trim().toLowerCase();
    if (!t) return null;
    if (t === NOT_GIVEN.toLowerCase()) return "NULL";
    for (var code in LABELS) {
      if (Object.prototype.hasOwnProperty.call(LABELS, code) && LABELS[code].toLowerCase() === t) return code;
    }
    return null;
  };
  App.isCode = function (text) {
    var t = String(text === null || text === undefined ? "" : text).trim();
    return t.toLowerCase() === "null" || (Object.prototype.hasOwnProperty.call(LABELS, t) && LABELS[t] !== t);
  };

  // One colour per category on every chart of every page: supplier types
  // and the categories several charts share have their own; any other
  // category takes a colour from its name, so it too keeps it from page to
  // page (App.colors moves a clash within one chart to the next free one).
  var CATEGORY_COLORS = { IGS: "#1565c0", TPS: "#ef6c00", FMI_TPS: "#6a1b9a", FMI: "#c2185b",
    FMI_System: "#ce93d8", Teams: "#2e7d32", Systems: "#00838f", TPV: "#ef6c00",
    "In-entity": "#2e7d32", "Intra-group": "#1565c0", "Third party": "#ef6c00", "FMI third party": "#6a1b9a",
    "Not mapped": "#bdbdbd", "Not given": "#9e9e9e", Yes: "#43a047", No: "#e53935",
    Necessary: "#43a047", "Not necessary": "#fb8c00",
    "OCIR-compliant SLA": "#43a047", "No SLA": "#9e9e9e", "Non-compliant SLA": "#e53935",
    "No contract": "#fb8c00", "Not resolution-critical": "#78909c", "Ready for resolution": "#43a047",
    "Not ready for resolution": "#e53935", "Teams with DOI": "#2e7d32", "Teams without DOI": "#a5d6a7",
    "Global business services": "#0277bd", "Other providers": "#8d6e63",
    Done: "#43a047", Pending: "#fb8c00",
    "External systems": "#e53935", "Internal systems": "#43a047", "Under review systems": "#fdd835" };
  // A code's label takes the code's colour.
  Object.keys(LABELS).forEach(function (code) {
    if (CATEGORY_COLORS[code] && !CATEGORY_COLORS[LABELS[code]]) CATEGORY_COLORS[LABELS[code]] = CATEGORY_COLORS[code];
  });
  var SPARE_COLORS = ["#c62828", "#9e9d24", "#5d4037", "#ad1457", "#546e7a", "#283593", "#00897b",
    "#f9a825", "#6d4c41", "#3949ab", "#d81b60", "#7cb342", "#0277bd", "#8d6e63", "#c0ca33", "#5e35b1"];
  function spareIndex(key) {
    var h = 0;
    for (var i = 0; i < key.length; i++) h = (h * 31 + key.charCodeAt(i)) % 9973;
    return h % SPARE_COLORS.length;
  }
  function ownColor(key) {
    if (CATEGORY_COLORS[key]) return CATEGORY_COLORS[key];
    var upper = key.toUpperCase();
    for (var k in CATEGORY_COLORS) if (k.toUpperCase() === upper) return CATEGORY_COLORS[k];
    return null;
  }
  App.color = function (category) {
    var key = String(category === undefined || category === null ? "" : category).trim();
    if (!key || key.toLowerCase() === "null") return CATEGORY_COLORS["Not given"];
    return ownColor(key) || ownColor(String(App.label(key))) || SPARE_COLORS[spareIndex(key)];
  };
  App.colors = function (categories) {
    var used = {};
    return categories.map(function (c) {
      var key = String(c === undefined || c === null ? "" : c).trim();
      var fixed = !key || key.toLowerCase() === "null" || ownColor(key) || ownColor(String(App.label(key)));
      var color = App.color(c);
      if (!fixed) {
        for (var i = 0, at = spareIndex(key); used[color] && i < SPARE_COLORS.length; i++) {
          color = SPARE_COLORS[(at + i + 1) % SPARE_COLORS.length];
        }
      }
      used[color] = true;
      return color;
    });
  };
  App.supplierColor = App.color;
  App.supplierColors = App.colors;

  // A long label on a chart axis: cut to `max` characters with an ellipsis
  // (the tooltip tells the whole text); `lines` > 1 breaks it at spaces into
  // at most that many lines first.
  App.shortLabel = function (text, max, lines) {
    var t = String(text === null || text === undefined ? "" : text);
    max = max || 24;
    lines = lines || 1;
    if (lines === 1 || t.length <= max) return t.length > max ? t.slice(0, max - 1).trim() + "\u2026" : t;
    var words = t.split(/\s+/), out = [], line = "";
    words.forEach(function (w) {
      if (line && (line + " " + w).length > max) { out.push(line); line = w; } else line = line ? line + " " + w : w;
    });
    if (line) out.push(line);
    if (out.length > lines) {
      out = out.slice(0, lines);
      out[lines - 1] = out[lines - 1].slice(0, max - 1).trim() + "\u2026";
    }
    return out.map(function (l) { return l.length > max ? l.slice(0, max - 1) + "\u2026" : l; });
  };

  App.escape = function (text) {
    return String(text === undefined || text === null ? "" : text)
      .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  };

  // Grid.js's own search and paging race each other when both are on (the
  // table then shows a fetch error at random), so the filter field is ours:
  // it narrows the rows handed to the grid.
  var grids = new WeakMap();
  // A row's text for the filter field: each cell as the route gave it and,
  // where the table shows it otherwise ("Not given" for "NULL", "Yes" for
  // "Y", "12,345" for 12345), as shown, so that either finds the row.
  function rowText(row, columns, asStored) {
    return columns.map(function (c) {
      var v = Array.isArray(row) ? row[columns.indexOf(c)] : row[c.id];
      if (v === null || v === undefined || typeof v === "object") return "";
      var shown = asStored ? v : shownCell(c, v);
      return String(v) + (shown !== v && shown !== undefined ? " \u0002 " + String(shown) : "");
    }).join(" \u0001 ").toLowerCase();
  }
  function filtered(state) {
    var q = state.input ? state.input.value.trim().toLowerCase() : "";
    if (!q) return state.rows;
    return state.rows.filter(function (r) { return rowText(r, state.columns, state.asStored).indexOf(q) >= 0; });
  }
  App.grid = function (element, columns, rows, options) {
    var cfg = Object.assign({
      columns: columns,
      sort: true,
      search: true,
      pagination: { limit: 15 },
      empty: "There are no rows yet."
    }, options || {});
    var wantSearch = !!cfg.search;
    var emptyText = cfg.empty;
    var onReady = cfg.ready;
    var asStored = !!cfg.asStored;
    delete cfg.empty;
    delete cfg.ready;
    delete cfg.asStored;
    cfg.search = false;
    var state = grids.get(element);
    if (!state) {
      element.innerHTML = "";
      state = { input: null, host: document.createElement("div") };
      if (wantSearch) {
        var input = document.createElement("input");
        input.type = "search";
        input.className = "app-grid-filter";
        input.placeholder = "Filter the rows…";
        input.setAttribute("aria-label", "Filter the rows of this table");
        element.appendChild(input);
        state.input = input;
        var timer = null;
        input.addEventListener("input", function () {
          clearTimeout(timer);
          timer = setTimeout(function () { build(element, state); }, 150);
        });
      }
      element.appendChild(state.host);
      grids.set(element, state);
    }
    state.rows = rows || [];
    state.columns = columns;
    state.cfg = cfg;
    state.emptyText = emptyText;
    state.onReady = onReady;
    state.asStored = asStored;
    return build(element, state);
  };

  // A new Grid.js table. Grid.js keeps each step's result of its last run and,
  // after a step changes (the page, the sort), runs only the steps after it
  // on the kept results; a run still under way while its paging and sorting
  // register leaves those kept results missing, and the next page or sort
  // then fails ("An error happened while fetching the data"). Every run
  // starts from the first step instead; each one fetches or sorts anew anyway.
  // Grid.js may run a server grid's first fetch twice, the second while its
  // paging and sorting steps register: a request the same as the grid's last
  // one gets that one's answer (another page or sort is asked anew; a failed
  // one is asked again). The steps as Grid.js runs them on a fetch.
  function askedOnce(server) {
    var last = null;
    return Object.assign({}, server, {
      data: function (n) {
        var key = [n.method || "GET", n.url, typeof n.body === "string" ? n.body : ""].join(" ");
        if (last && last.key === key) {
          return last.answer.then(function (r) {
            return { data: (r.data || []).map(function (row) { return Array.isArray(row) ? row.slice() : Object.assign({}, row); }),
              total: r.total };
          });
        }
        var answer = fetch(n.url, n).then(function (res) {
          if (typeof n.handle === "function") return n.handle(res);
          if (res.ok) return res.json();
          throw new Error("Could not fetch data: " + res.status + " - " + res.statusText);
        }).then(function (t) {
          return { data: n.then(t), total: typeof n.total === "function" ? n.total(t) : undefined };
        });
        var mine = { key: key, answer: answer };
        last = mine;
        answer.catch(function () { if (last === mine) last = null; });
        return answer;
      }
    });
  }

  App.newGrid = function (cfg) {
    if (cfg.server && !cfg.server.data) cfg = Object.assign({}, cfg, { server: askedOnce(cfg.server) });
    var grid = new global.gridjs.Grid(cfg);
    var pipeline = grid.config.pipeline;
    function forget() { pipeline.clearCache(); }
    pipeline.on("afterProcess", forget);
    pipeline.on("error", forget);
    return grid;
  };

  // A column shows its figures with thousands separators and its codes as
  // their labels; the cells keep their values, so sorting and the filter
  // field work on what the route gave. Id, code and year columns stay as
  // they are.
  function ownColumn(c) { return typeof c === "object" ? Object.assign({}, c) : c; }
  var LITERAL_COLUMN = /(^|[^a-z])(id|ids|code|year)([^a-z]|$)|id$/i;
  // What a readable table shows for a cell of column c: numbers with
  // separators and codes as their words; in id, code and year columns only
  // the text "NULL" changes ("Not given"). Columns with a formatter of their
  // own show the cell as it is here.
  function literalColumn(col) {
    return LITERAL_COLUMN.test(String(col.name || "")) || LITERAL_COLUMN.test(String(col.id || ""));
  }
  function shownCell(c, cell) {
    var col = typeof c === "object" ? c : { name: c };
    if (col.formatter) return cell;
    if (literalColumn(col)) return typeof cell === "string" && cell.trim().toLowerCase() === "null" ? NOT_GIVEN : cell;
    if (typeof cell === "number") return App.number(cell);
    return typeof cell === "string" ? App.cell(cell) : cell;
  }
  function readableColumn(c) {
    var col = typeof c === "object" ? Object.assign({}, c) : { name: c };
    if (col.formatter) return col;
    var plain = { name: col.name, id: col.id };
    col.formatter = function (cell) { return shownCell(plain, cell); };
    return col;
  }

  // Grid.js makes objects of every cell it is handed (each with an id of
  // its own): a paged table of more rows than this is handed only the page
  // it shows, sorted here as Grid.js sorts.
  var PAGED_HERE = 1000;
  // The value Grid.js sorts a row by in the column at index k (undefined:
  // the table is not one this page can sort for it).
  function cellGetter(columns, rows) {
    if (!rows.length || columns.some(function (c) { return c && typeof c === "object" && c.data !== undefined; })) return null;
    if (Array.isArray(rows[0])) return function (row, k) { return row[k]; };
    if (!columns.every(function (c) { return c && typeof c === "object" && c.id; })) return null;
    return function (row, k) { return row[columns[k].id]; };
  }
  // The server part of a Grid.js table over rows that pages and sorts them
  // itself (the sort: Grid.js's own comparison of cell values, or a
  // column's compare, stable, by each sorted column in turn).
  function pagedHere(cfg, rows) {
    var limit = (cfg.pagination && cfg.pagination.limit) || 10;
    var cell = cellGetter(cfg.columns, rows);
    var sortedBy = "", sorted = rows;
    function compare(a, b) { return a > b ? 1 : a < b ? -1 : 0; }
    function sortRows(spec) {
      if (spec === sortedBy) return sorted;
      var by = spec ? spec.split(",").map(function (p) {
        var k = Number(p.split(":")[0]), col = cfg.columns[k];
        return { k: k, dir: Number(p.split(":")[1]), compare: col && col.sort && typeof col.sort.compare === "function" ? col.sort.compare : compare };
      }) : [];
      sorted = by.length ? rows.slice().sort(function (a, b) {
        for (var i = 0; i < by.length; i++) {
          var r = by[i].compare(cell(a, by[i].k), cell(b, by[i].k)) * by[i].dir;
          if (r) return r;
        }
        return 0;
      }) : rows;
      sortedBy = spec;
      return sorted;
    }
    var out = {
      server: {
        url: "rows",
        data: function (o) {
          var url = String(o.url);
          var spec = (url.match(/#s=([^#]*)/) || [])[1] || "";
          var page = Number((url.match(/#p=(\d+)/) || [])[1] || 0);
          var list = sortRows(spec);
          return Promise.resolve({ data: list.slice(page * limit, page * limit + limit), total: list.length });
        }
      },
      pagination: Object.assign({}, cfg.pagination, { limit: limit, server: {
        url: function (prev, page) { return prev + "#p=" + page; } } })
    };
    if (cfg.sort) {
      out.sort = Object.assign({ multiColumn: true }, typeof cfg.sort === "object" ? cfg.sort : {}, { server: {
        url: function (prev, columns) {
          return prev + "#s=" + columns.map(function (c) { return c.index + ":" + (c.direction === -1 ? -1 : 1); }).join(",");
        } } });
    }
    return out;
  }

  // A new Grid.js table over the filtered rows. Made anew on every change,
  // since updating a table while it still processes the last change can
  // leave it blank.
  function build(element, state) {
    var rows = filtered(state);
    var cfg = Object.assign({}, state.cfg, {
      // Grid.js rewrites the column objects it is given: each table its own.
      columns: state.columns.map(state.asStored ? ownColumn : readableColumn),
      // Nothing at all, or nothing left after the filter: each says so.
      language: { noRecordsFound: state.rows.length ? "No rows match." : state.emptyText }
    });
    if (rows.length > PAGED_HERE && cfg.pagination && !cfg.server && cellGetter(cfg.columns, rows)) {
      Object.assign(cfg, pagedHere(cfg, rows));
    } else {
      cfg.data = rows;
    }
    var host = document.createElement("div");
    element.replaceChild(host, state.host);
    state.host = host;
    state.grid = App.newGrid(cfg);
    // Grid.js tells no "shown" event: the host's changes stand for it.
    var pending = null;
    new MutationObserver(function () {
      clearTimeout(pending);
      pending = setTimeout(function () {
        markScrolling(element);
        if (state.onReady && host.querySelector("th")) state.onReady(element);
      }, 30);
    }).observe(host, { childList: true, subtree: true });
    state.grid.render(host);
    return state.grid;
  }

  // A table wider than its box says that it scrolls sideways.
  // Only the element App.grid was given carries the note (once per grid);
  // a resize checks those elements again.
  function markScrolling(element) {
    var w = element.querySelector(".gridjs-wrapper") || element;
    // Every heading tells its full text on hover.
    Array.prototype.forEach.call(element.querySelectorAll("th"), function (th) {
      var text = th.textContent.trim();
      if (text && !th.title) th.title = text;
    });
    element.classList.add("app-grid-box");
    element.classList.toggle("app-scrolls", w.scrollWidth > w.clientWidth + 2);
  }
  global.addEventListener("resize", function () {
    Array.prototype.forEach.call(document.querySelectorAll(".app-grid-box"), markScrolling);
  });

  // The country shapes of the packaged world atlas as GeoJSON, for the maps
  // (no tile server). Outlines that cross the date line (Antarctica, parts of
  // Fiji and Russia) would be drawn as bands across the whole map: left out.
  var worldShapes = null;
  App.worldShapes = function () {
    if (worldShapes) return worldShapes;
    worldShapes = fetch(App.base + "static/vendor/countries-110m.json", { credentials: "same-origin" })
      .then(function (r) { if (!r.ok) throw new Error("HTTP " + r.status); return r.json(); })
      .then(function (world) {
        var shapes = topojson.feature(world, world.objects.countries);
        function narrow(polygon) {
          var lons = polygon[0].map(function (p) { return p[0]; });
          return Math.max.apply(null, lons) - Math.min.apply(null, lons) < 180;
        }
        shapes.features.forEach(function (f) {
          if (!f.geometry) return;
          if (f.geometry.type === "Polygon" && !narrow(f.geometry.coordinates)) f.geometry = null;
          else if (f.geometry.type === "MultiPolygon") {
            f.geometry.coordinates = f.geometry.coordinates.filter(narrow);
          }
        });
        shapes.features = shapes.features.filter(function (f) {
          return f.geometry && (f.geometry.type !== "MultiPolygon" || f.geometry.coordinates.length);
        });
        return shapes;
      });
    return worldShapes;
  };

  // What every chart of the pages shares: codes read as their labels (on
  // the axis, in the legend and the tooltip), every category labelled (long
  // ones wrapped or cut on the axis, whole in the tooltip; a crowded
  // category axis scrolls in its frame instead of skipping labels) and
  // figures with thousands separators on the value axis and in the tooltip.
  function valueText(v) {
    if (v && typeof v === "object") v = v.x !== undefined && v.y !== undefined ? v.y : v.r !== undefined ? v.r : v;
    return typeof v === "number" ? App.number(v) : String(v);
  }
  function fullLabel(labels, i) {
    var l = labels[i];
    return Array.isArray(l) ? l.join(" ") : String(l === undefined ? "" : l);
  }
  function decorateChart(canvas, config) {
    var data = config.data || {};
    var options = config.options = config.options || {};
    var type = config.type;
    // Drawn at once: an animated chart is drawn again on every frame for a
    // second, and a page of dozens of charts then takes in its answers late.
    if (options.animation === undefined) options.animation = false;
    if (Array.isArray(data.labels)) {
      data.labels = data.labels.map(function (l) { return Array.isArray(l) ? l : App.label(l); });
    }
    (data.datasets || []).forEach(function (ds) {
      if (typeof ds.label === "string" && ds.label) ds.label = App.label(ds.label);
    });
    var labels = data.labels || [];
    var plugins = options.plugins = options.plugins || {};
    var tooltip = plugins.tooltip = plugins.tooltip || {};
    var cb = tooltip.callbacks = tooltip.callbacks || {};
    if (!cb.title && labels.length) {
      cb.title = function (items) { return items.length ? fullLabel(labels, items[0].dataIndex) : ""; };
    }
    if (!cb.label) {
      cb.label = function (item) {
        var name = item.dataset && item.dataset.label;
        return (name ? name + ": " : "") + valueText(item.raw);
      };
    }
    if (type === "doughnut" || type === "pie") {
      // Long slice names shortened in the legend; the tooltip has them whole.
      var legend = plugins.legend = plugins.legend || {};
      var ll = legend.labels = legend.labels || {};
      var over = global.Chart.overrides && global.Chart.overrides[type];
      var make = over && over.plugins && over.plugins.legend && over.plugins.legend.labels &&
        over.plugins.legend.labels.generateLabels;
      if (!ll.generateLabels && make) {
        ll.generateLabels = function (chart) {
          return make(chart).map(function (item) { item.text = App.shortLabel(item.text, 24); return item; });
        };
      }
    }
    if (type !== "bar" && type !== "line") return;
    var index = options.indexAxis === "y" ? "y" : "x";
    var value = index === "y" ? "x" : "y";
    var scales = options.scales = options.scales || {};
    var iax = scales[index] = scales[index] || {};
    var vax = scales[value] = scales[value] || {};
    iax.ticks = iax.ticks || {};
    iax.ticks.autoSkip = false;
    if (!iax.ticks.callback) {
      iax.ticks.callback = function (v) {
        var text = fullLabel(labels, v);
        if (index === "x") return App.shortLabel(text, 14, 3);
        // A side axis gets at most a third of the chart's width.
        var room = Math.max(10, Math.min(28, Math.floor((canvas.clientWidth || 600) / 3 / 7)));
        return App.shortLabel(text, room);
      };
    }
    vax.ticks = vax.ticks || {};
    if (!vax.ticks.callback) vax.ticks.callback = function (v) { return App.number(v); };
    // Room for every category: a vertical axis grows the frame's height, a
    // horizontal one its width (the frame's parent then scrolls sideways).
    var frame = canvas.parentNode;
    if (!frame || !frame.style || !labels.length) return;
    if (index === "y") {
      // (Only where the frame's height sizes the chart.)
      var need = labels.length * 18 + 60;
      if (options.maintainAspectRatio === false && frame.clientHeight && frame.clientHeight < need) {
        frame.style.height = need + "px";
      }
    } else {
      var width = labels.length * 34 + 60;
      frame.style.minWidth = "";
      // (Not in a box still hidden: its width is not known yet.)
      if (frame.parentNode && frame.parentNode.clientWidth && frame.parentNode.clientWidth < width) {
        frame.style.minWidth = width + "px";
        frame.parentNode.classList.add("app-chart-scroll");
      }
    }
  }

  var charts = new WeakMap();
  App.chart = function (canvas, config) {
    var old = charts.get(canvas);
    if (old && old.canvas) old.destroy();
    decorateChart(canvas, config);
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

  function menuItem(entry, depth) {
    var li = document.createElement("li");
    var subs = entry.submenu || [];
    if (!subs.length) {
      var a = menuLink(entry);
      if (entry.url && entry.url !== "#" && location.pathname === entry.url) a.setAttribute("aria-current", "page");
      li.appendChild(a);
      return li;
    }
    var ul = document.createElement("ul");
    if (depth > 0) {
      // An entry below an entry: a labelled group inside the open menu,
      // its entries following the label in the same list.
      var frag = document.createDocumentFragment();
      li.className = "app-menu-group-title";
      li.setAttribute("role", "presentation");
      li.textContent = entry.title || "";
      frag.appendChild(li);
      subs.forEach(function (s) {
        var item = menuItem(s, depth + 1);
        if (item.classList) item.classList.add("app-menu-sub");
        frag.appendChild(item);
      });
      return frag;
    }
    subs.forEach(function (s) { ul.appendChild(menuItem(s, depth + 1)); });
    var details = document.createElement("details");
    details.className = "dropdown";
    var summary = document.createElement("summary");
    summary.textContent = entry.title || "";
    details.appendChild(summary);
    details.appendChild(ul);
    if (ul.querySelector("[aria-current]")) summary.classList.add("app-menu-current");
    li.appendChild(details);
    return li;
  }

  // The top menu's answer, asked once per page: the layout's menu and a page
  // that lists the menu share it.
  var topMenuAnswer = null;
  App.topMenuAnswer = function () {
    if (!topMenuAnswer) topMenuAnswer = App.call("acluser/getlisttopmenu", {});
    return topMenuAnswer;
  };

  // Asks for the menu again and fills the layout's menu with it (after an
  // entry of the menu settings changed).
  App.reloadTopMenu = function () {
    topMenuAnswer = null;
    return App.loadTopMenu(document.getElementById("app-topmenu"));
  };

  App.loadTopMenu = function (ul) {
    if (!ul) return Promise.resolve(null);
    return App.topMenuAnswer().then(function (ri) {
      ul.innerHTML = "";
      if (!ri) return ri;
      if (ri.IsError) {
        // A menu read that failed says so: an empty bar would read as no pages granted.
        var failed = document.createElement("li");
        failed.className = "app-menu-empty";
        failed.textContent = "The menu could not be read" + (ri.Message ? ": " + ri.Message : ".");
        ul.appendChild(failed);
        return ri;
      }
      var entries = ri.Data || [];
      entries.forEach(function (e) { ul.appendChild(menuItem(e, 0)); });
      if (!entries.length) {
        var li = document.createElement("li");
        li.className = "app-menu-empty";
        li.textContent = "No pages have been granted to you yet. Ask an administrator.";
        ul.appendChild(li);
      }
      return ri;
    });
  };

  function closeMenus(except) {
    Array.prototype.forEach.call(document.querySelectorAll("details.dropdown[open]"), function (d) {
      if (d !== except) d.removeAttribute("open");
    });
  }
  document.addEventListener("keydown", function (ev) {
    if (ev.key !== "Escape") return;
    var open = document.querySelector("details.dropdown[open]");
    if (!open) return;
    open.removeAttribute("open");
    var s = open.querySelector("summary");
    if (s) s.focus();
  });
  document.addEventListener("click", function (ev) {
    var d = ev.target.closest && ev.target.closest("details.dropdown");
    closeMenus(d);
  });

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

  var rightsPromise = null;
  App.rights = function () {
    if (!rightsPromise) {
      rightsPromise = App.call("aclsysadmin/getlisttab", {}).then(function (ri) {
        return { admin: !!(ri && !ri.IsError && ri.Data && ri.Data.length) };
      });
    }
    return rightsPromise;
  };

  function applyRights() {
    var gated = document.querySelectorAll("[data-requires='admin']");
    var notes = document.querySelectorAll("[data-rights-note]");
    if (!gated.length && !notes.length) return;
    App.rights().then(function (r) {
      if (r.admin) return;
      Array.prototype.forEach.call(gated, function (el) {
        el.disabled = true;
        el.setAttribute("aria-disabled", "true");
        el.title = "Only administrators may do this.";
      });
      Array.prototype.forEach.call(notes, function (el) {
        if (!el.textContent.trim()) el.textContent = "You can look at this page; only administrators may change it.";
        el.hidden = false;
      });
    });
  }

  var LOGIN_KEY = "ocir.loginid";
  App.loginId = function () {
    try { return global.localStorage.getItem(LOGIN_KEY) || ""; } catch (e) { return ""; }
  };
  App.rememberLogin = function (id) {
    try { global.localStorage.setItem(LOGIN_KEY, id || ""); } catch (e) { /* storage off */ }
  };

  function when(t) {
    var d = t ? new Date(t) : null;
    return d && !isNaN(d.getTime()) ? App.stamp(d) : "";
  }
  App.sessionColumns = function () {
    return [{ id: "loginid", name: "Login ID" }, { id: "created", name: "Created" },
            { id: "expired", name: "Expires" }, { id: "state", name: "State" }];
  };
  App.sessionRow = function (s) {
    var end = new Date(s.expired);
    var active = !isNaN(end.getTime()) && end.getTime() > Date.now();
    return { loginid: s.loginid, created: when(s.created), expired: when(s.expired),
             state: active ? "active" : "expired" };
  };

  // The page a signed-in tab shows, kept per tab so that a login after the
  // session has ended returns there. Logging out forgets it.
  var LAST_PAGE_KEY = "ocir.lastpage";
  var ENDED_KEY = "ocir.sessionended";
  function tabStore() {
    try { return global.sessionStorage; } catch (e) { return null; }
  }
  function markSessionEnded() {
    var s = tabStore();
    if (s) s.setItem(ENDED_KEY, "1");
  }
  function forgetPage() {
    var s = tabStore();
    if (s) { s.removeItem(LAST_PAGE_KEY); s.removeItem(ENDED_KEY); }
  }
  function rememberPage() {
    var s = tabStore();
    var here = location.pathname + location.search;
    if (!s || !document.querySelector("header.app-top") || isLoginPage(location.pathname)) return;
    s.setItem(LAST_PAGE_KEY, here);
    s.removeItem(ENDED_KEY);
  }
  App.sessionEnded = function () {
    var s = tabStore();
    return !!(s && (s.getItem(ENDED_KEY) || s.getItem(LAST_PAGE_KEY)));
  };
  App.pageAfterLogin = function () {
    var s = tabStore();
    var last = s ? s.getItem(LAST_PAGE_KEY) : null;
    forgetPage();
    // Only a path of this server (either edition: one login serves both),
    // never another site and never a login page.
    if (last && /^\/[^\/\\]/.test(last) && !isLoginPage(last)) {
      return last;
    }
    return App.url("dashboard", "default");
  };

  App.toggleMenu = function (open) {
    var top = document.querySelector("header.app-top");
    var button = document.getElementById("app-menu-toggle");
    if (!top || !button) return;
    var show = open === undefined ? !top.classList.contains("app-menu-open") : !!open;
    top.classList.toggle("app-menu-open", show);
    button.setAttribute("aria-expanded", show ? "true" : "false");
  };

  App.logout = function () {
    forgetPage();
    return App.call("acluser/logout", {}).then(function () {
      forgetPage();  // the logout's own redirect to the login page is no ended session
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
      // The server knows the browser's session; the page never holds its id.
      App.call("acluser/savenewpassword", {
        oldpassword: f.oldpassword, newpassword: f.newpassword
      }).then(function (ri) {
        // A change whose confirmation could not be mailed is still a success.
        var mail = App.mailUnsent(ri, "confirmation");
        if (mail) {
          App.closePasswordDialog();
          App.showNote(App.mailNote("Your password has been changed", mail, "confirmation"));
          return;
        }
        if (!ri || ri.IsError) { App.formMessage(form, App.readable(ri, "Changing the password"), true); return; }
        App.closePasswordDialog();
        App.showOk("Your password has been changed.");
      });
    });
  }

  // The layout's own links and buttons (the pages carry no inline handlers:
  // their content policy runs only this server's scripts).
  function wireLayoutButtons() {
    function onClick(id, action) {
      var el = document.getElementById(id);
      if (el) el.addEventListener("click", function (ev) { ev.preventDefault(); action(); });
    }
    onClick("app-changepassword", App.openPasswordDialog);
    onClick("app-logout", App.logout);
    onClick("app-password-cancel", App.closePasswordDialog);
    // A dialog's close button: <button data-close-dialog>.
    document.addEventListener("click", function (ev) {
      var b = ev.target && ev.target.closest && ev.target.closest("[data-close-dialog]");
      var d = b && b.closest("dialog");
      if (d) d.close();
    });
  }

  function titleFromHeading() {
    var h = document.querySelector("main h1") || document.querySelector("h1");
    var name = h && h.textContent.trim();
    if (name && document.title.indexOf(name) !== 0) document.title = name + " · OCIR Varden";
  }

  function onReady() {
    rememberPage();
    var toggle = document.getElementById("app-menu-toggle");
    if (toggle) toggle.addEventListener("click", function () { App.toggleMenu(); });
    wireLayoutButtons();
    titleFromHeading();
    wirePasswordForm();
    applyRights();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", onReady);
  else onReady();

  global.App = App;
})(window);

/*
 * ---- Analysis pages: dashboard, views, OCIR analysis ----
 *
 * The data routes of these pages answer the bare data on success and a
 * ResultInfo with IsError true on failure; some answer a ResultInfo also on
 * success.
 *
 *   App.data(route, payload)      resolves to the answer's data: the bare answer, or Data of a
 *                                 successful ResultInfo; null after showing the failure as
 *                                 "Figures incomplete: <error>" (App.incomplete). It resolves
 *                                 once the page is idle, so the answers still arriving are
 *                                 taken in before what the page draws of this one
 *   App.subnav(element, current)  the sub-navigation joining the dashboard, the three views and
 *                                 the OCIR analysis page
 *   App.filterPanel(element, opts)
 *                                 the OCIR analysis filter panel: drop-downs that narrow each
 *                                 other; opts.onChange(filters) after every change. Returns
 *                                 { filters(), picks(), clear(), reload() }; reload() is the
 *                                 first load of the lists and tells no change
 *   App.widgetFrame(element, opts)
 *                                 a widget frame (title bar, mail action) around opts.body;
 *                                 opts: { title, menu, filters: function }. The mail action renders
 *                                 the frame as a PDF and posts it to sendemailwidget of the route set
 *   App.useRouteSet(base, routes) the page serves a copied route set: those routes go to base
 *   App.route(home, name)         "<home>/<name>", or the copied set's when it holds the route
 */
(function (global) {
  "use strict";
  var App = global.App;

  // The areas of a page draw their answers as they come; on a page of
  // dozens of requests each later answer would be taken in only after the
  // draws of those before it. An answer is handed on once the page has
  // nothing more pressing (the answers still coming in are taken in first),
  // in the order the answers came.
  var whenIdle = global.requestIdleCallback ? function (fn) { global.requestIdleCallback(fn, { timeout: 250 }); }
    : function (fn) { setTimeout(fn, 0); };
  function handedOn(v) { return new Promise(function (resolve) { whenIdle(function () { resolve(v); }); }); }

  App.data = function (route, payload) {
    return App.call(route, payload).then(handedOn).then(function (v) {
      if (v && typeof v === "object" && !Array.isArray(v) && "IsError" in v && "Message" in v) {
        if (v.IsError) { App.showError(App.incomplete(v)); return null; }
        return v.Data;
      }
      return v;
    });
  };

  // The route set of the page. The analysis scripts name a route by its
  // home controller and name; a page that serves a copied route set (the
  // widget workspace) says which routes the copy holds, and those go there.
  var copiedSet = null;
  App.useRouteSet = function (base, routes) { copiedSet = { base: base, routes: routes.slice() }; };
  App.route = function (home, name) {
    if (copiedSet && copiedSet.routes.indexOf(name) >= 0) return copiedSet.base + "/" + name;
    return home + "/" + name;
  };

  var SUBNAV = [
    ["dashboard/default", "Dashboard"],
    ["countryview/default", "Country view"],
    ["categoryview/default", "Category view"],
    ["serviceview/default", "Service view"],
    ["ociranalysis/default", "OCIR analysis"]
  ];
  App.subnav = function (el, current) {
    el.className = "app-tabs app-subnav";
    var ul = document.createElement("ul");
    SUBNAV.forEach(function (e) {
      var li = document.createElement("li");
      var a = document.createElement("a");
      a.href = App.base + e[0];
      a.textContent = e[1];
      if (e[0] === current) a.setAttribute("aria-current", "page");
      li.appendChild(a);
      ul.appendChild(li);
    });
    el.innerHTML = "";
    el.appendChild(ul);
  };

  // The drop-downs of the analysis filter: request key, label, look-up route,
  // whether the daily-statistics switch applies, and the keys the route's
  // record takes as a single text (the first pick) instead of a list.
  var FILTERS = [
    { key: "ReceiverCountry", label: "Receiver country", route: "getreceivercountry", daily: true },
    { key: "ReceiverLegalEntity", label: "Receiver legal entity", route: "getlegalentityreceiver", daily: true },
    { key: "SupplierCountry", label: "Supplier country", route: "getsuppliercountry" },
    { key: "SupplierLegalEntity", label: "Supplier legal entity", route: "getlegalentitysupplier" },
    { key: "LegalSignatory", label: "Legal signatory", route: "getlegalsignatory", texts: ["Suppliertype"] },
    { key: "Categoryname", label: "Business category", route: "getcategory", daily: true },
    { key: "Suppliertype", label: "Supplier type", route: "getsuppliertype", only: { Filtertype: "" } },
    { key: "Pfpcritical", label: "PFP critical", route: "getnecessary", flags: true },
    { key: "Cefcritical", label: "CEF critical", route: "getcef", flags: true },
    { key: "Productfunction", label: "Product function", route: "getproductfunction" },
    { key: "Region", label: "Region", route: "getregion", daily: true },
    { key: "Functiontype", label: "Function type", route: "getfunctiontype" },
    { key: "Parentprocessname", label: "Parent process", route: "getparentprocessname" },
    { key: "GPO", label: "Process owner", route: "getgpo" }
  ];
  App.analysisFilters = FILTERS;
  // The answer of the latest ask of one series (an owner object and a key):
  // an answer overtaken by a later ask of the same series is dropped (its
  // promise never settles), so that an area never draws the answer for older
  // picks over the one for the picks the page shows.
  var series = new WeakMap();
  App.latest = function (owner, key, p) {
    var turns = series.get(owner);
    if (!turns) series.set(owner, turns = {});
    var mine = turns[key] = (turns[key] || 0) + 1;
    return p.then(function (v) { return turns[key] === mine ? v : new Promise(function () {}); });
  };
  // The receiving and supplying countries of the placeholder records, which
  // some figures leave out.
  App.placeholderCountries = ["Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"];
  // The 2016 edition's look-ups: no daily switch, fixed values for the two
  // flags, and no parent-process or process-owner look-up (that edition
  // serves none of those four routes).
  var YES_NO = [{ value: "Y", text: "Yes" }, { value: "N", text: "No" }];
  App.analysisFilters2016 = FILTERS.filter(function (f) { return f.key !== "Parentprocessname" && f.key !== "GPO"; })
    .map(function (f) {
      var c = Object.assign({}, f);
      delete c.daily;
      if (c.flags) { delete c.route; c.values = YES_NO; }
      return c;
    });

  // The request of one drop-down's look-up: every other pick, shaped as the
  // route's record expects; its own pick left out so it never narrows itself.
  function payloadFor(def, picks, daily, defs) {
    if (def.only) return Object.assign({}, def.only);
    var p = {};
    (defs || FILTERS).forEach(function (f) {
      if (f.key === def.key) return;
      var v = picks[f.key] || [];
      p[f.key] = (def.texts && def.texts.indexOf(f.key) >= 0) ? (v[0] || "") : v.slice();
    });
    if (def.daily) p.Dailystatus = !!daily;
    return p;
  }

  // opts.filters: the drop-downs (FILTERS by default; a flags def may carry
  // fixed `values` [{value, text}] instead of a route); opts.daily false: no
  // daily-statistics switch; opts.hideNullOnly: a drop-down whose look-up
  // answers nothing but records without the field is hidden.
  App.filterPanel = function (el, opts) {
    opts = opts || {};
    var hideNullOnly = !!opts.hideNullOnly;
    var FILTERS = opts.filters || App.analysisFilters;
    var picks = {};
    var daily = false;
    var boxes = {};
    el.classList.add("app-filter-panel");
    el.innerHTML = "";
    var bar = document.createElement("div");
    bar.className = "app-toolbar";
    bar.innerHTML = '<label><input type="checkbox" role="switch" class="app-filter-daily"> ' +
      'Daily statistics (receiving side)</label>' +
      '<button type="button" class="secondary outline app-filter-clear">Clear all</button>' +
      '<small class="app-filter-summary"></small>';
    el.appendChild(bar);
    if (opts.daily === false) bar.querySelector(".app-filter-daily").parentNode.remove();
    var grid = document.createElement("div");
    grid.className = "app-filter-grid";
    el.appendChild(grid);

    FILTERS.forEach(function (def) {
      var d = document.createElement("details");
      d.className = "dropdown";
      d.setAttribute("data-filter", def.key);
      d.innerHTML = "<summary></summary><ul></ul>";
      grid.appendChild(d);
      boxes[def.key] = d;
      picks[def.key] = [];
      d.querySelector("ul").addEventListener("change", function (ev) {
        var cb = ev.target;
        var list = picks[def.key];
        var i = list.indexOf(cb.value);
        if (cb.checked && i < 0) list.push(cb.value);
        if (!cb.checked && i >= 0) list.splice(i, 1);
        caption(def);
        reload(def.key);
      });
    });

    function caption(def) {
      var n = picks[def.key].length;
      var summary = boxes[def.key].querySelector("summary");
      summary.textContent = def.label + (n ? " (" + n + ")" : "");
      summary.title = summary.textContent;  // whole where a narrow column cuts it short
    }

    function fill(def, rows) {
      if (hideNullOnly && !def.flags) {
        var onlyNull = rows.length > 0 && rows.every(function (r) { return r && (r._id === null || r._id === undefined); });
        boxes[def.key].hidden = onlyNull && !picks[def.key].length;
      }
      var ul = boxes[def.key].querySelector("ul");
      var opts = [];
      (rows || []).forEach(function (r) {
        if (def.flags) { if (r && r.value) opts.push({ value: r.value, text: r.text }); return; }
        // The row of records without the field is no choice.
        if (r && r._id !== null && r._id !== undefined && r._id !== "") opts.push({ value: String(r._id), text: App.label(String(r._id)) });
      });
      picks[def.key].forEach(function (p) {
        if (!opts.some(function (o) { return o.value === p; })) opts.push({ value: p, text: p });
      });
      ul.innerHTML = opts.length ? "" : "<li><small>No values</small></li>";
      opts.forEach(function (o) {
        var li = document.createElement("li");
        var label = document.createElement("label");
        var cb = document.createElement("input");
        cb.type = "checkbox";
        cb.value = o.value;
        cb.checked = picks[def.key].indexOf(o.value) >= 0;
        label.appendChild(cb);
        label.appendChild(document.createTextNode(" " + o.text));
        li.appendChild(label);
        ul.appendChild(li);
      });
      boxes[def.key].setAttribute("data-count", String(opts.length));
      caption(def);
    }

    function query(def) {
      if (def.values) { fill(def, def.values); return Promise.resolve(); }
      return App.data(App.route("ociranalysis", def.route), payloadFor(def, picks, daily, FILTERS)).then(function (rows) {
        fill(def, rows || []);
      });
    }

    function summary() {
      var parts = [];
      FILTERS.forEach(function (f) { if (picks[f.key].length) parts.push(f.label + ": " + picks[f.key].join(", ")); });
      el.querySelector(".app-filter-summary").textContent = parts.length ? parts.join(" · ") : "No filter picked";
    }

    // Re-queries every list but the one just changed, then tells the page;
    // quiet: the lists only (the first load, which picks nothing, changes
    // nothing the page has drawn already).
    function reload(changed, quiet) {
      summary();
      var work = FILTERS.filter(function (f) { return f.key !== changed; }).map(query);
      return Promise.all(work).then(function () {
        if (opts.onChange && !quiet) opts.onChange(api.filters());
      });
    }

    var dailySwitch = bar.querySelector(".app-filter-daily");
    if (dailySwitch) dailySwitch.addEventListener("change", function (ev) {
      daily = ev.target.checked;
      reload(null);
    });
    bar.querySelector(".app-filter-clear").addEventListener("click", function () {
      FILTERS.forEach(function (f) { picks[f.key] = []; });
      reload(null);
    });

    var api = {
      filters: function () {
        var out = {};
        FILTERS.forEach(function (f) { out[f.key] = picks[f.key].slice(); });
        return out;
      },
      picks: function () {
        return FILTERS.filter(function (f) { return picks[f.key].length; })
          .map(function (f) { return { label: f.label, values: picks[f.key].slice() }; });
      },
      clear: function () { FILTERS.forEach(function (f) { picks[f.key] = []; }); return reload(null); },
      // The first load of the lists: the page draws its areas itself.
      reload: function () { return reload(null, true); }
    };
    return api;
  };

  // ---- widget frame and its mail dialog ----

  var mailDialog = null;

  function chipInput(host, placeholder) {
    host.classList.add("app-chips");
    var list = [];
    var input = document.createElement("input");
    input.placeholder = placeholder;
    function render() {
      Array.prototype.slice.call(host.querySelectorAll(".app-chip")).forEach(function (c) { c.remove(); });
      list.forEach(function (v, i) {
        var chip = document.createElement("span");
        var role = v.indexOf("@") < 0;
        chip.className = "app-chip" + (role ? " app-chip-role" : "");
        chip.textContent = role && ROLE_WORDS[v] ? ROLE_WORDS[v] : v;
        if (role && ROLE_WORDS[v]) chip.title = "Everyone named as " + ROLE_WORDS[v].toLowerCase() + " in the filtered catalogue";
        var x = document.createElement("button");
        x.type = "button";
        x.textContent = "×";
        x.setAttribute("aria-label", "Remove " + v);
        x.onclick = function () { list.splice(i, 1); render(); };
        chip.appendChild(x);
        host.insertBefore(chip, input);
      });
    }
    function take() {
      input.value.split(/[,;\s]+/).forEach(function (v) { if (v && list.indexOf(v) < 0) list.push(v); });
      input.value = "";
      render();
    }
    input.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter" || ev.key === "," || ev.key === ";") { ev.preventDefault(); take(); }
    });
    input.addEventListener("blur", take);
    host.appendChild(input);
    return { values: function () { take(); return list.slice(); }, reset: function () { list = []; render(); },
      add: function (v) { if (list.indexOf(v) < 0) list.push(v); render(); } };
  }

  // The roles whose holders a widget can be mailed to: the server's names
  // for them, and the words the dialog shows.
  var ROLE_WORDS = { Sla_Manager_Email: "SLA managers", Contract_Manager_Email: "Contract managers",
    Pss_Head_EMail: "PSS heads", Pss_Manager_Name_email: "PSS managers",
    Master_Critical_Person_Email: "Master critical persons", PFP_Process_Owner_Email: "PFP process owners",
    Pfp_Critical_Person_Email: "PFP critical persons", Team_Sme_email: "Team SMEs",
    Global_Process_Owner: "Global process owners" };
  var ROLES = Object.keys(ROLE_WORDS);

  function ensureMailDialog() {
    if (mailDialog) return mailDialog;
    var d = document.createElement("dialog");
    d.id = "app-mail-dialog";
    d.innerHTML =
      '<article><header><h3>Mail widget</h3></header>' +
      '<form autocomplete="off">' +
      '<p><small>Type addresses (Enter adds one), or add the people who hold a role in the filtered ' +
      'catalogue:</small></p>' +
      '<p class="app-mail-roles">' + ROLES.map(function (r) {
        return '<button type="button" class="secondary outline app-mail-role" data-role="' + App.escape(r) + '">' +
          App.escape(ROLE_WORDS[r]) + '</button>';
      }).join(" ") + '</p>' +
      '<label>To <div class="app-mail-to"></div></label>' +
      '<label>Cc <div class="app-mail-cc"></div></label>' +
      '<label>Subject <input name="subject" required></label>' +
      '<label>Message <textarea name="body" rows="4"></textarea></label>' +
      '<p class="app-form-message" hidden></p>' +
      '<footer><button type="button" class="secondary app-mail-cancel">Cancel</button>' +
      '<button type="submit" class="app-mail-send">Send</button></footer>' +
      '</form></article>';
    document.body.appendChild(d);
    mailDialog = {
      el: d,
      form: d.querySelector("form"),
      to: chipInput(d.querySelector(".app-mail-to"), "name@bank.example"),
      cc: chipInput(d.querySelector(".app-mail-cc"), "optional")
    };
    Array.prototype.forEach.call(d.querySelectorAll(".app-mail-role"), function (b) {
      b.onclick = function () { mailDialog.to.add(b.getAttribute("data-role")); };
    });
    d.querySelector(".app-mail-cancel").onclick = function () { d.close(); };
    return mailDialog;
  }

  // The two libraries that make the PDF are large and only a mailed widget
  // needs them: loaded on the first mail, not with every page.
  var pdfLibraries = null;
  function loadPdfLibraries() {
    if (global.html2canvas && global.jspdf) return Promise.resolve();
    if (!pdfLibraries) {
      pdfLibraries = Promise.all(["html2canvas.min.js", "jspdf.umd.min.js"].map(function (file) {
        return new Promise(function (resolve, reject) {
          var s = document.createElement("script");
          s.src = App.base + "static/vendor/" + file;
          s.onload = resolve;
          s.onerror = function () { reject(new Error(file + " could not be loaded")); };
          document.head.appendChild(s);
        });
      }));
      pdfLibraries.catch(function () { pdfLibraries = null; });
    }
    return pdfLibraries;
  }

  // The element as a one-page PDF data URL ("data:application/pdf;base64,...").
  App.widgetPdf = function (element, title) {
    return loadPdfLibraries().then(function () {
      return global.html2canvas(element, { backgroundColor: "#ffffff", scale: 1 });
    }).then(function (canvas) {
      var JsPDF = global.jspdf.jsPDF;
      var landscape = canvas.width >= canvas.height;
      var pdf = new JsPDF({ orientation: landscape ? "landscape" : "portrait", unit: "pt", format: "a4" });
      var pw = pdf.internal.pageSize.getWidth() - 40;
      var ph = pdf.internal.pageSize.getHeight() - 70;
      var k = Math.min(pw / canvas.width, ph / canvas.height);
      pdf.setFontSize(12);
      pdf.text(String(title || "OCIR widget"), 20, 30);
      pdf.addImage(canvas.toDataURL("image/png"), "PNG", 20, 45, canvas.width * k, canvas.height * k);
      var b64 = pdf.output("datauristring").split(",")[1];
      return "data:application/pdf;base64," + b64;
    });
  };

  App.widgetFrame = function (el, opts) {
    el.classList.add("app-widget");
    el.innerHTML = '<header class="app-widget-bar"><strong class="app-widget-title"></strong>' +
      '<button type="button" class="secondary outline app-widget-mail">Mail as PDF</button></header>' +
      '<div class="app-widget-body"></div>';
    var frame = {
      body: el.querySelector(".app-widget-body"),
      setTitle: function (t) { el.querySelector(".app-widget-title").textContent = t; }
    };
    frame.setTitle(opts.title || "");
    // opts.mail false: the page's edition does not mail widgets (yet).
    if (opts.mail === false) el.querySelector(".app-widget-mail").hidden = true;
    el.querySelector(".app-widget-mail").onclick = function () {
      var m = ensureMailDialog();
      m.form.reset();
      m.to.reset();
      m.cc.reset();
      m.form.elements.subject.value = "OCIR Varden - " + el.querySelector(".app-widget-title").textContent;
      App.formMessage(m.form, "", false);
      m.form.onsubmit = function (ev) {
        ev.preventDefault();
        var to = m.to.values(), cc = m.cc.values();
        if (!to.length) { App.formMessage(m.form, "Give at least one recipient in To.", true); return; }
        var send = m.form.querySelector(".app-mail-send");
        send.setAttribute("aria-busy", "true");
        send.disabled = true;
        App.formMessage(m.form, "Rendering the PDF and sending…", false);
        App.widgetPdf(el, el.querySelector(".app-widget-title").textContent).then(function (pdf) {
          var payload = Object.assign({}, opts.filters ? opts.filters() : {}, {
            Subject: m.form.elements.subject.value,
            Body: m.form.elements.body.value,
            To: to, Cc: cc, Attachment: pdf, Menu: opts.menu || ""
          });
          return App.call(App.route("ociranalysis", "sendemailwidget"), payload);
        }).then(function (ri) {
          send.removeAttribute("aria-busy");
          send.disabled = false;
          if (ri && ri.IsError && ri.Message === "Save Email Failed") { m.el.close(); App.showNote(App.readable(ri)); return; }
          if (!ri || ri.IsError) { App.formMessage(m.form, App.besideRoute(ri, "Sending the mail"), true); return; }
          m.el.close();
          App.showOk(ri.Message);
        }, function (err) {
          send.removeAttribute("aria-busy");
          send.disabled = false;
          App.formMessage(m.form, "The PDF could not be made: " + err, true);
        });
      };
      m.el.showModal();
    };
    return frame;
  };
})(window);

/*
 *   App.viewPage(opts)            the country, category and service views: pivot picker, ranked
 *                                 charts of the groupings, the two summary figures, the process
 *                                 and supplier matrices (and the category view's stacked bar).
 *                                 opts: { controller, list, field, pivotLabel, groupings:
 *                                 [{ route, title, type }], stackbar }
 */
(function (global) {
  "use strict";
  var App = global.App;
  var label = App.label;

  function rankedChart(canvas, rows, type, title) {
    var top = rows.slice(0, 15);
    var data = { labels: top.map(function (r) { return label(r._id); }),
      datasets: [{ label: title, data: top.map(function (r) { return r.Count; }),
        backgroundColor: App.colors(top.map(function (r) { return label(r._id); })) }] };
    return App.chart(canvas, { type: type, data: data, options: {
      indexAxis: type === "bar" ? "y" : undefined, animation: false, maintainAspectRatio: false,
      plugins: { legend: { display: type === "doughnut", position: "right" } } } });
  }

  function matrix(el, answer) {
    var rows = (answer && answer.Records) || [];
    var sum = { Processname: "Total", IGS: 0, TPS: 0, Teams: 0, Systems: 0, Total: 0 };
    rows.forEach(function (r) { ["IGS", "TPS", "Teams", "Systems", "Total"].forEach(function (k) { sum[k] += r[k]; }); });
    var data = rows.map(function (r) { return [label(r.Processname), r.IGS, r.TPS, r.Teams, r.Systems, r.Total]; });
    App.grid(el, ["Name"].concat(["IGS", "TPS", "Teams", "Systems"].map(App.label), ["Total"]), data,
      rows.length > 12 ? { pagination: false, fixedHeader: true, height: "26rem" } : { pagination: false });
    var foot = el.nextElementSibling;
    if (foot) {
      foot.textContent = App.number(rows.length) + " rows · totals: " + ["IGS", "TPS", "Teams", "Systems"].map(function (k) {
        return App.label(k) + " " + App.number(sum[k]);
      }).join(", ") + ", all " + App.number(sum.Total);
    }
  }

  App.viewPage = function (o) {
    var c = o.controller;
    App.subnav(document.getElementById("view-subnav"), c + "/default");
    var picker = document.getElementById("view-pivot");
    // One chart panel per grouping, titled as the grouping.
    var panels = document.querySelector(".view-charts");
    o.groupings.forEach(function (g, i) {
      var t = App.escape(g.title);
      panels.insertAdjacentHTML("beforeend", "<article><header><strong>" + t + "</strong></header>" +
        "<div style=\"height: 18rem\"><canvas id=\"view-chart-" + i + "\" aria-label=\"" + t + "\"></canvas></div></article>");
    });

    function body() { var b = {}; b[o.field] = picker.value; return b; }

    function show() {
      if (!picker.value) return Promise.resolve();
      document.getElementById("view-content").hidden = false;
      document.querySelectorAll(".view-picked").forEach(function (e) { e.textContent = picker.value; });
      var work = o.groupings.map(function (g, i) {
        return App.data(c + "/" + g.route, body()).then(function (rows) {
          var canvas = document.getElementById("view-chart-" + i);
          canvas.setAttribute("data-rows", rows ? rows.length : 0);
          if (rows) rankedChart(canvas, rows, g.type, g.title);
        });
      });
      work.push(App.data(c + "/summary", body()).then(function (s) {
        if (!s) return;
        document.getElementById("view-totaltrx").textContent = s.TotalTrx;
        document.getElementById("view-noofsupplier").textContent = s.NoOfSupplier;
      }));
      work.push(App.data(c + "/processnamesuppliertype", body()).then(function (d) {
        matrix(document.getElementById("view-process"), d);
      }));
      work.push(App.data(c + "/suppliernamesuppliertype", body()).then(function (d) {
        matrix(document.getElementById("view-supplier"), d);
      }));
      if (o.stackbar) {
        work.push(App.data(c + "/stackbar", body()).then(function (d) {
          if (!d) return;
          var canvas = document.getElementById("view-stackbar");
          canvas.setAttribute("data-series", d.datalist.length);
          App.chart(canvas, { type: "bar", data: { labels: d.countrylist,
            datasets: d.datalist.map(function (s) { return { label: s.name, data: s.data, backgroundColor: App.color(s.name) }; }) },
            options: { animation: false, maintainAspectRatio: false, scales: { x: { stacked: true }, y: { stacked: true } } } });
        }));
      }
      return Promise.all(work);
    }

    App.data(c + "/" + o.list, {}).then(function (rows) {
      (rows || []).forEach(function (r) {
        if (r._id === null || r._id === undefined || r._id === "") return;
        var opt = document.createElement("option");
        opt.value = r._id;
        opt.textContent = App.label(r._id);
        picker.appendChild(opt);
      });
      var wanted = new URLSearchParams(location.search).get("pick");
      if (wanted && Array.prototype.some.call(picker.options, function (x) { return x.value === wanted; })) picker.value = wanted;
      else if (picker.options.length > 1) picker.selectedIndex = 1;
      show();
    });
    picker.addEventListener("change", show);
  };
})(window);

/*
 *   App.pickers(host, defs, onChange)
 *                                 check-box drop-downs, one per def { key, label } (each a
 *                                 <details data-filter=key data-count=n>); onChange(key) after a
 *                                 tick. Returns { picks: {key: [values]}, fill(key, [{value, text}]),
 *                                 set(key, values), clear() }; fill keeps picks not offered.
 */
(function (global) {
  "use strict";
  var App = global.App;
  App.pickers = function (host, defs, onChange) {
    var picks = {}, boxes = {};
    function caption(def) {
      var n = picks[def.key].length;
      var summary = boxes[def.key].querySelector("summary");
      summary.textContent = def.label + (n ? " (" + n + ")" : "");
      summary.title = summary.textContent;  // whole where a narrow column cuts it short
    }
    defs.forEach(function (def) {
      var d = document.createElement("details");
      d.className = "dropdown";
      d.setAttribute("data-filter", def.key);
      d.innerHTML = "<summary></summary><ul></ul>";
      host.appendChild(d);
      boxes[def.key] = d;
      picks[def.key] = [];
      caption(def);
      d.querySelector("ul").addEventListener("change", function (ev) {
        var list = picks[def.key];
        var i = list.indexOf(ev.target.value);
        if (ev.target.checked && i < 0) list.push(ev.target.value);
        if (!ev.target.checked && i >= 0) list.splice(i, 1);
        caption(def);
        if (onChange) onChange(def.key);
      });
    });
    function defOf(key) { return defs.filter(function (d) { return d.key === key; })[0]; }
    return {
      picks: picks,
      fill: function (key, options) {
        var opts = options.slice();
        picks[key].forEach(function (p) {
          if (!opts.some(function (o) { return o.value === p; })) opts.push({ value: p, text: p });
        });
        var ul = boxes[key].querySelector("ul");
        ul.innerHTML = opts.length ? "" : "<li><small>No values</small></li>";
        opts.forEach(function (o) {
          var li = document.createElement("li");
          var label = document.createElement("label");
          var cb = document.createElement("input");
          cb.type = "checkbox";
          cb.value = o.value;
          cb.checked = picks[key].indexOf(o.value) >= 0;
          label.appendChild(cb);
          label.appendChild(document.createTextNode(" " + o.text));
          li.appendChild(label);
          ul.appendChild(li);
        });
        boxes[key].setAttribute("data-count", String(opts.length));
        caption(defOf(key));
      },
      set: function (key, values) { picks[key] = values.slice(); caption(defOf(key)); },
      clear: function () { defs.forEach(function (d) { picks[d.key] = []; caption(d); }); }
    };
  };
})(window);

// Background Excel exports: starts the export at `route`, shows a progress
// bar fed by /live/ocirtranchev2/getjobstatus (rows written of the total
// when the job knows it), then a download link below static/temp/<folder>/,
// or the failure. Resolves to the file name (null when there is none).
(function (global) {
  "use strict";
  var App = global.App;
  var POLL_MS = 1000;
  var POLL_LIMIT_MS = 10 * 60 * 1000;
  App.exportJob = function (route, body, host, opts) {
    opts = Object.assign({ folder: "databrowser", linkClass: "app-download" }, opts || {});
    host.innerHTML = "";
    host.setAttribute("role", "status");
    host.setAttribute("aria-live", "polite");
    var label = document.createElement("small");
    label.textContent = "Starting the export…";
    var bar = document.createElement("progress");
    bar.className = "app-export-progress";
    host.appendChild(label);
    host.appendChild(bar);
    return App.call(route, body).then(function (start) {
      if (!start || !start.Success) {
        host.innerHTML = "";
        App.showError((start && (start.msg || start.Message)) || "The export could not be started", "The export");
        return null;
      }
      var name = start.msg;
      var began = Date.now();
      // The failure in the page's message bar, and a word of it where the
      // progress stood.
      function failed(text) {
        host.innerHTML = "";
        var note = document.createElement("small");
        note.className = "app-error app-export-failed";
        note.textContent = "No workbook: see the message above.";
        host.appendChild(note);
        App.showError(text);
      }
      label.textContent = "Waiting for the export to start…";
      return new Promise(function (resolve) {
        function poll() {
          App.call("ocirtranchev2/getjobstatus", { Jobid: name }).then(function (st) {
            if (st && st.Success && st.status === "Done") {
              host.innerHTML = "";
              var a = document.createElement("a");
              a.href = App.base + "static/temp/" + opts.folder + "/" + encodeURIComponent(name);
              a.textContent = "Download " + name;
              a.setAttribute("download", name);
              a.className = opts.linkClass;
              host.appendChild(a);
              if (st.rows) host.appendChild(document.createTextNode(" (" + App.number(st.rows, 0) + " rows)"));
              resolve(name);
              return;
            }
            if (st && st.Success && st.error) {
              failed("The export ended without a workbook: " + st.error);
              resolve(null);
              return;
            }
            if (st && st.Success && st.total) {
              bar.max = st.total;
              bar.value = st.rows || 0;
              label.textContent = "Writing the workbook… " + App.number(st.rows || 0, 0) + " of " +
                App.number(st.total, 0) + " rows";
            } else if (st && st.Success) {
              label.textContent = "Writing the workbook…" + (st.rows ? " " + App.number(st.rows, 0) + " rows" : "");
            }
            if (Date.now() - began > POLL_LIMIT_MS) {
              failed("The export did not finish in time; try a narrower selection.");
              resolve(null);
              return;
            }
            setTimeout(poll, POLL_MS);
          });
        }
        setTimeout(poll, 300);
      });
    });
  };
})(window);
