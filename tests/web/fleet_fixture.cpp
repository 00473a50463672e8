#include "tests/web/fleet_fixture.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/clock.h"

namespace fleettest {

std::string Today() { return platform::LocalDate(); }

std::string Yesterday() {
  return platform::FormatLocal(platform::Now() - std::chrono::hours(24), "%Y-%m-%d");
}

int32_t AddVehicle(TFleetDB& db, const std::string& plate, const std::string& insurance,
                   const std::string& inspection) {
  int32_t id = 0;
  std::string error;
  EXPECT_TRUE(db.SaveVehicle(plate, "", "Town - Rongai", "Owner " + plate, "0712345678",
                             "Crew " + plate, "B1", 3000, 200, 100, insurance, inspection, id,
                             error))
      << error;
  return id;
}

SeededEngine::SeededEngine(const std::function<void(TFleetDB&)>& seed) : dir_("fleetapi") {
  testsupport::LayOutAppDir(dir_.path());
  ::mkdir((dir_.path() + "/data").c_str(), 0700);
  {
    TFleetDB db(dir_.path() + "/data/" + TFleetDB::kDatabaseFileName);
    seed(db);
  }
  EngineProcess::Options opts;
  opts.app_dir = dir_.path();
  engine_ = std::make_unique<EngineProcess>(opts);
  started_ = engine_->Start();
  EXPECT_TRUE(started_) << engine_->console();
}

}  // namespace fleettest
