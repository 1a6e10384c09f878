// The escaping rule of page templates, checked by a test over every shipped
// template (see docs/templates.md):
//
//   - a plain insert {{name}} (HTML-escaped) stands only in text or inside a
//     quoted attribute value; never in <script> or <style>, an event
//     attribute (on...), a style attribute, or at the start of a URL
//     attribute (href, src, action, formaction, ...);
//   - in a script, a value goes through {{#JSON}}{{name}}{{/JSON}} (a
//     JavaScript string literal); inside a URL, after its start, through
//     {{#URL}}{{name}}{{/URL}} (percent-encoded);
//   - {{BaseUrl}} and {{#NoCacheUrl}}...{{/NoCacheUrl}} (literal URLs) may
//     stand anywhere; partials and sections insert no value;
//   - unescaped inserts ({{{...}}}, {{&...}}, {{#UnescapeHTML}}) only as the
//     layout's {{{Content}}}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wendle {

// What in a template breaks the rule, one text per place ("line N: ...");
// empty when it keeps it.
std::vector<std::string> TemplateEscapingProblems(std::string_view text);

// The template functions' encodings: a JavaScript string literal (quotes
// included; <, >, &, quotes and line separators escaped) and a URL
// component (everything but A-Z a-z 0-9 - . _ ~ percent-encoded).
std::string JsonStringLiteral(std::string_view text);
std::string UrlComponent(std::string_view text);

}  // namespace wendle
