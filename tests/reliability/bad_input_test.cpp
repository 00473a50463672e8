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
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_harness.h"

using Json = nlohmann::json;
using testsupport::EngineProcess;
using testsupport::HttpResult;

namespace {

const char* kMissingBody = "Please check the entered details and try again.";

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new EngineProcess();
    ASSERT_TRUE(engine_->Start()) << engine_->console();
    vehicle_ = AddVehicle("KDQ777Q");
    HttpResult r =
        Post("/api/remittance",
             {{"vehicleId", vehicle_}, {"paymentMode", "Stage Cash"}, {"grossKES", 5000}});
    ASSERT_EQ(r.status, 200) << r.body;
    receipt_ = Json::parse(r.body).at("receiptNo");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  // Still serving, and the first posting is intact.
  void TearDown() override {
    ASSERT_NE(engine_, nullptr);
    HttpResult state = engine_->Get("/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_TRUE(Json::accept(state.body)) << "state document is not JSON";
    HttpResult view = engine_->Get("/api/remittance-view?no=" + receipt_);
    EXPECT_EQ(view.status, 200) << view.body;
  }

  static HttpResult Post(const std::string& path, const Json& body) {
    return engine_->Post(path, body.dump());
  }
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
    return Json::parse(r.body, nullptr, false).value("vehicleId", 0);
  }

  // Rows of a query on the engine's database, read beside the running engine.
  static std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                                    const std::vector<std::string>& args = {}) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    const std::string path = engine_->data_dir() + "/tarovelo_fleet.sqlite3";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      for (size_t i = 0; i < args.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(),
                          static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row.emplace_back(text ? std::string(text, sqlite3_column_bytes(st, c)) : "<null>");
        }
        rows.push_back(std::move(row));
      }
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  static EngineProcess* engine_;
  static int32_t vehicle_;
  static std::string receipt_;
};
EngineProcess* BadInput::engine_ = nullptr;
int32_t BadInput::vehicle_ = 0;
std::string BadInput::receipt_;

// A JSON error envelope: {"ok":false,"error":"<something>"}, itself valid
// UTF-8 JSON whatever the request carried.
void ExpectErrorEnvelope(const HttpResult& r, const std::string& what) {
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << what;
  Json j = Json::parse(r.body, nullptr, false);
  ASSERT_TRUE(j.is_object()) << what << ": " << r.status << " " << r.body;
  EXPECT_EQ(j.value("ok", true), false) << what;
  EXPECT_NE(j.value("error", ""), "") << what;
}

std::string Encode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Raw bytes on a loopback socket; the answer's status code (0 when none).
int RawStatus(uint16_t port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    if (n > 12 && std::string(buf, 5) == "HTTP/") status = std::atoi(buf + 9);
  }
  close(fd);
  return status;
}

}  // namespace

TEST_F(BadInput, MalformedBodiesGetAJsonError) {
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
      {"deep array body", deep_array, 400, kMissingBody},
      {"deep array member", "{\"notes\":" + deep_array + "}", 400},
      {"deep unclosed", std::string(200000, '{'), 0},
      {"out-of-range number as body", "1e999999", 0},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/remittance", "/api/payout", "/api/vehicle"}) {
      const std::string what = std::string(c.what) + " to " + path;
      HttpResult r = engine_->Post(path, c.body);
      if (c.status == 0) {
        EXPECT_TRUE(r.status == 400 || r.status == 500) << what << ": " << r.status;
      } else {
        EXPECT_EQ(r.status, c.status) << what << ": " << r.body;
      }
      if (c.error) {
        EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << what;
      }
      ExpectErrorEnvelope(r, what);
    }
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM daily_remittances;")[0][0], "1");
}

TEST_F(BadInput, AmountsOutsideTheRealLineAreRefusedOrStoredFinite) {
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
      text.insert(1, "\"vehicleId\":" + std::to_string(vid) + ",");
      body = Json();
      HttpResult r = engine_->Post(c.path, text);
      ASSERT_TRUE(r.status == 200 || r.status == 400 || r.status == 500) << c.body;
      if (r.status != 200) ExpectErrorEnvelope(r, c.body);
      EXPECT_EQ(c.error, nullptr) << "an out-of-range case cannot name its refusal";
    } else {
      body["vehicleId"] = vid;
      HttpResult r = Post(c.path, body);
      if (c.error) {
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(Json::parse(r.body, nullptr, false).value("error", ""), c.error) << c.body;
      } else {
        EXPECT_TRUE(r.status == 200 || r.status == 400) << c.body << ": " << r.body;
        if (r.status == 400) ExpectErrorEnvelope(r, c.body);
      }
    }
    // Whatever was accepted, the books hold real numbers.
    auto balances = Rows(
        "SELECT owner_savings_kes, owner_payable_kes, crew_shortfall_kes FROM vehicles WHERE id = "
        "?1;",
        {std::to_string(vid)});
    ASSERT_EQ(balances.size(), 1u);
    for (const auto& b : balances[0])
      EXPECT_TRUE(std::isfinite(std::strtod(b.c_str(), nullptr))) << c.body << " left " << b;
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
    const std::string code = "SQLX" + std::to_string(n++) + text;
    HttpResult r = Post("/api/remittance", {{"vehicleId", vehicle_},
                                            {"paymentMode", "M-Pesa " + text},
                                            {"refCode", code},
                                            {"grossKES", 1000},
                                            {"notes", text}});
    ASSERT_EQ(r.status, 200) << text << ": " << r.body;
    const std::string receipt = Json::parse(r.body).at("receiptNo");
    auto rows =
        Rows("SELECT notes, payment_mode, ref_code FROM daily_remittances WHERE receipt_no = ?1;",
             {receipt});
    ASSERT_EQ(rows.size(), 1u) << text;
    std::string upper = code;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(rows[0], (std::vector<std::string>{text, "M-Pesa " + text, upper}));

    // The same text as a looked-up number finds nothing and breaks nothing.
    HttpResult view = engine_->Get("/api/payout-view?no=" + Encode(text));
    EXPECT_EQ(view.status, 404) << text;
    EXPECT_EQ(view.header("X-Injected"), "") << text;
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM vehicles WHERE id = ?1;", {std::to_string(vehicle_)})[0][0],
            "1");
}

TEST_F(BadInput, FileNamesCannotLeaveTheBackupFolder) {
  // A real backup-looking file outside the backups folder, and the database
  // itself: neither may come back through a crafted name.
  testsupport::TempDir outside("outside");
  std::ofstream(outside / "planted.vlkbkp") << "not for download";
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
    for (const char* source : {"", "network"}) {
      HttpResult r = engine_->Get("/api/velkan/backup/download?file=" + file + "&source=" + source);
      EXPECT_TRUE(r.status == 404 || r.status == 422) << file << ": " << r.status << " " << r.body;
      ExpectErrorEnvelope(r, file);
      EXPECT_EQ(r.body.find("dataBase64"), std::string::npos) << file;
    }
  }
  for (const char* path :
       {"/../data/tarovelo_fleet.sqlite3", "/ui/../data/tarovelo_fleet.sqlite3",
        "/%2e%2e/data/tarovelo_fleet.sqlite3", "/..%2Fdata%2Ftarovelo_fleet.sqlite3",
        "/ui/..%2f..%2fdata%2ftarovelo_fleet.sqlite3"}) {
    HttpResult r = engine_->Get(path);
    EXPECT_NE(r.status, 200) << path;
    EXPECT_EQ(r.body.find("SQLite format"), std::string::npos) << path;
  }
}

TEST_F(BadInput, CrLfInQueryValuesNeverReachesTheAnswerHeaders) {
  for (const char* path : {"/api/remittance-view?no=REM%0D%0AX-Injected:%20yes",
                           "/api/payout-view?no=%0D%0A%0D%0A<html>",
                           "/api/stage-pass?vehicleId=1%0D%0AX-Injected:%20yes",
                           "/api/velkan/backup/download?file=a%0D%0AX-Injected:%20yes.vlkbkp"}) {
    HttpResult r = engine_->Get(path);
    EXPECT_NE(r.status, 0) << path;
    EXPECT_EQ(r.header("X-Injected"), "") << path;
    EXPECT_TRUE(Json::accept(r.body)) << path << ": " << r.body;
  }
}

TEST_F(BadInput, OversizedBodiesAreRefusedOnTheirClaimedLength) {
  // Only the claimed length is sent: the answer must come without the body.
  // (It comes after the server's read time-out, about 5 s per case.)
  struct Case {
    const char* path;
    const char* length;
  } cases[] = {{"/api/remittance", "1000000000000"},
               {"/api/velkan/backup/restore", "18446744073709551615"}};
  for (const auto& c : cases) {
    const std::string request = std::string("POST ") + c.path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                c.length + "\r\n\r\n{";
    EXPECT_EQ(RawStatus(engine_->port(), request), 413) << c.path << " claiming " << c.length;
  }
}
