/*
 * Draws the service rows of an invented bank from a seed and writes them, with the side extracts,
 * as delimited text to memory or to files. Run builds the world and lets WriteDv go first: while
 * it writes rows it fills Collected with the keys it met, and the CEF, FTE, MPP and PFP writers
 * then work from those sets, while STA and SYS list the world itself. Facts that must agree
 * between extracts are hashed from the seed and their keys through Roles and Mix, and the rest
 * comes from one sequential generator, so the order of draws is part of the result. LineWriter
 * turns fields into lines and passes blocks to a Sink, and CefReportJson replays WriteDv without
 * output to get the same keys.
 */
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "demogen/demogen.h"
#include "demogen/world.h"

namespace demogen {

namespace {

using detail::Mix;
using detail::MixBelow;
using detail::MixChance;
using detail::Rng;
using detail::World;

// ---------------------------------------------------------------------------
// Columns

#define DEMOGEN_DV_COLUMNS(X)                                                                        \
  X(receivercountry) X(receiverlegalentity) X(categoryname_) X(subgroupid) X(productfunction)       \
  X(suppliercountry) X(supplierlegalentity) X(suppliertype) X(servicerefid) X(supplierid)           \
  X(suppliername) X(teamunitheadname) X(pssheadname) X(mastercriticalpersonname) X(psgid)           \
  X(processname) X(parentprocessname) X(processownerid) X(pfpprocessowner) X(teamsme)               \
  X(pssmanagername) X(mappingcriticalpersonname) X(servicedescription) X(teamcostcentre) X(itameuc) \
  X(contractavailable) X(contractid) X(perpetualcontractresolution) X(contractresolutioncritical)   \
  X(contractresolutionlangproofed) X(contractmeetspra) X(contractdescription) X(contractlibrary)    \
  X(contractexpiry) X(legalcontractsignatory) X(iscontractglobal) X(contractmanagername)            \
  X(teamtotal) X(doi) X(slainplace) X(slaid) X(sladescription) X(slasection)                        \
  X(armslengthchargingstructure) X(slamanagername) X(Slaparentreference) X(backtobackslareference)  \
  X(slabasisforrecharge) X(iscrefid) X(iscdescription) X(suppliercount) X(receivercount)            \
  X(iscreceivercountries) X(servicefte) X(active) X(status) X(lastupdated) X(pfpcritical)           \
  X(cefcritical) X(systemshublocation) X(hublocationcountry) X(qvtownind) X(entityname) X(tpsname)  \
  X(contractidsystem) X(shareindhublocation) X(buildingid) X(buildingname) X(qvtownindbuilding)     \
  X(entitynamebuilding) X(tpsnamebuilding) X(contractidbuilding) X(sharedindbuilding)              \
  X(buildingownerid) X(slaocircompliant) X(functionname) X(systemexternalyn) X(vendorid)            \
  X(servicetype) X(updateddatetime) X(Global_Process_Owner) X(FMi_Country_name)                     \
  X(FMI_Transaction_Volume) X(FMI_Transaction_Amount) X(FMI_Access_Type) X(region) X(functiontype)  \
  X(ProductLevel0) X(ProductLevel1) X(ProductLevel2) X(ProductLevel3) X(Pss_Head_EMail)             \
  X(Master_Critical_Person_Email) X(PFP_Process_Owner_Email) X(Team_Sme_email)                      \
  X(Pss_Manager_Name_email) X(Pfp_Critical_Person_Email) X(Contract_Manager_Email)                  \
  X(Sla_Manager_Email) X(It_Business) X(FMI_CATEGORY_NAME) X(global_process_owner_email)

namespace dv {
// The enumerators and the header names in DvColumns() are expanded from the same list, so the
// number of an enumerator is also the position of its column. Moving an entry in the list moves
// both together.
#define DEMOGEN_ENUM(name) name,
enum Col : int { DEMOGEN_DV_COLUMNS(DEMOGEN_ENUM) kCount };
#undef DEMOGEN_ENUM
}  // namespace dv
// Stops the build when a column is added to or taken from the list, as a reminder to look at the
// places that depend on the layout.
static_assert(dv::kCount == 102);

// Values of the 2016 layout that live's has not, held after live's columns.
namespace dv {
// The extras continue the numbering at 102, 103 and 104, so one row array of kWithExtras (105)
// slots holds both kinds. The live layout writes slots 0 to 101 and therefore never shows them.
enum Extra : int { kIgsUnitHead = kCount, kGlobalTeam, kFtePercentage, kWithExtras };
}  // namespace dv

// The names keep the spelling and case of the macro list, since they are the stringised
// enumerators. The list is built on the first call and the reference stays valid from then on.
const std::vector<std::string>& DvColumns() {
#define DEMOGEN_NAME(name) #name,
  static const std::vector<std::string> v = {DEMOGEN_DV_COLUMNS(DEMOGEN_NAME)};
#undef DEMOGEN_NAME
  // Dv2016From compares against these names and needs them in enum order.
  return v;
}

// The 2016 DV layout.
const std::vector<std::string> kDv2016Columns = {
    "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
    "suppliercountry", "supplierlegalentity", "suppliertype", "servicerefid", "supplierid",
    "suppliername", "teamunitheadname", "pssheadname", "mastercriticalpersonname", "igsunitheadname",
    "psgid", "processname", "parentprocessname", "processownerid", "pfpprocessowner", "teamsme",
    "pssmanagername", "mappingcriticalpersonname", "servicedescription", "teamcostcentre",
    "itbusiness", "itameuc", "globalteamname", "contractavailable", "contractid",
    "perpetualcontractresolution", "contractresolutioncritical", "contractresolutionlangproofed",
    "contractmeetspra", "contractdescription", "contractlibrary", "contractexpiry",
    "legalcontractsignatory", "iscontractglobal", "contractmanagername", "teamtotal",
    "ftepercentage", "doi", "slainplace", "slaid", "sladescription", "slasection",
    "armslengthchargingstructure", "slamanagername", "Slaparentreference", "backtobackslareference",
    "slabasisforrecharge", "iscrefid", "iscdescription", "suppliercount", "receivercount",
    "iscreceivercountries", "servicefte", "active", "status", "lastupdated", "pfpcritical",
    "cefcritical", "systemshublocation", "hublocationcountry", "qvtownind", "entityname", "tpsname",
    "contractidsystem", "shareindhublocation", "buildingid", "buildingname", "qvtownindbuilding",
    "entitynamebuilding", "tpsnamebuilding", "contractidbuilding", "sharedindbuilding",
    "buildingownerid", "slaocircompliant", "functionname", "systemexternalyn", "vendorid",
    "servicetype", "updateddatetime", "Global_Process_Owner"};

// Where each column of the 2016 DV layout takes its value: a live column, or
// one of the extra values.
const std::vector<int>& Dv2016From() {
  // The lookup is done once, on the first call, and gives one slot number per 2016 column in the
  // order of that layout. WriteDv indexes its row with these numbers without a check, so a new
  // 2016 column needs either a live column of exactly the same name or an entry in the table
  // below.
  static const std::vector<int> v = [] {
    // The 2016 names that the live list does not contain. Three of them lead to extra slots, while
    // "itbusiness" takes the live value that is spelt It_Business there; names are compared with
    // case, so that one would not be found by itself.
    const std::pair<const char*, int> own[] = {{"igsunitheadname", dv::kIgsUnitHead},
                                               {"itbusiness", dv::It_Business},
                                               {"globalteamname", dv::kGlobalTeam},
                                               {"ftepercentage", dv::kFtePercentage}};
    std::vector<int> from;
    for (const std::string& c : kDv2016Columns) {
      int at = -1;
      for (const auto& [name, i] : own)
        if (c == name) at = i;
      // Runs only when the table above gave no slot, and stops at the first live column of that
      // name.
      for (int i = 0; at < 0 && i < dv::kCount; ++i)
        if (DvColumns()[static_cast<std::size_t>(i)] == c) at = i;
      from.push_back(at);
    }
    return from;
  }();
  return v;
}

// WriteCef gives its fields in exactly this order, and nothing ties the two together but position,
// so a change here must be made there as well. The names also serve as the matching keys when the
// 2016 layout is written.
const std::vector<std::string> kCefColumns = {
    "subgroupid", "subgroupname", "groupid", "groupname", "categoryid", "categoryname",
    "countryname", "isactive", "criticalind", "lastcefassmtdate", "ceoid", "ceo", "ceoemail",
    "delegateid", "delegate", "delegate_email", "function_head_id", "function_head",
    "function_head_email", "receiverlegalentity", "regionname",
    "firmspecificestimatedmarketforretailfunctions",
    "firmspecificestimatedmarketfornonretailfunctions", "firmspecificassets",
    "firmspecificliabilities", "firmspecificcommittedfacilitiesvalue", "firmspecifictradevolume",
    "firmspecifictradevalue", "firmspecificnotionaloutstandinginbookinglocation",
    "natureoffunctionimpact#ofcustomeraccounts",
    "natureoffunctionimpact#ofcustomerscounterparties",
    "natureoffunctionsupplyside#alternativeproviders", "isfunctionmandatedascritical"};

// Holds the same 33 names as the live layout, with receiverlegalentity moved up behind
// countryname. WriteCef still gives the live order and LineWriter::Reorder moves the values by
// name, so the spelling here has to equal the live one.
const std::vector<std::string> kCef2016Columns = {
    "subgroupid", "subgroupname", "groupid", "groupname", "categoryid", "categoryname",
    "countryname", "receiverlegalentity", "isactive", "criticalind", "lastcefassmtdate", "ceoid",
    "ceo", "ceoemail", "delegateid", "delegate", "delegate_email", "function_head_id",
    "function_head", "function_head_email", "regionname",
    "firmspecificestimatedmarketforretailfunctions",
    "firmspecificestimatedmarketfornonretailfunctions", "firmspecificassets",
    "firmspecificliabilities", "firmspecificcommittedfacilitiesvalue", "firmspecifictradevolume",
    "firmspecifictradevalue", "firmspecificnotionaloutstandinginbookinglocation",
    "natureoffunctionimpact#ofcustomeraccounts",
    "natureoffunctionimpact#ofcustomerscounterparties",
    "natureoffunctionsupplyside#alternativeproviders", "isfunctionmandatedascritical"};

// A subset of the live FTE columns in another order. The team id, latitude and longitude that
// WriteFte gives have no place here and are dropped by LineWriter::Reorder.
const std::vector<std::string> kFte2016Columns = {
    "teamfunctionname", "teamlocationbuilding", "buildingname", "address", "country", "legalentity", "fte"};

// Columns(k, e) returns a reference, so it needs a lasting empty list for the kinds it has no 2016
// layout for.
const std::vector<std::string> kNoColumns;

// The order in which WriteFte gives its fields.
const std::vector<std::string> kFteColumns = {
    "teamid", "teamlocationbuilding", "buildingname", "address", "country", "fte",
    "legalentity", "latitude", "longitude", "teamfunctionname"};

// The first eight columns are those WriteMpp writes through its shared lambda; the last five
// differ between a mapped row and one that waits for its process id.
const std::vector<std::string> kMppColumns = {
    "Region_Name", "Country_Id", "Receiving_Country", "Entity_Id", "Legal_Entity_Name",
    "Category", "Sub_Group_Id", "Sub_Group_Name", "PSG_Id", "Process_Name",
    "Parent_Process_Name", "Global_Process_Owner", "Review_Ind"};

// Used by both editions. The last column says whether the process was met in the service rows for
// that country and entity.
const std::vector<std::string> kPfpColumns = {
    "Country_ID", "Country_Name", "Legal_Entity_ID", "Legal_Entity_Name", "Category_ID",
    "Category_Name", "Group_ID", "Group_Name", "Sub_Group_ID", "Sub_Group_Name", "PSG_ID",
    "Process_Name", "Mappings(Y/N)"};

// The eleven columns from Country_CEO on are flags, and WriteSta writes them in the order of its
// Role enum. A role added here needs a place at the same position there.
const std::vector<std::string> kStaColumns = {
    "Bank_Id", "Staff_Name", "Email", "Staff_Title", "Cost_Centre", "Admin", "Country_CEO",
    "Country_Delegate", "Group_Process_Owner", "Product_Process_Owner", "Product_Unit_Head",
    "Function_Head", "PSS_Manager", "Contract_Manager", "TPS_Critical_Person", "Asset_Owner",
    "Country_Process_Owner"};

// WriteSys gives its nineteen fields in this order, one row per system of the world.
const std::vector<std::string> kSysColumns = {
    "No", "System_Id", "System_Name", "System_Desc", "Biz_Strategy_Owner_Id",
    "Biz_Strategy_Owner_Name", "Biz_Bau_Mgmt_Owner_Id", "Biz_Bau_Mgmt_Owner_Name", "Vendor_Id",
    "Vendor_Name", "Hub_Location", "Pss_Head_Name", "Contract_Ext_Ind", "Contract_Available",
    "Contract_Id", "Itam_Euc", "It_Business", "Comments", "Sla_Id"};

// ---------------------------------------------------------------------------
// Shares

constexpr Share kSupplierTypes[] = {{"Teams", 34}, {"IGS", 30},    {"TPS", 16},       {"Systems", 12},
                                    {"FMI", 5},    {"FMI_TPS", 2}, {"FMI_System", 1}};
// Besides the five statuses the extracts carry a few stray spellings.
constexpr Share kStatuses[] = {{"I", 30}, {"V", 31}, {"E", 10}, {"C", 21}, {"NULL", 5},
                               {"v", 1},  {"VC", 1}, {"", 1}};
// Applies to drawn rows. Case rows are set to "Y" afterwards unless they bring a value of their
// own.
constexpr Share kActive[] = {{"Y", 92}, {"N", 8}};
// In percent of the drawn rows, so about 60 in 10000 are received by the placeholder entity.
// expectedRows in WriteDv uses the same number to predict how many rows that entity gets.
constexpr double kPlaceholderPercent = 0.6;

// Must keep the order of kSupplierTypes, because the index that Pick returns is used as a value of
// this enum. The kServiceTypes table in WriteDv is indexed by it too.
enum SupplierType { kTeams, kIgs, kTps, kSystems, kFmi, kFmiTps, kFmiSystem };

// Draws an index of a share table.
template <std::size_t N>
int Pick(Rng& rng, const Share (&table)[N]) {
  // Takes one draw and walks down the shares. With the supplier types and u = 50, the first share
  // of 34 is passed, which leaves 16, and 16 lies under the next share of 30, so the result is
  // index 1, IGS.
  double u = rng.Unit() * 100.0;
  for (std::size_t i = 0; i < N; ++i) {
    if (u < table[i].percent) return static_cast<int>(i);
    u -= table[i].percent;
  }
  // Reached when u outlasts the table, through rounding or shares that add up to less than 100;
  // the last entry then takes the rest.
  return static_cast<int>(N) - 1;
}

// ---------------------------------------------------------------------------
// Output

class Sink {
 public:
  virtual ~Sink() = default;
  // LineWriter keeps the first error returned here and hands over no further block after it.
  virtual toolkit::Error Write(std::string_view data) = 0;
};

// Lets WriteDv run in full for the keys it collects when nobody wants its text.
class NullSink : public Sink {
 public:
  toolkit::Error Write(std::string_view) override { return {}; }
};

// Appends to a string it does not own, so the string must stay where it is as long as the sink is
// written to.
class MemorySink : public Sink {
 public:
  explicit MemorySink(std::string& s) : s_(s) {}
  toolkit::Error Write(std::string_view data) override {
    s_.append(data);
    return {};
  }

 private:
  std::string& s_;
};

// Owns the open file. Copying is ruled out because two owners would close the same handle. The
// destructor closes a file left open by an early return but cannot report a failure, so a
// successful run has to end with Close().
class FileSink : public Sink {
 public:
  FileSink() = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override {
    if (f_) std::fclose(f_);
  }
  toolkit::Error Open(const std::string& path) {
    path_ = path;
    // Binary mode keeps the line ends as written on every platform, which also makes the byte
    // count below equal to the size of the file. An existing file of that name is emptied.
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return toolkit::Error::New("cannot create " + path + ": " + std::generic_category().message(errno));
    return {};
  }
  toolkit::Error Write(std::string_view data) override {
    // Needs a successful Open() before it, as the handle is not checked here. A short write counts
    // as an error, and its bytes are not added to the total.
    if (std::fwrite(data.data(), 1, data.size(), f_) != data.size())
      return toolkit::Error::New("cannot write " + path_ + ": " + std::generic_category().message(errno));
    bytes_ += data.size();
    return {};
  }
  toolkit::Error Close() {
    // The handle is forgotten before fclose runs, so the destructor does not close it again even
    // when closing fails. fclose writes out what the C library still buffers, which means a full
    // disk may show up only here. A second call finds no handle and reports success.
    FILE* f = f_;
    f_ = nullptr;
    if (f && std::fclose(f) != 0)
      return toolkit::Error::New("cannot write " + path_ + ": " + std::generic_category().message(errno));
    return {};
  }
  // Remains readable after Close(), which is when GenerateToDir asks for it.
  std::uint64_t bytes() const { return bytes_; }

 private:
  FILE* f_ = nullptr;
  std::string path_;
  std::uint64_t bytes_ = 0;
};

// Builds delimited lines and hands them to a sink in large blocks.
class LineWriter {
 public:
  // Keeps a reference to the sink, which must outlive the writer, but its own copy of the
  // delimiter. A block is handed over only when a row ends and may then be longer than kBlock by
  // part of that row; the extra 8192 bytes are there so the buffer seldom has to grow.
  LineWriter(Sink& sink, std::string_view delimiter) : sink_(sink), delim_(delimiter) {
    buf_.reserve(kBlock + 8192);
  }
  // The extracts know no quoting: with "," as delimiter a comma inside a
  // value (a category name) is written as ";" so every line keeps its fields.
  void Field(std::string_view v) {
    // Without a reordering the value goes straight into the line.
    if (outAt_.empty()) return Put(v);
    // given_ counts the fields of the current line, and outAt_ tells where that field belongs in
    // the written order. In the 2016 CEF layout, for example, receiverlegalentity is given at
    // index 19 and goes out at index 7. A field marked -1, or one beyond the table, is dropped.
    const int at = given_ < outAt_.size() ? outAt_[given_] : -1;
    ++given_;
    // Copies the text, because the caller may reuse the buffer behind the view before the line is
    // complete.
    if (at >= 0) held_[static_cast<std::size_t>(at)].assign(v);
  }
  // Goes through Field, so a reordering applies to the header just as it does to the rows. It ends
  // with EndLine and not EndRow, which keeps the header out of rows().
  void Header(const std::vector<std::string>& cols) {
    for (const auto& c : cols) Field(c);
    EndLine();
  }
  void EndRow() {
    EndLine();
    ++rows_;
    // The size is checked only between rows, so a block holds whole lines.
    if (buf_.size() >= kBlock) Flush();
  }
  // From here on the fields of a line given in the order of `given` go out
  // in the order of `written`, matched by name; a name `written` lacks is
  // dropped (every name of `written` must be among `given`).
  void Reorder(const std::vector<std::string>& given, const std::vector<std::string>& written) {
    // A table that is not empty switches the reordering on for the lines that follow. It has to be
    // set before Header(), or the header would go out in the given order and the rows in the
    // written one.
    outAt_.assign(given.size(), -1);
    for (std::size_t i = 0; i < given.size(); ++i)
      for (std::size_t j = 0; j < written.size(); ++j)
        if (given[i] == written[j]) outAt_[i] = static_cast<int>(j);
    // The slots are not cleared between lines. They are simply overwritten, which works because
    // each written name is among the given ones and so gets a new value on each line.
    held_.assign(written.size(), std::string());
    given_ = 0;
  }
  void Flush() {
    // After a failed write the text is thrown away and the writer goes on without output. Callers
    // can therefore finish their loops and look at err() once at the end. Flushing an empty buffer
    // does nothing, so calling it twice does no harm.
    if (!err_ && !buf_.empty()) err_ = sink_.Write(buf_);
    buf_.clear();
  }
  const toolkit::Error& err() const { return err_; }
  std::int64_t rows() const { return rows_; }

 private:
  void Put(std::string_view v) {
    // n_ counts the fields already on the line, so the delimiter stands before all but the first,
    // also when the first is empty.
    if (n_++) buf_.append(delim_);
    // Only the comma is replaced, and only when it is the delimiter: "Loans, secured" becomes
    // "Loans; secured". With another delimiter the value goes out unchanged.
    if (delim_ != "," || v.find(',') == std::string_view::npos) {
      buf_.append(v);
      return;
    }
    for (char c : v) buf_.push_back(c == ',' ? ';' : c);
  }
  void EndLine() {
    // With a reordering, nothing has reached the buffer yet; the held values are put out here in
    // the written order, and the count starts again for the next line.
    if (!outAt_.empty()) {
      for (const std::string& h : held_) Put(h);
      given_ = 0;
    }
    buf_.push_back('\n');
    n_ = 0;
  }

  // 1048576 bytes, so memory for the text stays near one block however many rows are written, as
  // long as the sink itself does not keep them.
  static constexpr std::size_t kBlock = 1 << 20;
  Sink& sink_;
  std::string delim_;
  std::string buf_;
  int n_ = 0;
  std::int64_t rows_ = 0;
  toolkit::Error err_;
  std::vector<int> outAt_;  // empty: fields go out as given
  std::vector<std::string> held_;
  std::size_t given_ = 0;
};

// ---------------------------------------------------------------------------
// Small text helpers

// Formats into a reused buffer and returns a view of it.
class Fmt {
 public:
  // The view points into this object and lasts until the next call that uses the buffer, so values
  // needed at the same time each take a Fmt of their own. The same goes for Int, Id, Date and
  // DayMonthYear. std::to_chars ignores the locale, which keeps the decimal point a point.
  std::string_view Fixed(double v, int decimals) {
    auto r = std::to_chars(buf_, buf_ + sizeof buf_, v, std::chars_format::fixed, decimals);
    return {buf_, static_cast<std::size_t>(r.ptr - buf_)};
  }
  std::string_view Int(long long v) {
    auto r = std::to_chars(buf_, buf_ + sizeof buf_, v);
    return {buf_, static_cast<std::size_t>(r.ptr - buf_)};
  }
  // Pads with zeros to the given width but does not cut longer numbers: Id("CC", 42, 5) gives
  // "CC00042". Prefix and number together must fit the 64 characters of the buffer, as the
  // returned length is taken from snprintf.
  std::string_view Id(const char* prefix, long long v, int width) {
    int n = std::snprintf(buf_, sizeof buf_, "%s%0*lld", prefix, width, v);
    return {buf_, static_cast<std::size_t>(n)};
  }
  // Day d (0-based) of 2024 as YYYY-MM-DD; with a time when hms >= 0.
  std::string_view Date(int d, int hms = -1) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int m = 0;
    // 2024 is a leap year, so 366 days wrap to the first of January. Day 59, for example, loses
    // the 31 days of January, leaves 28, which is less than the 29 of February, and comes out as
    // 2024-02-29. The day must not be negative.
    d %= 366;
    while (d >= kDays[m]) d -= kDays[m++];
    // hms is a count of seconds since midnight: 45296 is written as 12:34:56.
    int n = hms < 0 ? std::snprintf(buf_, sizeof buf_, "2024-%02d-%02d", m + 1, d + 1)
                    : std::snprintf(buf_, sizeof buf_, "2024-%02d-%02d %02d:%02d:%02d", m + 1, d + 1,
                                    hms / 3600 % 24, hms / 60 % 60, hms % 60);
    return {buf_, static_cast<std::size_t>(n)};
  }
  std::string_view DayMonthYear(int d, int m, int y) {
    int n = std::snprintf(buf_, sizeof buf_, "%02d/%02d/%04d", d, m, y);
    return {buf_, static_cast<std::size_t>(n)};
  }
  // Takes over the string, so the view stays good after the temporary it was built from is gone.
  // It uses its own member and leaves the character buffer alone.
  std::string_view Text(std::string s) {
    s_ = std::move(s);
    return s_;
  }

 private:
  char buf_[64];
  std::string s_;
};

// The view points to a literal and may be kept as long as needed.
std::string_view YN(bool b) { return b ? "Y" : "N"; }

// ---------------------------------------------------------------------------
// Attributes that every row naming the same things shares

struct Roles {
  // A reference, so the world must outlive this object and keep its lists unchanged, since the
  // results are positions in them.
  const World& w;
  std::uint64_t s;
  std::uint64_t P() const { return w.people.size(); }
  // Roles are computed, not stored: the seed, a number for the role and the keys are hashed to a
  // position in people. The same question gives the same person in whichever extract it is asked,
  // without any shared table. The role number keeps one country's holders of different roles
  // apart, and changing it hands the role to other people throughout.
  int CountryCeo(int c) const { return static_cast<int>(MixBelow(P(), s, 1, c)); }
  int CountryDelegate(int c) const { return static_cast<int>(MixBelow(P(), s, 2, c)); }
  int CountryProcessOwner(int c) const { return static_cast<int>(MixBelow(P(), s, 3, c)); }
  int FunctionHead(int cat) const { return static_cast<int>(MixBelow(P(), s, 4, cat)); }
  int PssHead(int e) const { return static_cast<int>(MixBelow(P(), s, 5, e)); }
  int PssManager(int e) const { return static_cast<int>(MixBelow(P(), s, 6, e)); }
  int MasterCritical(int e, int sg) const { return static_cast<int>(MixBelow(P(), s, 7, e, sg)); }
  int MappingCritical(int e, int p) const { return static_cast<int>(MixBelow(P(), s, 8, e, p)); }
  // For about 8 in 100 pairs of entity and process the owner is one of the owner desks, which are
  // entries of people too. Both the choice and the desk are hashed, so WriteSta finds the same
  // owner as WriteDv.
  int PfpOwner(int e, int p) const {
    if (MixChance(0.08, s, 14, e, p)) return w.ownerDesks[MixBelow(w.ownerDesks.size(), s, 15, e, p)];
    return static_cast<int>(MixBelow(P(), s, 9, e, p));
  }
  int UnitHead(int e, int f) const { return static_cast<int>(MixBelow(P(), s, 10, e, f)); }
  int TeamSme(int e, int f) const { return static_cast<int>(MixBelow(P(), s, 11, e, f)); }
  int ContractManager(int v) const { return static_cast<int>(MixBelow(P(), s, 12, v)); }
  int TpsCritical(int v) const { return static_cast<int>(MixBelow(P(), s, 13, v)); }
  int SlaManager(int e) const { return static_cast<int>(MixBelow(P(), s, 14, e)); }
  int BuildingOwner(int b) const { return static_cast<int>(MixBelow(P(), s, 15, b)); }

  // CEF assessment of a product subgroup by a receiving entity in a country.
  bool CefActive(int c, int e, int sg) const { return !MixChance(0.1, s, 20, c, e, sg); }
  // Says nothing about whether the assessment is active. WriteCef writes the two flags side by
  // side, while WriteDv calls a row critical only when both hold.
  bool CefCriticalInd(int c, int e, int sg) const { return MixChance(0.35, s, 21, c, e, sg); }
  bool PfpCritical(int e, int p) const { return MixChance(0.3, s, 22, e, p); }
  // The buildings of a team of an entity in a country doing a function.
  int TeamCount(int c, int e, int f) const { return 1 + static_cast<int>(MixBelow(2, s, 23, c, e, f)); }
  // A team's FTE in tenths, as the import keeps it: a whole number (an
  // extract's x.5 and x.4 stored rounded half away from zero), so that the
  // file's total is the total the pages show.
  long long TeamFteTenths(int c, int e, int f, int k) const {
    // Function and team number are packed into one key, which keeps teams apart as long as k stays
    // under 4; TeamCount gives at most 2 teams.
    const std::uint64_t h = Mix(s, 100, c, e, f * 4 + k);
    // A remainder of 41 makes 42 whole FTE. When frac is 0, about one case in ten, the value goes
    // up to 43 and the result is 430 tenths. Results are multiples of ten from 10 to 810, so
    // WriteFte can divide by ten without losing anything.
    const long long whole = 1 + static_cast<long long>(h % 80);
    const int frac = static_cast<int>((h >> 20) % 10);
    return (whole + (frac == 0 ? 1 : 0)) * 10;
  }
  // Adds in whole tenths over the same teams that WriteFte lists: two teams of 420 and 170 tenths
  // give 59.0. WriteDv spreads this sum over the rows of the team.
  double SupplierFte(int c, int e, int f) const {
    long long t = 0;
    for (int k = 0; k < TeamCount(c, e, f); ++k) t += TeamFteTenths(c, e, f, k);
    return static_cast<double>(t) / 10.0;
  }
  // The hash picks a starting building and k steps on from there, wrapping at the end. With three
  // buildings and a start at 2, team 0 gets building 2 and team 1 building 0, so two teams share
  // one only where the country has a single building. The country must have at least one.
  int TeamBuilding(int c, int e, int f, int k) const {
    const auto& bs = w.countries[c].buildings;
    return bs[(MixBelow(bs.size(), s, 24, c, e, f) + static_cast<std::uint64_t>(k)) % bs.size()];
  }
};

using Key3 = std::array<int, 3>;

// The link between the service rows and the side extracts, filled by WriteDv alone. Sets drop the
// many repeats of a key and keep the keys sorted, so the order of the side rows depends on the
// keys and not on the order of the draws.
struct Collected {
  std::set<Key3> fteTeams;  // supplier country, supplier entity, function of IGS and Teams rows
  std::set<Key3> mpp;       // receiver country, receiver entity, process of rows with a process id
  std::set<Key3> cef;       // receiver country, receiver entity, product subgroup
};

// ---------------------------------------------------------------------------
// Case rows: the last rows of a set of at least kCaseMinRows rows. They
// carry what the weighted draws give seldom or never and what the views must
// still show: every barrier type, lower-case flags, empty texts, contracts
// not available with every combination of the other contract flags, the
// translated country "JERSEY C.I.", the hub and INDIA branches supplying
// intra-group, a GBS entity and hyphenated categories whose FTE add up to
// just below and just above the charts' 0.44 bound, FMI vendors linked
// through their FMI's id, and FMI rows of every classification, active and
// not, with fractional amounts.

constexpr std::int64_t kCaseMinRows = 250;

// Describes a row by what differs from an ordinary one. WriteDv fills the remaining columns as for
// a drawn row and applies `set` at the very end, so its values win over anything derived. An index
// of -1 means that nothing was chosen.
struct CaseRow {
  int rc = -1, re = -1;  // receiving country and legal entity
  int cat = -1;          // category
  int sg = -1;           // subgroup; the category's first when -1
  int type = kTeams;
  int se = -1;  // supplying entity (IGS; FMI reached through another entity); the receiver for Teams
  int vendor = -1, system = -1, fmi = -1;
  std::string_view access;  // FMI access type
  bool fmiLink = false;     // the subgroup id names the FMI
  int sla = -1;             // SLA in place: -1 drawn, 0 no, 1 yes (IGS)
  int contract = -1;        // contract available: -1 drawn, 0 no, 1 yes
  std::vector<std::pair<int, std::string>> set;  // fields replaced last
};

// The list has a fixed order and takes no draws; it depends on the world only. The countries and
// categories named in it must exist there, because the positions looked up are used as indexes.
std::vector<CaseRow> CaseRows(const World& w) {
  auto country = [&](std::string_view name) {
    for (std::size_t i = 0; i < w.countries.size(); ++i)
      if (w.countries[i].name == name) return static_cast<int>(i);
    return -1;
  };
  auto category = [&](std::string_view name) {
    for (std::size_t i = 0; i < w.categories.size(); ++i)
      if (w.categories[i].name == name) return static_cast<int>(i);
    return -1;
  };
  // The main entity of a country: "Aldermoor Bank" for the branches.
  auto bank = [&](std::string_view name) { return w.countries[country(name)].receivers.front(); };
  // The first system with a vendor, or the first without one; position 0 when there is no such
  // system.
  auto system = [&](bool external) {
    for (std::size_t i = 0; i < w.systems.size(); ++i)
      if ((w.systems[i].vendor >= 0) == external) return static_cast<int>(i);
    return 0;
  };
  const int tb = category("Transaction Banking"), retail = category("Retail Products");
  const int support = category("Support Functions");
  const int coverage = w.cases.coverage, treasury = w.cases.treasury;
  const int jci = w.cases.jerseyCi, jciBank = w.cases.jerseyCiBank;

  std::vector<CaseRow> v;
  // The reference returned points into v and is good only until the next call, which may move the
  // rows. Each row is therefore finished before another is added.
  auto add = [&](int rc, int re, int cat, int type) -> CaseRow& {
    CaseRow& r = v.emplace_back();
    r.rc = rc;
    r.re = re;
    r.cat = cat;
    r.type = type;
    return r;
  };
  auto in = [&](std::string_view c) { return country(c); };

  // Teams with a compliant SLA and no DOI ("No DOI and SLA"), one with a lower-case "y".
  add(in("SINGAPORE"), bank("SINGAPORE"), tb, kTeams).set = {
      {dv::slainplace, "Y"}, {dv::slaocircompliant, "Y"}, {dv::doi, "N"}};
  add(in("HONG KONG"), bank("HONG KONG"), retail, kTeams).set = {
      {dv::slainplace, "Y"}, {dv::slaocircompliant, "Y"}, {dv::doi, "y"}, {dv::pfpcritical, "y"}};
  // Lower-case flags on an SLA and a contract.
  {
    CaseRow& r = add(in("KENYA"), bank("KENYA"), tb, kIgs);
    r.se = bank("UNITED KINGDOM");
    r.sla = 1;
    r.set = {{dv::slainplace, "y"}, {dv::slaocircompliant, "y"}};
  }
  {
    CaseRow& r = add(in("INDIA"), bank("INDIA"), retail, kTps);
    r.vendor = 1;
    r.contract = 1;
    r.set = {{dv::contractresolutioncritical, "y"}, {dv::contractresolutionlangproofed, "y"},
             {dv::contractmeetspra, "Y"}};
  }
  // Intra-group supply by "Aldermoor Bank" in INDIA and in each hub country.
  {
    CaseRow& r = add(in("KENYA"), bank("KENYA"), coverage, kIgs);
    // The second subgroup in place of the default first, so this category needs at least two.
    r.sg = w.categories[coverage].subgroups[1];
    r.se = bank("INDIA");
    r.set = {{dv::servicefte, "0.25"}};
  }
  add(in("SRI LANKA"), bank("SRI LANKA"), tb, kIgs).se = bank("INDIA");
  {
    const std::pair<const char*, const char*> hubs[] = {{"SINGAPORE", "VIETNAM"},
                                                        {"HONG KONG", "THAILAND"},
                                                        {"UNITED ARAB EMIRATES", "BAHRAIN"},
                                                        {"UNITED KINGDOM", "GERMANY"},
                                                        {"UNITED STATES OF AMERICA", "CANADA"}};
    int k = 0;
    // The category alternates with k: Vietnam, at k = 0, receives a support service from
    // Singapore, and Thailand, at k = 1, a retail one from Hong Kong.
    for (const auto& [hub, to] : hubs) add(in(to), bank(to), k++ % 2 ? retail : support, kIgs).se = bank(hub);
  }
  // A GBS entity's only row: 0.44 FTE, the whole of its location and of its category.
  {
    CaseRow& r = add(in("BANGLADESH"), bank("BANGLADESH"), treasury, kIgs);
    r.se = w.cases.zedivLanka;
    r.set = {{dv::servicefte, "0.44"}};
  }
  // "JERSEY C.I." supplies 0.2 + 0.25 FTE; the category of the first has 0.2 + 0.25 too.
  add(jci, jciBank, coverage, kTeams).set = {{dv::servicefte, "0.2"}};
  {
    CaseRow& r = add(in("JERSEY"), bank("JERSEY"), tb, kIgs);
    r.se = jciBank;
    r.set = {{dv::servicefte, "0.25"}};
  }
  // Received in "JERSEY C.I.".
  add(jci, jciBank, retail, kIgs).se = bank("UNITED KINGDOM");

  // SLA ids left empty, with and without an SLA in place; a DOI left empty.
  {
    CaseRow& r = add(in("MALAYSIA"), bank("MALAYSIA"), tb, kIgs);
    r.se = bank("HONG KONG");
    r.sla = 0;
    r.set = {{dv::slaid, ""}};
  }
  {
    CaseRow& r = add(in("CHINA"), bank("CHINA"), retail, kIgs);
    r.se = bank("SINGAPORE");
    r.sla = 1;
    r.set = {{dv::slaid, ""}};
  }
  add(in("UNITED KINGDOM"), bank("UNITED KINGDOM"), support, kTeams).set = {{dv::doi, ""}};
  // Contracts not available, with each combination of the critical,
  // language-proofed and PRA flags (available contracts give all eight).
  {
    const char* receivers[] = {"SINGAPORE", "HONG KONG", "UNITED KINGDOM", "UNITED STATES OF AMERICA",
                               "INDIA", "UNITED ARAB EMIRATES", "CHINA", "KENYA"};
    // The bits of k are the three flags, 4 for critical, 2 for language-proofed and 1 for PRA. k =
    // 5 gives Y, N and Y. Running k from 0 to 7 covers all eight combinations.
    for (int k = 0; k < 8; ++k) {
      CaseRow& r = add(in(receivers[k]), bank(receivers[k]), k % 2 ? tb : retail, kTps);
      // Steps through the vendors in fives (3, 8, 13 and so on) and wraps at the end of the list.
      r.vendor = (3 + 5 * k) % static_cast<int>(w.vendors.size());
      r.contract = 0;
      r.set = {{dv::contractresolutioncritical, k & 4 ? "Y" : "N"},
               {dv::contractresolutionlangproofed, k & 2 ? "Y" : "N"},
               {dv::contractmeetspra, k & 1 ? "Y" : "N"}};
    }
  }

  // FMI vendors: third parties through which an FMI is reached, linked to
  // the FMI by its id in their subgroup id (FMIs of odd index; the drawn
  // rows link those of even index, under the FMI's own name).
  const std::pair<int, int> links[] = {{1, 0}, {3, 12}, {13, 19}};  // FMI, vendor
  {
    const char* receivers[] = {"HONG KONG", "NEW YORK", "SINGAPORE"};
    int k = 0;
    for (const auto& [fmi, vendor] : links) {
      CaseRow& r = add(in(receivers[k]), bank(receivers[k]), treasury, kFmiTps);
      ++k;
      r.fmi = fmi;
      r.vendor = vendor;
      r.access = "Third Party";
      r.fmiLink = true;
      r.contract = 1;
      // For this supplier type WriteDv writes the name of the FMI as supplier name. Here the
      // vendor's own name has to stand there, so it is put back last.
      r.set = {{dv::suppliername, w.vendors[vendor].name}};
    }
  }
  // FMI rows of the four classifications, active and not, with fractional amounts.
  struct FmiCase {
    const char* receiver;  // nullptr: JERSEY C.I.
    int fmi;
    const char* access;
    const char* through;  // entity country for Direct through another entity
    int vendor;           // Third Party through a vendor
    const char* active;
    const char* amount;
  };
  const FmiCase fmis[] = {
      {nullptr, 13, "Direct", nullptr, -1, "Y", "1234.5678901"},
      {"HONG KONG", 1, "Direct", nullptr, -1, "N", "250000.75"},
      {"VIETNAM", 13, "Direct", "SINGAPORE", -1, "Y", "98765.4321"},
      {"THAILAND", 1, "Direct", "HONG KONG", -1, "N", "0.5"},
      {"NEW YORK", 3, "Third Party", nullptr, -1, "Y", "4567.125"},
      {"UNITED STATES OF AMERICA", 3, "Third Party", nullptr, -1, "N", "1500000.05"},
      {"UNITED KINGDOM", 13, "Third Party", nullptr, 12, "Y", "321.987654"},
      {"HONG KONG", 1, "Third Party", nullptr, 0, "N", "77.7"},
  };
  for (const FmiCase& c : fmis) {
    // Rows without a receiver name belong to the Jersey entity kept in w.cases, which is reached
    // by its position and not by a country name.
    CaseRow& r = c.receiver ? add(in(c.receiver), bank(c.receiver), tb, kFmi) : add(jci, jciBank, tb, kFmi);
    r.fmi = c.fmi;
    r.access = c.access;
    // A case with neither another entity nor a vendor leaves both at -1, and WriteDv then takes
    // the receiver itself as supplying entity.
    if (c.through) r.se = bank(c.through);
    r.vendor = c.vendor;
    // The active flag has to travel in `set`, since WriteDv first marks case rows as active.
    r.set = {{dv::active, c.active}, {dv::FMI_Transaction_Amount, c.amount}};
  }
  // A category whose FMI rows have no product function.
  add(in("SINGAPORE"), bank("SINGAPORE"), treasury, kFmi).set = {{dv::productfunction, ""}};
  // v.back() is the row added just before, so these two lines must follow it directly.
  v.back().fmi = 0;
  v.back().access = "Direct";
  {
    CaseRow& r = add(in("INDIA"), bank("INDIA"), treasury, kFmi);
    r.fmi = 4;
    r.access = "Third Party";
    r.vendor = 19;
    r.set = {{dv::productfunction, ""}};
  }

  // Systems marked external in lower case, and not marked.
  add(in("KOREA"), bank("KOREA"), tb, kSystems).system = system(true);
  v.back().set = {{dv::systemexternalyn, "y"}};
  add(in("INDONESIA"), bank("INDONESIA"), retail, kSystems).system = system(false);
  v.back().set = {{dv::systemexternalyn, ""}};
  // A service of 2.5 FTE; rows without a process owner.
  add(in("INDIA"), bank("INDIA"), tb, kTeams).set = {{dv::servicefte, "2.5"}};
  add(in("GERMANY"), bank("GERMANY"), retail, kTeams).set = {
      {dv::pfpprocessowner, ""}, {dv::processownerid, ""}, {dv::PFP_Process_Owner_Email, ""}};
  {
    CaseRow& r = add(in("POLAND"), bank("POLAND"), support, kIgs);
    r.se = bank("UNITED KINGDOM");
    r.set = {{dv::pfpprocessowner, ""}, {dv::processownerid, ""}, {dv::PFP_Process_Owner_Email, ""}};
  }
  return v;
}

// ---------------------------------------------------------------------------
// DV: the service rows

void WriteDv(const World& w, const Roles& roles, const Options& o, LineWriter& out, Collected& col) {
  // The generator starts anew from the seed for each call, so equal options give equal rows. Draws
  // are taken in a fixed order: one more or one fewer anywhere in the loop shifts everything drawn
  // after it. Values that belong to one edition only are hashed instead, which leaves the draws
  // the same for both.
  Rng rng(o.seed);
  const bool y2016 = o.edition == Edition::Y2016;
  out.Header(y2016 ? kDv2016Columns : DvColumns());
  // The 2016 layout's team names, one per team function.
  std::vector<std::string> globalTeams;
  // Row fields are views into these strings, so the list is complete before the first row and is
  // not changed afterwards.
  for (const std::string& fn : w.functions) globalTeams.push_back(fn + " Global Team");

  // An index stands in the list as often as its weight says, which turns an even draw into a
  // weighted one: a country of weight 3 comes up three times as often as one of weight 1, and one
  // of weight 0 not at all. The categories below work the same way.
  std::vector<int> countryPick;  // country index per unit of weight
  for (int c = 0; c < static_cast<int>(w.countries.size()); ++c)
    for (int k = 0; k < w.countries[c].weight; ++k) countryPick.push_back(c);
  std::vector<int> categoryPick;
  for (int c = 0; c < static_cast<int>(w.categories.size()); ++c)
    for (int k = 0; k < w.categories[c].weight; ++k) categoryPick.push_back(c);
  // FMIs with a country are offered to receivers in that country, those without one to everybody.
  // The global list must not be empty, as it is the fallback when a receiver has no local FMI or
  // the draw passes over them.
  std::vector<std::vector<int>> localFmis(w.countries.size());
  std::vector<int> globalFmis;
  for (int i = 0; i < static_cast<int>(w.fmis.size()); ++i) {
    if (w.fmis[i].country >= 0)
      localFmis[w.fmis[i].country].push_back(i);
    else
      globalFmis.push_back(i);
  }

  // How many rows each supplying team (country, entity, function) is expected
  // to get, so that the service FTE of a team's rows adds up to somewhat less
  // than the team's FTE, whatever the number of rows.
  std::vector<double> functionP(w.functions.size(), 0.0);
  // Follows the draws of the row loop: a category by weight, then a subgroup, a process and a
  // function with even chances. A category of weight 10 in 100, with 2 subgroups, 5 processes each
  // and 2 functions each, adds 0.1 / 2 / 5 / 2 = 0.005 to each of its functions for every process
  // that lists it. If the loop changes how it draws, this sum has to follow.
  for (const auto& c : w.categories)
    for (int sg : c.subgroups)
      for (int p : w.subgroups[sg].processes)
        for (int fn : w.processes[p].functions)
          functionP[fn] += static_cast<double>(c.weight) / w.totalCategoryWeight / c.subgroups.size() /
                           w.subgroups[sg].processes.size() / w.processes[p].functions.size();
  int receivers = 0;
  for (int e = 0; e < w.mainEntities; ++e) receivers += w.entities[e].receiver;
  const double teamsShare = kSupplierTypes[kTeams].percent / 100.0;
  const double igsShare = kSupplierTypes[kIgs].percent / 100.0;
  // A team gets rows in two ways: as the receiver's own team (Teams), or as intra-group supplier
  // (IGS). With 10000 rows, a function chance of 0.005, a receiving chance of 0.02 and a supplying
  // chance of 0.01, this gives 50 * (0.34 * 0.02 + 0.30 * 0.01) = 0.49 rows. It is an estimate for
  // scaling the FTE and not a limit.
  auto expectedRows = [&](int c, int e, int fn) {
    const auto& entity = w.entities[e];
    double receive = 0.0, supply = 0.0;
    if (e == w.placeholderEntity) {
      receive = kPlaceholderPercent / 100.0 / w.placeholderCountries.size();
    } else if (entity.receiver) {
      receive = (1.0 - kPlaceholderPercent / 100.0) * w.countries[c].weight / w.totalCountryWeight /
                w.countries[c].receivers.size();
    }
    // The shares 0.55, 0.35 and 0.10 are those by which the row loop chooses an intra-group
    // supplier, and the two places must agree. An entity may belong to more than one group, so the
    // parts are added.
    if (entity.gbs) supply += 0.55 / w.gbsEntities.size();
    if (std::find(w.hubBankEntities.begin(), w.hubBankEntities.end(), e) != w.hubBankEntities.end())
      supply += 0.35 / w.hubBankEntities.size();
    // An entity does not supply itself across the group, which leaves one receiver fewer to share
    // this part. There must be at least two receivers.
    if (entity.receiver) supply += 0.10 / (receivers - 1);
    return static_cast<double>(o.rows) * functionP[fn] * (teamsShare * receive + igsShare * supply);
  };

  // The row holds views and no text of its own. What is assigned must live until the row is
  // written: strings of the world, literals, the case rows, globalTeams, or a scratch buffer of
  // this row.
  std::array<std::string_view, dv::kWithExtras> f;
  // scratch() hands them out one after another without a check. The longest use is an intra-group
  // row in the 2016 layout, which takes up to 16, so there is room, but a block of new built
  // values should be counted against the 32.
  Fmt fmt[32];  // scratch for values built per row
  static constexpr const char* kRecharge[] = {"Cost Plus", "Allocation", "Fixed Fee"};
  static constexpr const char* kSections[] = {"Schedule A", "Schedule B", "Annex 1", "Annex 2"};

  std::vector<CaseRow> cases;
  if (o.rows >= kCaseMinRows) cases = CaseRows(w);
  // There are 44 case rows, so a set of 250 rows has 206 drawn ones, numbers 0 to 205, followed by
  // the cases. Below kCaseMinRows the list is empty, this equals the number of rows, and no row is
  // treated as a case.
  const std::int64_t firstCase = o.rows - static_cast<std::int64_t>(cases.size());

  for (std::int64_t row = 0; row < o.rows; ++row) {
    // Columns that do not apply to a row are simply not assigned and go out as kNull. The reset
    // also keeps values of the previous row, whose scratch buffers are about to be reused, from
    // showing through.
    f.fill(kNull);
    int nf = 0;
    auto scratch = [&]() -> Fmt& { return fmt[nf++]; };
    // Case rows skip many of the draws below. As they come last, the drawn rows before them are
    // not affected by that.
    const CaseRow* cr = row >= firstCase ? &cases[static_cast<std::size_t>(row - firstCase)] : nullptr;

    // Receiver.
    int rc, re;
    if (cr) {
      rc = cr->rc;
      re = cr->re;
    } else if (rng.Unit() * 100.0 < kPlaceholderPercent) {
      rc = w.placeholderCountries[rng.Below(w.placeholderCountries.size())];
      re = w.placeholderEntity;
    } else {
      rc = countryPick[rng.Below(countryPick.size())];
      const auto& rs = w.countries[rc].receivers;
      re = rs[rng.Below(rs.size())];
    }
    const auto& rcountry = w.countries[rc];
    const auto& rentity = w.entities[re];

    // What is received.
    const int cat = cr ? cr->cat : categoryPick[rng.Below(categoryPick.size())];
    const auto& category = w.categories[cat];
    // A case names its category and perhaps a subgroup; process, service and function are then the
    // first of their lists, which makes the row predictable.
    const int sg = cr ? (cr->sg >= 0 ? cr->sg : category.subgroups.front())
                      : category.subgroups[rng.Below(category.subgroups.size())];
    const auto& subgroup = w.subgroups[sg];
    const int p = cr ? subgroup.processes.front() : subgroup.processes[rng.Below(subgroup.processes.size())];
    const auto& proc = w.processes[p];
    const auto& service = w.services[proc.services[cr ? 0 : rng.Below(proc.services.size())]];
    const int fn = proc.functions[cr ? 0 : rng.Below(proc.functions.size())];
    const bool product = category.functiontype == "Product";

    // Who supplies it.
    const int type = cr ? cr->type : Pick(rng, kSupplierTypes);
    int sc = rc, se = -1, vendor = -1, system = -1, fmi = -1;
    std::string_view accessType = kNull;
    if (cr) {
      // Teams supply themselves, and so does a member that reaches an FMI without another entity
      // or a vendor. Other cases keep the entity they name, or -1.
      se = cr->type == kTeams || (cr->type == kFmi && cr->se < 0 && cr->vendor < 0) ? re : cr->se;
      vendor = cr->vendor;
      system = cr->system;
      fmi = cr->fmi;
      if (!cr->access.empty()) accessType = cr->access;
      if (se >= 0) sc = w.entities[se].country;
      if (vendor >= 0) sc = w.vendors[vendor].country;
      // A system counts as supplied by its owning entity from the country of its hub, as for drawn
      // rows.
      if (system >= 0) {
        sc = w.systems[system].hubCountry;
        se = w.systems[system].ownerEntity;
      }
    } else {
      switch (type) {
        case kTeams:
          se = re;
          break;
        case kIgs: {
          // Drawn once, before the loop, so a repeat picks another entity from the same group and
          // the shares stay as intended. The loop ends only if that group holds an entity other
          // than the receiver.
          const double u = rng.Unit();
          do {
            if (u < 0.55)
              se = w.gbsEntities[rng.Below(w.gbsEntities.size())];
            else if (u < 0.9)
              se = w.hubBankEntities[rng.Below(w.hubBankEntities.size())];
            else {
              se = static_cast<int>(rng.Below(static_cast<std::uint64_t>(w.mainEntities)));
              // The main entities include some that are not receivers. Setting the supplier to the
              // receiver makes the loop condition fail it and draw again.
              if (!w.entities[se].receiver) se = re;
            }
          } while (se == re);
          sc = w.entities[se].country;
          break;
        }
        case kTps:
        case kFmiTps:
          vendor = static_cast<int>(rng.Below(w.vendors.size()));
          sc = w.vendors[vendor].country;
          break;
        case kSystems:
        case kFmiSystem:
          system = static_cast<int>(rng.Below(w.systems.size()));
          sc = w.systems[system].hubCountry;
          se = w.systems[system].ownerEntity;
          break;
        case kFmi:
          break;
      }
      if (type == kFmi || type == kFmiTps || type == kFmiSystem) {
        const auto& local = localFmis[rc];
        // Where the receiver's country has FMIs of its own, they are chosen in 60 of 100 cases.
        // Without any, the chance is not even drawn and a global one is taken.
        fmi = !local.empty() && rng.Chance(0.6) ? local[rng.Below(local.size())]
                                                 : globalFmis[rng.Below(globalFmis.size())];
        if (type == kFmi) {
          const double u = rng.Unit();
          // Gives 55 in 100 direct, 35 through a third party and 10 without an access type.
          accessType = u < 0.55 ? "Direct" : (u < 0.9 ? "Third Party" : kNull);
          if (accessType == "Direct") {
            // A member itself, or through another entity of the group.
            if (rng.Chance(0.7) || rentity.gbs || re == w.placeholderEntity) {
              se = re;
            } else {
              do se = w.hubBankEntities[rng.Below(w.hubBankEntities.size())];
              while (se == re);
              sc = w.entities[se].country;
            }
          } else if (accessType == "Third Party" && rng.Chance(0.7)) {
            // The supplying entity stays at -1 here. For a plain FMI row exactly one of entity and
            // vendor is set, and the supplier's legal name further down is chosen by looking at
            // which one it is.
            vendor = static_cast<int>(rng.Below(w.vendors.size()));
            sc = w.vendors[vendor].country;
          } else {
            se = re;
          }
        } else if (type == kFmiTps) {
          accessType = "Third Party";
        } else {
          accessType = rng.Chance(0.8) ? "Direct" : kNull;
        }
      }
    }

    f[dv::receivercountry] = rcountry.name;
    f[dv::receiverlegalentity] = rentity.name;
    f[dv::categoryname_] = category.name;
    f[dv::subgroupid] = subgroup.id;
    // Every other FMI's third-party and system rows carry the FMI's id as their subgroup:
    // the vendor look-ups of the FMI tables name FMIs through them. Such a
    // row (never a product's) stays out of the process mapping.
    const bool fmiSubgroup = cr ? cr->fmiLink : (type == kFmiTps || type == kFmiSystem) && fmi % 2 == 0 && !product;
    if (fmiSubgroup) f[dv::subgroupid] = w.fmis[fmi].id;
    f[dv::productfunction] = subgroup.name;
    f[dv::suppliercountry] = w.countries[sc].name;
    f[dv::suppliertype] = kSupplierTypes[type].value;
    f[dv::servicerefid] = service.refid;
    if (type == kTps || type == kFmiTps) {
      const auto& v = w.vendors[vendor];
      f[dv::supplierlegalentity] = v.legalName;
      f[dv::supplierid] = v.id;
      f[dv::suppliername] = type == kFmiTps ? std::string_view(w.fmis[fmi].name) : std::string_view(v.name);
    } else if (type == kSystems || type == kFmiSystem) {
      const auto& s = w.systems[system];
      f[dv::supplierlegalentity] = w.entities[s.ownerEntity].name;
      f[dv::supplierid] = s.id;
      f[dv::suppliername] = type == kFmiSystem ? std::string_view(w.fmis[fmi].name) : std::string_view(s.name);
    } else if (type == kFmi) {
      f[dv::supplierlegalentity] = se >= 0 ? std::string_view(w.entities[se].name)
                                           : std::string_view(w.vendors[vendor].legalName);
      f[dv::supplierid] = w.fmis[fmi].id;
      f[dv::suppliername] = w.fmis[fmi].name;
    } else {
      f[dv::supplierlegalentity] = w.entities[se].name;
      f[dv::supplierid] = w.entities[se].id;
      f[dv::suppliername] = w.entities[se].name;
    }

    const bool team = type == kTeams || type == kIgs;
    const bool contractual = type == kTps || type == kFmiTps || (system >= 0 && w.systems[system].vendor >= 0);
    // The vendor behind the row, whether it supplies directly or through a system. It is used as
    // an index only when `contractual` holds, and in those cases it is not -1.
    const int contractVendor = vendor >= 0 ? vendor : (system >= 0 ? w.systems[system].vendor : -1);
    const auto& people = w.people;

    // People of the receiver and the process.
    f[dv::pssheadname] = people[roles.PssHead(re)].name;
    f[dv::Pss_Head_EMail] = people[roles.PssHead(re)].email;
    f[dv::pssmanagername] = people[roles.PssManager(re)].name;
    f[dv::Pss_Manager_Name_email] = people[roles.PssManager(re)].email;
    f[dv::mastercriticalpersonname] = people[roles.MasterCritical(re, sg)].name;
    f[dv::Master_Critical_Person_Email] = people[roles.MasterCritical(re, sg)].email;
    if (rng.Chance(0.8)) {
      f[dv::mappingcriticalpersonname] = people[roles.MappingCritical(re, p)].name;
      f[dv::Pfp_Critical_Person_Email] = people[roles.MappingCritical(re, p)].email;
    }
    const bool noPsg = rng.Chance(0.02);
    if (!noPsg && !fmiSubgroup) {
      f[dv::psgid] = proc.psgid;
      // The MPP and PFP extracts come from these keys, so a row that shows no process id adds
      // nothing to them. Another row with the same country, entity and process still can.
      col.mpp.insert({rc, re, p});
    }
    f[dv::processname] = proc.name;
    f[dv::parentprocessname] = proc.parent;
    f[dv::processownerid] = people[roles.PfpOwner(re, p)].bankId;
    f[dv::pfpprocessowner] = people[roles.PfpOwner(re, p)].name;
    f[dv::PFP_Process_Owner_Email] = people[roles.PfpOwner(re, p)].email;
    f[dv::Global_Process_Owner] = people[proc.gpo].name;
    f[dv::global_process_owner_email] = people[proc.gpo].email;
    f[dv::servicedescription] = service.description;
    f[dv::functionname] = w.functions[fn];

    // The supplying team.
    if (team) {
      // The key the FTE extract is built from. For Teams the supplier's country is the receiving
      // country, for IGS the country of the supplying entity.
      col.fteTeams.insert({sc, se, fn});
      f[dv::teamunitheadname] = people[roles.UnitHead(se, fn)].name;
      f[dv::teamsme] = people[roles.TeamSme(se, fn)].name;
      f[dv::Team_Sme_email] = people[roles.TeamSme(se, fn)].email;
      // Hashed by entity and function, so all rows of a team show the same cost centre; the number
      // runs from 10000 to 99999. The same holds for the team total below.
      f[dv::teamcostcentre] = scratch().Id("CC", 10000 + static_cast<long long>(MixBelow(90000, o.seed, 30, se, fn)), 5);
      f[dv::teamtotal] = scratch().Int(3 + static_cast<long long>(MixBelow(120, o.seed, 31, se, fn)));
      f[dv::doi] = YN(rng.Chance(0.4));
      // Team 0 is one of the teams WriteFte lists for the same key, so the building shown here is
      // found in that extract too.
      const int b = roles.TeamBuilding(sc, se, fn, 0);
      const auto& bld = w.buildings[b];
      f[dv::buildingid] = bld.id;
      f[dv::buildingname] = bld.name;
      f[dv::qvtownindbuilding] = YN(MixChance(0.6, o.seed, 32, b));
      f[dv::entitynamebuilding] = w.entities[se].name;
      f[dv::sharedindbuilding] = YN(MixChance(0.2, o.seed, 33, b));
      f[dv::buildingownerid] = people[roles.BuildingOwner(b)].bankId;
      // Repeats the hash that decided the ownership flag above, with the same number and key, so a
      // landlord and a lease are given exactly for the buildings that are not owned.
      if (!MixChance(0.6, o.seed, 32, b)) {
        const int landlord = static_cast<int>(MixBelow(w.vendors.size(), o.seed, 34, b));
        f[dv::tpsnamebuilding] = w.vendors[landlord].name;
        f[dv::contractidbuilding] = scratch().Id("LSE", static_cast<long long>(MixBelow(1000000, o.seed, 35, b)), 6);
      }
    }

    // SLA for intra-group supply.
    if (type == kIgs) {
      // The chance is drawn in either case. When it succeeds there is an SLA unless the case
      // forbids it with 0; when it fails there is one only if the case demands it with 1.
      const bool sla = rng.Chance(0.8) ? !cr || cr->sla != 0 : cr && cr->sla == 1;
      f[dv::slainplace] = YN(sla);
      f[dv::armslengthchargingstructure] = YN(rng.Chance(0.7));
      if (sla) {
        // Depends on the supplying and receiving entity, so all their rows name the same
        // agreement. The other references are its last digits: 1234567 gives SLA1234567, the
        // parent SLAP567 and, where present, B2B34567.
        const long long slaNo = static_cast<long long>(MixBelow(10000000, o.seed, 36, se, re));
        f[dv::slaid] = scratch().Id("SLA", slaNo, 7);
        f[dv::sladescription] = scratch().Text("Service level agreement between " + w.entities[se].name +
                                               " and " + rentity.name);
        f[dv::slasection] = kSections[MixBelow(4, o.seed, 37, se, re, p)];
        f[dv::slamanagername] = people[roles.SlaManager(re)].name;
        f[dv::Sla_Manager_Email] = people[roles.SlaManager(re)].email;
        f[dv::Slaparentreference] = scratch().Id("SLAP", slaNo % 1000, 3);
        if (rng.Chance(0.3)) f[dv::backtobackslareference] = scratch().Id("B2B", slaNo % 100000, 5);
        f[dv::slabasisforrecharge] = kRecharge[MixBelow(3, o.seed, 38, se, re)];
        f[dv::slaocircompliant] = YN(rng.Chance(0.6));
      }
      // A few charges are not recorded yet.
      if (!MixChance(0.1, o.seed, 44, static_cast<std::uint64_t>(row)))
        f[dv::iscrefid] = scratch().Id("ISC", static_cast<long long>(MixBelow(100000, o.seed, 39, se, re)), 5);
      f[dv::iscdescription] = scratch().Text("Intra group charge from " + w.entities[se].name);
      f[dv::iscreceivercountries] = scratch().Int(1 + static_cast<long long>(MixBelow(8, o.seed, 40, se)));
    } else if (type == kTeams) {
      f[dv::slainplace] = "N";
    }

    // Contract for outside suppliers and vendor systems.
    if (contractual) {
      // Works like the SLA above, with the contract setting of the case deciding over the drawn
      // chance of 85 in 100.
      const bool available = rng.Chance(0.85) ? !cr || cr->contract != 0 : cr && cr->contract == 1;
      f[dv::contractavailable] = YN(available);
      const auto& v = w.vendors[contractVendor];
      f[dv::vendorid] = v.id;
      f[dv::legalcontractsignatory] =
          rng.Chance(0.7) || re == w.placeholderEntity ? std::string_view(rentity.name)
                                                        : std::string_view(w.entities[w.hubBankEntities[0]].name);
      f[dv::contractmanagername] = people[roles.ContractManager(contractVendor)].name;
      f[dv::Contract_Manager_Email] = people[roles.ContractManager(contractVendor)].email;
      if (available) {
        // Contract ids are numbers; a few of the older ones keep a letter prefix.
        const auto ctr = static_cast<long long>(MixBelow(1000000, o.seed, 41, contractVendor, re));
        // One vendor and receiver share one contract number and one way of writing it. A hash of
        // 4217 becomes CTR004217 for the few with a prefix and otherwise 1004217; adding 1000000
        // keeps the plain ones at seven digits.
        f[dv::contractid] = MixChance(0.1, o.seed, 48, contractVendor, re) ? scratch().Id("CTR", ctr, 6)
                                                                           : scratch().Int(1000000 + ctr);
        f[dv::perpetualcontractresolution] = YN(rng.Chance(0.5));
        f[dv::contractresolutioncritical] = YN(rng.Chance(0.6));
        f[dv::contractresolutionlangproofed] = YN(rng.Chance(0.55));
        f[dv::contractmeetspra] = YN(rng.Chance(0.5));
        f[dv::contractdescription] = scratch().Text("Services agreement with " + v.name);
        f[dv::contractlibrary] = "Group Contract Library";
        f[dv::contractexpiry] = scratch().DayMonthYear(1 + static_cast<int>(rng.Below(28)),
                                                       1 + static_cast<int>(rng.Below(12)),
                                                       2025 + static_cast<int>(rng.Below(6)));
        f[dv::iscontractglobal] = YN(rng.Chance(0.3));
      }
    }

    // Systems.
    if (system >= 0) {
      const auto& s = w.systems[system];
      f[dv::systemshublocation] = s.hubLocation;
      f[dv::hublocationcountry] = w.countries[s.hubCountry].name;
      f[dv::qvtownind] = YN(s.vendor < 0);
      f[dv::entityname] = w.entities[s.ownerEntity].name;
      f[dv::shareindhublocation] = YN(MixChance(0.4, o.seed, 42, system));
      // Some internal systems are still under review; the inventory mark
      // of some systems is spelt "Itam".
      f[dv::systemexternalyn] = s.vendor < 0 && MixChance(0.2, o.seed, 45, system) ? kNull : YN(s.vendor >= 0);
      f[dv::itameuc] = !s.itam ? "EUC" : MixChance(0.3, o.seed, 46, system) ? "Itam" : "ITAM";
      f[dv::It_Business] = s.business ? "Business" : "IT";
      if (s.vendor >= 0) {
        f[dv::tpsname] = w.vendors[s.vendor].name;
        // Uses the same number and key as the contract id in WriteSys, so both extracts name the
        // same contract for a system.
        f[dv::contractidsystem] = scratch().Id("CTS", static_cast<long long>(MixBelow(1000000, o.seed, 43, system)), 6);
      }
    }

    // Financial market infrastructures.
    if (fmi >= 0) {
      const auto& fm = w.fmis[fmi];
      f[dv::FMi_Country_name] = fm.country >= 0 ? std::string_view(w.countries[fm.country].name) : "GLOBAL";
      f[dv::FMI_Transaction_Volume] = scratch().Int(1000 + static_cast<long long>(rng.Below(5000000)));
      // Drawn in hundredths and then divided: 123456 becomes 1234.56. The upper end lies just
      // under 20 billion.
      f[dv::FMI_Transaction_Amount] = scratch().Fixed(static_cast<double>(rng.Below(2000000000000LL)) / 100.0, 2);
      f[dv::FMI_CATEGORY_NAME] = fm.category;
    }
    f[dv::FMI_Access_Type] = accessType;

    // Counts, FTE, flags and dates.
    f[dv::suppliercount] = scratch().Int(1 + static_cast<long long>(rng.Below(4)));
    f[dv::receivercount] = scratch().Int(1 + static_cast<long long>(rng.Below(12)));
    if (team) {
      if (!rng.Chance(0.03)) {
        // The row's part of the team's FTE, lowered to between 55 and 95 percent so the rows add
        // up to somewhat less than the team has. A team of 59 FTE with 20 expected rows and a
        // factor of 0.75 gives 2.2125, written as 2.21. The lower bound of 1 keeps a team with
        // hardly any expected rows from getting more than it has in one row.
        double v = roles.SupplierFte(sc, se, fn) * (0.55 + 0.4 * rng.Unit()) /
                   std::max(1.0, expectedRows(sc, se, fn));
        // The smallest value that still shows in four decimals, so a very busy team does not come
        // out with 0.
        v = std::max(v, 0.0001);
        // Some teams book their FTE with more precision than the charts show.
        const int digits = MixChance(0.15, o.seed, 47, sc, se, fn) ? 8 : v >= 1.0 ? 2 : 4;
        f[dv::servicefte] = scratch().Fixed(v, digits);
      }
    } else if (type == kTps) {
      // The remaining third-party rows keep kNull, so both an explicit zero and a missing value
      // occur.
      if (rng.Chance(0.7)) f[dv::servicefte] = "0";
    } else {
      f[dv::servicefte] = "0";
    }
    f[dv::active] = kActive[Pick(rng, kActive)].value;
    f[dv::status] = kStatuses[Pick(rng, kStatuses)].value;
    // Both date columns are built from this one day, and the second adds a time.
    const int day = static_cast<int>(rng.Below(366));
    f[dv::lastupdated] = scratch().Date(day);
    f[dv::updateddatetime] = scratch().Date(day, static_cast<int>(rng.Below(86400)));
    f[dv::pfpcritical] = YN(roles.PfpCritical(re, p));
    if (product) {
      // WriteCef asks the same two questions with the same keys, so this flag agrees with the
      // extract's active and critical columns.
      f[dv::cefcritical] = YN(roles.CefActive(rc, re, sg) && roles.CefCriticalInd(rc, re, sg));
      // Only product rows are assessed, so other function types never reach the CEF extract.
      col.cef.insert({rc, re, sg});
    } else {
      f[dv::cefcritical] = "N";
    }
    static constexpr std::string_view kServiceTypes[] = {
        "In Entity Service", "Intra Group Service", "Third Party Service", "System Service",
        "FMI Service",       "FMI Third Party",     "FMI System"};
    f[dv::servicetype] = kServiceTypes[type];
    f[dv::region] = rcountry.region;
    f[dv::functiontype] = category.functiontype;
    f[dv::ProductLevel0] = category.name;
    f[dv::ProductLevel1] = subgroup.groupName;
    f[dv::ProductLevel2] = subgroup.name;
    if (product && rng.Chance(0.3)) f[dv::ProductLevel3] = proc.parent;

    if (y2016) {
      // The 2016 extracts know four supplier types and one stray: an FMI
      // reached through a vendor or a system is that vendor's or system's
      // row, an FMI reached directly keeps its type.
      if (type == kFmiTps) f[dv::suppliertype] = kSupplierTypes[kTps].value;
      if (type == kFmiSystem) f[dv::suppliertype] = kSupplierTypes[kSystems].value;
      // This and the two values below fill the extra slots, which the live layout does not write.
      // They are hashed or looked up and take no draw.
      if (type == kIgs) f[dv::kIgsUnitHead] = people[roles.UnitHead(se, fn)].name;
      if (team) {
        f[dv::kGlobalTeam] = globalTeams[static_cast<std::size_t>(fn)];
        f[dv::kFtePercentage] = scratch().Int(10 + static_cast<long long>(MixBelow(91, o.seed, 160, se, fn)));
      }
    }

    if (cr) {
      // Comes after all derived values, and `set` comes after this, so a case can still mark
      // itself inactive or empty a field that was filled above.
      f[dv::active] = "Y";
      for (const auto& [col, value] : cr->set) f[static_cast<std::size_t>(col)] = value;
    }

    if (y2016) {
      for (int i : Dv2016From()) out.Field(f[static_cast<std::size_t>(i)]);
    } else {
      for (int i = 0; i < dv::kCount; ++i) out.Field(f[static_cast<std::size_t>(i)]);
    }
    out.EndRow();
  }
  out.Flush();
}

// ---------------------------------------------------------------------------
// Side extracts

void WriteCef(const World& w, const Roles& roles, const Options& o, const Collected& col, LineWriter& out) {
  // Writes the live order in both editions; for 2016, Run has already told the writer how to move
  // the fields. The calls to Field below must follow kCefColumns one by one.
  out.Header(kCefColumns);
  Fmt a, b, c, d, e, g;
  static constexpr const char* kLevels[] = {"High", "Medium", "Low"};
  static constexpr const char* kProviders[] = {"Many", "Few", "None"};
  for (const auto& [rc, re, sg] : col.cef) {
    const auto& subgroup = w.subgroups[sg];
    const auto& category = w.categories[subgroup.category];
    const auto& country = w.countries[rc];
    const std::uint64_t s = o.seed;
    const auto& ceo = w.people[roles.CountryCeo(rc)];
    const auto& delegate = w.people[roles.CountryDelegate(rc)];
    const auto& head = w.people[roles.FunctionHead(subgroup.category)];
    // The tag tells the amount columns apart, and different base numbers are used for the gap and
    // for the amount, so one says nothing about the other. About 8 in 100 are left as kNull; the
    // rest run up to just under 50 billion with two decimals.
    auto amount = [&](Fmt& f, int tag) -> std::string_view {
      if (MixChance(0.08, s, 60 + tag, rc, re, sg)) return kNull;
      return f.Fixed(static_cast<double>(MixBelow(5000000000000ULL, s, 70 + tag, rc, re, sg)) / 100.0, 2);
    };
    // Like the amounts, with about 5 in 100 missing and one of three levels otherwise. The tags
    // here count the level columns separately.
    auto level = [&](int tag) -> std::string_view {
      if (MixChance(0.05, s, 80 + tag, rc, re, sg)) return kNull;
      return kLevels[MixBelow(3, s, 90 + tag, rc, re, sg)];
    };
    out.Field(subgroup.id);
    out.Field(subgroup.cefName);
    out.Field(subgroup.groupId);
    out.Field(subgroup.groupName);
    out.Field(category.id);
    out.Field(category.name);
    out.Field(country.name);
    out.Field(YN(roles.CefActive(rc, re, sg)));
    out.Field(YN(roles.CefCriticalInd(rc, re, sg)));
    out.Field(g.Date(static_cast<int>(MixBelow(366, s, 50, rc, re, sg))));
    out.Field(ceo.bankId);
    out.Field(ceo.name);
    out.Field(ceo.email);
    out.Field(delegate.bankId);
    out.Field(delegate.name);
    out.Field(delegate.email);
    out.Field(head.bankId);
    out.Field(head.name);
    out.Field(head.email);
    out.Field(w.entities[re].name);
    out.Field(country.region);
    out.Field(level(1));
    out.Field(level(2));
    out.Field(amount(a, 1));
    out.Field(level(3));
    out.Field(amount(b, 2));
    out.Field(amount(c, 3));
    out.Field(amount(d, 4));
    out.Field(amount(e, 5));
    out.Field(level(4));
    out.Field(level(5));
    out.Field(kProviders[MixBelow(3, s, 51, rc, re, sg)]);
    out.Field(YN(MixChance(0.2, s, 52, rc, re, sg)));
    out.EndRow();
  }
  out.Flush();
}

// One row for each team of a collected key, one or two per key. The FTE written are the ones
// SupplierFte adds up for the service rows, so the two extracts fit together.
void WriteFte(const World& w, const Roles& roles, const Collected& col, LineWriter& out) {
  out.Header(kFteColumns);
  Fmt id, fte, lat, lon;
  long long teamNo = 0;
  for (const auto& [c, e, fn] : col.fteTeams) {
    const int teams = roles.TeamCount(c, e, fn);
    for (int k = 0; k < teams; ++k) {
      const auto& b = w.buildings[roles.TeamBuilding(c, e, fn, k)];
      const long long tenths = roles.TeamFteTenths(c, e, fn, k);
      // The number runs on over the whole set in steps of seven, giving TM1000007, TM1000014 and
      // so on. Ids therefore depend on how many teams come before, and a different number of
      // service rows can shift them.
      out.Field(id.Id("TM", 1000000 + (++teamNo) * 7, 7));
      out.Field(b.id);
      out.Field(b.name);
      out.Field(b.address);
      out.Field(w.countries[c].name);
      out.Field(fte.Int(tenths / 10));
      out.Field(w.entities[e].name);
      out.Field(lat.Fixed(b.lat, 6));
      out.Field(lon.Fixed(b.lon, 6));
      out.Field(w.functions[fn]);
      out.EndRow();
    }
  }
  out.Flush();
}

// One row for each receiving country, entity and process seen with a process id, and now and then
// a second one that repeats the first eight fields but has no process yet.
void WriteMpp(const World& w, const Options& o, const Collected& col, LineWriter& out) {
  out.Header(kMppColumns);
  bool first = true;
  for (const auto& [rc, re, p] : col.mpp) {
    const auto& proc = w.processes[p];
    const auto& subgroup = w.subgroups[proc.subgroup];
    const auto& country = w.countries[rc];
    const auto& entity = w.entities[re];
    auto common = [&]() {
      out.Field(country.region);
      out.Field(country.id);
      out.Field(country.name);
      out.Field(entity.id);
      out.Field(entity.name);
      out.Field(w.categories[subgroup.category].name);
      out.Field(subgroup.id);
      out.Field(subgroup.name);
    };
    common();
    out.Field(proc.psgid);
    out.Field(proc.name);
    out.Field(proc.parent);
    out.Field(w.people[proc.gpo].name);
    out.Field(YN(MixChance(0.7, o.seed, 110, rc, re, p)));
    out.EndRow();
    // Rows still waiting for their process id.
    if (first || MixChance(0.03, o.seed, 111, rc, re, p)) {
      // The first key gets such a row whatever the hash says, so an extract that has any rows has
      // at least one waiting. The four empty fields stand for process id, name, parent and owner.
      common();
      for (int k = 0; k < 4; ++k) out.Field(kNull);
      out.Field("N");
      out.EndRow();
    }
    first = false;
  }
  out.Flush();
}

// Reduces the mapped processes to their subgroups and then lists every process of those subgroups.
// A subgroup with three processes of which one was met gives one row with "Y" and two with "N",
// and no subgroup comes without a "Y".
void WritePfp(const World& w, const Collected& col, LineWriter& out) {
  out.Header(kPfpColumns);
  std::set<Key3> subgroups;
  for (const auto& [rc, re, p] : col.mpp) subgroups.insert({rc, re, w.processes[p].subgroup});
  for (const auto& [rc, re, sg] : subgroups) {
    const auto& subgroup = w.subgroups[sg];
    const auto& category = w.categories[subgroup.category];
    for (int p : subgroup.processes) {
      out.Field(w.countries[rc].id);
      out.Field(w.countries[rc].name);
      out.Field(w.entities[re].id);
      out.Field(w.entities[re].name);
      out.Field(category.id);
      out.Field(category.name);
      out.Field(subgroup.groupId);
      out.Field(subgroup.groupName);
      out.Field(subgroup.id);
      out.Field(subgroup.name);
      out.Field(w.processes[p].psgid);
      out.Field(w.processes[p].name);
      out.Field(YN(col.mpp.count({rc, re, p}) > 0));
      out.EndRow();
    }
  }
  out.Flush();
}

// Turns the assignments of Roles around: it asks for the holder under every key the world allows
// and ticks the flag of that person. It does not look at the rows drawn, so a person may carry a
// flag without appearing in any service row. A role that gets a further key in Roles needs its
// loop widened here.
void WriteSta(const World& w, const Roles& roles, const Options& o, LineWriter& out) {
  out.Header(kStaColumns);
  const std::size_t n = w.people.size();
  enum Role { kCeo, kDelegate, kGpo, kPpo, kUnitHead, kFunctionHead, kPss, kContract, kTpsCritical, kAsset, kCpo, kRoles };
  std::vector<std::array<bool, kRoles>> has(n, std::array<bool, kRoles>{});
  const int nc = static_cast<int>(w.countries.size());
  const int ne = static_cast<int>(w.entities.size());
  for (int c = 0; c < nc; ++c) {
    has[roles.CountryCeo(c)][kCeo] = true;
    has[roles.CountryDelegate(c)][kDelegate] = true;
    has[roles.CountryProcessOwner(c)][kCpo] = true;
  }
  for (const auto& p : w.processes) has[p.gpo][kGpo] = true;
  for (int cat = 0; cat < static_cast<int>(w.categories.size()); ++cat) has[roles.FunctionHead(cat)][kFunctionHead] = true;
  for (int e = 0; e < ne; ++e) {
    // Heads and managers share one flag, as the extract has a single column for both.
    has[roles.PssHead(e)][kPss] = true;
    has[roles.PssManager(e)][kPss] = true;
    for (int p = 0; p < static_cast<int>(w.processes.size()); ++p) has[roles.PfpOwner(e, p)][kPpo] = true;
    for (int f = 0; f < static_cast<int>(w.functions.size()); ++f) has[roles.UnitHead(e, f)][kUnitHead] = true;
  }
  for (int v = 0; v < static_cast<int>(w.vendors.size()); ++v) {
    has[roles.ContractManager(v)][kContract] = true;
    has[roles.TpsCritical(v)][kTpsCritical] = true;
  }
  for (const auto& s : w.systems) {
    has[s.strategyOwner][kAsset] = true;
    has[s.bauOwner][kAsset] = true;
  }
  // People without a role get a row as well, with "N" throughout the role columns.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = w.people[i];
    out.Field(p.bankId);
    out.Field(p.name);
    out.Field(p.email);
    out.Field(p.title);
    out.Field(p.costCentre);
    out.Field(YN(MixChance(0.02, o.seed, 120, i)));
    // Spelt out in the order of the role columns in kStaColumns.
    for (int r : {kCeo, kDelegate, kGpo, kPpo, kUnitHead, kFunctionHead, kPss, kContract, kTpsCritical, kAsset, kCpo})
      out.Field(YN(has[i][r]));
    out.EndRow();
  }
  out.Flush();
}

// Lists each system of the world, whether or not a service row uses it, so the length does not
// depend on the number of rows asked for.
void WriteSys(const World& w, const Options& o, LineWriter& out) {
  out.Header(kSysColumns);
  Fmt no, ctr, sla;
  for (std::size_t i = 0; i < w.systems.size(); ++i) {
    const auto& s = w.systems[i];
    const auto& strategy = w.people[s.strategyOwner];
    const auto& bau = w.people[s.bauOwner];
    const bool ext = s.vendor >= 0;
    out.Field(no.Int(static_cast<long long>(i) + 1));
    out.Field(s.id);
    out.Field(s.name);
    out.Field(s.desc);
    out.Field(strategy.bankId);
    out.Field(strategy.name);
    out.Field(bau.bankId);
    out.Field(bau.name);
    out.Field(ext ? std::string_view(w.vendors[s.vendor].id) : kNull);
    out.Field(ext ? std::string_view(w.vendors[s.vendor].name) : kNull);
    out.Field(s.hubLocation);
    out.Field(w.people[s.pssHead].name);
    out.Field(YN(ext));
    // Only systems with a vendor can have a contract. Availability and id hang on this one value,
    // so an id never stands beside an "N".
    const bool contract = ext && MixChance(0.85, o.seed, 130, i);
    out.Field(ext ? YN(contract) : kNull);
    out.Field(contract ? ctr.Id("CTS", static_cast<long long>(MixBelow(1000000, o.seed, 43, i)), 6) : kNull);
    out.Field(s.itam ? "ITAM" : "EUC");
    out.Field(s.business ? "Business" : "IT");
    out.Field(MixChance(0.1, o.seed, 131, i) ? "Migration planned" : kNull);
    out.Field(MixChance(0.6, o.seed, 132, i) ? sla.Id("SLA", static_cast<long long>(MixBelow(10000000, o.seed, 133, i)), 7)
                                             : kNull);
    out.EndRow();
  }
  out.Flush();
}

// The world of a set. The 2016 extracts name the technology-services
// entities of the group "Tamsel" where live's name them "Zediv" (the 2016
// pages find those entities by that name); nothing else differs, so both
// editions draw the same rows for a seed.
World WorldOf(const Options& o) {
  // The renaming comes after the world is built and touches names only. Positions, ids and weights
  // stay as they were, and with them the draws.
  World w = detail::BuildWorld(o.seed);
  if (o.edition == Edition::Y2016) {
    for (auto& e : w.entities) {
      // Replaces the first occurrence in a name; 5 is the length of the word searched for.
      const auto at = e.name.find("Zediv");
      if (at != std::string::npos) e.name.replace(at, 5, "Tamsel");
    }
  }
  return w;
}

// Runs the whole generation against one sink per kind; a kind without a
// sink is not written (the other kinds' rows stay the same).
toolkit::Error Run(const Options& o, const std::array<Sink*, 7>& sinks, std::array<std::int64_t, 7>& rows) {
  // Both the world and the roles live to the end of this function, and the writers below only read
  // them.
  const World w = WorldOf(o);
  const Roles roles{w, o.seed};
  Collected col;
  NullSink none;
  // Gives each kind a writer of its own and reports its row count and first error. The count is
  // stored even when writing failed.
  auto run = [&](Kind k, auto&& body) -> toolkit::Error {
    const auto i = static_cast<std::size_t>(k);
    if (!sinks[i] && k != Kind::DV) return {};
    // The service rows are drawn even when not written: the other kinds
    // follow from them.
    LineWriter out(sinks[i] ? *sinks[i] : none, o.delimiter);
    // The side writers know the live order only, so the 2016 order is set here before they write
    // their header. WriteDv chooses its own layout and must not be reordered as well.
    if (o.edition == Edition::Y2016 && k != Kind::DV) out.Reorder(Columns(k), Columns(k, o.edition));
    body(out);
    out.Flush();
    rows[i] = out.rows();
    return out.err();
  };
  // Has to come first, since it fills `col` for the four kinds after it. The first error ends the
  // run, and later kinds are then not started.
  if (auto e = run(Kind::DV, [&](LineWriter& out) { WriteDv(w, roles, o, out, col); })) return e;
  if (auto e = run(Kind::CEF, [&](LineWriter& out) { WriteCef(w, roles, o, col, out); })) return e;
  if (auto e = run(Kind::FTE, [&](LineWriter& out) { WriteFte(w, roles, col, out); })) return e;
  if (auto e = run(Kind::MPP, [&](LineWriter& out) { WriteMpp(w, o, col, out); })) return e;
  if (auto e = run(Kind::PFP, [&](LineWriter& out) { WritePfp(w, col, out); })) return e;
  if (auto e = run(Kind::STA, [&](LineWriter& out) { WriteSta(w, roles, o, out); })) return e;
  if (auto e = run(Kind::SYS, [&](LineWriter& out) { WriteSys(w, o, out); })) return e;
  return {};
}

}  // namespace

// Also the start of the file name, so a change here renames the files of both editions.
std::string_view Prefix(Kind k) {
  switch (k) {
    case Kind::DV: return "DV";
    case Kind::CEF: return "CEF";
    case Kind::FTE: return "FTE";
    case Kind::MPP: return "MPP";
    case Kind::PFP: return "PFP";
    case Kind::STA: return "STA";
    case Kind::SYS: return "SYS";
  }
  return "";
}

std::string FileName(Kind k) { return std::string(Prefix(k)) + "_demo.txt"; }

// Generate and GenerateToDir go by this list, so a kind left out of it gets no sink and no file.
std::span<const Kind> KindsOf(Edition e) {
  if (e == Edition::Y2016) return k2016Kinds;
  return kAllKinds;
}

std::string FileName(Kind k, Edition e) {
  if (e == Edition::Y2016) return std::string(Prefix(k)) + "_2016_demo.txt";
  return FileName(k);
}

// The live edition is passed on to the overload with one argument. PFP has the same columns in
// both editions, and kinds without a 2016 layout get an empty list.
const std::vector<std::string>& Columns(Kind k, Edition e) {
  if (e == Edition::Live) return Columns(k);
  switch (k) {
    case Kind::DV: return kDv2016Columns;
    case Kind::CEF: return kCef2016Columns;
    case Kind::FTE: return kFte2016Columns;
    case Kind::PFP: return kPfpColumns;
    default: return kNoColumns;
  }
}

// The order in which the writers give their fields, which is why Run uses it as the source side of
// a reordering. A value outside the enum falls back to the DV columns.
const std::vector<std::string>& Columns(Kind k) {
  switch (k) {
    case Kind::DV: return DvColumns();
    case Kind::CEF: return kCefColumns;
    case Kind::FTE: return kFteColumns;
    case Kind::MPP: return kMppColumns;
    case Kind::PFP: return kPfpColumns;
    case Kind::STA: return kStaColumns;
    case Kind::SYS: return kSysColumns;
  }
  return DvColumns();
}

// Zero rows are allowed: DV and the kinds built from its keys then consist of a header, while STA
// and SYS are still full. The public generators call this before they do any work.
toolkit::Error Validate(const Options& o) {
  if (o.rows < 0 || o.rows > kMaxRows)
    return toolkit::Error::New("rows must be between 0 and " + std::to_string(kMaxRows));
  static constexpr std::string_view kDelimiters[] = {"|", ";", ",", "\t"};
  // Compared as a whole string, so an empty delimiter or one of several characters is turned down.
  if (std::find(std::begin(kDelimiters), std::end(kDelimiters), o.delimiter) == std::end(kDelimiters))
    return toolkit::Error::New("delimiter must be one of | ; , or a tab");
  return {};
}

// The result is emptied first and filled only after everything has succeeded, so on an error the
// caller is left with an empty list. The whole text is held in memory.
toolkit::Error Generate(const Options& o, std::vector<File>& out) {
  out.clear();
  if (auto e = Validate(o)) return e;
  try {
    const std::span<const Kind> kinds = KindsOf(o.edition);
    // Sized once and not changed while the sinks are in use, because each sink holds a reference
    // to the content of one entry.
    std::vector<File> files(kinds.size());
    std::vector<std::unique_ptr<MemorySink>> owned;
    std::array<Sink*, 7> sinks{};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      files[i].kind = kinds[i];
      files[i].name = FileName(kinds[i], o.edition);
      owned.push_back(std::make_unique<MemorySink>(files[i].content));
      // Sinks are placed by the number of the kind, files by their position in the list of the
      // edition. Kinds the edition lacks keep a null sink.
      sinks[static_cast<std::size_t>(kinds[i])] = owned.back().get();
    }
    std::array<std::int64_t, 7> rows{};
    if (auto e = Run(o, sinks, rows)) return e;
    for (std::size_t i = 0; i < kinds.size(); ++i) files[i].rows = rows[static_cast<std::size_t>(kinds[i])];
    out = std::move(files);
    return {};
  } catch (const std::bad_alloc&) {
    return toolkit::Error::New("not enough memory for " + std::to_string(o.rows) + " rows");
  }
}

// Writes through to disk and holds about a block of text per kind instead of the whole set. The
// options are checked before the folder is touched, and a folder that already exists is fine.
toolkit::Error GenerateToDir(const Options& o, const std::string& dir, std::vector<Written>& out) {
  out.clear();
  if (auto e = Validate(o)) return e;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return toolkit::Error::New("cannot create folder " + dir + ": " + ec.message());
  try {
    const std::span<const Kind> kinds = KindsOf(o.edition);
    // The sinks stay in this array from start to end, as they cannot be copied. On an early return
    // their destructors close whatever is open; files created by then stay in the folder.
    std::array<FileSink, 7> files;
    std::array<Sink*, 7> sinks{};
    std::vector<Written> written(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      written[i].kind = kinds[i];
      written[i].path = (std::filesystem::path(dir) / FileName(kinds[i], o.edition)).string();
      if (auto e = files[i].Open(written[i].path)) return e;
      sinks[static_cast<std::size_t>(kinds[i])] = &files[i];
    }
    std::array<std::int64_t, 7> rows{};
    if (auto e = Run(o, sinks, rows)) return e;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A file counts as written only once it has closed without an error, because buffered data
      // may fail at that point. The list is handed over after the last one.
      if (auto e = files[i].Close()) return e;
      written[i].rows = rows[static_cast<std::size_t>(kinds[i])];
      written[i].bytes = files[i].bytes();
    }
    out = std::move(written);
    return {};
  } catch (const std::bad_alloc&) {
    return toolkit::Error::New("not enough memory for " + std::to_string(o.rows) + " rows");
  }
}

namespace {

// The civil date of a day count since 1970-01-01.
std::array<int, 3> CivilFromDays(long long z) {
  // Moves day 0 to the first of March of year 0. With years that begin in March the leap day is
  // the last day of a year and disturbs no month before it. Day 16801, for example, becomes
  // 736269.
  z += 719468;
  // An era is 400 years or 146097 days. The correction rounds down for negative numbers too, so
  // doe is never negative. In the example the era is 5 and doe is 5784.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365: (5784 - 3) / 365 gives year 15
  // of the era. The next line finds the day within that year, here 306.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counts months from March, in which any five months in a row from the start take 153 days. Day
  // 306 gives month 10, and the first day in it.
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the year that began the March before, so they get one year
  // more: 15 + 5 * 400 + 1 makes 2016, and the example ends at 2016-01-01.
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

}  // namespace

namespace {

// A JSON text with the characters JSON escapes.
std::string JsonText(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    // Puts a backslash before a quote or a backslash; other characters are copied as they are.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The quotes are part of the result, so it goes into the JSON as it stands. Day 16801 gives
// 2016-01-01 at midnight UTC.
std::string JsonDate(long long days) {
  const auto [y, m, d] = CivilFromDays(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT00:00:00Z\"", y, m, d);
  return buf;
}

}  // namespace

// Builds the rows a CEF report shows, as a JSON array. `which` selects the list of last
// assessments, the list of next ones, or otherwise all rows with both dates. As in Generate, an
// error leaves the text empty.
toolkit::Error CefReportJson(const Options& o, std::string& out, CefFile which) {
  out.clear();
  if (auto e = Validate(o)) return e;
  if (o.edition != Edition::Live) return toolkit::Error::New("the CEF report rows are made for the live edition only");
  const World w = detail::BuildWorld(o.seed);
  const Roles roles{w, o.seed};
  Collected col;
  NullSink none;
  LineWriter lines(none, o.delimiter);
  // Draws all service rows again, without output, only for the keys in `col`. With the same
  // options these are the keys WriteCef uses, so the report and the extract speak of the same
  // assessments.
  WriteDv(w, roles, o, lines, col);
  // One row per receiving country and assessed product subgroup, with the
  // first receiving entity that assesses it.
  std::map<std::pair<int, int>, int> firstEntity;
  // The set is sorted by country, then entity, then subgroup, and emplace leaves an existing entry
  // alone. The entity kept is therefore the one that comes first in the world.
  for (const auto& [rc, re, sg] : col.cef) firstEntity.emplace(std::make_pair(rc, sg), re);
  struct Row {
    int rc, re, sg;
    long long last, next;  // days after 1970-01-01; -1: none
  };
  std::vector<Row> rows;
  for (const auto& [key, re] : firstEntity) {
    const auto [rc, sg] = key;
    Row r{rc, re, sg, -1, -1};
    // About 15 in 100 pairs get no date at all; the two dates are present or missing together.
    if (!MixChance(0.15, o.seed, 150, rc, sg)) {
      // A day of 2016 to 2018 (day 16801 after 1970-01-01 is 2016-01-01).
      r.last = 16801 + static_cast<long long>(MixBelow(1096, o.seed, 151, rc, sg));
      // The next assessment: a day of 2017 to 2028 (day 17167 is 2017-01-01).
      r.next = 17167 + static_cast<long long>(MixBelow(4383, o.seed, 152, rc, sg));
    }
    rows.push_back(r);
  }
  if (which == CefFile::LastList || which == CefFile::NextList) {
    const bool last = which == CefFile::LastList;
    std::vector<Row> dated;
    // Looking at the last date is enough, since a row with one date has both.
    for (const Row& r : rows) {
      if (r.last >= 0) dated.push_back(r);
    }
    // The latest last assessments, newest first; the latest-due next
    // assessments, soonest first.
    std::stable_sort(dated.begin(), dated.end(), [&](const Row& a, const Row& b) {
      // Both lists are sorted from late to early, so that the cut below keeps the latest dates.
      // Rows of the same day stay in key order for the cut.
      return last ? a.last > b.last : a.next > b.next;
    });
    if (dated.size() > 40) dated.resize(40);
    // The next assessments are turned round only after the cut. Turning them before it would keep
    // the 40 earliest instead.
    if (!last) std::reverse(dated.begin(), dated.end());
    rows = dated;
  }
  out = "[\n";
  bool first = true;
  for (const Row& r : rows) {
    const auto& subgroup = w.subgroups[r.sg];
    const auto& country = w.countries[r.rc];
    const auto& ceo = w.people[roles.CountryCeo(r.rc)];
    const auto& delegate = w.people[roles.CountryDelegate(r.rc)];
    const auto& head = w.people[roles.FunctionHead(subgroup.category)];
    // The comma goes in front of each object but the first, so none is left at the end.
    out += first ? "  " : ",\n  ";
    first = false;
    // The subgroup id is written without quotes, so it has to be text that is a number in JSON.
    out += "{\"subgroupid\": " + subgroup.id + ", \"countryname\": " + JsonText(country.name) +
           ", \"receiverlegalentity\": " + JsonText(w.entities[r.re].name) +
           ", \"categoryname\": " + JsonText(w.categories[subgroup.category].name) +
           ", \"subgroupname\": " + JsonText(subgroup.cefName) + ", \"ceo\": " + JsonText(ceo.name);
    if (which != CefFile::LastList) out += ", \"ceoemail\": " + JsonText(ceo.email);
    out += ", \"function_head\": " + JsonText(head.name) + ", \"delegate\": " + JsonText(delegate.name);
    if (which != CefFile::NextList) {
      // A missing last date is the text "NULL" in quotes, while a missing next date below is a
      // real JSON null. Readers have to treat the two fields differently.
      out += ", \"lastcefassmtdate\": " + (r.last >= 0 ? JsonDate(r.last) : std::string("\"NULL\""));
    }
    if (which != CefFile::LastList) {
      out += ", \"nextcefassmtdate\": " + (r.next >= 0 ? JsonDate(r.next) : std::string("null"));
    }
    out += "}";
  }
  // Without any rows this still closes a valid, empty array.
  out += "\n]\n";
  return {};
}

// The spans returned here and below point to constant tables and stay valid for the life of the
// program. They show the shares the rows are drawn by; the case rows at the end of a set are not
// drawn, so a small set strays further from them.
std::span<const Share> SupplierTypeShares() { return kSupplierTypes; }
std::span<const Share> StatusShares() { return kStatuses; }
std::span<const Share> ActiveShares() { return kActive; }
double PlaceholderReceiverPercent() { return kPlaceholderPercent; }

}  // namespace demogen
