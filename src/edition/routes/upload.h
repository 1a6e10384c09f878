// The data-intake routes both editions serve (upload/...): the upload page,
// the upload of extract files, the list of upload records and the import of
// one record. What differs between the editions is the profile's Upload
// policy and the edition's import settings (its kinds); docs/sharing/intake.md.
#pragma once

#include "edition/base/base.h"
#include "edition/engines/import.h"
#include "toolkit/value.h"
#include "wendle/context.h"

namespace edition::routes {

// The answer to an upload request that carries no "UploadFile" part.
inline constexpr const char* kNoUploadFile = "No file to upload: choose an extract file first";
// Files one upload request may carry (each becomes an upload record); a
// request with more stores none of them.
inline constexpr std::size_t kMaxUploadFiles = 100;
std::string TooManyUploadFilesText(std::size_t given);

// What the import route runs in the background with.
struct UploadEnv {
  // New connections for the background tasks; PrepareConnection of the
  // profile when empty.
  engines::ConnectFn connect;
  // The edition's guard between runs and imports; RunGuardOf the profile
  // when null.
  engines::RunGuard* guard = nullptr;
};

// The settings with the profile's intake policy.
engines::ImportSettings WithPolicy(const BaseController& b, const engines::ImportSettings& kinds);

// Lets the application's upload route take files up to the server's body
// limit from administrators only (decided from the session before any body
// byte is read), written into the edition's upload folder as they arrive.
// Called at start: removes the parts that uploads cut off by the end of the
// last process left there.
void GuardUploadBodies(wendle::App& app, const BaseController& b,
                       const engines::ImportSettings& kinds);

// Default: the page, with the page rights of the session.
toolkit::Value UploadDefault(BaseController& b, wendle::WebContext& k);
// DoUpload: stores the files of the multipart field "UploadFile" (form value
// "delimiter") and records each in "UploadLog"; administrators only.
toolkit::Value UploadDoUpload(BaseController& b, wendle::WebContext& k,
                              const engines::ImportSettings& kinds);
// GetUploadLog: every upload record in the profile's order.
toolkit::Value UploadGetUploadLog(BaseController& b, wendle::WebContext& k);
// DoProcess: imports the upload record whose "_id" the JSON body names;
// administrators only.
toolkit::Value UploadDoProcess(BaseController& b, wendle::WebContext& k,
                               const engines::ImportSettings& kinds, const UploadEnv& env);
// GetActiveGenerate: the edition's active "GenerateLog" record (Total 1) or
// an empty record (Total 0), "Data Generated Run".
toolkit::Value UploadGetActiveGenerate(BaseController& b, wendle::WebContext& k);

}  // namespace edition::routes
