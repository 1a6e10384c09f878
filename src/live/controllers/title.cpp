/*
 * Hands each title request to the shared edition routes together with this controller's base; no
 * answer is built or changed here.
 */
#include "live/controllers/title.h"

#include "edition/routes/settings.h"

namespace live {

namespace r = edition::routes;

toolkit::Value TitleController::Default(wendle::WebContext& k) { return r::TitlePage(*base, k); }
toolkit::Value TitleController::GetData(wendle::WebContext& k) { return r::GetTitleData(*base, k); }
toolkit::Value TitleController::GetAll(wendle::WebContext& k) { return r::GetAllTitles(*base, k); }

}  // namespace live
