/*
 * Exercises the support endpoints end to end against a fake vendor service. A ticket post is
 * validated, forwarded to the vendor as JSON, and stored locally with a reference, a synced flag
 * and a creation time. Each test primes fake_ with one repeating answer (Answer) or a sequence
 * (Queue), posts through the fixture or calls the manager directly, and then inspects the recorded
 * requests and the stores. SyncTickets is the background pass that resends unsynced tickets and
 * kept error reports. ScopedEnv pointing the API base at an unreachable address simulates being
 * offline. Both stores read back newest first.
 */
#include <future>
#include <regex>

#include "platform/clock.h"
#include "suite/core/store_files.h"
#include "tests/suite/integrations/vendor_fixture.h"

namespace {

// The app's own route that tests post tickets to; kVendorTicket is the path the fake vendor sees
// when a ticket is forwarded.
constexpr char kTicketRoute[] = "/api/velkan/support-ticket";
constexpr char kVendorTicket[] = "/vendor/api/suite/support-ticket";

class SupportTest : public VendorTest {
 protected:
  // Reloads the ticket array through the manager on every call, so a check made after a Post or
  // SyncTickets sees the store as it is at that moment.
  TJson Tickets() { return M().LoadArrayStore(kTicketsFile); }
  // Keys in the order the object yields them, so comparing with an expected vector checks both
  // which fields were sent and their order.
  static std::vector<std::string> Keys(const TJson& object) {
    std::vector<std::string> keys;
    for (auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }
  // A valid body with a phone contact and no email; only the name varies between uses.
  static TJson Ticket(const char* name) {
    return {{"name", name}, {"phone", "0712345678"}, {"message", "Printer jams"}};
  }
};

// A contact is either a non-blank phone or an email. A blank name or a non-string message is
// refused. Refusals still answer HTTP 200 with an ok:false body and reach neither the vendor nor
// the store.
TEST_F(SupportTest, TicketNeedsNameMessageAndAContact) {
  struct Case {
    TJson body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{{"name", "Amina"}, {"message", "Help"}, {"phone", "0712345678"}}, nullptr},
      {{{"name", "Amina"}, {"message", "Help"}, {"email", "a@b.ke"}}, nullptr},
      {{{"name", "Amina"}, {"message", "Help"}, {"phone", "  "}},
       "Please include your email or WhatsApp phone so we can reply."},
      {{{"name", " "}, {"message", "Help"}, {"phone", "0712345678"}},
       "Please enter your name and describe how we can help."},
      {{{"name", "Amina"}, {"message", 42}, {"phone", "0712345678"}},
       "Please enter your name and describe how we can help."},
  };
  // One answer serves every accepted post, so both accepted cases report the same reference.
  fake_.Answer({.body = R"({"ok":true,"ticket_ref":"TCK-1"})"});
  size_t stored = 0;
  for (const Case& c : cases) {
    Reply r = Post(kTicketRoute, c.body);
    EXPECT_EQ(r.status, 200);
    if (c.error) {
      EXPECT_EQ(r.body, std::string(R"({"ok":false,"error":")") + c.error + "\"}") << c.body;
    } else {
      EXPECT_EQ(r.body, R"({"ok":true,"synced":true,"ticketRef":"TCK-1"})") << c.body;
      ++stored;
    }
  }
  // Only the two nullptr cases make a vendor request and a stored entry; the three refusals add
  // nothing.
  EXPECT_EQ(fake_.RequestCount(), stored);
  EXPECT_EQ(Tickets().size(), stored);
}

// Checks the exact JSON forwarded to the vendor, and that the stored entry is that JSON plus
// ticketRef, synced and createdAt.
TEST_F(SupportTest, TicketPayloadAndStoredEntry) {
  // Pinning the clock fixes createdAt. The stored form keeps hours and minutes and drops the
  // seconds, so 05:06:07 is stored as 05:06.
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 6, 7));
  // A 201 with ok true still counts as synced, and the vendor's ticket_ref becomes the reply's
  // ticketRef.
  fake_.Answer({.status = 201, .body = R"({"ok":true,"ticket_ref":"VC-2041"})"});
  Reply r = Post(
      kTicketRoute,
      {{"name", " Amina "}, {"email", "amina@fleet.co.ke"}, {"message", " Receipts print blank "}});
  // Unpinned right after the post, so the pinned time affects only this one save.
  platform::PinClock(std::nullopt);
  EXPECT_EQ(r.body, R"({"ok":true,"synced":true,"ticketRef":"VC-2041"})");

  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, kVendorTicket);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");
  TJson sent = TJson::parse(got.body);
  // App identity and machine fields come first, then the user's fields. Name and message are
  // trimmed, and the missing phone is sent as an empty string.
  EXPECT_EQ(Keys(sent),
            (std::vector<std::string>{"app_slug", "app_name", "app_version", "os", "machine_id",
                                      "name", "email", "phone", "subject", "message"}));
  EXPECT_EQ(sent["app_slug"], "tarovelo-fleet");
  EXPECT_EQ(sent["app_name"], "Tarovelo Fleet");
  EXPECT_EQ(sent["app_version"], "1.2.0");
  EXPECT_EQ(sent["os"], "linux64");
  // Only the shape is checked: VLM- followed by twelve uppercase hex digits.
  EXPECT_TRUE(
      std::regex_match(sent["machine_id"].get<std::string>(), std::regex("VLM-[0-9A-F]{12}")));
  EXPECT_EQ(sent["name"], "Amina");
  EXPECT_EQ(sent["phone"], "");
  EXPECT_EQ(sent["subject"], "Tarovelo Fleet In-App Support Request");
  EXPECT_EQ(sent["message"], "Receipts print blank");

  // Built from the sent payload, so any field added to the payload must also appear in the stored
  // entry.
  TJson entry = sent;
  entry["ticketRef"] = "VC-2041";
  entry["synced"] = true;
  entry["createdAt"] = "2026-03-04 05:06";
  EXPECT_EQ(Tickets(), TJson::array({entry}));
}

// The user always gets ok:true here; the vendor's answer only decides synced. ok:false, non-JSON
// and an empty 204 leave it false, while an ok:true object or even a bare JSON array marks it
// synced. With no ticket_ref, the reference is built locally from the pinned time: TCK-LOCAL- plus
// HHMMSS, so 05:06:07 gives 050607.
TEST_F(SupportTest, VendorAnswerDecidesSynced) {
  platform::PinClock(platform::LocalTimePoint(2026, 3, 4, 5, 6, 7));
  struct Case {
    fakes::TFakeAnswer answer;
    bool synced;
    const char* ref;
  };
  const Case cases[] = {
      {{.body = R"({"ok":false,"error":"quota"})"}, false, "TCK-LOCAL-050607"},
      {{.body = R"({"ok":true})"}, true, "TCK-LOCAL-050607"},
      {{.body = "[1,2]"}, true, "TCK-LOCAL-050607"},  // JSON, not an object: taken
      {{.body = "<html>proxy</html>"}, false, "TCK-LOCAL-050607"},
      {{.status = 204}, false, "TCK-LOCAL-050607"},  // no answer body
  };
  for (const Case& c : cases) {
    fake_.Answer(c.answer);
    Reply r = Post(kTicketRoute, Ticket("Amina"));
    EXPECT_EQ(r.body, std::string(R"({"ok":true,"synced":)") + (c.synced ? "true" : "false") +
                          R"(,"ticketRef":")" + c.ref + "\"}")
        << c.answer.body;
    // Index 0 is the ticket just saved, since the store is newest first.
    EXPECT_EQ(Tickets()[0]["synced"], c.synced);
  }
  platform::PinClock(std::nullopt);
  // Every post is stored, synced or not: one entry per case.
  EXPECT_EQ(Tickets().size(), std::size(cases));
}

// An offline save still answers ok, with synced false and a local reference. The background pass
// delivers it once the vendor answers with an ok:true object.
TEST_F(SupportTest, UnreachableTicketIsKeptAndSentByTheNextPass) {
  {
    ScopedEnv gone("VELKAN_API_BASE", kUnreachable);
    Reply r = Post(kTicketRoute, Ticket("Amina"));
    EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"ok":true,"synced":false,)"
                                                    R"("ticketRef":"TCK-LOCAL-\d{6}"\})")))
        << r.body;
    M().SyncTickets();  // still unreachable: nothing changes
  }
  TJson before = Tickets();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["synced"], false);

  // Only an answer whose ok is true is delivery: a busy proxy, a refusal,
  // silence or JSON that says nothing leave the ticket for the next pass.
  const fakes::TFakeAnswer not_taken[] = {
      {.status = 503, .body = "<html>Service Unavailable</html>", .content_type = "text/html"},
      {.body = R"({"ok":false,"error":"quota"})"},
      {.status = 204},
      {.body = "[1,2]"},
  };
  // Each refusal leaves the stored array exactly as before, and each pass makes one attempt.
  // Unlike the answer to a first post, a JSON array here does not count as delivery.
  for (const auto& answer : not_taken) {
    fake_.Answer(answer);
    M().SyncTickets();
    EXPECT_EQ(Tickets(), before) << answer.status << " " << answer.body;
  }
  EXPECT_EQ(fake_.RequestCount(), std::size(not_taken));
  // Cleared so the count below covers only the delivering pass.
  fake_.ClearRequests();

  // A ticket_ref in a resend answer does not replace the stored reference; only synced flips.
  fake_.Answer({.body = R"({"ok":true,"ticket_ref":"IGNORED"})"});
  M().SyncTickets();
  ASSERT_EQ(fake_.RequestCount(), 1u);
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.path, kVendorTicket);
  EXPECT_EQ(TJson::parse(got.body), before[0]);  // the whole stored entry
  TJson after = before;
  after[0]["synced"] = true;  // reference kept
  EXPECT_EQ(Tickets(), after);

  M().SyncTickets();  // nothing left to send
  EXPECT_EQ(fake_.RequestCount(), 1u);
}

// A ticket saved while a resend is still waiting on the vendor must survive the resend writing its
// result back. Both entries end up in the store: the new one first and unsynced, the resent one
// synced.
TEST_F(SupportTest, TicketSavedDuringAResendIsKept) {
  {
    ScopedEnv gone("VELKAN_API_BASE", kUnreachable);
    Post(kTicketRoute, Ticket("First"));
  }
  // The resend is held at the vendor while a new ticket is saved (and
  // refused by the vendor, so it stays unsynced).
  fake_.Queue({.body = R"({"ok":true})", .delay_ms = 1500});
  fake_.Queue({.body = R"({"ok":false})"});
  auto resend = std::async(std::launch::async, [this] { M().SyncTickets(); });
  // Polls for up to 5 s until the resend's request has arrived, so the new ticket is posted while
  // the vendor is still holding that answer.
  for (int waited = 0; fake_.RequestCount() == 0 && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(fake_.RequestCount(), 1u);
  Reply r = Post(kTicketRoute, Ticket("Second"));
  EXPECT_NE(r.body.find(R"("synced":false)"), std::string::npos);
  // Waits for the resend, so its write has landed before the store is read.
  resend.get();

  TJson tickets = Tickets();
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0]["name"], "Second");
  EXPECT_EQ(tickets[0]["synced"], false);
  EXPECT_EQ(tickets[1]["name"], "First");
  EXPECT_EQ(tickets[1]["synced"], true);
}

// A provider request becomes an ordinary ticket. Without a business name, the name is a fixed user
// label. An email contact is used as the email, while the phone-number contact gets a fixed
// provider address, and phone carries the contact in both cases. The subject and message are
// assembled from channel (SMS when none is given), provider and country. An empty region leaves
// two blanks before the bar, and empty notes end the message at "Notes:".
TEST_F(SupportTest, ProviderRequestBecomesATicket) {
  fake_.Answer({.body = R"({"ok":true,"ticket_ref":"P-1"})"});
  struct Case {
    TJson body;
    const char* name;
    const char* email;
    const char* subject;
    const char* message;
  };
  const Case cases[] = {
      {{{"providerName", " Infobip "}, {"contact", "ops@fleet.co.ke"}},
       "Tarovelo Fleet User",
       "ops@fleet.co.ke",
       "[PROVIDER REQUEST] SMS: Infobip",
       "Channel: SMS | Provider: Infobip | Region:  | Contact: ops@fleet.co.ke | Notes:"},
      {{{"providerName", "Hubtel"},
        {"channel", "WhatsApp"},
        {"country", "Ghana"},
        {"contact", "0712345678"},
        {"businessName", "Kaka Sacco"},
        {"notes", "asap"}},
       "Kaka Sacco",
       "providers@velkancode.com",
       "[PROVIDER REQUEST] WhatsApp: Hubtel (Ghana)",
       "Channel: WhatsApp | Provider: Hubtel | Region: Ghana | Contact: 0712345678 | Notes: asap"},
  };
  for (const Case& c : cases) {
    int status = 0;
    // Called directly rather than posted, so the HTTP status comes back through the out parameter.
    std::string answer = M().HandleProviderRequest(c.body, status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, R"({"ok":true,"synced":true,"ticketRef":"P-1"})");
    TJson sent = TJson::parse(fake_.Last().body);
    EXPECT_EQ(sent["name"], c.name);
    EXPECT_EQ(sent["email"], c.email);
    EXPECT_EQ(sent["phone"], c.body.value("contact", ""));
    EXPECT_EQ(sent["subject"], c.subject);
    EXPECT_EQ(sent["message"], c.message);
  }
  // Both provider requests were stored as tickets.
  EXPECT_EQ(Tickets().size(), 2u);

  // A blank provider name is refused with 422, unlike ticket validation, which answers 200 with
  // ok:false.
  Reply r = Post("/api/velkan/provider-request", {{"providerName", " "}, {"contact", "x@y.z"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"Enter the provider name you would like us to add."})");
}

// Error reports go to their own vendor path and are never stored as tickets. They are kept in a
// separate store only while undelivered.
TEST_F(SupportTest, ErrorReport) {
  fake_.Answer({.body = R"({"ok":true})"});
  // A blank error_message is replaced by a fixed default, url is trimmed, and a missing section
  // becomes workspace.
  Reply r = Post("/api/velkan/error-report", {{"error_message", "  "}, {"url", " /#/pay "}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"ok":true,"sent":true,"message":"Our team at support@velkancode.com has been )"
            R"(notified."})");
  fakes::TFakeRequest got = fake_.Last();
  EXPECT_EQ(got.path, "/vendor/api/suite/error-report");
  TJson sent = TJson::parse(got.body);
  EXPECT_EQ(Keys(sent), (std::vector<std::string>{"app_slug", "app_name", "app_version", "os",
                                                  "machine_id", "section", "error_message",
                                                  "error_stack", "url", "user_agent"}));
  EXPECT_EQ(sent["section"], "workspace");
  EXPECT_EQ(sent["error_message"], "Unexpected display issue");
  EXPECT_EQ(sent["error_stack"], "");
  EXPECT_EQ(sent["url"], "/#/pay");

  EXPECT_EQ(M().LoadArrayStore(kErrorReportsFile), TJson::array());  // sent: nothing kept

  // Unsent (no answer, or one that is not {"ok":true}): kept, as promised.
  {
    ScopedEnv gone("VELKAN_API_BASE", kUnreachable);
    r = Post("/api/velkan/error-report", {{"section", "payouts"}});
  }
  EXPECT_EQ(r.body, R"({"ok":true,"sent":false,"message":"Error saved locally; will notify )"
                    R"(support@velkancode.com when back online."})");
  // A 500 counts as not sent even though a body came back.
  fake_.Answer({.status = 500, .body = "noted"});
  r = Post("/api/velkan/error-report", {{"section", "parcels"}});
  EXPECT_NE(r.body.find(R"("sent":false)"), std::string::npos);
  TJson kept = M().LoadArrayStore(kErrorReportsFile);
  ASSERT_EQ(kept.size(), 2u);
  // The report store is newest first too: parcels, saved last, is at index 0.
  EXPECT_EQ(kept[0]["section"], "parcels");
  EXPECT_EQ(kept[1]["section"], "payouts");
  EXPECT_EQ(Tickets(), TJson::array());  // reports are never stored as tickets

  // The background pass sends them again; a delivered one leaves the store.
  fake_.ClearRequests();
  // The pass sends reports newest first. Parcels gets the ok:true and leaves the store; payouts
  // gets the 503 and stays.
  fake_.Queue({.body = R"({"ok":true})"});
  fake_.Queue({.status = 503, .body = "busy"});
  M().SyncTickets();
  // Two requests only: the ticket store is empty, so just the two reports are sent.
  ASSERT_EQ(fake_.RequestCount(), 2u);
  EXPECT_EQ(fake_.Requests()[0].path, "/vendor/api/suite/error-report");
  EXPECT_EQ(TJson::parse(fake_.Requests()[0].body)["section"], "parcels");
  kept = M().LoadArrayStore(kErrorReportsFile);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["section"], "payouts");
}

}  // namespace
