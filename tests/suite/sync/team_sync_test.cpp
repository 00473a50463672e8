// Team sync against two loopback fakes: the replay of mobile actions as the
// engine receives them, the LAN routes and the cloud push.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/secret_store.h"
#include "suite/sync/team_sync.h"
#include "tests/fakes/curl_global.h"
#include "tests/suite/sync/sync_fixture.h"

namespace {

::testing::Environment* const kCurl =
    ::testing::AddGlobalTestEnvironment(new CurlGlobalEnvironment);

// Returned with status 422 when the room code or passkey is shorter than four characters after
// trimming. The text is compared byte for byte, so key order and spacing matter.
const char kNoCredentials[] =
    R"({"ok":false,"error":"Enter your Team Sync Code and Team Sync Password (at least 4 characters each) first."})";
// Returned with status 500 when the engine's own state cannot be fetched, before anything is sent
// to the service.
const char kNoLocalState[] =
    R"({"ok":false,"error":"Could not read local application state for cloud sync."})";
// Returned with status 502 when the connection to the service drops.
const char kNoConnection[] =
    R"({"ok":false,"error":"The engine could not reach Velkan Cloud Sync: check the internet connection."})";
// Returned with status 502 when the service's reply is not a JSON object, for example HTML or a
// JSON array.
const char kNotCompleted[] =
    R"({"ok":false,"error":"Could not complete Cloud Sync right now. Please try again."})";

// Keys come out in the object's iteration order. The expected lists below are not alphabetical, so
// these checks rely on TJson keeping keys in insertion order.
std::vector<std::string> Keys(const TJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A port where nothing listens: a fake's, after it has gone.
int DeadPort() {
  // The fake owns the port only until it is destroyed on return, so the port number handed back
  // has no listener.
  fakes::FakeService gone;
  return gone.Port();
}

using TeamSync = SyncTest;

// Sixteen actions go in and seven reach the engine fake: the five that merge, the DELETE answered
// 404 and the POST whose connection is dropped. The other nine are refused before sending: a
// nested import, a cloud-now, a path outside /api/, a blank path, a missing path, a bare string, a
// "..", a percent-escape and a CR LF in the path.
TEST_F(TeamSync, ReplaySendsEachUsableActionAsTheEngineWouldReceiveIt) {
  // This answer makes the DELETE a refusal even though it was sent.
  engine_.Route("DELETE", "/api/velkan/customers", {.status = 404, .body = R"({"ok":false})"});
  // The connection closes without an answer, so the payout is sent but counted as refused.
  engine_.Route("POST", "/api/payout", {.drop = true});
  const TJson actions = TJson::parse(R"([
    {"path":"/api/vehicle","body":{"plateNo":"KBX 1","dailyTargetKES":2500}},
    {"method":" get ","path":" /api/remittance-view?no=REM-2026-0001 "},
    {"method":"post","path":"/api/remittance","body":"{\"grossKES\": 5,  \"x\":[1]}"},
    {"method":"PUT","path":"/api/settings"},
    {"method":"POST","path":"/api/parcel","body":[1,2]},
    {"method":"DELETE","path":"/api/velkan/customers?id=7"},
    {"method":"POST","path":"/api/payout","body":{}},
    {"path":"/api/velkan/sync/import","body":{"actions":[{"path":"/api/vehicle"}]}},
    {"path":"/api/velkan/sync/cloud-now"},
    {"path":"/state"},
    {"path":"   "},
    {"body":{"plateNo":"KBX 2"}},
    "POST /api/vehicle",
    {"path":"/api/x/../velkan/sync/import"},
    {"path":"/api/%76elkan/sync/import"},
    {"path":"/api/vehicle HTTP/1.1\r\nX-Injected: 1"}
  ])");

  // Five were answered 2xx; the 404, the dropped connection and the nine
  // that cannot be replayed are kept, not counted.
  const TReplayTally tally = M().ApplyMobileActions(actions, "lan");
  // Merged: the vehicle, the GET, the remittance, the settings PUT and the parcel.
  EXPECT_EQ(tally.Merged, 5);
  // 2 sent-but-refused + 9 never sent = 11.
  EXPECT_EQ(tally.Rejected, 11);

  // The replay trims and upper-cases the method (" get " becomes GET), defaults a missing method
  // to POST and trims the path. A string body is sent verbatim, while a missing or array body
  // becomes "{}".
  struct Sent {
    const char* method;
    const char* target;
    const char* body;
  } expected[] = {
      {"POST", "/api/vehicle", R"({"plateNo":"KBX 1","dailyTargetKES":2500})"},
      {"GET", "/api/remittance-view?no=REM-2026-0001", ""},
      {"POST", "/api/remittance", "{\"grossKES\": 5,  \"x\":[1]}"},
      {"PUT", "/api/settings", "{}"},
      {"POST", "/api/parcel", "{}"},
      {"DELETE", "/api/velkan/customers?id=7", "{}"},
      {"POST", "/api/payout", "{}"},
  };
  // Requests arrive in action order, so the expected list lines up with them index by index.
  auto got = engine_.Requests();
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, expected[i].method) << i;
    EXPECT_EQ(got[i].target, expected[i].target) << i;
    // The transport ends a body's last line with CR LF; a GET has none.
    std::string body = expected[i].body;
    // A body that is sent gains a trailing CR LF, while a GET's empty body stays empty.
    if (!body.empty()) body += "\r\n";
    EXPECT_EQ(got[i].body, body) << i;
    // Every replayed request asks for JSON. Only the requests with a body declare a JSON content
    // type.
    EXPECT_EQ(got[i].Header("Accept"), "application/json") << i;
    if (got[i].method != "GET") {
      EXPECT_EQ(got[i].Header("Content-Type"), "application/json") << i;
    }
  }
}

// A 2xx merges unless the body is an object whose ok or success is the Boolean false. Any status
// outside 2xx refuses, and 0 means no answer came at all.
TEST(ReplayOutcome, OnlyA2xxWhoseEnvelopeSaysNoFalseIsAMerge) {
  struct Case {
    int status;
    const char* body;
    bool merged;
    const char* reason;
  } cases[] = {
      {200, R"({"ok":true,"receiptNo":"REM-1"})", true, ""},
      {201, "", true, ""},
      {200, "<html>fine</html>", true, ""},
      {200, R"({"ok":"false"})", true, ""},  // only a Boolean false refuses
      {200, R"({"ok":false,"error":"M-Pesa code QK1 was already used."})", false,
       "M-Pesa code QK1 was already used."},
      {200, R"({"success":false,"message":"Vehicle not found"})", false, "Vehicle not found"},
      {401, R"({"ok":false,"rbacRequired":true,"error":"Please sign in."})", false,
       "Please sign in."},
      {404, R"({"ok":false})", false, "The engine answered with HTTP status 404."},
      {302, "", false, "The engine answered with HTTP status 302."},
      {0, "", false, "The engine did not answer the action."},
  };
  for (const Case& c : cases) {
    // The pair is the HTTP status and the raw body, as the replay received them.
    const TLocalAnswer answer{c.status, c.body};
    EXPECT_EQ(ReplayMerged(answer), c.merged) << c.status << " " << c.body;
    if (!c.merged) {
      // The reason comes from the body's error or message when there is one; otherwise it names
      // the status, or says the engine did not answer when the status is 0.
      EXPECT_EQ(ReplayRefusalReason(answer), c.reason) << c.body;
    }
  }
}

TEST_F(TeamSync, RefusedActionsAreKeptAndCanBeRetriedOrDiscarded) {
  // This one-shot answer is consumed by the remittance. The other two actions are refused without
  // reaching the engine.
  engine_.Queue({.status = 200, .body = R"({"ok":false,"error":"Vehicle not found"})"});
  const TJson actions = TJson::parse(R"([
    {"path":"/api/remittance","body":{"vehicleId":9,"grossKES":900}},
    {"path":"/api/velkan/sync/import"},
    "POST /api/vehicle"])");
  const TReplayTally tally = M().ApplyMobileActions(actions, "cloud");
  EXPECT_EQ(tally.Merged, 0);
  EXPECT_EQ(tally.Rejected, 3);

  // Each entry records where it came from, the method and path, the action as queued, the status,
  // the reason and the raw answer body.
  TJson list = TJson::parse(M().HandleSyncRejects());
  ASSERT_EQ(list["rejects"].size(), 3u);
  const TJson& first = list["rejects"][0];
  EXPECT_EQ(first["source"], "cloud");
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/api/remittance");
  EXPECT_EQ(first["action"], actions[0]);
  EXPECT_EQ(first["status"], 200);
  EXPECT_EQ(first["error"], "Vehicle not found");
  EXPECT_EQ(first["answer"], R"({"ok":false,"error":"Vehicle not found"})");
  // A nested import is refused before sending, so its status is 0.
  EXPECT_EQ(list["rejects"][1]["error"], "Team sync actions cannot start another sync.");
  EXPECT_EQ(list["rejects"][1]["status"], 0);
  // An action that was not an object is kept exactly as it arrived.
  EXPECT_EQ(list["rejects"][2]["action"], "POST /api/vehicle");
  // The kept list survives the manager: it is a store in data/.
  EXPECT_EQ(TJson::parse(ReadData("velkan_sync_rejects.json")), list["rejects"]);

  // Refused again: kept with the new answer and a second attempt.
  engine_.ClearRequests();
  // The next attempt gets a 409, which refuses the action again.
  engine_.Queue({.status = 409, .body = R"({"ok":false,"error":"Day is closed"})"});
  int status = 0;
  const std::string id = first["id"];
  // The new reason is wrapped in the retry's own error text, and the HTTP status is 422.
  EXPECT_EQ(M().HandleSyncRejectRetry({{"id", id}}, status),
            R"({"ok":false,"error":"The action was refused again: Day is closed"})");
  EXPECT_EQ(status, 422);
  // The entry keeps its id and its place at the front, now with the new status and a count of two
  // attempts.
  TJson again = TJson::parse(M().HandleSyncRejects())["rejects"][0];
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["status"], 409);
  EXPECT_EQ(again["attempts"], 2);
  // Accepted: it leaves the list, and the engine got the action as queued.
  TJson done = TJson::parse(M().HandleSyncRejectRetry({{"id", id}}, status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(done["merged"], true);
  auto got = engine_.Requests();
  // Two requests since the clear: the refused 409 attempt and the accepted one.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target, "/api/remittance");
  // The kept action's body is sent serialized compactly, followed by CR LF.
  EXPECT_EQ(got[1].body, "{\"vehicleId\":9,\"grossKES\":900}\r\n");
  // The merged entry is gone; the nested import and the bare string remain.
  EXPECT_EQ(TJson::parse(M().HandleSyncRejects())["rejects"].size(), 2u);

  // An action that can never be replayed is discarded; unknown ids are 404.
  const std::string junk = TJson::parse(M().HandleSyncRejects())["rejects"][1]["id"];
  EXPECT_EQ(M().HandleSyncRejectRetry({{"id", junk}}, status),
            R"({"ok":false,"error":"The action was refused again: The action is not a )"
            R"({method, path, body} object."})");
  EXPECT_EQ(status, 422);
  // Discarding drops the entry without sending anything.
  TJson discarded = TJson::parse(M().HandleSyncRejectDiscard({{"id", junk}}, status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(discarded["ok"], true);
  // Each of these ids is gone: discarded, merged, or never existed (""). Both retry and discard
  // answer 404 for them.
  for (const char* gone : {junk.c_str(), id.c_str(), ""}) {
    M().HandleSyncRejectDiscard({{"id", gone}}, status);
    EXPECT_EQ(status, 404) << gone;
    M().HandleSyncRejectRetry({{"id", gone}}, status);
    EXPECT_EQ(status, 404) << gone;
  }
  // Only the nested import entry is left.
  EXPECT_EQ(TJson::parse(M().HandleSyncRejects())["rejects"].size(), 1u);
}

// An import answers ok in every case. If actions is missing or is not an array, nothing is
// replayed and both counts are 0.
TEST_F(TeamSync, ImportAnswersTheCountAndTheStateFetchedAfterTheActions) {
  struct Case {
    const char* body;
    int applied;
  } cases[] = {
      {R"({})", 0},
      {R"({"actions":"POST /api/vehicle"})", 0},
      {R"({"actions":{"path":"/api/vehicle"}})", 0},
      {R"({"actions":[{"path":"/api/vehicle"},{"path":"/api/velkan/sync/import"},{"path":"/api/parcel"}]})",
       2},
  };
  for (const Case& c : cases) {
    engine_.ClearRequests();
    // Requests are cleared first so each case counts only its own traffic.
    TJson answer = TJson::parse(M().HandleSyncImport(TJson::parse(c.body)));
    EXPECT_EQ(Keys(answer),
              (std::vector<std::string>{"ok", "appliedCount", "state", "rejectedCount"}))
        << c.body;
    EXPECT_EQ(answer["ok"], true) << c.body;
    EXPECT_EQ(answer["appliedCount"], c.applied) << c.body;
    EXPECT_EQ(answer["rejectedCount"], c.applied == 2 ? 1 : 0) << c.body;
    EXPECT_EQ(answer["state"], TJson::parse(kEngineState)) << c.body;
    auto got = engine_.Requests();
    // One request per applied action, then one state fetch; the state in the answer is read after
    // the actions.
    ASSERT_EQ(got.size(), static_cast<size_t>(c.applied) + 1) << c.body;
    EXPECT_EQ(got.back().target, "/api/state") << c.body;
  }
}

TEST_F(TeamSync, ExportDescribesThisEngineAndCarriesItsState) {
  // Pins the local clock so exportedAt is predictable; the clock is released right after, so later
  // tests run on the real clock.
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 9, 5, 7));
  TJson answer = TJson::parse(M().HandleSyncExport());
  platform::PinClock(std::nullopt);
  EXPECT_EQ(Keys(answer), (std::vector<std::string>{"ok", "appSlug", "appName", "version",
                                                    "machineId", "exportedAt", "state"}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["appSlug"], "tarovelo-fleet");
  EXPECT_EQ(answer["appName"], "Tarovelo Fleet");
  EXPECT_EQ(answer["version"], "1.2.0");
  // rfind with position 0 can only match at the start, so this checks for a "VLM-" prefix.
  EXPECT_EQ(answer["machineId"].get<std::string>().rfind("VLM-", 0), 0u);
  // exportedAt is the pinned local time as "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(answer["exportedAt"], "2026-03-04 09:05:07");
  EXPECT_EQ(answer["state"], TJson::parse(kEngineState));
}

// Without a state document (nothing answers, or the answer is not JSON)
// the LAN routes still answer ok without `state`, and a push stops before
// it reaches the service.
TEST_F(TeamSync, MissingStateLeavesItOutOrStopsThePush) {
  // Answer sets the reply for every request, not just the next one.
  vendor_.Answer({.body = R"({"ok":true})"});
  fakes::FakeService garbled;
  garbled.Route("GET", "/api/state", {.body = "<html>busy</html>"});
  // The dead port comes first in the list, so the vendor fake has seen no request yet when the
  // check below expects zero.
  for (int port : {DeadPort(), garbled.Port()}) {
    // A second manager with its own data folder, so this case does not disturb the fixture's
    // manager or its stores.
    TVelkanManager other("tarovelo-fleet", "Tarovelo Fleet", root_ + "/other",
                         static_cast<uint16_t>(port));
    TJson exported = TJson::parse(other.HandleSyncExport());
    EXPECT_EQ(exported["ok"], true);
    EXPECT_FALSE(exported.contains("state")) << port;
    // With no state, the import answer simply leaves out the state key.
    TJson imported = TJson::parse(other.HandleSyncImport(TJson::object()));
    EXPECT_EQ(Keys(imported), (std::vector<std::string>{"ok", "appliedCount", "rejectedCount"}))
        << port;

    int status = 0;
    std::string answer = other.CloudSyncPush("ROOM1", "pass1", status);
    if (port == garbled.Port()) {
      // Text that is not JSON is still a state; the service gets it as a string.
      EXPECT_EQ(status, 200) << answer;
      ASSERT_EQ(VendorRequests(kPushPath).size(), 1u);
      // The non-JSON text is pushed as a JSON string in the state field.
      EXPECT_EQ(TJson::parse(vendor_.Last().body)["state"], "<html>busy</html>");
    } else {
      // With no answer at all from the engine, the push stops with 500 before the vendor fake sees
      // any request.
      EXPECT_EQ(status, 500);
      EXPECT_EQ(answer, kNoLocalState);
      EXPECT_EQ(vendor_.RequestCount(), 0u);
    }
  }
}

TEST_F(TeamSync, ShortCredentialsAreRefusedBeforeAnyTraffic) {
  // A stored room code with an empty stored key, so the empty-input case can fall back to the room
  // but still has no key.
  Store({{"syncRoomCode", "ROOM"}, {"syncPasskey", ""}});
  struct Case {
    const char* room;
    const char* key;
  } cases[] = {
      {"ab1", "secret-key"},                                   // three characters
      {"  ab1  ", "secret-key"}, {"abcd", " abc "}, {"", ""},  // stored room, but no stored key
      {"é1b", "secret-key"},                                   // four bytes, three characters
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_EQ(M().CloudSyncPush(c.room, c.key, status), kNoCredentials) << c.room;
    EXPECT_EQ(status, 422) << c.room;
  }
  // The check happens before the state fetch, so neither fake saw any traffic.
  EXPECT_EQ(vendor_.RequestCount(), 0u);
  EXPECT_EQ(engine_.RequestCount(), 0u);
}

TEST_F(TeamSync, PushSendsUpperCaseRoomAndStoresItWithASealedKey) {
  vendor_.Answer({.body = R"({"ok":true})"});
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 9, 5, 7));
  int status = 0;
  // Both inputs are padded. The room code is trimmed and upper-cased, and the key is trimmed only
  // for sending.
  std::string answer = M().CloudSyncPush(" abcd-12 ", " s3cret-key ", status);
  platform::PinClock(std::nullopt);

  EXPECT_EQ(status, 200);
  // syncedAt shows only the pinned time of day, and the message states the number of mobile
  // actions merged.
  EXPECT_EQ(answer,
            R"({"ok":true,"roomCode":"ABCD-12","appliedMobileActions":0,"syncedAt":"09:05:07",)"
            R"("message":"Cloud Sync completed (0 mobile actions merged).",)"
            R"("rejectedMobileActions":0})");
  auto pushes = VendorRequests(kPushPath);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].method, "POST");
  EXPECT_EQ(pushes[0].Header("Content-Type"), "application/json");
  TJson sent = TJson::parse(pushes[0].body);
  EXPECT_EQ(Keys(sent), (std::vector<std::string>{"room_code", "passkey", "machine_id",
                                                  "consume_queue", "state"}));
  EXPECT_EQ(sent["room_code"], "ABCD-12");
  EXPECT_EQ(sent["passkey"], "s3cret-key");
  EXPECT_EQ(sent["machine_id"], TJson::parse(M().HandleSyncExport())["machineId"]);
  // The first push asks the service to hand over and clear the queued actions.
  EXPECT_EQ(sent["consume_queue"], true);
  EXPECT_EQ(sent["state"], TJson::parse(kEngineState));

  TJson stored = Integrations();
  EXPECT_EQ(stored["syncRoomCode"], "ABCD-12");
  // lastCloudSyncAt holds the full pinned timestamp, not just the time of day.
  EXPECT_EQ(stored["lastCloudSyncAt"], "2026-03-04 09:05:07");
  // The stored key is sealed rather than kept as text.
  EXPECT_TRUE(platform::IsProtectedSecret(stored["syncPasskey"].get<std::string>()));
  // The sealed value opens to the key as typed, padding included, even though the push sent it
  // trimmed.
  EXPECT_EQ(StoredSyncPasskey(stored), " s3cret-key ");
  // The plain key appears neither in the stored file nor in the suite info.
  EXPECT_EQ(IntegrationsText().find("s3cret"), std::string::npos);
  EXPECT_EQ(M().BuildSuiteInfo().find("s3cret"), std::string::npos);

  // Empty credentials take the stored ones and leave the stored key alone.
  const std::string sealed = stored["syncPasskey"];
  // With empty inputs, the push uses the stored room and the unsealed key.
  EXPECT_NE(M().CloudSyncPush("", "", status).find("\"roomCode\":\"ABCD-12\""), std::string::npos);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(TJson::parse(vendor_.Last().body)["passkey"], "s3cret-key");
  // The stored sealed value is left exactly as it was, with no re-seal.
  EXPECT_EQ(Integrations()["syncPasskey"], sealed);
}

// A reply that is a JSON object without a Boolean ok:true is passed back re-serialized (so the
// spacing in the first case disappears), with the service's status when it is not 2xx and 422
// otherwise. A reply that is not an object, or a dropped connection, gives 502 with a fixed
// message.
TEST_F(TeamSync, ServiceRefusalsAndFailuresSaveNothing) {
  struct Case {
    fakes::TFakeAnswer reply;
    int status;
    const char* answer;
  } cases[] = {
      {{.status = 200, .body = R"({"ok":false,"error":"Room is locked", "code": 7})"},
       422,
       R"({"ok":false,"error":"Room is locked","code":7})"},
      {{.status = 403, .body = R"({"ok":false,"error":"Wrong team password"})"},
       403,
       R"({"ok":false,"error":"Wrong team password"})"},
      {{.status = 200, .body = R"({"ok":"true"})"}, 422, R"({"ok":"true"})"},
      {{.status = 201, .body = R"({"queued_actions":[{"path":"/api/vehicle"}]})"},
       422,
       R"({"queued_actions":[{"path":"/api/vehicle"}]})"},
      {{.status = 500, .body = "<html>oops</html>"}, 502, kNotCompleted},
      {{.status = 200, .body = R"([{"ok":true}])"}, 502, kNotCompleted},
      {{.drop = true}, 502, kNoConnection},
  };
  // Starts from an empty integrations store, so the final checks show that no failure wrote a room
  // code or a sync time.
  Store({});
  for (const Case& c : cases) {
    // Queue sets a one-shot reply consumed by this case's single push.
    vendor_.Queue(c.reply);
    int status = 0;
    EXPECT_EQ(M().CloudSyncPush("ROOM1", "pass1", status), c.answer);
    EXPECT_EQ(status, c.status) << c.answer;
  }
  // No action was replayed: the engine only served the state each time.
  for (auto& r : engine_.Requests()) EXPECT_EQ(r.target, "/api/state");
  // No failed push stored the room code.
  EXPECT_EQ(Integrations()["syncRoomCode"], "");
  EXPECT_EQ(Integrations()["lastCloudSyncAt"], "");
}

TEST_F(TeamSync, QueuedActionsAreReplayedAndTheNewStatePushedWithoutTakingTheQueue) {
  // The first push receives two queued actions; after that, every request gets a plain ok.
  vendor_.Queue({.body = R"({"ok":true,"queued_actions":[
      {"path":"/api/vehicle","body":{"plateNo":"KBX 1"}},
      {"method":"post","path":"/api/remittance","body":"{\"grossKES\":900}"}]})"});
  vendor_.Answer({.body = R"({"ok":true})"});
  int status = 0;
  TJson answer = TJson::parse(M().CloudSyncPush("ROOM1", "pass1", status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer["appliedMobileActions"], 2);
  EXPECT_EQ(answer["message"], "Cloud Sync completed (2 mobile actions merged).");

  std::vector<std::string> targets;
  for (auto& r : engine_.Requests()) targets.push_back(r.method + " " + r.target);
  // The state is fetched, the two actions are replayed in queue order, and the state is fetched
  // again for the second push.
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/state", "POST /api/vehicle",
                                               "POST /api/remittance", "GET /api/state"}));
  auto pushes = VendorRequests(kPushPath);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(TJson::parse(pushes[0].body)["consume_queue"], true);
  // The second push carries the merged state but does not ask for the queue, so it takes no
  // further actions off the service.
  EXPECT_EQ(TJson::parse(pushes[1].body)["consume_queue"], false);
  EXPECT_EQ(TJson::parse(pushes[1].body)["room_code"], "ROOM1");

  // A queue of actions that are all skipped merges nothing and needs no
  // second push.
  vendor_.ClearRequests();
  // The queue's only action is refused before sending. Nothing merged, so no second push follows.
  vendor_.Queue(
      {.body = R"({"ok":true,"queued_actions":[{"path":"/api/velkan/sync/cloud-now"}]})"});
  answer = TJson::parse(M().CloudSyncPush("ROOM1", "pass1", status));
  EXPECT_EQ(answer["appliedMobileActions"], 0);
  EXPECT_EQ(answer["rejectedMobileActions"], 1);
  // The message adds a sentence about the refused action only when there is at least one.
  EXPECT_EQ(answer["message"],
            "Cloud Sync completed (0 mobile actions merged). 1 action could not be applied "
            "and waits under Refused phone actions.");
  EXPECT_EQ(VendorRequests(kPushPath).size(), 1u);
  // The queue was handed over; the skipped action lives on here.
  TJson kept = TJson::parse(M().HandleSyncRejects())["rejects"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["path"], "/api/velkan/sync/cloud-now");
  EXPECT_EQ(kept[0]["source"], "cloud");
}

}  // namespace
