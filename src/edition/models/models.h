// Model records that both editions keep with the same fields in the same
// collections. One record type per collection; each names its collection
// (TableName) and answers its Id as RecordID, through the record mapper
// (orm). Fields are declared once in a field table:
//   - Id is stored under "_id"; its JSON key is "Id" unless noted;
//   - every other field is stored under its lower-cased name and written to
//     JSON under its name, unless the table gives other keys.
// Records with a New...Model constructor get a fresh object id there; the
// others carry the id their maker sets or a fetch fills.
//
// An object id that was never set (all zero bytes) counts as no id: RecordID
// gives nil, so the mapper's Save refuses such a record ("No ID") instead of
// storing it under the all-zero id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orm/orm.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition {

// The RecordID of a record whose Id is an object id: nil while unset.
toolkit::Value ObjectIdRecordID(const toolkit::ObjectId& id);

// ---- counters, accounts, roles, menus ----

// A named counter ("Sequence"), drawn by GetNextIdSeq of the controller base.
struct SequenceModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Collname;
  std::int64_t Lastnumber = 0;
  bool Locked = false;  // stored; nothing reads or sets it

  NORVEX_RECORD(SequenceModel, "models.SequenceModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Collname), NV_FIELD(Lastnumber), NV_FIELD(Locked))
  NORVEX_MODEL(SequenceModel)
  std::string TableName() override { return "Sequence"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
SequenceModel NewSequenceModel();

// One successful login over the "SysUsers" accounts ("SysUsersLog").
struct SysUserLogModel : orm::ModelBase {
  toolkit::ObjectId Id;
  toolkit::ObjectId Userid;
  std::string Username;
  toolkit::Time Logintime;

  NORVEX_RECORD(SysUserLogModel, "models.SysUserLogModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Userid), NV_FIELD(Username), NV_FIELD(Logintime))
  NORVEX_MODEL(SysUserLogModel)
  std::string TableName() override { return "SysUsersLog"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
// A fresh id and Logintime now.
SysUserLogModel NewSysUserLogModel();

// A user account of the role login ("SysUsers").
struct SysUserModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Username;
  std::string Fullname;
  bool Enable = false;
  std::string Email;
  std::string Roles;     // the Name of a SysRolesModel
  std::string Password;  // MD5 digest, 32 lower-case hex digits

  NORVEX_RECORD(SysUserModel, "models.SysUserModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Username), NV_FIELD(Fullname), NV_FIELD(Enable), NV_FIELD(Email),
                NV_FIELD(Roles), NV_FIELD(Password))
  NORVEX_MODEL(SysUserModel)
  std::string TableName() override { return "SysUsers"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }

  // A new login record (fresh id, now) for this user; the caller saves it.
  SysUserLogModel GetLoginLog() const;
};

// One menu right of a role; stored inside the role.
struct Detailsmenu {
  std::string Menuid;
  std::string Menuname;
  bool Access = false;
  bool View = false;
  bool Create = false;
  bool Approve = false;
  bool Delete = false;
  bool Process = false;
  bool Edit = false;
  std::string Parent;
  bool Haschild = false;
  bool Enable = false;
  std::string Url;
  bool Checkall = false;

  NORVEX_RECORD(Detailsmenu, "models.Detailsmenu", NV_FIELD(Menuid), NV_FIELD(Menuname),
                NV_FIELD(Access), NV_FIELD(View), NV_FIELD(Create), NV_FIELD(Approve),
                NV_FIELD(Delete), NV_FIELD(Process), NV_FIELD(Edit), NV_FIELD(Parent),
                NV_FIELD(Haschild), NV_FIELD(Enable), NV_FIELD(Url), NV_FIELD(Checkall))
};

// A role with its menu rights ("SysRoles").
struct SysRolesModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Name;
  std::vector<Detailsmenu> Menu;
  bool Status = false;

  NORVEX_RECORD(SysRolesModel, "models.SysRolesModel", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Name),
                NV_FIELD(Menu), NV_FIELD(Status))
  NORVEX_MODEL(SysRolesModel)
  std::string TableName() override { return "SysRoles"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// An entry of the top menu ("TopMenu"); its id is a text, its keys are
// stored as written except "haschild".
struct TopMenuModel : orm::ModelBase {
  std::string Id;
  std::string PageId;
  std::string Parent;
  std::string Title;
  std::string Url;
  std::int64_t IndexMenu = 0;
  bool Enable = false;
  bool Haschild = false;

  NORVEX_RECORD(TopMenuModel, "models.TopMenuModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(PageId, "PageId", "PageId"), NV_FIELD(Parent, "Parent", "Parent"),
                NV_FIELD(Title, "Title", "Title"), NV_FIELD(Url, "Url", "Url"),
                NV_FIELD(IndexMenu, "IndexMenu", "IndexMenu"),
                NV_FIELD(Enable, "Enable", "Enable"), NV_FIELD(Haschild, "Haschild", "haschild"))
  NORVEX_MODEL(TopMenuModel)
  std::string TableName() override { return "TopMenu"; }
  toolkit::Value RecordID() override { return toolkit::Value(Id); }
};

// ---- titles, settings, map positions ----

// The display title of one stored field ("MasterTitle").
struct TitleModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Title;
  std::string Database;  // the group of fields the title belongs to
  std::string Field;     // the field's stored key

  NORVEX_RECORD(TitleModel, "models.TitleModel", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Title),
                NV_FIELD(Database), NV_FIELD(Field))
  NORVEX_MODEL(TitleModel)
  std::string TableName() override { return "MasterTitle"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
TitleModel NewTitleModel();

// The landing grid's column titles ("MasterTitleFTE").
struct TitleFTEModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Title;
  std::string Database;
  std::string Field;

  NORVEX_RECORD(TitleFTEModel, "models.TitleFTEModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Title), NV_FIELD(Database), NV_FIELD(Field))
  NORVEX_MODEL(TitleFTEModel)
  std::string TableName() override { return "MasterTitleFTE"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// The CEF setting of the save-consider page ("settingcef"); a text id.
struct SettingCEFModel : orm::ModelBase {
  std::string Id;
  std::string Businessfunction;

  NORVEX_RECORD(SettingCEFModel, "models.SettingCEFModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Businessfunction))
  NORVEX_MODEL(SettingCEFModel)
  std::string TableName() override { return "settingcef"; }
  toolkit::Value RecordID() override { return toolkit::Value(Id); }
};

// Where a country is drawn on a map ("CountryLocation").
struct CountryLocationModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country;
  double Latitude = 0;
  double Longitude = 0;
  std::int64_t Zoom = 0;

  NORVEX_RECORD(CountryLocationModel, "models.CountryLocationModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Country), NV_FIELD(Latitude), NV_FIELD(Longitude), NV_FIELD(Zoom))
  NORVEX_MODEL(CountryLocationModel)
  std::string TableName() override { return "CountryLocation"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// Where a building is drawn on a map ("BuildingLocation").
struct BuildingLocationModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country;
  std::string Buildingname;
  double Latitude = 0;
  double Longitude = 0;

  NORVEX_RECORD(BuildingLocationModel, "models.BuildingLocationModel",
                NV_FIELD(Id, "Id", "_id"), NV_FIELD(Country), NV_FIELD(Buildingname),
                NV_FIELD(Latitude), NV_FIELD(Longitude))
  NORVEX_MODEL(BuildingLocationModel)
  std::string TableName() override { return "BuildingLocation"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// ---- service data ----

// The fields of a raw service record, Id first (JSON key "_id"). Records of
// raw service data embed them (NV_EMBED) and add their collection.
struct RawOCIRTrancheFields {
  toolkit::ObjectId Id;
  std::string Receivercountry;
  std::string Receiverlegalentity;
  std::string Categoryname;  // stored and written to JSON as "categoryname_"
  std::int64_t Subgroupid = 0;
  std::string Productfunction;
  std::string Suppliercountry;
  std::string Supplierlegalentity;
  std::string Suppliertype;
  std::int64_t Servicerefid = 0;
  std::int64_t Supplierid = 0;
  std::string Suppliername;
  std::int64_t Psgid = 0;
  std::string Processname;
  std::int64_t Processownerid = 0;
  std::string Pfpprocessowner;
  std::string Checker;
  std::string Servicedescription;
  std::int32_t Teamcostcentre = 0;
  std::string Itbusiness;
  std::string Itameuc;
  std::string Globalteamname;
  std::string Doi;
  std::string Contractid;
  std::string Slaid;
  double Servicefte = 0;
  std::string Active;  // "Y" for an active record
  std::string Parentprocessname;
  std::string Status;
  std::string Contractresolutioncritical;
  std::string Perpetualcontractresolution;
  std::string Contractavailable;
  std::int64_t Teamtotal = 0;
  double ftepercentage = 0;  // working value: neither stored nor written to JSON
  std::string Slainplace;
  std::string Slasection;
  std::string Lastupdated;
  std::string Pfpcritical;
  std::string Cefcritical;
  std::string Buildingid;
  std::string Contractresolutionlangproofed;
  std::string Contractmeetspra;
  std::string Sladescription;
  std::string Contractdescription;
  std::string Legalcontractsignatory;
  std::string Iscontractglobal;
  std::string Contractmanagername;
  std::string Armslengthchargingstructure;
  std::string Slamanagername;
  std::string Backtobackslareference;
  std::string Slabasisforrecharge;
  std::string Iscrefid;
  std::string Iscdescription;
  std::string Iscreceivercountries;
  std::string Systemshublocation;
  std::string Hublocationcountry;
  std::string Slaocircompliant;
  std::string Slaparentreference;
  std::string Functionname;
  std::string Buildingname;
  std::string Systemexternalyn;
  std::int64_t Suppliercount = 0;
  std::int64_t Receivercount = 0;

  NORVEX_RECORD(
      RawOCIRTrancheFields, "models.RawOCIRTrancheFields", NV_FIELD(Id, "_id", "_id"),
      NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity),
      NV_FIELD(Categoryname, "categoryname_", "categoryname_"), NV_FIELD(Subgroupid),
      NV_FIELD(Productfunction), NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity),
      NV_FIELD(Suppliertype), NV_FIELD(Servicerefid), NV_FIELD(Supplierid),
      NV_FIELD(Suppliername), NV_FIELD(Psgid), NV_FIELD(Processname), NV_FIELD(Processownerid),
      NV_FIELD(Pfpprocessowner), NV_FIELD(Checker), NV_FIELD(Servicedescription),
      NV_FIELD(Teamcostcentre), NV_FIELD(Itbusiness), NV_FIELD(Itameuc),
      NV_FIELD(Globalteamname), NV_FIELD(Doi), NV_FIELD(Contractid), NV_FIELD(Slaid),
      NV_FIELD(Servicefte), NV_FIELD(Active), NV_FIELD(Parentprocessname), NV_FIELD(Status),
      NV_FIELD(Contractresolutioncritical), NV_FIELD(Perpetualcontractresolution),
      NV_FIELD(Contractavailable), NV_FIELD(Teamtotal),
      NV_FIELD(ftepercentage, "-", "-", ::toolkit::kJsonSkip | ::toolkit::kBsonSkip),
      NV_FIELD(Slainplace), NV_FIELD(Slasection), NV_FIELD(Lastupdated), NV_FIELD(Pfpcritical),
      NV_FIELD(Cefcritical), NV_FIELD(Buildingid), NV_FIELD(Contractresolutionlangproofed),
      NV_FIELD(Contractmeetspra), NV_FIELD(Sladescription), NV_FIELD(Contractdescription),
      NV_FIELD(Legalcontractsignatory), NV_FIELD(Iscontractglobal),
      NV_FIELD(Contractmanagername), NV_FIELD(Armslengthchargingstructure),
      NV_FIELD(Slamanagername), NV_FIELD(Backtobackslareference), NV_FIELD(Slabasisforrecharge),
      NV_FIELD(Iscrefid), NV_FIELD(Iscdescription), NV_FIELD(Iscreceivercountries),
      NV_FIELD(Systemshublocation), NV_FIELD(Hublocationcountry), NV_FIELD(Slaocircompliant),
      NV_FIELD(Slaparentreference), NV_FIELD(Functionname), NV_FIELD(Buildingname),
      NV_FIELD(Systemexternalyn), NV_FIELD(Suppliercount), NV_FIELD(Receivercount))
};

// One service that a receiving legal entity gets from a supplier ("RawOCIRTranche").
struct RawOCIRTrancheModel : orm::ModelBase, RawOCIRTrancheFields {
  NORVEX_RECORD(RawOCIRTrancheModel, "models.RawOCIRTrancheModel",
                NV_EMBED(RawOCIRTrancheFields))
  NORVEX_MODEL(RawOCIRTrancheModel)
  std::string TableName() override { return "RawOCIRTranche"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
RawOCIRTrancheModel NewRawOCIRTrancheModel();

// The joined report record of the report-join program ("dataocirtrancereport").
struct DataOCIRTrancheReportModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Receivercountry;
  std::string Receiverlegalentity;
  std::string Categoryname;  // "categoryname_"
  std::string Productfunction;
  std::string Suppliercountry;
  std::string Supplierlegalentity;
  std::string Suppliertype;
  std::string Servicedescription;
  std::string Systemexternalyn;
  std::string Suppliername;
  std::string Contractavailable;
  std::string Contractmeetspra;
  std::string Slainplace;
  std::string Contractresolutioncritical;
  std::string Slaocircompliant;
  std::string Barriertype;
  std::string Contractresolutionlangproofed;
  std::string Doi;
  toolkit::Time Barrierstartdate;
  std::int64_t Numofdays = 0;
  std::string Legalcontractsignatory;
  std::string Processname;

  NORVEX_RECORD(DataOCIRTrancheReportModel, "models.DataOCIRTrancheReportModel",
                NV_FIELD(Id, "_id", "_id"), NV_FIELD(Receivercountry),
                NV_FIELD(Receiverlegalentity),
                NV_FIELD(Categoryname, "categoryname_", "categoryname_"),
                NV_FIELD(Productfunction), NV_FIELD(Suppliercountry),
                NV_FIELD(Supplierlegalentity), NV_FIELD(Suppliertype),
                NV_FIELD(Servicedescription), NV_FIELD(Systemexternalyn), NV_FIELD(Suppliername),
                NV_FIELD(Contractavailable), NV_FIELD(Contractmeetspra), NV_FIELD(Slainplace),
                NV_FIELD(Contractresolutioncritical), NV_FIELD(Slaocircompliant),
                NV_FIELD(Barriertype), NV_FIELD(Contractresolutionlangproofed), NV_FIELD(Doi),
                NV_FIELD(Barrierstartdate), NV_FIELD(Numofdays),
                NV_FIELD(Legalcontractsignatory), NV_FIELD(Processname))
  NORVEX_MODEL(DataOCIRTrancheReportModel)
  std::string TableName() override { return "dataocirtrancereport"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
DataOCIRTrancheReportModel NewDataOCIRTrancheReportModel();

// ---- CEF assessment ----

// A CEF report row of the control-verification report ("datacefreport").
struct DataCEFReportModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Countryname;
  std::string Receiverlegalentity;
  std::string Categoryname;
  std::int64_t Subgroupid = 0;
  std::string Delegate;
  toolkit::ObjectId Fuctionhead;  // "function_head"
  std::string Subgroupname;
  std::string Ceo;
  std::string Ceoemail;
  toolkit::Time Lastcefassmtdate;
  toolkit::Time Nextcefassmtdate;
  std::string Status;

  NORVEX_RECORD(DataCEFReportModel, "models.DataCEFReportModel", NV_FIELD(Id, "_id", "_id"),
                NV_FIELD(Countryname), NV_FIELD(Receiverlegalentity), NV_FIELD(Categoryname),
                NV_FIELD(Subgroupid), NV_FIELD(Delegate),
                NV_FIELD(Fuctionhead, "function_head", "function_head"),
                NV_FIELD(Subgroupname), NV_FIELD(Ceo), NV_FIELD(Ceoemail),
                NV_FIELD(Lastcefassmtdate), NV_FIELD(Nextcefassmtdate), NV_FIELD(Status))
  NORVEX_MODEL(DataCEFReportModel)
  std::string TableName() override { return "datacefreport"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// The CEF criteria of one country, legal entity, category and sub-group, as
// both editions store them. The live record adds a Status after them.
struct CEFAssessmentFields {
  toolkit::ObjectId Id;
  std::string Receivercountry;
  std::string Receiverlegalentity;
  std::string Categoryname;
  std::int64_t Sbgroupid = 0;
  std::string Retailfunctions;
  std::string Nonretailfunctions;
  double Assets = 0;
  double Committedfacilities = 0;
  double Tradevolume = 0;
  double Tradevalue = 0;
  std::string Customeraccounts;
  std::string Alternativeproviders;
  std::string Liabilities;
  double Notionaloutstandingbookinglocation = 0;
  std::string Customerscounterparties;
  std::string Subgroupname;
  std::string Ceo;
  std::string Delegate;

  NORVEX_RECORD(CEFAssessmentFields, "models.CEFAssessmentFields", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity),
                NV_FIELD(Categoryname), NV_FIELD(Sbgroupid), NV_FIELD(Retailfunctions),
                NV_FIELD(Nonretailfunctions), NV_FIELD(Assets), NV_FIELD(Committedfacilities),
                NV_FIELD(Tradevolume), NV_FIELD(Tradevalue), NV_FIELD(Customeraccounts),
                NV_FIELD(Alternativeproviders), NV_FIELD(Liabilities),
                NV_FIELD(Notionaloutstandingbookinglocation),
                NV_FIELD(Customerscounterparties), NV_FIELD(Subgroupname), NV_FIELD(Ceo),
                NV_FIELD(Delegate))
};

// One product sub-group in the CEF menu: "v" active and a critical economic
// function, "x" active and not, "-" inactive.
struct DetailsProducts {
  std::string Field;
  std::string Status;

  NORVEX_RECORD(DetailsProducts, "models.DetailsProducts", NV_FIELD(Field), NV_FIELD(Status))
};

// One business category of a CEF menu.
struct DetailsFields {
  std::vector<DetailsProducts> DetailsProduct;
  std::string Categoryname;
  std::int64_t Cef = 0;
  std::int64_t Noncef = 0;

  NORVEX_RECORD(DetailsFields, "models.DetailsFields", NV_FIELD(DetailsProduct),
                NV_FIELD(Categoryname), NV_FIELD(Cef), NV_FIELD(Noncef))
};

// The CEF menu of one legal entity ("CEFAssessmentMenu").
struct CEFMenuModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Region;
  std::string Country;
  std::string Legal;
  std::vector<DetailsFields> Details;

  NORVEX_RECORD(CEFMenuModel, "models.CEFMenuModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Region), NV_FIELD(Country), NV_FIELD(Legal), NV_FIELD(Details))
  NORVEX_MODEL(CEFMenuModel)
  std::string TableName() override { return "CEFAssessmentMenu"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
CEFMenuModel NewCEFMenuModel();

// ---- FTE tables ----

// Staff of a team at a location ("FTEResource").
struct FTEResourceModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Teamfunctionname;
  std::string Teamlocationbuilding;
  std::string Country;
  std::string Buildingname;
  std::string City;
  std::string Address;
  std::int64_t Fte = 0;
  std::string Legalentity;

  NORVEX_RECORD(FTEResourceModel, "models.FTEResourceModel", NV_FIELD(Id, "_id", "_id"),
                NV_FIELD(Teamfunctionname), NV_FIELD(Teamlocationbuilding), NV_FIELD(Country),
                NV_FIELD(Buildingname), NV_FIELD(City), NV_FIELD(Address), NV_FIELD(Fte),
                NV_FIELD(Legalentity))
  NORVEX_MODEL(FTEResourceModel)
  std::string TableName() override { return "FTEResource"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};
FTEResourceModel NewFTEResourceModel();

// "CEFFTEResource".
struct CEFFTEResourceModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Receivercountry;
  std::string Receiverlegalentity;
  std::string Categoryname_;  // stored "categoryname_", JSON "Categoryname_"
  std::string Productfunction;
  std::string Cefcritical;
  std::string Teamfunctionname;

  NORVEX_RECORD(CEFFTEResourceModel, "models.CEFFTEResourceModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalentity),
                NV_FIELD(Categoryname_), NV_FIELD(Productfunction), NV_FIELD(Cefcritical),
                NV_FIELD(Teamfunctionname))
  NORVEX_MODEL(CEFFTEResourceModel)
  std::string TableName() override { return "CEFFTEResource"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// "CriticalFTEResource".
struct CriticalFTEResourceModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Suppliercountry;
  std::string Supplierlegalentity;
  double Servicefte = 0;
  std::string Pfpcritical;
  std::string Cefcritical;
  std::string Teamfunctionname;

  NORVEX_RECORD(CriticalFTEResourceModel, "models.CriticalFTEResourceModel",
                NV_FIELD(Id, "Id", "_id"), NV_FIELD(Suppliercountry),
                NV_FIELD(Supplierlegalentity), NV_FIELD(Servicefte), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Teamfunctionname))
  NORVEX_MODEL(CriticalFTEResourceModel)
  std::string TableName() override { return "CriticalFTEResource"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// "SummaryFTE".
struct SummaryFTEModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country;
  std::string Legalentity;
  std::string Legalentityfull;
  std::int64_t Cef = 0;
  double Fte = 0;
  double Criticalfte = 0;
  std::int64_t Numberlocation = 0;
  std::string Teamfunctionname;

  NORVEX_RECORD(SummaryFTEModel, "models.SummaryFTEModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Country), NV_FIELD(Legalentity), NV_FIELD(Legalentityfull),
                NV_FIELD(Cef), NV_FIELD(Fte), NV_FIELD(Criticalfte), NV_FIELD(Numberlocation),
                NV_FIELD(Teamfunctionname))
  NORVEX_MODEL(SummaryFTEModel)
  std::string TableName() override { return "SummaryFTE"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// FTE donut of a legal entity ("PopUpDonutFTE").
struct FTEdonutpopupModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country;
  std::string Legalentity;
  std::string Teamfunctionname;
  std::string Suppliertype;
  std::string Suppliertypeigs;
  std::string Suppliertypeteams;
  double Fte = 0;
  double Fteigs = 0;
  double Fteteams = 0;
  double Notmapped = 0;
  double Notmappedprecentage = 0;

  NORVEX_RECORD(FTEdonutpopupModel, "models.FTEdonutpopupModel", NV_FIELD(Id, "Id", "_id"),
                NV_FIELD(Country), NV_FIELD(Legalentity), NV_FIELD(Teamfunctionname),
                NV_FIELD(Suppliertype), NV_FIELD(Suppliertypeigs), NV_FIELD(Suppliertypeteams),
                NV_FIELD(Fte), NV_FIELD(Fteigs), NV_FIELD(Fteteams), NV_FIELD(Notmapped),
                NV_FIELD(Notmappedprecentage))
  NORVEX_MODEL(FTEdonutpopupModel)
  std::string TableName() override { return "PopUpDonutFTE"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

// FTE donut of a country ("PopUpDonutFTECountry").
struct FTEdonutpopupCountryModel : orm::ModelBase {
  toolkit::ObjectId Id;
  std::string Country;
  std::string Teamfunctionname;
  std::string Suppliertype;
  std::string Suppliertypeigs;
  std::string Suppliertypeteams;
  double Fte = 0;
  double Fteigs = 0;
  double Fteteams = 0;
  double Notmapped = 0;
  double Notmappedprecentage = 0;

  NORVEX_RECORD(FTEdonutpopupCountryModel, "models.FTEdonutpopupCountryModel",
                NV_FIELD(Id, "Id", "_id"), NV_FIELD(Country), NV_FIELD(Teamfunctionname),
                NV_FIELD(Suppliertype), NV_FIELD(Suppliertypeigs), NV_FIELD(Suppliertypeteams),
                NV_FIELD(Fte), NV_FIELD(Fteigs), NV_FIELD(Fteteams), NV_FIELD(Notmapped),
                NV_FIELD(Notmappedprecentage))
  NORVEX_MODEL(FTEdonutpopupCountryModel)
  std::string TableName() override { return "PopUpDonutFTECountry"; }
  toolkit::Value RecordID() override { return ObjectIdRecordID(Id); }
};

}  // namespace edition
