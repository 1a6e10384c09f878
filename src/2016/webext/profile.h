// The 2016 edition's profile and start-up.
#pragma once

#include "edition/base/profile.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"

namespace holdra {
class IConnection;
}

namespace ed2016 {

// "2016": the edition's name, application name and folder.
inline constexpr const char* Version = "2016";

// Every way the 2016 edition differs from the live one.
const edition::EditionProfile& Profile();

// Wires the 2016 edition (see edition::StartEdition) with its controllers.
// Without its database the edition is not served: the process then serves
// live alone and says so in one log line.
edition::Wiring Start();

// Part of the start: sets what the end of every run makes for the pages'
// first asks (run::PrepareAfterRuns), and when conn's database holds a
// finished run's data hands the same to the background folds at once, each
// part on a connection from connect (edition::engines::
// PrepareAtStartAfterAFinishedRun); true when handed.
bool PrepareAtStart(holdra::IConnection& conn, const edition::engines::ConnectFn& connect);

}  // namespace ed2016
