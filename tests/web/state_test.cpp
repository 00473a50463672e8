// The dashboard document over HTTP: its shape, the compliance share and
// status, the milestones and the list limits; a day's or a period's
// document with its table by vehicle, and the collection charts.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "tests/web/fleet_fixture.h"

using namespace fleettest;

namespace {

// A missing milestone code is recorded as a non-fatal failure and counts as locked, so the
// caller's own expectations still run.
bool Unlocked(const Json& state, const std::string& code) {
  for (const Json& m : state["progress"]["milestones"])
    if (m["code"] == code) return m["unlocked"].get<bool>();
  ADD_FAILURE() << "no milestone " << code;
  return false;
}

}  // namespace

TEST(DashboardState, EmptyDatabaseDocument) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  // The unknown query parameter must not change the answer.
  HttpResult r = engine.Get("/api/state?ignored=1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  Json s = JsonOf(r);

  // The expected lists fix both which keys appear and the order KeysOf reports them in.
  EXPECT_EQ(KeysOf(s), (std::vector<std::string>{"settings", "kpis", "parcelRevenueKES", "progress",
                                                 "vehicles", "recentRemittances", "ownerPayouts",
                                                 "unmatchedMpesa", "parcels", "serviceLogs",
                                                 "dismissedUnmatched", "needsAttention"}));
  EXPECT_EQ(KeysOf(s["settings"]),
            (std::vector<std::string>{
                "fleetName",     "fleetType",        "tagline",         "addressLine",
                "phoneEmail",    "ntsaSaccoRegInfo", "paybillBankInfo", "complianceWarnDays",
                "receiptFooter", "logoDataURI",      "brandColor",      "vehicleSingular",
                "vehiclePlural", "crewLabel",        "ownerLabel",      "routeLabel",
                "targetLabel",   "saccoFeeLabel",    "savingsLabel",    "sign1Title",
                "sign2Title",    "sign3Title"}));
  // The warning period must be a JSON integer, not a float or a string.
  EXPECT_TRUE(s["settings"]["complianceWarnDays"].is_number_integer());
  EXPECT_EQ(KeysOf(s["kpis"]), (std::vector<std::string>{"grossRemittedKES",
                                                         "totalSaccoLevyKES",
                                                         "totalOwnerSavingsKES",
                                                         "totalFuelGarageKES",
                                                         "netOwnerPayableOpenKES",
                                                         "totalOwnerPaidOutKES",
                                                         "totalTargetShortfallKES",
                                                         "mpesaRemittedKES",
                                                         "cashRemittedKES",
                                                         "vehicleCount",
                                                         "compliantVehicleCount",
                                                         "groundedVehicleCount",
                                                         "remittanceCount",
                                                         "payoutCount",
                                                         "unmatchedMpesaCount",
                                                         "parcelRevenueKES",
                                                         "parcelCount",
                                                         "openParcelCount",
                                                         "serviceLogCount",
                                                         "totalServiceCostKES"}));
  for (auto& [key, value] : s["kpis"].items()) EXPECT_EQ(value, 0) << key;
  // With no vehicles the share is 0, yet the status reads "Ready for Fleet" and not a grounded
  // count.
  EXPECT_EQ(s["progress"]["legalPct"], 0);
  EXPECT_EQ(s["progress"]["statusLabel"], "Ready for Fleet");

  const Json& ms = s["progress"]["milestones"];
  // There are five milestones in a fixed order. On an empty database only ntsa_shield is unlocked,
  // as the loop checks element by element.
  ASSERT_EQ(ms.size(), 5u);
  std::vector<std::string> codes;
  for (const Json& m : ms) {
    codes.push_back(m["code"]);
    EXPECT_EQ(KeysOf(m), (std::vector<std::string>{"code", "title", "desc", "icon", "unlocked"}));
    EXPECT_EQ(m["unlocked"], m["code"] == "ntsa_shield") << m.dump();
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"ntsa_shield", "auto_split", "all_legal",
                                             "mpesa_clean", "owner_paid"}));
  // The description is compared byte for byte, including the escaped UTF-8 sequence.
  EXPECT_EQ(
      ms[2]["desc"],
      "Zero grounded vehicles \xE2\x80\x94 all active plates hold valid statutory certificates");
  // Every list is an empty array, not null and not left out.
  for (const char* list : {"vehicles", "recentRemittances", "ownerPayouts", "unmatchedMpesa",
                           "parcels", "serviceLogs", "dismissedUnmatched", "needsAttention"})
    EXPECT_EQ(s[list], Json::array()) << list;
}

// Compliance share in single precision, the status line and the "all
// legal" badge for fleets of different health. Expiring today is still
// legal; yesterday is grounded.
TEST(DashboardState, ComplianceShareAndStatus) {
  // A vehicle to seed: its plate as typed, its insurance and inspection expiry dates, and the
  // compliant flag the register should show for it.
  struct Vehicle {
    const char* plate;
    std::string insurance, inspection;
    bool compliant;
  };
  struct Case {
    const char* name;
    std::vector<Vehicle> vehicles;
    // The expected share is worked out in float and then widened. With two of three compliant that
    // is 200.0f / 3.0f, which as a double differs from 200.0 / 3.0.
    double legalPct;
    const char* status;
    bool allLegal;
  } cases[] = {
      {"one of three grounded",
       {{"kcc 300c", "2099-12-31", Yesterday(), false},
        {"KAA100A", "2099-12-31", "2099-12-31", true},
        {"KBB 200B", Today(), "2099-12-31", true}},
       static_cast<double>(2 * 100.0f / 3.0f),
       "1 Grounded",
       false},
      {"all legal", {{"KAA100A", Today(), Today(), true}}, 100, "100% Road Legal", true},
      {"two grounded",
       {{"KAA100A", Yesterday(), "2099-12-31", false},
        {"KBB200B", "2001-01-01", "2001-01-01", false}},
       0,
       "2 Grounded",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own SeededEngine from its own vehicles.
    SeededEngine engine([&](TFleetDB& db) {
      for (const Vehicle& v : c.vehicles) AddVehicle(db, v.plate, v.insurance, v.inspection);
    });
    ASSERT_TRUE(engine.started());
    Json s = JsonOf(engine->Get("/api/state"));
    // Exact equality on purpose: the document must carry the float-derived value.
    EXPECT_EQ(s["progress"]["legalPct"].get<double>(), c.legalPct);
    EXPECT_EQ(s["progress"]["statusLabel"], c.status);
    EXPECT_EQ(Unlocked(s, "all_legal"), c.allLegal);

    // Register by normalised plate; the flag per vehicle.
    std::vector<Vehicle> sorted = c.vehicles;
    // The expected register order is ascending by normalised plate, so the rows as typed are
    // sorted the same way before they are compared.
    std::sort(sorted.begin(), sorted.end(), [](const Vehicle& a, const Vehicle& b) {
      return TFleetDB::NormalizePlate(a.plate) < TFleetDB::NormalizePlate(b.plate);
    });
    ASSERT_EQ(s["vehicles"].size(), sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      const Json& v = s["vehicles"][i];
      std::string raw = TFleetDB::NormalizePlate(sorted[i].plate);
      // rawPlate is the normalised plate, and plateNo is the display form made from it.
      EXPECT_EQ(v["rawPlate"], raw);
      EXPECT_EQ(v["plateNo"], TFleetDB::DisplayPlate(raw));
      EXPECT_EQ(v["compliant"], sorted[i].compliant) << raw;
    }
  }
  // The one-of-three share really is the single-precision value.
  EXPECT_NE(static_cast<double>(2 * 100.0f / 3.0f), 200.0 / 3.0);
}

// Every list is newest first and cut at its limit; the element shapes.
TEST(DashboardState, ListsAreNewestFirstAndLimited) {
  // These are filled inside the seed callback and read after the engine starts.
  std::string lastReceipt, firstReceipt, lastVoucher;
  SeededEngine engine([&](TFleetDB& db) {
    int32_t id = AddVehicle(db, "KDP882M");
    std::string error;
    // 51 remittances is one more than the list limit of 50, so the oldest must drop off the list.
    for (int i = 0; i < 51; ++i) {
      TRemittanceRecord r;
      ASSERT_TRUE(db.RecordRemittance(id, Today(), 1, "Stage Cash", "", 5000, 0, "", r, error))
          << error;
      (i == 0 ? firstReceipt : lastReceipt) = r.ReceiptNo;
    }
    // 41 payouts is one over the limit of 40.
    for (int i = 0; i < 41; ++i) {
      TOwnerPayoutRecord p;
      ASSERT_TRUE(db.RecordOwnerPayout(id, "Cash", "", 10, "", p, error)) << error;
      lastVoucher = p.VoucherNo;
    }
    // 81 parcels and 81 service logs, one over the limit of 80. Only the last parcel, i == 80, is
    // booked as "collected" (lowercase), and log i records i km with the next service due at i +
    // 5000.
    for (int i = 0; i < 81; ++i) {
      TParcelRecord p;
      ASSERT_TRUE(db.BookParcel(Today(), "Ann", "0711000000", "Ben", "0722000000", "Town", "Rongai",
                                "KDP882M", "Box " + std::to_string(i), 150, "Stage Cash",
                                i == 80 ? "collected" : "Dispatched", p, error))
          << error;
      TServiceLogRecord s;
      ASSERT_TRUE(db.AddServiceLog(Today(), "KDP882M", "Oil", i, i + 5000, 100, "Garage", s, error))
          << error;
    }
  });
  ASSERT_TRUE(engine.started());
  Json s = JsonOf(engine->Get("/api/state"));

  ASSERT_EQ(s["recentRemittances"].size(), 50u);
  // Newest first: element 0 is the last receipt written, and the first receipt is nowhere in the
  // list.
  EXPECT_EQ(s["recentRemittances"][0]["receiptNo"], lastReceipt);
  for (const Json& r : s["recentRemittances"]) EXPECT_NE(r["receiptNo"], firstReceipt);
  EXPECT_EQ(KeysOf(s["recentRemittances"][0]),
            (std::vector<std::string>{"receiptNo", "vehicleId", "plateNo", "routeName", "ownerName",
                                      "crewName", "workDate", "paymentMode", "refCode", "grossKES",
                                      "saccoFeeKES", "netOwnerKES", "shortfallKES", "voided"}));
  // The stored plate "KDP882M" comes back in display form.
  EXPECT_EQ(s["recentRemittances"][0]["plateNo"], "KDP 882M");

  ASSERT_EQ(s["ownerPayouts"].size(), 40u);
  EXPECT_EQ(s["ownerPayouts"][0]["voucherNo"], lastVoucher);
  EXPECT_EQ(KeysOf(s["ownerPayouts"][0]),
            (std::vector<std::string>{"voucherNo", "plateNo", "ownerName", "paymentMode", "refCode",
                                      "amountKES", "payableAfterKES", "createdAt", "voided"}));

  ASSERT_EQ(s["parcels"].size(), 80u);
  // The newest parcel and service log are those from i == 80.
  EXPECT_EQ(s["parcels"][0]["itemDesc"], "Box 80");
  ASSERT_EQ(s["serviceLogs"].size(), 80u);
  EXPECT_EQ(s["serviceLogs"][0]["currentKm"], 80);
  EXPECT_EQ(KeysOf(s["serviceLogs"][0]),
            (std::vector<std::string>{"id", "serviceDate", "plateNo", "serviceType", "currentKm",
                                      "nextDueKm", "costKES", "garageName"}));

  // Counts cover the whole history; the collected parcel (any case) is closed.
  EXPECT_EQ(s["kpis"]["remittanceCount"], 51);
  EXPECT_EQ(s["kpis"]["parcelCount"], 81);
  EXPECT_EQ(s["kpis"]["openParcelCount"], 80);
  // The top-level parcel revenue repeats the KPI of the same name.
  EXPECT_EQ(s["parcelRevenueKES"], s["kpis"]["parcelRevenueKES"]);
  EXPECT_TRUE(Unlocked(s, "owner_paid"));
}

// A queued paybill payment keeps "mpesa_clean" locked until it is assigned;
// a refused assignment leaves the item queued exactly as it was.
TEST(DashboardState, AssigningTheQueuedPaymentUnlocksMpesaClean) {
  int32_t vehicle = 0;
  SeededEngine engine([&](TFleetDB& db) {
    vehicle = AddVehicle(db, "KDP882M");
    TRemittanceRecord r;
    std::string error;
    ASSERT_TRUE(db.RecordRemittance(vehicle, Today(), 1, "Stage Cash", "", 4000, 0, "", r, error))
        << error;
  });
  ASSERT_TRUE(engine.started());

  // The CSV has a template layout with six columns. The amount is quoted because it holds a
  // thousands comma ("1,250.00" reads as 1250.0), and the account reference names no registered
  // vehicle, so the row is queued as unmatched.
  Json csv = {{"csvContent",
               "ReceiptNo,CompletionTime,SenderPhone,SenderName,AccountReference,PaidInKES\n"
               "QHX1ABC,2026-12-14 08:00:00,0712000111,JANE W,KZZ 999Z,\"1,250.00\"\n"}};
  HttpResult imported = engine->Post("/api/import-mpesa", csv.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The whole import summary is compared, including its key order.
  EXPECT_EQ(imported.body, R"({"ok":true,"matchedCount":0,"unmatchedCount":1,"skippedDupes":0,"skippedNonPayments":0,"layout":"template","skippedUnreadable":0,"unreadableLines":[],"reversed":0,"needsAttention":0,"undatedRows":0})");

  Json s = JsonOf(engine->Get("/api/state"));
  EXPECT_TRUE(Unlocked(s, "auto_split"));
  EXPECT_FALSE(Unlocked(s, "mpesa_clean"));
  ASSERT_EQ(s["unmatchedMpesa"].size(), 1u);
  const Json queued = s["unmatchedMpesa"][0];
  EXPECT_EQ(KeysOf(queued), (std::vector<std::string>{"id", "refCode", "senderPhone", "senderName",
                                                      "plateHint", "amountKES", "txTime"}));
  EXPECT_EQ(queued["plateHint"], "KZZ 999Z");
  EXPECT_EQ(queued["amountKES"], 1250.0);

  // Vehicle 999 is not registered here, since only one vehicle was seeded.
  Json toNowhere = {{"unmatchedId", queued["id"]}, {"vehicleId", 999}};
  HttpResult refused = engine->Post("/api/assign-unmatched", toNowhere.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, ErrorEnvelope("Please select a registered vehicle first."));
  // The queue must equal the captured item exactly, so a refused assignment changes none of its
  // fields.
  EXPECT_EQ(JsonOf(engine->Get("/api/state"))["unmatchedMpesa"], Json::array({queued}));

  Json assign = {{"unmatchedId", queued["id"]}, {"vehicleId", vehicle}};
  HttpResult assigned = engine->Post("/api/assign-unmatched", assign.dump());
  ASSERT_EQ(assigned.status, 200) << assigned.body;
  Json a = JsonOf(assigned);
  EXPECT_EQ(KeysOf(a), (std::vector<std::string>{"ok", "receiptNo", "receiptHTML", "thermal80mm"}));
  // The receipt HTML must contain its own receipt number.
  EXPECT_NE(a["receiptHTML"].get<std::string>().find(a["receiptNo"].get<std::string>()),
            std::string::npos);

  s = JsonOf(engine->Get("/api/state"));
  EXPECT_TRUE(Unlocked(s, "mpesa_clean"));
  EXPECT_EQ(s["unmatchedMpesa"], Json::array());
  // The assigned payment becomes the newest remittance, with the M-Pesa receipt number as its
  // refCode.
  EXPECT_EQ(s["recentRemittances"][0]["receiptNo"], a["receiptNo"]);
  EXPECT_EQ(s["recentRemittances"][0]["refCode"], "QHX1ABC");

  // Repeating the same assignment fails because the queued item has already been consumed.
  HttpResult again = engine->Post("/api/assign-unmatched", assign.dump());
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, ErrorEnvelope("Unmatched M-Pesa item not found."));
}

// A statement posts yesterday's payment on yesterday and reports the line
// it cannot read; once the owner is paid out, a later statement's reversal
// of that payment cannot void it and is listed as needing attention.
TEST(DashboardState, ReversalOfAPaidOutPaymentNeedsAttention) {
  int32_t vehicle = 0;
  SeededEngine engine([&](TFleetDB& db) { vehicle = AddVehicle(db, "KDP882M"); });
  ASSERT_TRUE(engine.started());
  // This header gives the portal layout, which the import reports as "portal".
  const std::string header =
      "Receipt No.,Completion Time,Initiation Time,Details,Transaction Status,Paid In,Withdrawn,"
      "Balance,Balance Confirmed,Reason Type,Other Party Info,Linked Transaction ID,A/C No.\n";
  const std::string y = Yesterday();
  // Reorders yesterday's yyyy-mm-dd into dd-mm-yyyy from characters 8–9, 5–6 and 0–3.
  const std::string ddmmyyyy = y.substr(8, 2) + "-" + y.substr(5, 2) + "-" + y.substr(0, 4);
  const std::string first =
      header + "QWE0000001," + ddmmyyyy +
      " 18:00:00,,Pay Bill Online,Completed,\"1,500.00\",,,true,Pay Bill Online,"
      "254711222333 - PETER,,KDP882M\n"
      "QWE0000009,soon,,Pay Bill Online,Completed,abc,,,true,Pay Bill Online,x,,KDP882M\n"
      "QWE0000002,soon,,Pay Bill Online,Completed,100.00,,,true,Pay Bill Online,x,,KDP882M\n";
  HttpResult r = engine->Post("/api/import-mpesa", Json{{"csvContent", first}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(
      r.body,
      R"({"ok":true,"matchedCount":2,"unmatchedCount":0,"skippedDupes":0,"skippedNonPayments":0,"layout":"portal","skippedUnreadable":1,"unreadableLines":[3],"reversed":0,"needsAttention":0,"undatedRows":1})");
  Json s = JsonOf(engine->Get("/api/state"));
  ASSERT_EQ(s["recentRemittances"].size(), 2u);
  // The dated payment is element 1, and it carries yesterday as its work date.
  EXPECT_EQ(s["recentRemittances"][1]["refCode"], "QWE0000001");
  EXPECT_EQ(s["recentRemittances"][1]["workDate"], y);
  const std::string receipt = s["recentRemittances"][1]["receiptNo"];

  // 1,500 less the day's levy and savings is the owner's 1,200.
  HttpResult paid = engine->Post(
      "/api/payout",
      Json{{"vehicleId", vehicle}, {"paymentMode", "Cash"}, {"amountKES", 1200}}.dump());
  ASSERT_EQ(paid.status, 200) << paid.body;
  const std::string voucher = JsonOf(paid)["voucherNo"];

  // The reversal withdraws 1,500 and links QWE0000001 in its linked-transaction column, with no
  // account number.
  const std::string second =
      header + "QWE0000005," + Today() +
      " 10:00:00,,Reversal of QWE0000001,Completed,,\"-1,500.00\",,true,Reversal,"
      "254711222333 - PETER,QWE0000001,\n";
  r = engine->Post("/api/import-mpesa", Json{{"csvContent", second}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // The reversal counts as a non-payment and voids nothing, because the owner's share has been
  // paid out. It is queued for attention instead.
  EXPECT_EQ(
      r.body,
      R"({"ok":true,"matchedCount":0,"unmatchedCount":0,"skippedDupes":0,"skippedNonPayments":1,"layout":"portal","skippedUnreadable":0,"unreadableLines":[],"reversed":0,"needsAttention":1,"undatedRows":0})");
  s = JsonOf(engine->Get("/api/state"));
  ASSERT_EQ(s["needsAttention"].size(), 1u);
  const Json item = s["needsAttention"][0];
  EXPECT_EQ(KeysOf(item), (std::vector<std::string>{"id", "reversalCode", "refCode", "receiptNo",
                                                    "vehicleId", "plateNo", "amountKES",
                                                    "vouchers", "message", "createdAt"}));
  // Comparing the seven fields as one tuple prints all of them together if any differ.
  EXPECT_EQ(std::make_tuple(item["reversalCode"], item["refCode"], item["receiptNo"],
                            item["vehicleId"], item["plateNo"], item["amountKES"],
                            item["vouchers"]),
            std::make_tuple(Json("QWE0000005"), Json("QWE0000001"), Json(receipt), Json(vehicle),
                            Json("KDP 882M"), Json(1500.0), Json(voucher)));
  EXPECT_FALSE(s["recentRemittances"][1]["voided"].get<bool>());
  // The 1,200 payout left the owner nothing payable, which is why the reversal could not void the
  // payment.
  EXPECT_DOUBLE_EQ(s["vehicles"][0]["ownerPayableKES"].get<double>(), 0);

  // Voiding the payout frees the owner's share: the same statement again
  // voids the payment now, and the list empties.
  HttpResult undone = engine->Post(
      "/api/payout/void", Json{{"voucherNo", voucher}, {"reason", "Paid before the reversal"}}.dump());
  ASSERT_EQ(undone.status, 200) << undone.body;
  // Importing the same statement again is not skipped as a duplicate. This time it voids the
  // payment, and the attention item is cleared.
  r = engine->Post("/api/import-mpesa", Json{{"csvContent", second}}.dump());
  EXPECT_EQ(JsonOf(r)["reversed"], 1) << r.body;
  s = JsonOf(engine->Get("/api/state"));
  EXPECT_EQ(s["needsAttention"], Json::array());
  EXPECT_TRUE(s["recentRemittances"][1]["voided"].get<bool>());
}

namespace {

// Gathers one string field from each row, in row order.
std::vector<std::string> Column(const Json& rows, const char* key) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r[key].get<std::string>());
  return out;
}

// The key set of the document asked for without a date, the same as in the empty-database test.
const std::vector<std::string> kStateKeys = {
    "settings",          "kpis",         "parcelRevenueKES", "progress", "vehicles",
    "recentRemittances", "ownerPayouts", "unmatchedMpesa",   "parcels",  "serviceLogs",
    "dismissedUnmatched", "needsAttention"};

}  // namespace

// One day's document: its figures and lists are the day's (a void posting
// listed, not counted), and the table by vehicle answers who paid, who is
// short, who has not paid and who could not work. Two days add up both;
// without a date nothing of this is in the document.
TEST(DashboardState, DayDocumentCoversTheDayWithItsTableByVehicle) {
  SeededEngine engine([&](TFleetDB& db) {
    const int32_t paid = AddVehicle(db, "KAA 001A");
    const int32_t shortOne = AddVehicle(db, "KBB 002B");
    const int32_t idle = AddVehicle(db, "KCC 003C");
    // The third argument is an insurance expiry of yesterday, so KDD 004D is grounded.
    AddVehicle(db, "KDD 004D", Yesterday());
    std::string error;
    TRemittanceRecord r;
    // Each call records one posting, and `r` keeps the last one, so the void below hits the second
    // 500 posting of the paid vehicle.
    auto post = [&](int32_t v, const std::string& day, const char* mode, const char* code,
                    double gross) {
      ASSERT_TRUE(db.RecordRemittance(v, day, 1, mode, code, gross, 0, "", r, error)) << error;
    };
    post(paid, Today(), "Stage Cash", "", 3000);
    post(shortOne, Today(), "M-Pesa Paybill", "QAB1", 1000);
    post(idle, Yesterday(), "Stage Cash", "", 2500);
    post(paid, Today(), "Stage Cash", "", 500);
    ASSERT_TRUE(db.VoidRemittance(std::string(r.ReceiptNo), "typed twice", "", r, error)) << error;
  });
  ASSERT_TRUE(engine.started());

  HttpResult day = engine->Get("/api/state?date=" + Today());
  ASSERT_EQ(day.status, 200) << day.body;
  Json s = JsonOf(day);
  // The register and the paybill queue are not the day's: the document
  // without a date carries them. Reversals waiting for a clerk belong to
  // no period and are in both.
  EXPECT_EQ(KeysOf(s), (std::vector<std::string>{"settings", "kpis", "parcelRevenueKES", "progress",
                                                 "recentRemittances", "ownerPayouts", "parcels",
                                                 "serviceLogs", "needsAttention", "period",
                                                 "byVehicle"}));
  // A single day is a period from that day to the same day, one day long.
  EXPECT_EQ(s["period"], (Json{{"from", Today()}, {"to", Today()}, {"days", 1}}));
  // The void 500 is left out of the figures: 3000 + 1000 gives two postings and 4000, split into
  // 3000 in cash and 1000 by paybill.
  EXPECT_EQ(s["kpis"]["remittanceCount"], 2);
  EXPECT_EQ(s["kpis"]["grossRemittedKES"], 4000.0);
  EXPECT_EQ(s["kpis"]["mpesaRemittedKES"], 1000.0);
  EXPECT_EQ(s["kpis"]["cashRemittedKES"], 3000.0);
  // All three of today's postings are listed, and the void one is newest.
  ASSERT_EQ(s["recentRemittances"].size(), 3u);
  for (const Json& r : s["recentRemittances"]) EXPECT_EQ(r["workDate"], Today());
  EXPECT_EQ(s["recentRemittances"][0]["voided"], true);

  const Json& table = s["byVehicle"];
  // The table order the test expects is unpaid, short, grounded, then paid.
  EXPECT_EQ(Column(table, "plateNo"),
            (std::vector<std::string>{"KCC 003C", "KBB 002B", "KDD 004D", "KAA 001A"}));
  EXPECT_EQ(Column(table, "status"),
            (std::vector<std::string>{"unpaid", "short", "grounded", "paid"}));
  EXPECT_EQ(KeysOf(table[1]),
            (std::vector<std::string>{"vehicleId", "plateNo", "crewName", "grossKES", "targetKES",
                                      "shortfallKES", "postings", "lastPostingAt", "status"}));
  EXPECT_EQ(table[1]["grossKES"], 1000.0);
  // The target is 3000 per vehicle, so KBB's 1000 leaves a shortfall of 2000, while KAA's 3000
  // meets it and counts as paid.
  EXPECT_EQ(table[1]["targetKES"], 3000.0);
  EXPECT_EQ(table[1]["shortfallKES"], 2000.0);
  EXPECT_EQ(table[1]["postings"], 1);
  EXPECT_EQ(table[1]["lastPostingAt"].get<std::string>().substr(0, 10), Today());
  EXPECT_EQ(table[3]["postings"], 1);  // the void posting left out
  // A vehicle with no posting in the period gets an empty string here, not null.
  EXPECT_EQ(table[0]["lastPostingAt"], "");

  // Yesterday and today together give 3000, 1000 and 2500 in three postings, a gross of 6500. The
  // void posting still does not count.
  Json both = JsonOf(engine->Get("/api/state?from=" + Yesterday() + "&to=" + Today()));
  EXPECT_EQ(both["kpis"]["remittanceCount"], 3);
  EXPECT_EQ(both["kpis"]["grossRemittedKES"], 6500.0);
  EXPECT_EQ(both["period"]["days"], 2);
  // KCC 003C: 500 short yesterday and the whole 3,000 today.
  EXPECT_EQ(both["byVehicle"][1]["plateNo"], "KCC 003C");
  EXPECT_EQ(both["byVehicle"][1]["shortfallKES"], 3500.0);
  EXPECT_EQ(both["byVehicle"][1]["status"], "short");

  // Without a date, the day's extra keys are gone and the register keys are back.
  EXPECT_EQ(KeysOf(JsonOf(engine->Get("/api/state"))), kStateKeys);
}

// A period the engine cannot read is refused with a sentence, on the state
// document and on the charts alike.
TEST(DashboardState, BadDatesAreRefused) {
  EngineProcess engine;
  ASSERT_TRUE(engine.Start()) << engine.console();
  // The refusal sentence carries its own example.
  const std::string badDate = "The date must be a real day written yyyy-mm-dd, such as 2026-03-31.";
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"/api/state?date=2026-02-30", badDate},
      {"/api/state?date=today", badDate},
      {"/api/state?date=2026-1-5", badDate},
      {"/api/state?from=2026-01-05&to=2026-1-6",
       "The to date must be a real day written yyyy-mm-dd, such as 2026-03-31."},
      {"/api/state?from=2026-01-05",
       "A period needs both its from and its to date, written yyyy-mm-dd."},
      {"/api/state?date=2026-01-05&from=2026-01-01",
       "Ask for one day (date) or for a period (from and to), not both."},
      {"/api/state?from=2026-01-06&to=2026-01-05",
       "The period ends before it begins: to must not come before from."},
      {"/api/charts?from=1999-12-31&to=2026-01-05",
       "The from date must be a real day written yyyy-mm-dd, such as 2026-03-31."},
  };
  for (const auto& c : cases) {
    HttpResult r = engine.Get(c.path);
    EXPECT_EQ(r.status, 400) << c.path;
    EXPECT_EQ(r.body, ErrorEnvelope(c.error)) << c.path;
  }
}

// The charts of a day: thirty days of bars up to it against the fleet's
// target (every active vehicle's), and every vehicle's bar for the day.
TEST(DashboardState, ChartsCoverThirtyDaysAndEveryVehicle) {
  // Two vehicles, and only the first posts anything, 2750 today.
  SeededEngine engine([&](TFleetDB& db) {
    const int32_t a = AddVehicle(db, "KAA 001A");
    AddVehicle(db, "KBB 002B");
    TRemittanceRecord r;
    std::string error;
    ASSERT_TRUE(db.RecordRemittance(a, Today(), 1, "Cash", "", 2750, 0, "", r, error)) << error;
  });
  ASSERT_TRUE(engine.started());
  HttpResult res = engine->Get("/api/charts?date=" + Today());
  ASSERT_EQ(res.status, 200) << res.body;
  Json c = JsonOf(res);
  EXPECT_EQ(KeysOf(c),
            (std::vector<std::string>{"ok", "from", "to", "dailyFrom", "dailySvg", "vehiclesSvg"}));
  // The daily window starts 29 days before today, so together with today it holds 30 days.
  EXPECT_EQ(c["dailyFrom"],
            platform::FormatLocal(platform::Now() - std::chrono::hours(24 * 29), "%Y-%m-%d"));
  const std::string daily = c["dailySvg"];
  size_t bars = 0;
  // Every "<rect " is counted as one day bar, so the daily chart may hold no other rect elements.
  for (size_t at = daily.find("<rect "); at != std::string::npos; at = daily.find("<rect ", at + 1))
    ++bars;
  EXPECT_EQ(bars, 30u);
  EXPECT_NE(daily.find(Today() + ": KES 2,750.00 from 1 posting"), std::string::npos);
  // The fleet target is two active vehicles times the 3,000 per vehicle seen in the vehicles
  // chart.
  EXPECT_NE(daily.find("Fleet daily target KES 6,000.00"), std::string::npos);
  const std::string vehicles = c["vehiclesSvg"];
  // Each vehicle bar reads as gross of target with a status, and a vehicle without postings shows
  // 0.00 as "Not yet paid".
  EXPECT_NE(vehicles.find("KAA 001A: KES 2,750.00 of KES 3,000.00 (Short)"), std::string::npos);
  EXPECT_NE(vehicles.find("KBB 002B: KES 0.00 of KES 3,000.00 (Not yet paid)"), std::string::npos);
}
