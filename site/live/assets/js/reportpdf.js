// The report-PDF pages: the report's filters (cascading lists from the
// report page's routes), the PDF button with its download link and preview,
// and the mail form (the report mail, or the fixed test mail).
(function (global) {
  "use strict";

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function addresses(text) {
    return String(text || "").split(/[,;\s]+/).filter(function (a) { return a; });
  }

  // opts: { controller: "reportpdf", lists: "reportcontrolverification",
  //         filters: [{ key, label, method, multi }], mail: "report" | "test",
  //         reportName, countryKey }
  global.ReportPdfPage = function (opts) {
    var host = document.getElementById("rp-filters");
    var singles = {};
    var multi = App.pickers(document.getElementById("rp-multi"),
      opts.filters.filter(function (f) { return f.multi; }), function (key) { refresh(key); });
    var query = new URLSearchParams(location.search);
    var listsMissing = false;

    opts.filters.forEach(function (f) {
      if (f.multi) {
        var given = query.getAll(f.key);
        if (given.length) multi.set(f.key, given);
        return;
      }
      var label = el("label", {}, f.label + " ");
      var sel = el("select", { name: f.key, "data-filter": f.key });
      sel.appendChild(el("option", { value: "" }, "All"));
      var pre = query.get(f.key);
      if (pre) { sel.appendChild(el("option", { value: pre }, pre)); sel.value = pre; }
      sel.onchange = function () { refresh(f.key); };
      label.appendChild(sel);
      host.appendChild(label);
      singles[f.key] = sel;
    });

    function selection() {
      var s = {};
      opts.filters.forEach(function (f) {
        s[f.key] = f.multi ? multi.picks[f.key].slice() : singles[f.key].value;
      });
      return s;
    }

    function fillSingle(sel, values) {
      var keep = sel.value;
      sel.innerHTML = "";
      sel.appendChild(el("option", { value: "" }, "All"));
      values.forEach(function (v) { sel.appendChild(el("option", { value: v }, v)); });
      if (keep && values.indexOf(keep) < 0) sel.appendChild(el("option", { value: keep }, keep));
      sel.value = keep;
    }

    // A list is read when it is opened, with the other picks of that moment;
    // a change of any pick makes the other lists stale.
    var stale = {};
    function refresh(changed) {
      opts.filters.forEach(function (f) { if (f.key !== changed) stale[f.key] = true; });
    }
    function load(f) {
      if (!stale[f.key]) return Promise.resolve();
      stale[f.key] = false;
      return App.call(opts.lists + "/" + f.method, selection()).then(function (rows) {
        if (!Array.isArray(rows)) { listsMissing = true; rows = []; stale[f.key] = true; }
        document.getElementById("rp-lists-note").hidden = !listsMissing;
        var values = rows.map(function (r) { return r && r._id; })
          .filter(function (v) { return v !== null && v !== undefined && v !== ""; }).map(String);
        if (f.multi) multi.fill(f.key, values.map(function (v) { return { value: v, text: v }; }));
        else fillSingle(singles[f.key], values);
      });
    }
    opts.filters.forEach(function (f) {
      if (f.multi) {
        var box = document.querySelector('#rp-multi [data-filter="' + f.key + '"]');
        box.addEventListener("toggle", function () { if (box.open) load(f); });
      } else {
        singles[f.key].addEventListener("focus", function () { load(f); });
        singles[f.key].addEventListener("mousedown", function () { load(f); });
      }
    });

    var result = document.getElementById("rp-result");
    var link = document.getElementById("rp-link");
    var preview = document.getElementById("rp-preview");
    var made = "";
    document.getElementById("rp-make").onclick = function () {
      var btn = this;
      btn.setAttribute("aria-busy", "true");
      btn.disabled = true;
      App.call(opts.controller + "/controlrpt", selection()).then(function (ri) {
        btn.removeAttribute("aria-busy");
        btn.disabled = false;
        if (!ri || ri.IsError || typeof ri.Data !== "string") {
          App.showError(ri, "Making the PDF");
          return;
        }
        App.clearMessage();
        made = ri.Data;
        var url = App.url("static", "temp/pdf/" + encodeURIComponent(made));
        link.href = url;
        link.textContent = made;
        link.setAttribute("download", made);
        preview.innerHTML = "";
        var obj = el("object", { data: url, type: "application/pdf", "aria-label": opts.reportName });
        obj.appendChild(el("p", {}, "Your browser shows no PDF here; use the download link above."));
        preview.appendChild(obj);
        result.hidden = false;
        var pdf = document.querySelector("#rp-mail [name=pdffile]");
        if (pdf) pdf.value = made;
      });
    };

    var form = document.getElementById("rp-mail");
    if (opts.mail === "report") {
      ["excelfolder", "excelfile"].forEach(function (k) { if (query.get(k)) form[k].value = query.get(k); });
      form.onsubmit = function (ev) {
        ev.preventDefault();
        if (!form.pdffile.value) { App.formMessage(form, "Make the PDF first.", true); return; }
        if (!form.excelfile.value.trim()) {
          App.formMessage(form, "Give the Excel export file to attach (the workbook or zip the report page exported).", true);
          return;
        }
        var to = addresses(form.mailto.value);
        if (!to.length) { App.formMessage(form, "Give at least one address.", true); return; }
        App.formMessage(form, "Sending…", "note");
        App.call(opts.controller + "/sendmail", {
          pdffile: form.pdffile.value, excelfolder: form.excelfolder.value, excelfile: form.excelfile.value,
          mailto: to, mailcc: addresses(form.mailcc.value),
          mailsubject: form.mailsubject.value, mailmsg: form.mailmsg.value
        }).then(function (ri) {
          if (!ri || typeof ri !== "object" || ri.IsError) {
            App.formMessage(form, App.readable(ri, "Sending the mail"), true);
            return;
          }
          App.formMessage(form, "Mail sent to " + to.concat(addresses(form.mailcc.value)).join(", ") + ".", false);
        });
      };
      document.getElementById("rp-html").onclick = function () {
        var trade = new Date().toISOString().slice(0, 10);
        fetch(App.url(opts.controller, "writefilehtml"), {
          method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
          // The message is text (it is mailed as text too): stored as HTML of its own.
          body: JSON.stringify({ TextHtml: "<p>" + App.escape(form.mailmsg.value).replace(/\r?\n/g, "<br>") + "</p>",
                                 Account: form.mailsubject.value || "message", TradeDate: trade })
        }).then(function (resp) {
          var cd = resp.headers.get("Content-Disposition") || "";
          var name = (cd.split("filename=")[1] || "message.html").trim();
          return resp.text().then(function (text) {
            if (!resp.ok || text === "false") {
              App.formMessage(form, resp.status === 507 ? text : "The message could not be stored.", true);
              return;
            }
            var a = el("a", { download: name, href: URL.createObjectURL(new Blob([text], { type: "text/html" })) });
            document.body.appendChild(a); a.click(); a.remove();
            App.formMessage(form, "Message stored as " + name + ".", false);
          });
        });
      };
      var sample = document.getElementById("rp-sample");
      if (sample) sample.onclick = function () {
        App.call(opts.controller + "/coktest", {}).then(function (answer) {
          if (answer !== "ok") { App.showError(answer, "The sample PDF"); return; }
          var a = document.getElementById("rp-sample-link");
          a.href = App.url("static", "temp/pdf/cooooooooooor.pdf");
          a.hidden = false;
          App.showOk("The sample PDF is ready.");
        });
      };
    } else {
      form.onsubmit = function (ev) {
        ev.preventDefault();
        App.formMessage(form, "Sending…", "note");
        App.call(opts.controller + "/sendmail", {}).then(function (ri) {
          if (!ri || typeof ri !== "object" || ri.IsError) {
            App.formMessage(form, App.readable(ri, "Sending the test mail"), true);
            return;
          }
          App.formMessage(form, "Test mail sent.", false);
        });
      };
    }
    refresh("");
    opts.filters.forEach(function (f) { if (f.multi) multi.fill(f.key, multi.picks[f.key].map(function (v) { return { value: v, text: v }; })); });
  };
})(window);
