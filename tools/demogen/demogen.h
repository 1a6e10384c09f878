// Synthetic demo extracts: one delimited text file per upload kind (DV, CEF,
// FTE, MPP, PFP, STA, SYS), with the column keys of each kind as header line,
// deterministic by seed. The 2016 edition takes four of the kinds (DV, CEF,
// FTE, PFP) in column layouts of its own; its extracts hold the same rows as
// the live ones of the same seed (same countries, entities, categories and
// draws), written in its layouts. The rows hold together across the kinds the way the
// regeneration run joins them: FTE teams sit where IGS and Teams suppliers
// are, mapping-process rows list the receiver processes of the service rows,
// CEF rows assess the product subgroups that the service rows receive.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace demogen {

enum class Kind { DV, CEF, FTE, MPP, PFP, STA, SYS };

inline constexpr std::array<Kind, 7> kAllKinds = {Kind::DV,  Kind::CEF, Kind::FTE, Kind::MPP,
                                                  Kind::PFP, Kind::STA, Kind::SYS};

// The edition whose extracts are written.
enum class Edition { Live, Y2016 };

// The kinds the 2016 edition imports, in the order they are generated.
inline constexpr std::array<Kind, 4> k2016Kinds = {Kind::DV, Kind::CEF, Kind::FTE, Kind::PFP};

// The kinds of an edition, in the order they are generated.
std::span<const Kind> KindsOf(Edition e);

// The text written for a value that the extract does not have.
inline constexpr std::string_view kNull = "NULL";

// Largest number of service rows one call generates.
inline constexpr std::int64_t kMaxRows = 10'000'000;

// The file-name prefix of a kind ("DV", "CEF", ...).
std::string_view Prefix(Kind k);
// The file name a kind is written under: prefix, "_demo.txt".
std::string FileName(Kind k);
// The ordered column keys of a kind; the header line is these joined by the
// delimiter.
const std::vector<std::string>& Columns(Kind k);

// The 2016 edition's files: prefix, "_2016_demo.txt" (the text before the
// first "_" still selects the kind), and its column layouts: DV 85 columns
// (no region, function type or FMI columns; igsunitheadname, itbusiness,
// globalteamname and ftepercentage of its own), CEF 33 (the receiving entity
// right after the country), FTE 7 (no team id or coordinates, the function
// first, "fte" last), PFP 13 (as live). A kind the edition does not take has
// no columns there (empty list).
std::string FileName(Kind k, Edition e);
const std::vector<std::string>& Columns(Kind k, Edition e);

struct Options {
  std::int64_t rows = 1000;     // service (DV) rows, 0 to kMaxRows
  std::uint64_t seed = 1;       // same seed and options give the same bytes
  std::string delimiter = "|";  // one of "|", ";", ",", "\t"
  Edition edition = Edition::Live;
};

// Empty when the options can be generated; else the reason.
toolkit::Error Validate(const Options& o);

// One generated extract held in memory.
struct File {
  Kind kind = Kind::DV;
  std::string name;     // FileName(kind)
  std::string content;  // header line and data lines, each ended by "\n"
  std::int64_t rows = 0;  // data lines, header not counted
};

// One extract written to disk.
struct Written {
  Kind kind = Kind::DV;
  std::string path;
  std::int64_t rows = 0;
  std::uint64_t bytes = 0;
};

// Generates the edition's extracts in memory (live: all seven, in the order
// of kAllKinds; 2016: the four of k2016Kinds). Meant for tests and small
// sets; large sets go to disk with GenerateToDir.
toolkit::Error Generate(const Options& o, std::vector<File>& out);

// Generates the edition's extracts into dir (created when missing),
// streaming, in the order of KindsOf(edition). Existing files of the same names are replaced.
toolkit::Error GenerateToDir(const Options& o, const std::string& dir, std::vector<Written>& out);

// The CEF report rows of the set ("datacefreport"; no upload makes them) as a
// JSON array for the seed folder: one document per receiving country and
// CEF-assessed product subgroup of the service rows, {"subgroupid": the
// subgroup number, "countryname", "receiverlegalentity" (the first receiving
// entity assessing it), "categoryname", "subgroupname", "ceo", "ceoemail",
// "function_head", "delegate", "lastcefassmtdate": an RFC 3339 date of 2016
// to 2018, or "NULL" for about one row in seven, "nextcefassmtdate": a date
// of 2017 to 2028, null where the last is "NULL"}. The two lists of last and
// next CEF assessments ("datacefreport-listlastcef", "-listnextcef") hold
// 40 dated rows each: the newest last assessments (without "ceoemail" and
// the next date), and the latest-due next ones, soonest first (without the
// last date). Same options, same bytes. Live edition only (an error for
// another edition).
enum class CefFile { Report, LastList, NextList };
toolkit::Error CefReportJson(const Options& o, std::string& out, CefFile which = CefFile::Report);

// The shares (percent of service rows) that generation draws from, for
// callers that check the shape of a generated set.
struct Share {
  std::string_view value;
  double percent;
};
std::span<const Share> SupplierTypeShares();  // "suppliertype"
std::span<const Share> StatusShares();        // "status"
std::span<const Share> ActiveShares();        // "active"
// Percent of service rows whose receiver is one of the placeholder countries.
double PlaceholderReceiverPercent();

}  // namespace demogen
