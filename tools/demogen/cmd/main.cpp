// ocir-demogen: writes one demo extract per upload kind into a folder.
//
//   ocir-demogen --rows N --seed S --out DIR [--delimiter D] [--edition live|2016]
//   ocir-demogen --rows N --seed S [--cef-report FILE] [--cef-last FILE] [--cef-next FILE]
//
// D is one of | ; , or "tab" (default |). --edition 2016 writes the 2016
// edition's four extracts (DV, CEF, FTE, PFP) in its layouts, holding the
// same rows as the live extracts of the same seed. The same arguments always
// give the same files.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "demogen/demogen.h"

namespace {

// Turns the command line into demogen::Options and writes demo data in one of two modes. The
// arguments are read as name and value pairs, then checked together, then passed to Validate
// before anything is generated. With CEF file names given, main fetches the JSON from
// CefReportJson and writes it itself; otherwise GenerateToDir writes the extracts and main prints
// what was written. Complaints go to stderr and results to stdout. The exit code is 0 for success
// or help, 2 for bad arguments and 1 when generating or writing fails.
void Usage() {
  std::fprintf(stderr,
               "usage: ocir-demogen --rows N --seed S --out DIR [--delimiter |;,tab]"
               " [--edition live|2016]\n"
               "  writes DV, CEF, FTE, MPP, PFP, STA and SYS extracts (NAME_demo.txt) into DIR;\n"
               "  with --edition 2016 the 2016 edition's DV, CEF, FTE and PFP extracts\n"
               "  (NAME_2016_demo.txt)\n"
               "       ocir-demogen --rows N --seed S [--cef-report FILE] [--cef-last FILE]"
               " [--cef-next FILE]\n"
               "  writes the set's CEF report rows (the seed file datacefreport.json) and the\n"
               "  lists of last and next CEF assessments (datacefreport-listlastcef.json,\n"
               "  datacefreport-listnextcef.json)\n");
}

// The whole text must be the number: for "12x" from_chars stops at the "x", so r.ptr is not the
// end and the result is false. Empty text, a leading blank or "+", and a value too large for T are
// refused too, as is "-1" for the unsigned seed.
template <class T>
bool ParseNumber(std::string_view s, T& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  demogen::Options o;
  std::string dir, cefReport, cefLast, cefNext;
  bool haveRows = false, haveSeed = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    }
    // This comes before the name is looked at, so an unknown option in last place is also reported
    // as needing a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "ocir-demogen: %s needs a value\n", argv[i]);
      Usage();
      return 2;
    }
    // From here i stands on the value, which is why the unknown-option message below names argv[i
    // - 1].
    std::string_view v = argv[++i];
    if (a == "--rows") {
      if (!ParseNumber(v, o.rows)) {
        std::fprintf(stderr, "ocir-demogen: --rows takes a whole number\n");
        return 2;
      }
      haveRows = true;
    } else if (a == "--seed") {
      if (!ParseNumber(v, o.seed)) {
        std::fprintf(stderr, "ocir-demogen: --seed takes a whole number\n");
        return 2;
      }
      haveSeed = true;
    } else if (a == "--out") {
      dir = v;
    } else if (a == "--cef-report") {
      cefReport = v;
    } else if (a == "--cef-last") {
      cefLast = v;
    } else if (a == "--cef-next") {
      cefNext = v;
    } else if (a == "--edition") {
      if (v == "live") {
        o.edition = demogen::Edition::Live;
      } else if (v == "2016") {
        o.edition = demogen::Edition::Y2016;
      } else {
        std::fprintf(stderr, "ocir-demogen: --edition takes live or 2016\n");
        return 2;
      }
    } else if (a == "--delimiter") {
      // Only the word "tab" is translated; other text goes into the options unchanged and is left
      // for Validate to judge.
      o.delimiter = v == "tab" ? std::string("\t") : std::string(v);
    } else {
      std::fprintf(stderr, "ocir-demogen: unknown option %s\n", argv[i - 1]);
      Usage();
      return 2;
    }
  }
  const bool cefFiles = !cefReport.empty() || !cefLast.empty() || !cefNext.empty();
  // Exactly one mode must be chosen. With --out alone the comparison is false == true, so the run
  // goes on; with both it is false == false and with neither true == true, and both end in the
  // usage text.
  if (!haveRows || !haveSeed || dir.empty() == !cefFiles ||
      (cefFiles && o.edition != demogen::Edition::Live)) {
    Usage();
    return 2;
  }
  if (auto e = demogen::Validate(o)) {
    std::fprintf(stderr, "ocir-demogen: %s\n", e.Text().c_str());
    return 2;
  }

  if (cefFiles) {
    const std::pair<const std::string*, demogen::CefFile> outputs[] = {
        {&cefReport, demogen::CefFile::Report},
        {&cefLast, demogen::CefFile::LastList},
        {&cefNext, demogen::CefFile::NextList}};
    // CefReportJson runs anew for each requested file with the same options, so the files belong
    // to one set. A failure stops the loop and leaves files already written in place.
    for (const auto& [path, which] : outputs) {
      if (path->empty()) continue;
      std::string json;
      if (auto e = demogen::CefReportJson(o, json, which)) {
        std::fprintf(stderr, "ocir-demogen: %s\n", e.Text().c_str());
        return 1;
      }
      std::FILE* f = std::fopen(path->c_str(), "wb");
      bool ok = f && std::fwrite(json.data(), 1, json.size(), f) == json.size();
      // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
      // fwrite reported success.
      if (f && std::fclose(f) != 0) ok = false;
      if (!ok) {
        std::fprintf(stderr, "ocir-demogen: cannot write %s\n", path->c_str());
        return 1;
      }
      std::printf("%s: CEF report rows of %lld service rows, seed %llu\n", path->c_str(),
                  static_cast<long long>(o.rows), static_cast<unsigned long long>(o.seed));
    }
    return 0;
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<demogen::Written> files;
  if (auto e = demogen::GenerateToDir(o, dir, files)) {
    std::fprintf(stderr, "ocir-demogen: %s\n", e.Text().c_str());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t total = 0;
  for (const auto& f : files) {
    // The casts match the printf formats, since the fixed-width integer types may be long on one
    // platform and long long on another.
    std::printf("%-40s %10lld rows %14llu bytes\n", f.path.c_str(), static_cast<long long>(f.rows),
                static_cast<unsigned long long>(f.bytes));
    total += f.bytes;
  }
  std::printf("%lld service rows, seed %llu, %llu bytes in %.2f s\n", static_cast<long long>(o.rows),
              static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(total), secs);
  return 0;
}
