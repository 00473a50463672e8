// A restore on the running engine while remittances keep arriving over HTTP:
// the copy is one transaction, so every post lands wholly before it (and is
// replaced by the image) or wholly after it (and continues the image).
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/suite/backup/backup_fixture.h"
#include "tests/support/engine_harness.h"

namespace {

constexpr int kPostersCount = 2;
constexpr int kPostsAfterRestore = 15;  // per poster, once the restore has answered
constexpr int kMaxPostsPerPoster = 400;

struct Post {
  // "<receipt>|<ref code>": a restore rewinds the receipt counter, so a
  // wiped post's number comes back on a later post, while its code does not.
  std::string receipt;
  bool started_after_restore = false;
};

TEST(EngineRestore, RestoreUnderConcurrentRemittancesIsAllOrNothing) {
  testsupport::TempDir config("cfg");
  testsupport::EngineProcess::Options options;
  options.env.push_back({"XDG_CONFIG_HOME", config.path()});
  testsupport::EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();

  const std::string vehicle_body =
      R"({"plateNo":"%s","routeName":"CBD - Rongai","ownerName":"Jane Wanjiru",)"
      R"("crewName":"Otieno","dailyTargetKES":3000,"dailySaccoFeeKES":200,"dailySavingsKES":300,)"
      R"("insuranceExpiry":"2099-12-31","inspectionExpiry":"2099-12-31"})";
  std::vector<int> vehicles;
  for (const char* plate : {"KDP882M", "KCA123B"}) {
    std::string body = vehicle_body;
    body.replace(body.find("%s"), 2, plate);
    auto r = engine.Post("/api/vehicle", body);
    ASSERT_EQ(r.status, 200) << r.body;
    vehicles.push_back(TJson::parse(r.body)["vehicleId"].get<int>());
  }
  std::atomic<int> code{0};
  auto post = [&](int vehicle) {
    const std::string ref = "QK" + std::to_string(100000 + code++);
    TJson body = {{"vehicleId", vehicle},
                  {"paymentMode", "M-Pesa Paybill"},
                  {"refCode", ref},
                  {"grossKES", 3500},
                  {"fuelGarageKES", 400}};
    auto r = engine.Post("/api/remittance", DumpCompact(body));
    TJson a = TJson::parse(r.body, nullptr, false);
    return r.status == 200 && a.is_object() ? a.value("receiptNo", "") + "|" + ref
                                             : std::string();
  };
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(post(vehicles[i % 2]).empty());

  auto run = engine.Post("/api/velkan/backup/run-now",
                         R"({"passphrase":"restore-pass","downloadBase64":true})");
  ASSERT_EQ(run.status, 200) << run.body;
  const std::string container_b64 = TJson::parse(run.body)["dataBase64"];

  // The image as the backup holds it, for the comparison at the end.
  TBytes container, image;
  ASSERT_TRUE(Base64DecodeText(container_b64, container));
  std::string plain, error;
  ASSERT_TRUE(OpenBackup(container, "restore-pass", plain, error)) << error;
  const TJson archive = TJson::parse(plain);
  for (const TJson& f : archive["files"])
    if (f["name"] == "tarovelo_fleet.sqlite3") {
      ASSERT_TRUE(Base64DecodeText(f["dataBase64"].get<std::string>(), image));
    }
  ASSERT_FALSE(image.empty());
  WriteAll(config / "image.sqlite3", image);

  for (int i = 0; i < 10; ++i) ASSERT_FALSE(post(vehicles[i % 2]).empty());

  std::atomic<bool> restored{false};
  std::mutex posts_mutex;
  std::vector<Post> posts;  // guarded by posts_mutex
  std::vector<std::thread> posters;
  for (int p = 0; p < kPostersCount; ++p)
    posters.emplace_back([&, p] {
      int after = 0;
      for (int i = 0; i < kMaxPostsPerPoster && after < kPostsAfterRestore; ++i) {
        bool started_after = restored.load();
        std::string receipt = post(vehicles[p]);
        if (started_after) ++after;
        std::lock_guard<std::mutex> guard(posts_mutex);
        posts.push_back({receipt, started_after});
      }
    });
  // The restore starts only once each poster has had a post answered, so some
  // posts surely land before it (a slow build must not turn this into a
  // restore on an idle engine).
  for (int waited = 0; waited < 3000; ++waited) {
    {
      std::lock_guard<std::mutex> guard(posts_mutex);
      if (posts.size() >= 2 * kPostersCount) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TJson restore_body = {{"passphrase", "restore-pass"}, {"dataBase64", container_b64}};
  auto restore = engine.Post("/api/velkan/backup/restore", DumpCompact(restore_body));
  restored = true;
  for (auto& t : posters) t.join();
  ASSERT_EQ(restore.status, 200) << restore.body;
  ASSERT_EQ(engine.Stop(), 0);

  TestDb live(engine.data_dir() + "/tarovelo_fleet.sqlite3");
  TestDb img(config / "image.sqlite3");
  const std::string seq =
      img.Text("SELECT seq FROM sqlite_sequence WHERE name='daily_remittances'");
  ASSERT_EQ(seq, "6");

  // Tables nobody wrote to are the image's; the remittances up to the
  // image's counter are exactly the image's rows.
  for (std::string table :
       {"fleet_settings", "owner_payouts", "mpesa_unmatched", "parcels", "service_logs"})
    EXPECT_EQ(live.Text("SELECT * FROM " + table + " ORDER BY rowid"),
              img.Text("SELECT * FROM " + table + " ORDER BY rowid"))
        << table;
  EXPECT_EQ(live.Text("SELECT * FROM daily_remittances WHERE id <= " + seq + " ORDER BY id"),
            img.Text("SELECT * FROM daily_remittances ORDER BY id"));

  // Rows after it continue the image's counter without a gap, and each is
  // a post that was answered.
  std::set<std::string> answered;
  int wiped = 0;
  for (const Post& p : posts) {
    if (p.receipt.empty()) continue;
    answered.insert(p.receipt);
    bool present =
        !live.Text("SELECT 1 FROM daily_remittances WHERE receipt_no || '|' || ref_code = '" +
                   p.receipt + "'")
             .empty();
    if (p.started_after_restore) {
      EXPECT_TRUE(present) << p.receipt << " was lost";
    }
    if (!present) ++wiped;
  }
  EXPECT_GT(wiped, 0) << "no post landed before the restore; the test proved nothing";
  const std::string after =
      live.Text("SELECT receipt_no || '|' || ref_code FROM daily_remittances WHERE id > " + seq +
                " ORDER BY id");
  const int new_rows =
      std::stoi(live.Text("SELECT count(*) FROM daily_remittances WHERE id > " + seq));
  EXPECT_GE(new_rows, kPostersCount * kPostsAfterRestore);
  EXPECT_EQ(live.Text("SELECT min(id), max(id) FROM daily_remittances WHERE id > " + seq),
            std::to_string(std::stoi(seq) + 1) + "," + std::to_string(std::stoi(seq) + new_rows));
  for (size_t at = 0, next; at < after.size(); at = next + 1) {
    next = after.find(';', at);
    if (next == std::string::npos) next = after.size();
    EXPECT_TRUE(answered.count(after.substr(at, next - at))) << after.substr(at, next - at);
  }

  // Each vehicle's balances are the image's plus exactly the later rows.
  for (int v : vehicles) {
    const std::string id = std::to_string(v);
    const std::string sums = live.Text(
        "SELECT printf('%.2f,%.2f', COALESCE(sum(savings_kes),0), COALESCE(sum(shortfall_kes),0)) "
        "FROM daily_remittances WHERE id > " +
        seq + " AND vehicle_id=" + id);
    const double sav = std::stod(sums.substr(0, sums.find(',')));
    const double shf = std::stod(sums.substr(sums.find(',') + 1));
    const std::string base = img.Text("SELECT printf('%.2f,%.2f', owner_savings_kes + " +
                                      std::to_string(sav) + ", crew_shortfall_kes + " +
                                      std::to_string(shf) + ") FROM vehicles WHERE id=" + id);
    EXPECT_EQ(live.Text("SELECT printf('%.2f,%.2f', owner_savings_kes, crew_shortfall_kes) FROM "
                        "vehicles WHERE id=" +
                        id),
              base)
        << "vehicle " << id;
    const std::string last_payable =
        live.Text("SELECT owner_payable_after_kes FROM daily_remittances WHERE vehicle_id=" + id +
                  " ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(live.Text("SELECT owner_payable_kes FROM vehicles WHERE id=" + id), last_payable);
  }
  EXPECT_EQ(live.Text("SELECT plate_no, fleet_code, created_at FROM vehicles ORDER BY id"),
            img.Text("SELECT plate_no, fleet_code, created_at FROM vehicles ORDER BY id"));
}

}  // namespace
