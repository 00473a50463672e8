// Fleets for the benchmarks: application folders laid out from this build,
// and a large fleet written straight into the database.
#pragma once

#include <cstdint>
#include <string>

#include "ledger/udb.h"
#include "tests/support/engine_harness.h"

namespace bench::fleet {

std::string DbPath(const std::string& app);
// An application folder with the engine binary (and the interface when
// asked) and an empty database.
std::string NewAppDir(const std::string& tag, bool with_ui = false);
testsupport::EngineProcess::Options EngineIn(const std::string& app);
int32_t AddVehicle(TFleetDB& db, const std::string& plate, const std::string& insurance);
// 2,000 vehicles (one in fifty grounded), 200,000 remittances spread over
// them, and a few rows in every other list.
void SeedLargeFleet(const std::string& app);
// 2,000 vehicles (one in fifty grounded) and 200,000 remittances, one per
// vehicle and working day over the 100 days up to `lastDay`, as a fleet
// that has worked for a while.
void SeedFleetOverDays(const std::string& app, const std::string& lastDay);

}  // namespace bench::fleet
