#include "edition/models/models.h"

namespace edition {

toolkit::Value ObjectIdRecordID(const toolkit::ObjectId& id) {
  if (id == toolkit::ObjectId{}) return {};
  return toolkit::Value(id);
}

SequenceModel NewSequenceModel() {
  SequenceModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

SysUserLogModel NewSysUserLogModel() {
  SysUserLogModel m;
  m.Id = toolkit::ObjectId::New();
  m.Logintime = toolkit::Time::Now();
  return m;
}

SysUserLogModel SysUserModel::GetLoginLog() const {
  SysUserLogModel log = NewSysUserLogModel();
  log.Username = Username;
  log.Userid = Id;
  return log;
}

TitleModel NewTitleModel() {
  TitleModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

RawOCIRTrancheModel NewRawOCIRTrancheModel() {
  RawOCIRTrancheModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

DataOCIRTrancheReportModel NewDataOCIRTrancheReportModel() {
  DataOCIRTrancheReportModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

CEFMenuModel NewCEFMenuModel() {
  CEFMenuModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

FTEResourceModel NewFTEResourceModel() {
  FTEResourceModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

}  // namespace edition
