// Report exports over HTTP: kept copies that are never overwritten, the
// list of the exports folder, the download that serves only that folder,
// and the period every report takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fleet_fixture.h"
#include "platform/files.h"
#include "web/fields.h"

namespace {

using namespace fleettest;

// Exports the same one-day period twice. Each run must keep six files dated today, the twelve
// names must all differ, the listing must put the second run first, and the kept CSV must make
// formula-like cells inert.
TEST(ReportExports, TwoExportsOnTheSameDayAreBothKeptAndListedNewestFirst) {
  SeededEngine engine([](TFleetDB& db) {
    int32_t id = 0;
    std::string error;
    // Two of the vehicle's text fields begin with "=" and "+", so the CSV export has cells a
    // spreadsheet would read as formulas.
    ASSERT_TRUE(db.SaveVehicle("KDP882M", "", "Route 46", "=HYPERLINK(\"http://x.example\")",
                               "0712345678", "+1 crew", "", 3000, 200, 100, "2099-12-31",
                               "2099-12-31", id, error))
        << error;
    TRemittanceRecord r;
    ASSERT_TRUE(db.RecordRemittance(id, Today(), 1, "Stage Cash", "", 2500, 0, "", r, error))
        << error;
  });
  ASSERT_TRUE(engine.started());
  // Resolved to the real path so the file checks below look in the folder the engine actually
  // wrote.
  const std::string app = std::filesystem::canonical(engine->app_dir()).string();
  const Json period = {{"from", Today()}, {"to", Today()}};

  HttpResult first = engine->Post("/api/export-reports", period.dump());
  HttpResult second = engine->Post("/api/export-reports", period.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  Json a = JsonOf(first), b = JsonOf(second);
  // Six kept files per run; the test later takes index 5 as the CSV.
  ASSERT_EQ(a["keptFiles"].size(), 6u);
  EXPECT_EQ(a["from"], Today());
  std::set<std::string> names;
  for (const Json* answer : {&a, &b}) {
    for (const Json& f : (*answer)["keptFiles"]) {
      const std::string name = f.get<std::string>();
      names.insert(name);
      // Every kept name embeds "_<today>_", the period the export was asked for.
      EXPECT_NE(name.find("_" + Today() + "_"), std::string::npos) << name;
      EXPECT_TRUE(platform::FileExists(app + "/exports/" + name)) << name;
    }
  }
  // Twelve distinct names across two runs means the second run wrote under new names, not over the
  // first.
  EXPECT_EQ(names.size(), 12u);  // the second export overwrote nothing of the first

  HttpResult listed = engine->Get("/api/exports");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json list = JsonOf(listed);
  std::vector<std::string> order;
  for (const Json& e : list["exports"]) order.push_back(e["name"].get<std::string>());
  // Gives a name's position in the listing. A name that is absent yields order.size(), which the
  // ASSERT_LT below turns into a failure.
  auto at = [&](const Json& name) {
    return std::find(order.begin(), order.end(), name.get<std::string>()) - order.begin();
  };
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_LT(at(a["keptFiles"][i]), static_cast<long>(order.size())) << a["keptFiles"][i];
    // Each file of the second run must appear before its counterpart from the first, i.e. the
    // listing is newest first.
    EXPECT_LT(at(b["keptFiles"][i]), at(a["keptFiles"][i])) << b["keptFiles"][i];
  }

  // The kept CSV downloads with formula-like names made harmless.
  const std::string csv = b["keptFiles"][5].get<std::string>();
  HttpResult file = engine->Get("/api/export-file?name=" + csv);
  ASSERT_EQ(file.status, 200) << file.body;
  // Formula-like cells get a leading apostrophe and are quoted, with inner quotes doubled:
  // =HYPERLINK("…") becomes "'=HYPERLINK(""…"")". Amounts carry two decimals, so 2500 is written
  // 2500.00.
  EXPECT_NE(file.body.find(",\"'=HYPERLINK(\"\"http://x.example\"\")\",\"'+1 crew\","),
            std::string::npos)
      << file.body;
  EXPECT_NE(file.body.find(",2500.00,"), std::string::npos);
  auto disposition = file.headers.find("Content-Disposition");
  ASSERT_NE(disposition, file.headers.end());
  // The header names the kept file, so a browser saves it under that name.
  EXPECT_EQ(disposition->second, "attachment; filename=\"" + csv + "\"");
}

// Plants a secret file beside the exports folder and a symlink to it inside. Path tricks, hidden
// and empty names must answer 400, while the link and a missing file answer 404. No reply may
// carry the secret's text.
TEST(ReportExports, DownloadServesOnlyPlainNamesOfTheExportsFolder) {
  SeededEngine engine([](TFleetDB& db) { AddVehicle(db, "KDP882M"); });
  ASSERT_TRUE(engine.started());
  const std::string app = engine->app_dir();
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomic(app + "/secret.txt", "not for download", error)) << error;
  // The link sits inside exports but points outside it; it must be treated exactly like a file
  // that does not exist.
  std::filesystem::create_symlink(app + "/secret.txt", app + "/exports/linked.csv");

  struct Case {
    const char* query;
    int status;
  } cases[] = {
      {"name=../secret.txt", 400},
      {"name=..%2Fsecret.txt", 400},
      {"name=..", 400},
      {"name=%2Fetc%2Fpasswd", 400},
      {"name=..%5Csecret.txt", 400},
      {"name=.hidden", 400},
      {"name=", 400},
      {"", 400},
      {"name=linked.csv", 404},  // a link planted in the folder
      {"name=missing.csv", 404},
  };
  for (const Case& c : cases) {
    HttpResult r = engine->Get(std::string("/api/export-file?") + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    // Checked whatever the status, so no refusal path can echo the secret's contents.
    EXPECT_EQ(r.body.find("not for download"), std::string::npos) << c.query;
    // Every refusal is a JSON envelope with ok false.
    EXPECT_EQ(JsonOf(r)["ok"], false) << c.query;
  }
  // The link is not listed either.
  EXPECT_EQ(engine->Get("/api/exports").body.find("linked.csv"), std::string::npos);
}

// A preview with an explicit period opens with the balance on its first day. One without a period
// covers today, and malformed or backwards dates are refused, naming the field at fault.
TEST(ReportExports, ReportsTakeAPeriodAndRefuseBadDates) {
  SeededEngine engine([](TFleetDB& db) { AddVehicle(db, "KDP882M"); });
  ASSERT_TRUE(engine.started());
  HttpResult ok =
      engine->Get("/api/report-preview?kind=vehicle&from=" + Yesterday() + "&to=" + Today());
  ASSERT_EQ(ok.status, 200) << ok.body;
  // from=Yesterday, so the opening balance is dated yesterday.
  EXPECT_NE(JsonOf(ok)["html"].get<std::string>().find("OPENING BALANCE ON " + Yesterday()),
            std::string::npos);
  // The sign-off without a period is today's.
  EXPECT_NE(JsonOf(engine->Get("/api/report-preview"))["html"].get<std::string>().find(
                "Period: <strong>" + Today() + "</strong>"),
            std::string::npos);

  struct Case {
    std::string query;
    std::string error;
  } cases[] = {
      {"from=2025-13-01", std::string("The from date") + fleet::kNotADay},
      {"to=10-03-2025", std::string("The to date") + fleet::kNotADay},
      {"from=" + Today() + "&to=" + Yesterday(), fleet::kPeriodBackwards},
  };
  for (const Case& c : cases) {
    HttpResult r = engine->Get("/api/report-preview?kind=owners&" + c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, ErrorEnvelope(c.error)) << c.query;
  }
  // The export route applies the same date rules to its body: "yesterday" is text, not a day.
  HttpResult e = engine->Post("/api/export-reports", Json{{"from", "yesterday"}}.dump());
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(e.body, ErrorEnvelope(std::string("The from date") + fleet::kNotADay));
}

}  // namespace
