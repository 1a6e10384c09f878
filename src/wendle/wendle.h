// The Wendle web framework: applications and controller tables, the request
// context, sessions and cookies, output and templates, and the server.
#pragma once

#include "wendle/app.h"
#include "wendle/context.h"
#include "wendle/http.h"
#include "wendle/server.h"
#include "wendle/session.h"
