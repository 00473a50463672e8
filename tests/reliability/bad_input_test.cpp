// Hostile and malformed input over HTTP: broken encodings, deep nesting,
// numbers outside the real line, SQL and header metacharacters, path
// traversal and oversized bodies. Each gets a clear JSON error or is
// stored as plain text; after every case the engine still serves and the
// posting made at the start is still there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_service.h"
#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

// Runs one engine for the whole BadInput suite, makes one vehicle and one remittance in suite
// set-up, then sends malformed bodies, out-of-range amounts, quoted and control text, crafted file
// names, raw socket requests and CR/LF values. TearDown checks after every case that the state
// document is still JSON and that the first receipt can still be viewed. Stored effects are
// checked by reading the engine's SQLite file directly, read-only, while the engine runs. The
// outbound test starts its own engine whose provider base addresses all point at a recording fake
// service, so it shares nothing with the suite.
const char* kMissingBody = "Please check the entered details and try again.";
// The fixed refusal for deep nesting, compared word for word so these cases prove a nesting limit
// answered rather than a crash or a generic parse error.
const char* kNestedTooDeeply = "The request is nested too deeply.";

// Engine, vehicle id and receipt are static, so every test here sees the same process and
// database, and rows added by one test stay visible to later ones.
class BadInput : public ::testing::Test {
 protected:
  // The config folder is made first and outlives the engine, because TearDownTestSuite deletes the
  // engine before deleting the folder.
  static void SetUpTestSuite() {
    // Backup runs protect their password with a per-user key: keep it here.
    config_home_ = new testsupport::TempDir("bad-input-config");
    EngineProcess::Options options;
    // Pointing XDG_CONFIG_HOME at the temporary folder keeps the per-user key inside this run.
    options.env.push_back({"XDG_CONFIG_HOME", config_home_->path()});
    engine_ = new EngineProcess(options);
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    // An assertion failing inside AddVehicle leaves the id at 0, and the remittance below then
    // fails its status check.
    vehicle_ = AddVehicle("KDQ777Q");
    HttpResult r =
        Post("/api/remittance",
             {{"vehicleId", vehicle_}, {"paymentMode", "Stage Cash"}, {"grossKES", 5000}});
    ASSERT_EQ(r.status, 200) << r.body;
    // receiptNo is stored as a string because TearDown appends it to a query string.
    receipt_ = Json::parse(r.body).at("receiptNo");
  }
  // Deleting the engine before its config folder, so the process is gone before its key folder is
  // removed.
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    delete config_home_;
    config_home_ = nullptr;
  }
  // Still serving, and the first posting is intact.
  void TearDown() override {
    // A null engine means suite set-up failed, so the checks below would dereference nothing.
    ASSERT_NE(engine_, nullptr);
    HttpResult state = engine_->Get("/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_TRUE(Json::accept(state.body)) << "state document is not JSON";
    // This is the posting from SetUpTestSuite, so a case that corrupted or removed earlier rows
    // shows up here as a non-200 status.
    HttpResult view = engine_->Get("/api/remittance-view?no=" + receipt_);
    EXPECT_EQ(view.status, 200) << view.body;
  }

  // Serialises the JSON and posts the text, for tests that want a well-formed body.
  static HttpResult Post(const std::string& path, const Json& body) {
    return engine_->Post(path, body.dump());
  }
  // Far-future expiry dates keep the vehicle valid for any posting made in these tests.
  static int32_t AddVehicle(const std::string& plate) {
    HttpResult r = Post("/api/vehicle", {{"plateNo", plate},
                                         {"ownerName", "Owner"},
                                         {"crewName", "Crew"},
                                         {"dailyTargetKES", 3000},
                                         {"dailySaccoFeeKES", 200},
                                         {"dailySavingsKES", 100},
                                         {"insuranceExpiry", "2099-12-31"},
                                         {"inspectionExpiry", "2099-12-31"}});
    EXPECT_EQ(r.status, 200) << r.body;
    // Non-throwing parse: on a non-JSON answer the result is discarded and value() yields 0
    // instead of throwing.
    return Json::parse(r.body, nullptr, false).value("vehicleId", 0);
  }

  // Rows of a query on the engine's database, read beside the running engine.
  static std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                                    const std::vector<std::string>& args = {}) {
    // Each row is a vector of column texts in select order; a failed open or prepare records a
    // test failure and returns whatever rows were gathered, possibly none.
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    const std::string path = engine_->data_dir() + "/tarovelo_fleet.sqlite3";
    // SQLite allocates a handle even when the open fails, so it is closed on this path as well.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      // SQLite parameters are numbered from 1, so args[0] binds ?1; every argument binds as text,
      // and SQLITE_TRANSIENT makes SQLite copy it.
      for (size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(),
                          static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          // The byte count keeps the full stored text rather than stopping at a NUL; a SQL NULL
          // becomes the literal "<null>" so it still takes a column slot.
          row.emplace_back(text ? std::string(text, sqlite3_column_bytes(st, c)) : "<null>");
        }
        rows.push_back(std::move(row));
      }
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    // Finalising a null statement after a failed prepare is a no-op in SQLite.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  static testsupport::TempDir* config_home_;
  static EngineProcess* engine_;
  static int32_t vehicle_;
  static std::string receipt_;
};
// Out-of-class definitions for the static members; without them the suite would not link.
testsupport::TempDir* BadInput::config_home_ = nullptr;
EngineProcess* BadInput::engine_ = nullptr;
int32_t BadInput::vehicle_ = 0;
std::string BadInput::receipt_;

// A JSON error envelope: {"ok":false,"error":"<something>"}, itself valid
// UTF-8 JSON whatever the request carried.
void ExpectErrorEnvelope(const HttpResult& r, const std::string& what) {
  // The content type is checked first, so a missing or wrong header is reported even when the body
  // then fails to parse.
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << what;
  // A non-throwing parse that yields a discarded value on bad text, which is_object rejects,
  // stopping this helper at the assertion.
  Json j = Json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << what << ": " << r.status << " " << r.body;
  // Defaulting to true means an envelope without "ok" fails just like one with "ok":true.
  EXPECT_EQ(j.value("ok", true), false) << what;
  // An empty default makes a missing "error" key fail as well as an empty message.
  EXPECT_NE(j.value("error", ""), "") << what;
}

// Percent-encodes everything but letters, digits, '-', '_' and '.', so quotes, slashes and CR/LF
// reach the server as data inside one query value.
std::string Encode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble then the low: a space, byte 0x20, gives 0x20>>4 = 2 and 0x20&15 = 0, so
      // "%20"; a quote, 0x27, becomes "%27".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Sends request text as given over a socket, for requests the normal client would not build.
HttpResult RawCall(uint16_t port, const std::string& request) {
  return testsupport::RawHttpCall(port, request);
}

}  // namespace

TEST_F(BadInput, MalformedBodiesGetAJsonError) {
  // 100000 opening brackets then 100000 closing ones: well-formed JSON, but deeper than the engine
  // accepts.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* what;
    std::string body;
    int status;                   // 0: 400 or 500, the parser's own message
    const char* error = nullptr;  // the exact refusal, when it is fixed
  } cases[] = {
      {"invalid UTF-8 byte", "{\"notes\":\"\xff\xfe\"}", 0},
      {"overlong slash", "{\"notes\":\"\xc0\xaf\"}", 0},
      {"UTF-8 cut short", "{\"notes\":\"\xe2\x82\"}", 0},
      {"lone surrogate escape", R"({"notes":"\ud800"})", 0},
      {"NaN literal", R"({"grossKES":NaN})", 0},
      {"Infinity literal", R"({"grossKES":-Infinity})", 0},
      {"deep array body", deep_array, 400, kNestedTooDeeply},
      {"deep array member", "{\"notes\":" + deep_array + "}", 400, kNestedTooDeeply},
      {"deep unclosed", std::string(200000, '{'), 400, kNestedTooDeeply},
      {"out-of-range number as body", "1e999999", 0},
  };
  // Each of the ten bodies goes to three routes, so thirty requests in all.
  for (const auto& c : cases) {
    for (const char* path : {"/api/remittance", "/api/payout", "/api/vehicle"}) {
      const std::string what = std::string(c.what) + " to " + path;
      HttpResult r = engine_->Post(path, c.body);
      // Status 0 cases accept either code, but ExpectErrorEnvelope below still requires the JSON
      // envelope.
      if (c.status == 0) {
        EXPECT_TRUE(r.status == 400 || r.status == 500) << what << ": " << r.status;
      } else {
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
      }
      // Only the deep-nesting cases name a refusal; the rest carry the parser's own wording, which
      // is not compared.
      if (c.error) {
        EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << what;
      }
      ExpectErrorEnvelope(r, what);
    }
  }
  // The only remittance expected here is the one from suite set-up, so none of the thirty requests
  // may have stored a row.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM daily_remittances;")[0][0], "1");
}

TEST_F(BadInput, AmountsOutsideTheRealLineAreRefusedOrStoredFinite) {
  // A vehicle of its own, so the balance and remittance reads below see only rows these cases
  // made.
  const int32_t vid = AddVehicle("KDQ888Q");
  struct Case {
    const char* path;
    const char* body;   // vehicleId is added
    const char* error;  // expected refusal; nullptr: refused or stored, but finite
  } cases[] = {
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":-500})",
       "Gross daily collection remitted must be greater than KES 0."},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":"NaN"})",
       "Gross daily collection remitted must be greater than KES 0."},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":-1e309})", nullptr},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":1000,"fuelGarageKES":1e309})",
       nullptr},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":1e309})", nullptr},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":1e308,"fuelGarageKES":-1e308})",
       nullptr},
      {"/api/remittance", R"({"paymentMode":"Stage Cash","grossKES":4000,"tripsCount":1e30})",
       nullptr},
      {"/api/payout", R"({"paymentMode":"Cash","amountKES":-100})",
       "Owner payout amount must be greater than KES 0."},
      {"/api/payout", R"({"paymentMode":"Cash","amountKES":"Infinity"})",
       "Owner payout amount must be greater than KES 0."},
      {"/api/payout", R"({"paymentMode":"Cash","amountKES":1e309})", nullptr},
      {"/api/payout", R"({"paymentMode":"Cash","amountKES":1e300})", nullptr},
  };
  for (const auto& c : cases) {
    Json body = Json::parse(c.body, nullptr, false);
    if (body.is_discarded()) {  // 1e309 is out of range for a double: send the text itself
      std::string text = c.body;
      // Inserting after the opening brace: {"paymentMode":... becomes
      // {"vehicleId":7,"paymentMode":... when vid is 7, with the out-of-range literal left
      // untouched.
      text.insert(1, "\"vehicleId\":" + std::to_string(vid) + ",");
      body = Json();
      HttpResult r = engine_->Post(c.path, text);
      // For out-of-range literals, acceptance and refusal both pass; only the error envelope and
      // the finite balances below are required.
      ASSERT_TRUE(r.status == 200 || r.status == 400 || r.status == 500) << c.body;
      if (r.status != 200) ExpectErrorEnvelope(r, c.body);
      // Such a text cannot have been built as a JSON object here, so a named refusal on one of
      // these cases is a fault in the table itself.
      EXPECT_EQ(c.error, nullptr) << "an out-of-range case cannot name its refusal";
    } else {
      // Parsed bodies get the id as a number through the JSON object, not by splicing text.
      body["vehicleId"] = vid;
      HttpResult r = Post(c.path, body);
      if (c.error) {
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << c.body;
      } else {
        // Without a named refusal the engine may accept or refuse, but may not fail with 500.
        EXPECT_TRUE(r.status == 200 || r.status == 400) << c.body << ": " << r.body;
        if (r.status == 400) ExpectErrorEnvelope(r, c.body);
      }
    }
    // Whatever was accepted, the books hold real numbers.
    auto balances = Rows(
        "SELECT owner_savings_kes, owner_payable_kes, crew_shortfall_kes FROM vehicles WHERE id = "
        "?1;",
        {std::to_string(vid)});
    // Exactly one vehicle row: the balance check must never run against an empty result.
    ASSERT_EQ(balances.size(), 1u);
    for (const auto& b : balances[0])
      EXPECT_TRUE(std::isfinite(std::strtod(b.c_str(), nullptr))) << c.body << " left " << b;
    // Every remittance of this vehicle is rechecked after each case, so a bad value stored by an
    // earlier case also fails the later cases.
    for (const auto& row :
         Rows("SELECT receipt_no, gross_kes, net_owner_kes, trips_count FROM daily_remittances "
              "WHERE vehicle_id = ?1;",
              {std::to_string(vid)}))
      for (size_t i = 1; i < row.size(); ++i)
        EXPECT_TRUE(std::isfinite(std::strtod(row[i].c_str(), nullptr)))
            << c.body << ": " << row[0] << " holds " << row[i];
  }
}

TEST_F(BadInput, SqlAndControlCharactersAreStoredAsPlainText) {
  const std::vector<std::string> texts = {
      "'; DROP TABLE daily_remittances; --",
      "Robert'); DELETE FROM vehicles WHERE ('1'='1",
      "\" OR 1=1 --",
      "x' UNION SELECT receipt_no FROM daily_remittances --",
      "100% _match_ \\ :c1 @vid $x ?1",
      "line one\r\nX-Injected: yes",
      "tab\there",
  };
  int n = 0;
  for (const auto& text : texts) {
    // A running prefix keeps the seven reference codes apart, so the same text never repeats as a
    // reference.
    const std::string code = "SQLX" + std::to_string(n++) + text;
    HttpResult r = Post("/api/remittance", {{"vehicleId", vehicle_},
                                            {"paymentMode", "M-Pesa " + text},
                                            {"refCode", code},
                                            {"grossKES", 1000},
                                            {"notes", text}});
    // The same text goes into payment mode, reference and notes, so each column's escaping is
    // tested in one posting.
    ASSERT_EQ(r.status, 200) << text << ": " << r.body;
    const std::string receipt = Json::parse(r.body).at("receiptNo");
    auto rows =
        Rows("SELECT notes, payment_mode, ref_code FROM daily_remittances WHERE receipt_no = ?1;",
             {receipt});
    ASSERT_EQ(rows.size(), 1u) << text;
    // The stored reference is expected in upper case, so the comparison value is uppercased byte
    // by byte the same way.
    std::string upper = code;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // All three columns must come back byte for byte, which shows the text was bound as a value,
    // not spliced into SQL.
    EXPECT_EQ(rows[0], (std::vector<std::string>{text, "M-Pesa " + text, upper}));

    // The same text as a looked-up number finds nothing and breaks nothing.
    HttpResult view = engine_->Get("/api/payout-view?no=" + Encode(text));
    EXPECT_EQ(view.status, 404) << text;
    // An absent header reads as empty, so a CR/LF in the encoded number must not have become a
    // header of its own.
    EXPECT_EQ(view.header("X-Injected"), "") << text;
  }
  // The vehicle used for every posting must still exist after the DELETE and DROP texts.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM vehicles WHERE id = ?1;", {std::to_string(vehicle_)})[0][0],
            "1");
}

TEST_F(BadInput, SqlTextInTheOtherLedgerTextFieldsIsStoredAsGiven) {
  const std::string t = "x'); DELETE FROM vehicles; -- \" OR 1=1 <b>100%_ :v1 ?1";
  // Vehicles counted before, so the final check proves this test added exactly one and the quoted
  // DELETE removed none.
  const int vehicles = std::stoi(Rows("SELECT COUNT(*) FROM vehicles;")[0][0]);
  // Each text field gets the same hostile text plus a distinct suffix, so a value landing in the
  // wrong column also fails the comparison.
  HttpResult v = Post("/api/vehicle", {{"plateNo", "KDS321S"},
                                       {"ownerName", t + "owner"},
                                       {"crewName", t + "crew"},
                                       {"routeName", t + "route"},
                                       {"dailyTargetKES", 3000},
                                       {"insuranceExpiry", "2099-12-31"},
                                       {"inspectionExpiry", "2099-12-31"}});
  ASSERT_EQ(v.status, 200) << v.body;
  const std::string vid = std::to_string(Json::parse(v.body).value("vehicleId", 0));
  EXPECT_EQ(Rows("SELECT owner_name, crew_name, route_name FROM vehicles WHERE id = ?1;", {vid}),
            (std::vector<std::vector<std::string>>{{t + "owner", t + "crew", t + "route"}}));

  HttpResult p = Post("/api/parcel", {{"senderName", t + "sender"},
                                      {"senderPhone", "0712345678"},
                                      {"receiverName", t + "receiver"},
                                      {"receiverPhone", "0722345678"},
                                      {"originStage", t + "origin"},
                                      {"destStage", t + "dest"},
                                      {"plateNo", "KDS321S"},
                                      {"itemDesc", t + "item"},
                                      {"feeKES", 200}});
  // The parcel names the vehicle by plate, so it depends on the vehicle posted just above.
  ASSERT_EQ(p.status, 200) << p.body;
  const Json parcel = Json::parse(p.body);
  EXPECT_EQ(Rows("SELECT sender_name, receiver_name, origin_stage, dest_stage, item_desc FROM "
                 "parcels WHERE waybill_no = ?1;",
                 {parcel.value("waybillNo", "")}),
            (std::vector<std::vector<std::string>>{
                {t + "sender", t + "receiver", t + "origin", t + "dest", t + "item"}}));
  // Printed, the same text is escaped, never markup.
  EXPECT_EQ(parcel.value("waybillHTML", "").find("<b>100%"), std::string::npos);

  HttpResult s = Post("/api/service-log", {{"plateNo", "KDS321S"},
                                           {"serviceType", t + "type"},
                                           {"garageName", t + "garage"},
                                           {"currentKm", 1000},
                                           {"nextDueKm", 5000},
                                           {"costKES", 100}});
  ASSERT_EQ(s.status, 200) << s.body;
  // The service log is looked up by the id from the answer, so the check reads exactly the row
  // just made.
  EXPECT_EQ(Rows("SELECT service_type, garage_name FROM service_logs WHERE id = ?1;",
                 {std::to_string(Json::parse(s.body).value("id", 0))}),
            (std::vector<std::vector<std::string>>{{t + "type", t + "garage"}}));
  // Count before plus one: the vehicle made here, nothing removed.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM vehicles;")[0][0], std::to_string(vehicles + 1));
}

TEST_F(BadInput, FileNamesCannotLeaveTheBackupFolder) {
  // A real backup-looking file outside the backups folder, and the database
  // itself: neither may come back through a crafted name.
  testsupport::TempDir outside("outside");
  // A backup-named file outside every backup folder, so one crafted name below aims at a real
  // file.
  std::ofstream(outside / "planted.vlkbkp") << "not for download";
  // Relative climbs, an encoded NUL, encoded slashes, a doubled-dot trick, a system file and two
  // absolute paths to the planted file.
  const std::string cases[] = {
      "../data/tarovelo_fleet.sqlite3",
      "../data/tarovelo_fleet.sqlite3%00.vlkbkp",
      "..%2F..%2Fdata%2Ftarovelo_fleet.sqlite3",
      "backups/../../x.vlkbkp",
      "....//....//x.vlkbkp",
      "/etc/passwd",
      Encode(outside / "planted.vlkbkp"),
      Encode(outside.path() + "/../" + outside.path().substr(outside.path().rfind('/') + 1) +
             "/planted.vlkbkp"),
  };
  for (const auto& file : cases) {
    // Each name is tried against the default folder and with source=network, so both lookups stay
    // confined.
    for (const char* source : {"", "network"}) {
      HttpResult r = engine_->Get("/api/velkan/backup/download?file=" + file + "&source=" + source);
      EXPECT_TRUE(r.status == 404 || r.status == 422) << file << ": " << r.status << " " << r.body;
      ExpectErrorEnvelope(r, file);
      // The file's bytes come back in dataBase64, so its absence shows no content leaked even with
      // an error status.
      EXPECT_EQ(r.body.find("dataBase64"), std::string::npos) << file;
    }
  }
  // Static-file paths that climb, plain or encoded, towards the database; the SQLite file header
  // text must not be in any answer.
  for (const char* path :
       {"/../data/tarovelo_fleet.sqlite3", "/ui/../data/tarovelo_fleet.sqlite3",
        "/%2e%2e/data/tarovelo_fleet.sqlite3", "/..%2Fdata%2Ftarovelo_fleet.sqlite3",
        "/ui/..%2f..%2fdata%2ftarovelo_fleet.sqlite3"}) {
    HttpResult r = engine_->Get(path);
    EXPECT_NE(r.status, 200) << path;
    EXPECT_EQ(r.body.find("SQLite format"), std::string::npos) << path;
  }
}

TEST_F(BadInput, RestorePathsPrinterNamesAndBackupFoldersTouchNoOtherFile) {
  namespace fs = std::filesystem;
  const std::string data = engine_->data_dir();
  const std::string rows_before = Rows("SELECT COUNT(*) FROM daily_remittances;")[0][0];
  // File names in the data folder before the backup runs below, so none can be lost unnoticed.
  std::vector<std::string> data_files;
  for (const auto& entry : fs::directory_iterator(data))
    data_files.push_back(entry.path().filename().string());

  // A restore reads only a real backup container: the database itself, a
  // device that never ends, a folder or a system file is refused with the
  // fixed words, and none of their bytes come back.
  for (const std::string& path :
       {data + "/tarovelo_fleet.sqlite3", std::string("/dev/zero"), std::string("/etc"),
        std::string("/proc/self/environ"), data + "/../../../../../etc/passwd",
        std::string("../data/tarovelo_fleet.sqlite3")}) {
    // The passphrase is only a value here; every path is expected to fail before any backup
    // content is read.
    HttpResult r =
        Post("/api/velkan/backup/restore", {{"passphrase", "bad-input-pass"}, {"filePath", path}});
    // 403 or 404: each path is refused as not allowed or not found, never read and echoed.
    EXPECT_TRUE(r.status == 403 || r.status == 404) << path << ": " << r.status << " " << r.body;
    ExpectErrorEnvelope(r, path);
    EXPECT_EQ(r.body.find("SQLite format"), std::string::npos) << path;
    // Bytes of the process environment would include PATH=, so its absence shows
    // /proc/self/environ was not sent back.
    EXPECT_EQ(r.body.find("PATH="), std::string::npos) << path;
  }

  // Printer names only ever name a known queue: a path, a header break or a
  // shell fragment is no queue at all.
  for (const char* printer : {"../../../etc/passwd", "/dev/lp0", "Office\r\nX-Injected: yes",
                              "'; rm -rf / #", "HP' | Out-File C:\\x.txt"}) {
    // Both printing routes take the printer name, so each name is tried on both.
    for (const char* route : {"/api/velkan/hardware/print", "/api/velkan/hardware/cash-drawer"}) {
      HttpResult r = Post(route, {{"printerName", printer}, {"content", "bad input"}});
      // 422 for every name: the name is refused as data and never used as a path, header or
      // command.
      EXPECT_EQ(r.status, 422) << route << " " << printer << ": " << r.body;
      ExpectErrorEnvelope(r, std::string(route) + " " + printer);
    }
  }

  // Folder settings are plain text. A device folder reached through "..",
  // here the data folder itself, receives the backup beside the records and
  // the old-copy clean-up deletes none of them; a second folder name with a
  // header break and SQL in it is just a folder name.
  testsupport::TempDir second("bad-input-second");
  // Resolves to the data folder itself, so the backup lands beside the database and the old-copy
  // clean-up runs there.
  const std::string device = engine_->app_dir() + "/backups/../data";
  // A real folder inside the temporary one whose name carries CR/LF and SQL; the backup run must
  // create and use it as given.
  const std::string odd = second.path() + "/Drive\r\nX-Injected: yes'; DROP TABLE vehicles; --";
  HttpResult saved = Post("/api/velkan/backup/config",
                          {{"localFolder", device}, {"networkFolder", odd}, {"keepCount", 3}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  HttpResult status = engine_->Get("/api/velkan/backup/status");
  ASSERT_EQ(status.status, 200);
  // A missing or non-JSON config yields an empty object, so the two checks below fail instead of
  // throwing.
  const Json config = Json::parse(status.body, nullptr, false).value("config", Json::object());
  EXPECT_EQ(config.value("localFolder", ""), device);
  EXPECT_EQ(config.value("networkFolder", ""), odd);
  // Four runs against keepCount 3, so the clean-up must delete exactly one old copy in the network
  // folder.
  for (int run = 0; run < 4; ++run) {
    HttpResult r = Post("/api/velkan/backup/run-now", {{"passphrase", "bad-input-pass"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // networkSaved must be true on every run, so the odd folder name was used, not rejected.
    EXPECT_EQ(Json::parse(r.body).value("networkSaved", false), true) << r.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new file name each run
  }
  // The clean-up in the data folder may remove old backups only; every file present before must
  // remain.
  for (const auto& name : data_files) EXPECT_TRUE(fs::exists(data + "/" + name)) << name << " lost";
  int copies = 0;
  // is_regular_file adds 0 or 1 per entry, so only files count, not folders.
  for (const auto& entry : fs::directory_iterator(odd)) copies += entry.is_regular_file();
  EXPECT_EQ(copies, 3) << "kept count in the oddly named folder";

  // A device "folder" that is really the database file fails the run with
  // a clear error and leaves the database as it was.
  HttpResult blocked =
      Post("/api/velkan/backup/run-now",
           {{"passphrase", "bad-input-pass"}, {"localFolder", data + "/tarovelo_fleet.sqlite3"}});
  // Naming the database file as the local folder fails the run with 500 rather than writing over
  // the database.
  EXPECT_EQ(blocked.status, 500) << blocked.body;
  ExpectErrorEnvelope(blocked, "database as device folder");

  // Clearing both folders leaves later runs in this process writing no backups into the data
  // folder.
  ASSERT_EQ(Post("/api/velkan/backup/config", {{"localFolder", ""}, {"networkFolder", ""}}).status,
            200);
  // Removes the backups this test wrote beside the records, so the data folder holds only what it
  // held before.
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().extension() == ".vlkbkp") fs::remove(entry.path());
  // The remittance count is unchanged, so no run or restore attempt altered the ledger.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM daily_remittances;")[0][0], rows_before);
}

TEST_F(BadInput, CrLfInQueryValuesNeverReachesTheAnswerHeaders) {
  // Each path carries an encoded CR/LF inside a query value on a different route, including one
  // that answers with a file download.
  for (const char* path : {"/api/remittance-view?no=REM%0D%0AX-Injected:%20yes",
                           "/api/payout-view?no=%0D%0A%0D%0A<html>",
                           "/api/stage-pass?vehicleId=1%0D%0AX-Injected:%20yes",
                           "/api/velkan/backup/download?file=a%0D%0AX-Injected:%20yes.vlkbkp"}) {
    HttpResult r = engine_->Get(path);
    EXPECT_NE(r.status, 0) << path;
    EXPECT_EQ(r.header("X-Injected"), "") << path;
    // Whatever the status, the body must still be JSON, so the break did not end the headers early
    // and start a body.
    EXPECT_TRUE(Json::accept(r.body)) << path << ": " << r.body;
  }
}

TEST_F(BadInput, OversizedUnlimitedAndLengthlessBodiesGetAJsonAnswer) {
  // Each request stops after its headers (and a byte or a chunk at most),
  // the connection held open.
  const std::string head = "HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // A client sending this waits to be told before sending a body, so a refusal can arrive at once.
  const std::string asks = "Expect: 100-continue\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* error;
  } cases[] = {
      // Refused only after the server's read time-out (about 5 s): a client
      // that sends its body is read to the end and then told.
      {"claimed past the limit, not sent",
       "POST /api/remittance " + head + "Content-Length: 1000000000000\r\n\r\n{", 413,
       "The request is too large."},
      // A client that asks first is told at once and sends nothing.
      {"claimed past 64 bits, asking first",
       "POST /api/velkan/backup/restore " + head + asks +
           "Content-Length: 184467440737095516150\r\n\r\n",
       413, "The request is too large."},
      {"one byte past the limit, asking first",
       "POST /api/velkan/backup/restore " + head + asks + "Content-Length: 67108865\r\n\r\n", 413,
       "The request is too large."},
      // A chunked body is read like any other, within the same limit; this
      // one is complete JSON but not an object.
      {"chunked",
       "POST /api/remittance " + head + "Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n\r\n",
       400, kMissingBody},
      // No length and not chunked: no body at all, so the route says what
      // is missing.
      {"no length", "POST /api/remittance " + head + "\r\n", 400, kMissingBody},
  };
  for (const auto& c : cases) {
    // Raw requests bypass the client's own body framing, so the exact headers above reach the
    // server.
    HttpResult r = RawCall(engine_->port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    ExpectErrorEnvelope(r, c.what);
    // Every case names its refusal, so each is compared word for word after the envelope check.
    EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << c.what;
  }
}

// Settings and answers that end up in an outbound request: a CR or LF in
// any of them must never split a header line or the request line. The
// fake outside service stands in for every provider and records what
// arrives; the engine must refuse such a value with a clear error.
TEST(BadOutboundInput, LineBreaksInProviderValuesNeverBecomeHeaders) {
  // The fake records each request it receives, with its target and header lines, for the checks
  // below.
  fakes::FakeService outside;
  testsupport::TempDir config_home("bad-outbound-config");
  EngineProcess::Options options;
  options.env.push_back({"XDG_CONFIG_HOME", config_home.path()});
  // Every provider base address is pointed at the fake, so any request the engine builds is
  // recorded rather than sent outside.
  for (const char* base :
       {"VELKAN_AFRICASTALKING_BASE", "VELKAN_AFRICASTALKING_SANDBOX_BASE", "VELKAN_TWILIO_BASE",
        "VELKAN_VONAGE_BASE", "VELKAN_CLICKSEND_BASE", "VELKAN_RESEND_BASE", "VELKAN_SENDGRID_BASE",
        "VELKAN_BREVO_BASE", "VELKAN_MAILGUN_BASE", "VELKAN_POSTMARK_BASE",
        "VELKAN_META_GRAPH_BASE", "VELKAN_PAYSTACK_BASE", "VELKAN_PAYPAL_LIVE_BASE",
        "VELKAN_PAYPAL_SANDBOX_BASE"})
    options.env.push_back({base, outside.BaseUrl()});
  options.env.push_back({"VELKAN_MSPACE_URL", outside.BaseUrl() + "/mspace/send"});
  // The engine runs without its UI here; only the API routes are used.
  options.with_ui = false;
  EngineProcess engine(options);
  ASSERT_TRUE(engine.Start()) << engine.console();

  const Json sms = {{"channel", "sms"}, {"recipient", "+254712345678"}, {"message", "Hello"}};
  const Json email = {{"channel", "email"}, {"recipient", "owner@example.com"}, {"message", "Hi"}};
  const Json wa = {{"channel", "whatsapp"}, {"recipient", "+254712345678"}, {"message", "Hi"}};
  // Takes the body by value, so the shared sms, email and whatsapp bodies stay unchanged between
  // cases.
  auto with = [](Json body, const char* provider) {
    body["provider"] = provider;
    return body;
  };
  const std::string ultramsg = outside.BaseUrl() + "/ultramsg/messages/chat";

  // A CR/LF break, a bare LF, and a value that also tries to end the request line and start a
  // second request.
  for (const std::string& v :
       {std::string("k1\r\nX-Injected: yes"), std::string("k1\nX-Injected: yes"),
        std::string("k1 HTTP/1.1\r\nX-Injected: yes\r\n\r\nGET /x")}) {
    struct Case {
      const char* what;
      Json settings;       // saved through the integrations route first
      const char* stored;  // where the settings file must hold `v` as given ("" when not)
      const char* route;
      Json body;
    } cases[] = {
        {"Africa's Talking key",
         {{"smsProviderConfig", {{"username", "u1"}, {"apiKey", v}}}},
         "/smsProviderConfig/apiKey",
         "/api/velkan/messaging/send",
         with(sms, "africastalking")},
        {"Twilio account",
         {{"smsProviderConfig",
           {{"accountSid", v}, {"authToken", "t"}, {"fromNumber", "+15550001"}}}},
         "/smsProviderConfig/accountSid",
         "/api/velkan/messaging/send",
         with(sms, "twilio")},
        {"Resend key",
         {{"emailProviderConfig", {{"apiKey", v}, {"fromEmail", "a@b.co"}}}},
         "/emailProviderConfig/apiKey",
         "/api/velkan/messaging/send",
         with(email, "resend")},
        {"SendGrid key",
         {{"emailProviderConfig", {{"apiKey", v}, {"fromEmail", "a@b.co"}}}},
         "/emailProviderConfig/apiKey",
         "/api/velkan/messaging/send",
         with(email, "sendgrid")},
        {"Brevo key",
         {{"emailProviderConfig", {{"apiKey", v}, {"fromEmail", "a@b.co"}}}},
         "/emailProviderConfig/apiKey",
         "/api/velkan/messaging/send",
         with(email, "brevo")},
        {"Postmark token",
         {{"emailProviderConfig", {{"apiKey", v}, {"fromEmail", "a@b.co"}}}},
         "/emailProviderConfig/apiKey",
         "/api/velkan/messaging/send",
         with(email, "postmark")},
        {"Mailgun domain",
         {{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b.co"}, {"domain", v}}}},
         "/emailProviderConfig/domain",
         "/api/velkan/messaging/send",
         with(email, "mailgun")},
        {"Meta phone number id",
         {{"waProviderConfig", {{"phoneNumberId", v}, {"accessToken", "t"}}}},
         "/waProviderConfig/phoneNumberId",
         "/api/velkan/messaging/send",
         with(wa, "meta_cloud")},
        {"Meta access token",
         {{"waProviderConfig", {{"phoneNumberId", "1055"}, {"accessToken", v}}}},
         "/waProviderConfig/accessToken",
         "/api/velkan/messaging/send",
         with(wa, "meta_cloud")},
        {"UltraMsg link",
         {{"waProviderConfig", {{"instanceUrl", ultramsg + v}, {"accessToken", "t"}}}},
         "",
         "/api/velkan/messaging/send",
         with(wa, "ultramsg")},
        {"UltraMsg token",
         {{"waProviderConfig", {{"instanceUrl", ultramsg}, {"accessToken", v}}}},
         "/waProviderConfig/accessToken",
         "/api/velkan/messaging/send",
         with(wa, "ultramsg")},
        {"MSpace key",
         {{"mspaceApiKey", v},
          {"mspaceUsername", "u1"},
          {"mspaceSenderId", "FLEET"},
          {"mspaceMethod", "POST_JSON"}},
         "/mspaceApiKey",
         "/api/velkan/messaging/send",
         with(sms, "mspace")},
        {"MSpace recipient in the link",
         {{"mspaceApiKey", "k"},
          {"mspaceUsername", "u1"},
          {"mspaceSenderId", "FLEET"},
          {"mspaceMethod", "GET"}},
         "",
         "/api/velkan/messaging/send",
         {{"channel", "sms"},
          {"provider", "mspace"},
          {"recipient", "0712345678" + v},
          {"message", "Hi"}}},
        {"Paystack secret",
         {{"paystackSecretKey", v}},
         "/paystackSecretKey",
         "/api/velkan/customer-paystack/charge",
         {{"amount", 100}, {"phone", "0712345678"}}},
    };
    for (const auto& c : cases) {
      // Dumping the value as JSON shows the CR and LF escaped in failure messages.
      const std::string what = std::string(c.what) + " holding " + Json(v).dump();
      // Cleared per case, so only requests caused by this case are inspected.
      outside.ClearRequests();
      HttpResult saved = engine.Post("/api/velkan/integrations", c.settings.dump());
      ASSERT_EQ(saved.status, 200) << what << ": " << saved.body;
      // An empty string skips the file check; the link cases embed the value in a URL or recipient
      // instead of one stored key.
      if (*c.stored) {
        std::ifstream in(engine.data_dir() + "/velkan_integrations.json");
        Json stored = Json::parse(in, nullptr, false);
        ASSERT_FALSE(stored.is_discarded()) << what;
        // The value must be stored exactly as given, so safety comes from refusing it on use, not
        // from altering it on save.
        EXPECT_EQ(stored.value(Json::json_pointer(c.stored), ""), v)
            << what << ": not kept as given";
      }
      HttpResult r = engine.Post(c.route, c.body.dump());
      // The send must fail with an error status; the loop below then checks that anything that
      // still went out carries no injected header.
      EXPECT_GE(r.status, 400) << what << ": " << r.body;
      ExpectErrorEnvelope(r, what);
      for (const auto& req : outside.Requests()) {
        EXPECT_EQ(req.HeaderCount("X-Injected"), 0u) << what << " reached " << req.target;
        // A CR or LF in the request target would split the request line itself.
        EXPECT_EQ(req.target.find_first_of("\r\n"), std::string::npos) << what;
        for (const auto& line : req.header_lines)
          EXPECT_EQ(line.find("X-Injected"), std::string::npos) << what << ": " << line;
      }
    }

    // A value the outside service itself answered goes out again in the
    // next request: PayPal's access token.
    outside.ClearRequests();
    // The fake answers the token request with the hostile value, so the next request would carry
    // it in its authorization header.
    outside.Route("POST", "/v1/oauth2/token", {.body = Json{{"access_token", v}}.dump()});
    ASSERT_EQ(engine
                  .Post("/api/velkan/integrations", Json{{"paypalClientId", "id"},
                                                         {"paypalClientSecret", "secret"},
                                                         {"paypalMode", "live"}}
                                                        .dump())
                  .status,
              200);
    HttpResult r = engine.Post("/api/velkan/customer-paypal/create", R"({"amountUsd":5})");
    // 502 marks a failure caused by the outside service's answer rather than by the caller's
    // input.
    EXPECT_EQ(r.status, 502) << r.body;
    ExpectErrorEnvelope(r, "PayPal token");
    for (const auto& req : outside.Requests()) {
      EXPECT_EQ(req.HeaderCount("X-Injected"), 0u) << "PayPal token reached " << req.target;
      for (const auto& line : req.header_lines)
        EXPECT_EQ(line.find("X-Injected"), std::string::npos) << "PayPal token: " << line;
    }
  }
  // After every case the engine still answers its state route.
  EXPECT_EQ(engine.Get("/api/state").status, 200);
}
