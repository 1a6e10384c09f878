/*
 * Makes a grouped raw record that already has an id.
 */
#include "2016/models/models.h"

namespace ed2016 {

GroupRawOCIRTrancheModel NewGroupRawOCIRTrancheModel() {
  GroupRawOCIRTrancheModel m;
  m.Id = toolkit::ObjectId::New();
  return m;
}

}  // namespace ed2016
