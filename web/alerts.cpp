/*
 * Builds and sends fleet text alerts: a daily earnings digest per owner, payout notices,
 * certificate expiry reminders and grounding notices. Settings are kept as JSON text in the
 * database. They are read back with every missing template filled in, and changed only through
 * ApplySettings, which stamps a "since" mark when an alert kind is switched on. Each pass of the
 * engine first retries logged failures. Then, under the fleet lock, it gathers messages whose send
 * claim it newly takes, and finally delivers them through the injected sender, logging each
 * result. RunMutex keeps RunDue, DigestNow and SendTest from overlapping, while FleetLock guards
 * every database call.
 */
#include "web/alerts.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "ledger/udb.h"
#include "platform/text.h"
#include "suite/core/uvelkan.h"

namespace alerts {

namespace {

constexpr char kDay[] = "%Y-%m-%d";
// Both formats sort as text in time order; the plain string comparisons against DigestSince,
// ExpirySince and created_at depend on that.
constexpr char kStamp[] = "%Y-%m-%d %H:%M:%S";
constexpr size_t kAnswerChars = 240;  // of a provider's answer kept in the log
// Payouts older than this are not looked at again by the due check; each
// was told (or claimed) long before.
constexpr int kPayoutLookBackDays = 2;

constexpr char kBadTime[] = "The digest time must be hh:mm, from 00:00 to 23:59.";
constexpr char kBadChannel[] = "The alert channel must be sms, modem or whatsapp.";
constexpr char kBadTemplate[] = "Templates are texts, one per kind: ";
// Four SMS parts: a digest is cut to two, and cutting a text of megabytes
// part by part would hold the engine for minutes.
constexpr size_t kMaxTemplateChars = 640;
constexpr char kLongTemplate[] = "A message template is at most 640 characters: ";
constexpr char kBadOptOut[] = "Opt-out numbers must be Kenyan mobile numbers; cannot read: ";

// Owners are grouped by normalized phone, or by trimmed upper-cased name when the phone normalizes
// to nothing; for example an empty phone with name " abc " gives "n:ABC". The prefixes keep a name
// key from ever equalling a phone key.
std::string OwnerKey(const std::string& phone, const std::string& name) {
  const std::string p = TFleetDB::NormalizePhone(phone);
  return p.empty() ? "n:" + platform::UpperAscii(platform::Trim(name)) : "p:" + p;
}

// Only the fixed-width "hh:mm" form passes: "7:30" and "24:00" fail, "23:59" passes. RunDue
// compares this text against a "%H:%M" clock as strings, which works only because both have the
// same width.
bool IsClock(const std::string& t) {
  if (t.size() != 5 || t[2] != ':') return false;
  for (size_t i : {0u, 1u, 3u, 4u})
    if (t[i] < '0' || t[i] > '9') return false;
  return std::stoi(t.substr(0, 2)) < 24 && std::stoi(t.substr(3, 2)) < 60;
}

// Characters of the GSM 03.38 basic set beyond ASCII, and the ASCII ones
// that need the escape (two septets each).
constexpr std::u32string_view kGsmExtra = U"£¥èéùìòÇØøÅåΔΦΓΛΩΠΨΣΘΞÆæßÉ¤¡ÄÖÑÜ§¿äöñüà";
// Each of these counts as two septets, since the GSM extension table sends it after an escape.
constexpr std::string_view kGsmEscaped = "^{}\\[~]|";

// Code points of UTF-8 text; a broken sequence reads as U+FFFD.
std::u32string CodePoints(const std::string& s) {
  // The lead byte keeps its low 7-len bits (0x7F >> 2 = 0x1F for two bytes), then each
  // continuation byte adds six bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, (0x03 << 6) | 0x29 =
  // 0xE9. A length of 1 on a byte at or above 0x80 is taken as a broken sequence.
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const size_t len = platform::Utf8SequenceLength(s, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (len == 1 && c >= 0x80) {
      out.push_back(0xFFFD);
    } else {
      char32_t cp = len == 1 ? c : c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      out.push_back(cp);
    }
    i += len;
  }
  return out;
}

// Drops whole characters from the end until the text fits `parts` parts.
std::string CutToParts(std::string text, int parts) {
  // Each pass steps back over continuation bytes (10xxxxxx) to the lead byte and erases from
  // there, so no half character is ever left. Parts are recounted after every removal.
  while (!text.empty() && SmsParts(text) > parts) {
    size_t n = text.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.erase(n);
  }
  return text;
}

std::string DayOf(platform::Clock::time_point t) { return platform::FormatLocal(t, kDay); }
std::string StampOf(platform::Clock::time_point t) { return platform::FormatLocal(t, kStamp); }

// Loads the whole settings record just to read the name; the callers below call it once per
// collection.
std::string FleetName(TFleetDB& db) {
  TFleetSettings s;
  db.LoadSettings(s);
  return s.FleetName;
}

// The figures every template may use, for one vehicle or an owner's sum.
std::map<std::string, std::string> Figures(const std::string& owner, const std::string& plate,
                                           double gross, double net, double shortfall,
                                           double balance, const std::string& day) {
  // Money goes through SmsMoney, so whole amounts appear without ".00".
  return {{"owner", owner},
          {"plate", plate},
          {"gross", SmsMoney(gross)},
          {"net", SmsMoney(net)},
          {"shortfall", SmsMoney(shortfall)},
          {"balance", SmsMoney(balance)},
          {"date", day}};
}

}  // namespace

// This order is the order of the kinds list in ApplySettings' error text and of the keys
// SettingsJson writes.
const std::vector<std::string>& TemplateKinds() {
  static const std::vector<std::string> kinds = {"digest",  "payout",   "expiry7",
                                                 "expiry1", "grounded", "test"};
  return kinds;
}

// Braced names are placeholders that Render fills from Figures and the extra values each sender
// adds. An unknown kind gets an empty text.
std::string DefaultTemplate(const std::string& kind) {
  if (kind == "digest")
    return "{date} {owner}: {plate}. Total {gross}, net {net}, short {shortfall}. Balance KES "
           "{balance}.";
  if (kind == "payout")
    return "{owner}: payout {voucher} of KES {amount} by {mode} for {plate}. Balance left KES "
           "{balance}.";
  if (kind == "expiry7")
    return "{plate}: {certificate} expires on {expiry}, in {days} days. Renew it to stay on the "
           "road.";
  if (kind == "expiry1")
    return "{plate}: {certificate} expires tomorrow, {expiry}. Renew it today to stay on the road.";
  if (kind == "grounded")
    return "{plate} is grounded from {date}: {certificate} expired on {expiry}.";
  if (kind == "test") return "Test message from {fleet} alerts, {date}.";
  return "";
}

TAlertSettings LoadSettings(TFleetDB& db) {
  TAlertSettings s;
  // Parsing with exceptions off turns unreadable text into a discarded value, which is not an
  // object, so every field keeps its default.
  const Json doc = Json::parse(db.LoadAlertSettingsText(), nullptr, false);
  if (doc.is_object()) {
    auto flag = [&](const char* name, bool& field) {
      // A key with the wrong JSON type is ignored rather than rejected, leaving that field at its
      // default.
      if (doc.contains(name) && doc[name].is_boolean()) field = doc[name].get<bool>();
    };
    auto text = [&](const char* name, std::string& field) {
      if (doc.contains(name) && doc[name].is_string()) field = doc[name].get<std::string>();
    };
    flag("digestEnabled", s.DigestEnabled);
    text("digestTime", s.DigestTime);
    flag("payoutEnabled", s.PayoutEnabled);
    flag("expiryEnabled", s.ExpiryEnabled);
    text("channel", s.Channel);
    if (doc.contains("templates") && doc["templates"].is_object())
      for (const auto& [kind, t] : doc["templates"].items())
        if (t.is_string()) s.Templates[kind] = t.get<std::string>();
    // Entries are taken as stored; ApplySettings is what reduces them to digits without a plus.
    if (doc.contains("optOutPhones") && doc["optOutPhones"].is_array())
      for (const auto& p : doc["optOutPhones"])
        if (p.is_string()) s.OptOutPhones.push_back(p.get<std::string>());
    text("digestSince", s.DigestSince);
    text("payoutSince", s.PayoutSince);
    text("expirySince", s.ExpirySince);
  }
  // After this, every known kind has a non-empty template, which the Templates.at calls in
  // SettingsJson and the collectors rely on; at() would throw std::out_of_range otherwise.
  for (const std::string& kind : TemplateKinds())
    if (s.Templates[kind].empty()) s.Templates[kind] = DefaultTemplate(kind);
  return s;
}

Json SettingsJson(const TAlertSettings& s) {
  Json j = Json::object();
  j["digestEnabled"] = s.DigestEnabled;
  j["digestTime"] = s.DigestTime;
  j["payoutEnabled"] = s.PayoutEnabled;
  j["expiryEnabled"] = s.ExpiryEnabled;
  j["channel"] = s.Channel;
  Json templates = Json::object();
  // Only the known kinds are written, so a stored template under any other key is dropped on the
  // next save.
  for (const std::string& kind : TemplateKinds()) templates[kind] = s.Templates.at(kind);
  j["templates"] = std::move(templates);
  j["optOutPhones"] = s.OptOutPhones;
  j["digestSince"] = s.DigestSince;
  j["payoutSince"] = s.PayoutSince;
  j["expirySince"] = s.ExpirySince;
  return j;
}

void SaveSettings(TFleetDB& db, const TAlertSettings& settings) {
  db.SaveAlertSettingsText(SettingsJson(settings).dump());
}

// All checks run on a copy and settings is replaced only at the end. Any rejected field returns
// false and leaves settings untouched, so a request is applied whole or not at all.
bool ApplySettings(const Json& body, platform::Clock::time_point now, TAlertSettings& settings,
                   std::string& error) {
  TAlertSettings s = settings;
  // The since mark moves only on an off-to-on change; sending true again while already on keeps
  // the earlier mark. Digest and expiry marks are days, while the payout mark is a full stamp
  // because it is compared with created_at.
  auto flag = [&](const char* name, bool& field, std::string& since, const std::string& mark) {
    if (!body.contains(name) || !body[name].is_boolean()) return;
    const bool on = body[name].get<bool>();
    if (on && !field) since = mark;
    field = on;
  };
  flag("digestEnabled", s.DigestEnabled, s.DigestSince, DayOf(now));
  flag("payoutEnabled", s.PayoutEnabled, s.PayoutSince, StampOf(now));
  flag("expiryEnabled", s.ExpiryEnabled, s.ExpirySince, DayOf(now));
  if (body.contains("digestTime")) {
    const std::string t =
        body["digestTime"].is_string() ? platform::Trim(body["digestTime"].get<std::string>()) : "";
    if (!IsClock(t)) {
      error = kBadTime;
      return false;
    }
    s.DigestTime = t;
  }
  if (body.contains("channel")) {
    const std::string c =
        body["channel"].is_string() ? platform::Trim(body["channel"].get<std::string>()) : "";
    if (c != "sms" && c != "modem" && c != "whatsapp") {
      error = kBadChannel;
      return false;
    }
    s.Channel = c;
  }
  if (body.contains("templates")) {
    const Json& t = body["templates"];
    std::string kinds;
    // Builds "digest, payout, expiry7, expiry1, grounded, test" for the error text.
    for (const std::string& k : TemplateKinds()) kinds += (kinds.empty() ? "" : ", ") + k;
    if (!t.is_object()) {
      error = kBadTemplate + kinds + ".";
      return false;
    }
    // Kinds missing from the object keep their current templates; one bad entry rejects the whole
    // request.
    for (const auto& [kind, text] : t.items()) {
      if (!text.is_string() || std::find(TemplateKinds().begin(), TemplateKinds().end(), kind) ==
                                   TemplateKinds().end()) {
        error = kBadTemplate + kinds + ".";
        return false;
      }
      // A blank template goes back to the one the engine ships.
      const std::string value = platform::Trim(text.get<std::string>());
      // The limit counts characters, not bytes, so a template in a non-Latin script is not cut
      // short.
      if (platform::Utf8Length(value) > kMaxTemplateChars) {
        error = kLongTemplate + kind + ".";
        return false;
      }
      s.Templates[kind] = value.empty() ? DefaultTemplate(kind) : value;
    }
  }
  if (body.contains("optOutPhones")) {
    const Json& list = body["optOutPhones"];
    if (!list.is_array()) {
      error = std::string(kBadOptOut) + "the list.";
      return false;
    }
    std::vector<std::string> phones;
    for (const Json& p : list) {
      // A non-string entry is tried as its JSON text, so it still appears readably in the error.
      const std::string raw = p.is_string() ? p.get<std::string>() : p.dump();
      const auto phone = InternationalPhone(raw);
      if (!phone) {
        error = kBadOptOut + raw + ".";
        return false;
      }
      // Stored as digits without the plus, the form OptedOut compares against. Spellings that
      // normalize to the same number are kept once.
      const std::string n = phone->substr(1);
      if (std::find(phones.begin(), phones.end(), n) == phones.end()) phones.push_back(n);
    }
    s.OptOutPhones = std::move(phones);
  }
  settings = std::move(s);
  return true;
}

std::optional<std::string> InternationalPhone(const std::string& phone) {
  const std::string d = TFleetDB::NormalizePhone(phone);
  // Only 12 normalized digits starting 2547 or 2541 pass; "254712345678" becomes "+254712345678".
  if (d.size() != 12 || d.compare(0, 3, "254") != 0 || (d[3] != '7' && d[3] != '1'))
    return std::nullopt;
  return "+" + d;
}

bool OptedOut(const TAlertSettings& settings, const std::string& phone) {
  const auto p = InternationalPhone(phone);
  // An unreadable number never counts as opted out; Deliver logs it as skipped on its own.
  if (!p) return false;
  const std::string n = p->substr(1);
  return std::find(settings.OptOutPhones.begin(), settings.OptOutPhones.end(), n) !=
         settings.OptOutPhones.end();
}

// The text counts in septets when every character is in the GSM set, otherwise in UTF-16 units
// (two for a code point above U+FFFF). One part holds 160 septets or 70 units; joined parts hold
// 153 or 67. For example 161 septets give (161 + 152) / 153 = 2 parts and 307 give 3. Empty text
// gives 0.
int SmsParts(const std::string& text) {
  const std::u32string cps = CodePoints(text);
  if (cps.empty()) return 0;
  bool gsm = true;
  int septets = 0, units = 0;
  for (char32_t c : cps) {
    units += c > 0xFFFF ? 2 : 1;
    // Printable ASCII except the backtick, plus line feed and carriage return, is in the basic
    // set; other control characters force UCS-2.
    if (c < 0x80 && c != '`' && (c >= 0x20 || c == '\n' || c == '\r')) {
      septets += kGsmEscaped.find(static_cast<char>(c)) == std::string_view::npos ? 1 : 2;
    } else if (c == U'€') {
      septets += 2;
    } else if (kGsmExtra.find(c) != std::u32string_view::npos) {
      septets += 1;
    } else {
      gsm = false;
    }
  }
  const int n = gsm ? septets : units;
  const int single = gsm ? 160 : 70, joined = gsm ? 153 : 67;
  return n <= single ? 1 : (n + joined - 1) / joined;
}

// A "{name}" with a known name is replaced. An unknown name keeps its "{" and scanning resumes
// just after it, so "{x {plate}" renders as "{x " followed by the plate. A "{" with no later "}"
// ends the scan and the rest is copied as is. Inserted values are never scanned again.
std::string Render(const std::string& templ, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(templ.size() + 64);
  size_t i = 0;
  while (i < templ.size()) {
    const size_t open = templ.find('{', i);
    if (open == std::string::npos) break;
    const size_t close = templ.find('}', open + 1);
    if (close == std::string::npos) break;
    out.append(templ, i, open - i);
    const auto it = values.find(templ.substr(open + 1, close - open - 1));
    if (it != values.end()) {
      out += it->second;
      i = close + 1;
    } else {
      out += '{';
      i = open + 1;
    }
  }
  out.append(templ, i, std::string::npos);
  return out;
}

std::string SmsMoney(double amount) {
  std::string t = TFleetDB::MoneyText(amount);
  // Only a trailing ".00" is removed; amounts with cents keep them.
  if (t.size() > 3 && t.compare(t.size() - 3, 3, ".00") == 0) t.resize(t.size() - 3);
  return t;
}

std::vector<TOwnerDay> OwnerDays(TFleetDB& db, const std::string& day) {
  // The day's collections are keyed by vehicle; if an id repeats, emplace keeps the first.
  std::unordered_map<int32_t, TVehicleCollection> collected;
  for (TVehicleCollection& c : db.GetVehicleCollections({day, day}))
    collected.emplace(c.VehicleId, std::move(c));
  std::vector<TOwnerDay> owners;
  std::unordered_map<std::string, size_t> index;
  // Every non-retired vehicle is listed in plate order, with its net summed over that day's
  // non-voided remittances, so an owner with no takings still appears.
  for (TFleetQuery q = db.OpenQuery(
           "SELECT v.id, v.plate_no, v.owner_name, v.owner_phone, v.owner_payable_kes, "
           "(SELECT COALESCE(SUM(r.net_owner_kes), 0) FROM daily_remittances r WHERE "
           "r.work_date = :day AND r.vehicle_id = v.id AND r.voided_at = '') AS net "
           "FROM vehicles v WHERE v.retired_at = '' ORDER BY v.plate_no ASC;",
           {{":day", day}});
       !q.Eof(); q.Next()) {
    const std::string name = platform::Trim(q.Text("owner_name"));
    const std::string phone = q.Text("owner_phone");
    const std::string key = OwnerKey(phone, name);
    // The index maps each owner key to its slot in owners, so vehicles join their owner in plate
    // order. It is not consulted after the sort below.
    auto [it, fresh] = index.emplace(key, owners.size());
    if (fresh) owners.push_back(TOwnerDay{key, name, phone, {}});
    TOwnerVehicleDay v;
    v.VehicleId = static_cast<int32_t>(q.Int("id"));
    v.PlateNo = TFleetDB::DisplayPlate(q.Text("plate_no"));
    v.NetKES = q.Double("net");
    v.BalanceKES = q.Double("owner_payable_kes");
    // A vehicle without a collection that day keeps the gross, shortfall and postings it was
    // created with.
    if (auto c = collected.find(v.VehicleId); c != collected.end()) {
      v.GrossKES = c->second.GrossKES;
      v.ShortfallKES = c->second.ShortfallKES;
      v.Postings = c->second.Postings;
    }
    owners[it->second].Vehicles.push_back(std::move(v));
  }
  std::sort(owners.begin(), owners.end(), [](const TOwnerDay& a, const TOwnerDay& b) {
    // Keys are unique, so this order is total even for owners with the same name.
    return std::tie(a.Name, a.Key) < std::tie(b.Name, b.Key);
  });
  return owners;
}

std::optional<TOwnerDay> OwnerDayOf(TFleetDB& db, const std::string& owner,
                                    const std::string& day) {
  // The owner is named by phone or, failing that, by name, as the register does.
  const std::string key = OwnerKey(owner, owner);
  for (TOwnerDay& o : OwnerDays(db, day))
    if (o.Key == key) return std::move(o);
  return std::nullopt;
}

std::string ComposeDigest(const TOwnerDay& owner, const std::string& day,
                          const TAlertSettings& settings) {
  double gross = 0, net = 0, shortfall = 0, balance = 0;
  int unpaid = 0;
  std::string full, brief;
  // A vehicle with no postings still adds its net and balance to the totals, but is listed only as
  // unpaid.
  for (const TOwnerVehicleDay& v : owner.Vehicles) {
    gross += v.GrossKES;
    net += v.NetKES;
    shortfall += v.ShortfallKES;
    balance += v.BalanceKES;
    const std::string sep = full.empty() ? "" : "; ";
    if (v.Postings == 0) {
      ++unpaid;
      full += sep + v.PlateNo + " paid nothing";
      brief += sep + v.PlateNo + " nil";
      continue;
    }
    full += sep + v.PlateNo + " " + SmsMoney(v.GrossKES) + " net " + SmsMoney(v.NetKES);
    // Shortfalls within the money tolerance are left out of the full list.
    if (v.ShortfallKES > TFleetDB::kMoneyTolerance) full += " short " + SmsMoney(v.ShortfallKES);
    brief += sep + v.PlateNo + " " + SmsMoney(v.GrossKES);
  }
  const size_t count = owner.Vehicles.size();
  // For example "3 vehicles, 1 paid nothing".
  std::string summary = std::to_string(count) + (count == 1 ? " vehicle" : " vehicles");
  if (unpaid > 0) summary += ", " + std::to_string(unpaid) + " paid nothing";

  // The plate field carries the list of vehicles; the totals and the owner name are the same
  // whichever list is chosen.
  auto values = Figures(owner.Name, full, gross, net, shortfall, balance, day);
  const std::string& templ = settings.Templates.count("digest") ? settings.Templates.at("digest")
                                                                : DefaultTemplate("digest");
  // The full list, else plates with their gross, else the count: an owner
  // with many vehicles still gets the totals within two parts.
  for (const std::string* list : {&full, &brief, &summary}) {
    values["plate"] = *list;
    std::string text = Render(templ, values);
    // The summary is used even when it still does not fit; it is then cut down to the part limit.
    if (SmsParts(text) <= kMaxDigestParts || list == &summary)
      return CutToParts(std::move(text), kMaxDigestParts);
  }
  return {};
}

// ---- the engine --------------------------------------------------------------

namespace {

// Row 0 is insurance and row 1 inspection, matching the expiries array in CollectExpiries. The
// first column goes into claim keys and the second into message text.
constexpr const char* kCertificates[2][2] = {{"insurance", "PSV insurance"},
                                             {"inspection", "NTSA inspection"}};

void CollectDigests(TFleetDB& db, const std::string& day, const TAlertSettings& s,
                    std::vector<TOutgoing>& out, TBatch& batch) {
  const std::vector<TOwnerDay> owners = OwnerDays(db, day);
  batch.Owners += static_cast<int>(owners.size());
  for (const TOwnerDay& o : owners) {
    // The opt-out check comes before the claim, so an owner who opted out has no claim taken that
    // day.
    if (OptedOut(s, o.Phone)) {
      ++batch.Skipped;
      batch.SkippedList.push_back({{"owner", o.Name}, {"phone", o.Phone}, {"reason", "opted out"}});
      continue;
    }
    // The claim is taken before sending. A failed send is covered by the log's retry, not by a
    // second claim.
    if (!db.ClaimAlertSend("digest:" + o.Key + ":" + day, day)) {
      ++batch.AlreadySent;
      continue;
    }
    out.push_back({"digest", o.Phone, ComposeDigest(o, day, s), o.Name});
  }
}

void CollectPayouts(TFleetDB& db, const std::string& day, const TAlertSettings& s,
                    platform::Clock::time_point now, std::vector<TOutgoing>& out) {
  // The later of the switch-on stamp and two days back is used. The string max is correct because
  // both are "%Y-%m-%d %H:%M:%S" stamps.
  const std::string lookBack = StampOf(now - std::chrono::hours(24 * kPayoutLookBackDays));
  const std::string since = std::max(s.PayoutSince, lookBack);
  const std::string fleet = FleetName(db);
  for (TFleetQuery q = db.OpenQuery(
           "SELECT p.voucher_no, p.amount_kes, p.payment_mode, p.payable_after_kes, v.plate_no, "
           "v.owner_name, v.owner_phone FROM owner_payouts p JOIN vehicles v ON v.id = "
           "p.vehicle_id WHERE p.created_at >= :since AND p.voided_at = '' ORDER BY p.id ASC;",
           {{":since", since}});
       !q.Eof(); q.Next()) {
    const std::string voucher = q.Text("voucher_no");
    // A voucher with a claim already on record is passed over before a claim is tried, and only a
    // successful claim yields a message.
    if (db.AlertSendClaimed("payout:" + voucher)) continue;
    if (!db.ClaimAlertSend("payout:" + voucher, day)) continue;
    // Gross, net and shortfall are zero because payout texts use the balance after the payout, not
    // a day's takings.
    auto values = Figures(q.Text("owner_name"), TFleetDB::DisplayPlate(q.Text("plate_no")), 0, 0, 0,
                          q.Double("payable_after_kes"), day);
    values["voucher"] = voucher;
    values["amount"] = SmsMoney(q.Double("amount_kes"));
    values["mode"] = q.Text("payment_mode");
    values["fleet"] = fleet;
    out.push_back({"payout", q.Text("owner_phone"), Render(s.Templates.at("payout"), values),
                   q.Text("owner_name")});
  }
}

void CollectExpiries(TFleetDB& db, const std::string& day, const TAlertSettings& s,
                     std::vector<TOutgoing>& out) {
  // Only an expiry exactly on one of these days triggers a reminder, so a day the engine does not
  // run is not made up later.
  const std::string in7 = TFleetDB::ShiftIsoDate(day, kFirstReminderDays);
  const std::string in1 = TFleetDB::ShiftIsoDate(day, kLastReminderDays);
  const std::string yesterday = TFleetDB::ShiftIsoDate(day, -1);
  const std::string fleet = FleetName(db);
  for (TFleetQuery q = db.OpenQuery(
           "SELECT id, plate_no, owner_name, owner_phone, owner_payable_kes, crew_phone, "
           "insurance_expiry, inspection_expiry FROM vehicles WHERE retired_at = '' ORDER BY id;");
       !q.Eof(); q.Next()) {
    const std::string id = std::to_string(q.Int("id"));
    const std::string expiries[2] = {q.Text("insurance_expiry"), q.Text("inspection_expiry")};
    auto values = Figures(q.Text("owner_name"), TFleetDB::DisplayPlate(q.Text("plate_no")), 0, 0, 0,
                          q.Double("owner_payable_kes"), day);
    values["fleet"] = fleet;
    // The owner and, when it has a phone, the crew of this vehicle only.
    auto tell = [&](const std::string& kind, const std::string& key) {
      const std::string text = Render(s.Templates.at(kind), values);
      if (db.ClaimAlertSend(key + ":owner", day))
        out.push_back({kind, q.Text("owner_phone"), text, q.Text("owner_name")});
      if (!q.Text("crew_phone").empty() && db.ClaimAlertSend(key + ":crew", day))
        out.push_back({kind, q.Text("crew_phone"), text, q.Text("owner_name")});
    };
    for (int c = 0; c < 2; ++c) {
      const std::string& e = expiries[c];
      const char* kind = e == in7 ? "expiry7" : e == in1 ? "expiry1" : nullptr;
      if (!kind) continue;
      values["certificate"] = kCertificates[c][1];
      values["expiry"] = e;
      values["days"] = std::to_string(e == in7 ? kFirstReminderDays : kLastReminderDays);
      // The key includes the expiry date, so a renewed certificate with a new date gets its own
      // reminders.
      tell(kind, std::string(kind) + ":" + id + ":" + kCertificates[c][0] + ":" + e);
    }
    // Grounded today: road legal yesterday, not today.
    if (!TFleetDB::IsRoadLegal(expiries[0], expiries[1], day) &&
        TFleetDB::IsRoadLegal(expiries[0], expiries[1], yesterday)) {
      // Insurance is named when its expiry sorts before today, otherwise inspection.
      const int c = expiries[0] < day ? 0 : 1;
      values["certificate"] = kCertificates[c][1];
      values["expiry"] = expiries[c];
      // A later vehicle on the same pass replaces these values, so nothing carries over into its
      // messages.
      values["days"] = "0";
      tell("grounded", "grounded:" + id + ":" + day);
    }
  }
}

}  // namespace

// The database, the lock and the sender's captures are held by reference and must outlive the
// engine.
TAlertsEngine::TAlertsEngine(TFleetDB& db, std::mutex& fleetLock, TSender sender)
    : Db(db), FleetLock(fleetLock), Sender(std::move(sender)) {}

// Stopping here joins the thread before the members it uses are destroyed.
TAlertsEngine::~TAlertsEngine() { Stop(); }

void TAlertsEngine::Start(int everyMs) {
  // A second Start while the thread runs does nothing.
  if (Thread.joinable()) return;
  Thread = std::thread([this, everyMs] {
    // The wait comes before each pass, so the first run happens one interval after Start.
    while (!StopSignal.WaitFor(everyMs)) {
      try {
        RunDue();
      } catch (...) {
        // A locked or failing database now must not end the schedule; the
        // claims make the next pass pick up what this one could not.
      }
    }
  });
}

void TAlertsEngine::Stop() {
  StopSignal.Stop();
  if (Thread.joinable()) Thread.join();
}

// Opt-outs are checked again here because payouts, expiries and tests are not filtered when
// collected. The sender runs without FleetLock, so a slow provider does not hold up the database;
// the lock is taken only to write each log line.
void TAlertsEngine::Deliver(const std::vector<TOutgoing>& messages, const TAlertSettings& s,
                            TBatch& batch) {
  for (const TOutgoing& m : messages) {
    if (OptedOut(s, m.Phone)) {
      ++batch.Skipped;
      batch.SkippedList.push_back(
          {{"owner", m.Owner}, {"phone", m.Phone}, {"reason", "opted out"}});
      continue;
    }
    TAlertLogRecord r;
    r.Kind = m.Kind;
    r.Channel = s.Channel;
    r.Body = m.Text;
    r.Parts = SmsParts(m.Text);
    const auto phone = InternationalPhone(m.Phone);
    if (!phone) {
      r.Phone = m.Phone;
      r.Status = "skipped";
      r.ProviderAnswer = "The number cannot be read as a Kenyan mobile number.";
      ++batch.Skipped;
      batch.SkippedList.push_back(
          {{"owner", m.Owner}, {"phone", m.Phone}, {"reason", "number cannot be read"}});
    } else {
      r.Phone = *phone;
      const TSendResult sent = Sender(s.Channel, *phone, m.Text);
      r.Attempts = 1;
      r.ProviderAnswer = platform::Utf8Head(sent.Answer, kAnswerChars);
      if (sent.Sent) {
        r.Status = "sent";
        ++batch.Sent;
      } else {
        // A failed first send is logged for one later attempt kRetryMinutes from now.
        r.Status = "retry";
        r.RetryAt = StampOf(platform::Now() + std::chrono::minutes(kRetryMinutes));
        ++batch.Failed;
      }
    }
    // These follow the last message of the batch, skipped ones included.
    batch.LastText = r.Body;
    batch.LastAnswer = r.ProviderAnswer;
    std::lock_guard<std::mutex> guard(FleetLock);
    Db.AddAlertLog(r);
  }
}

// The due list is read under the lock and then sent without it. Each retried record ends as sent
// or failed with no retry time, so a retry gives it a final status.
void TAlertsEngine::RetryDue(TBatch& batch) {
  std::vector<TAlertLogRecord> due;
  {
    std::lock_guard<std::mutex> guard(FleetLock);
    due = Db.DueAlertRetries(StampOf(platform::Now()));
  }
  for (TAlertLogRecord& r : due) {
    const TSendResult sent = Sender(r.Channel, r.Phone, r.Body);
    ++r.Attempts;
    r.ProviderAnswer = platform::Utf8Head(sent.Answer, kAnswerChars);
    r.Status = sent.Sent ? "sent" : "failed";
    r.RetryAt.clear();
    ++(sent.Sent ? batch.Sent : batch.Failed);
    std::lock_guard<std::mutex> guard(FleetLock);
    Db.UpdateAlertLog(r);
  }
}

// Sends the digest for any given day, ignoring the enabled flag, the time and the since mark.
// Owners already claimed for that day count as already sent.
TBatch TAlertsEngine::DigestNow(const std::string& day) {
  std::lock_guard<std::mutex> run(RunMutex);
  TBatch batch;
  std::vector<TOutgoing> out;
  TAlertSettings s;
  {
    std::lock_guard<std::mutex> guard(FleetLock);
    s = LoadSettings(Db);
    CollectDigests(Db, day, s, out, batch);
  }
  Deliver(out, s, batch);
  return batch;
}

// Test messages take no claim, so they can be repeated. An unknown kind falls back to the test
// template, and the number's opt-out still applies.
TBatch TAlertsEngine::SendTest(const std::string& phone, const std::string& kind) {
  std::lock_guard<std::mutex> run(RunMutex);
  TBatch batch;
  TAlertSettings s;
  std::string text;
  {
    std::lock_guard<std::mutex> guard(FleetLock);
    s = LoadSettings(Db);
    const std::string day = DayOf(platform::Now());
    // Fixed sample figures fill every placeholder any template may use.
    auto values = Figures("Owner", "KAA 001A", 3000, 2500, 500, 12000, day);
    values["voucher"] = "PV-TEST";
    values["amount"] = SmsMoney(5000);
    values["mode"] = "M-Pesa";
    values["certificate"] = kCertificates[0][1];
    values["expiry"] = TFleetDB::ShiftIsoDate(day, kFirstReminderDays);
    values["days"] = std::to_string(kFirstReminderDays);
    values["fleet"] = FleetName(Db);
    text = Render(s.Templates.count(kind) ? s.Templates.at(kind) : s.Templates.at("test"), values);
  }
  Deliver({{"test", phone, text, ""}}, s, batch);
  return batch;
}

// Renders a text without sending it or taking a claim, so it can be called as often as needed.
bool PreviewText(TFleetDB& db, const std::string& ownerPhone, const std::string& kind,
                 const std::string& day, std::string& text, std::string& error) {
  const TAlertSettings s = LoadSettings(db);
  const std::optional<TOwnerDay> owner = OwnerDayOf(db, ownerPhone, day);
  if (!owner || owner->Vehicles.empty()) {
    error = "No owner with an active vehicle has that phone number.";
    return false;
  }
  if (kind == "digest") {
    text = ComposeDigest(*owner, day, s);
    return true;
  }
  // The other kinds with this owner's first vehicle and made-up event
  // figures: the office checks the wording, not a real event.
  const TOwnerVehicleDay& v = owner->Vehicles.front();
  auto values =
      Figures(owner->Name, v.PlateNo, v.GrossKES, v.NetKES, v.ShortfallKES, v.BalanceKES, day);
  values["voucher"] = "PV-0000";
  values["amount"] = SmsMoney(v.BalanceKES);
  values["mode"] = "M-Pesa";
  values["certificate"] = kCertificates[0][1];
  // expiry1 uses the last reminder day, grounded uses yesterday, and the other kinds use the first
  // reminder day.
  values["expiry"] = TFleetDB::ShiftIsoDate(day, kind == "expiry1"    ? kLastReminderDays
                                                 : kind == "grounded" ? -1
                                                                      : kFirstReminderDays);
  values["days"] = std::to_string(kind == "expiry1" ? kLastReminderDays : kFirstReminderDays);
  values["fleet"] = FleetName(db);
  text = Render(s.Templates.at(kind), values);
  return true;
}

// Retries go first, so a message that fails in this pass is not retried until a later one.
TBatch TAlertsEngine::RunDue() {
  std::lock_guard<std::mutex> run(RunMutex);
  TBatch batch;
  RetryDue(batch);
  const auto now = platform::Now();
  const std::string day = DayOf(now);
  const std::string clock = platform::FormatLocal(now, "%H:%M");
  std::vector<TOutgoing> out;
  TAlertSettings s;
  {
    std::lock_guard<std::mutex> guard(FleetLock);
    s = LoadSettings(Db);
    // A day before the digest was switched on is never told, even when the
    // clock is set back into it.
    if (s.DigestEnabled && clock >= s.DigestTime && !s.DigestSince.empty() && day >= s.DigestSince)
      CollectDigests(Db, day, s, out, batch);
    // An empty PayoutSince means payouts were never switched on through ApplySettings. The day
    // bound for payouts lives in the query's since stamp.
    if (s.PayoutEnabled && !s.PayoutSince.empty()) CollectPayouts(Db, day, s, now, out);
    if (s.ExpiryEnabled && !s.ExpirySince.empty() && day >= s.ExpirySince)
      CollectExpiries(Db, day, s, out);
  }
  Deliver(out, s, batch);
  return batch;
}

// ---- sending through the suite ---------------------------------------------

TSender SuiteSender(TVelkanManager& manager) {
  // The manager is captured by reference and must outlive the returned sender.
  return [&manager](const std::string& channel, const std::string& phone, const std::string& text) {
    auto attempt = [&](const char* route, const std::string& through) {
      TJson body = TJson::object();
      body["channel"] = through;
      body["recipient"] = phone;
      body["message"] = text;
      // Starts at 200; the handler sets it to whatever it answers with.
      int status = 200;
      const std::string answer = std::string(route) == "sms"
                                     ? manager.HandleSmsSend(body, status)
                                     : manager.HandleMessagingSend(body, status);
      const TJson j = TJson::parse(answer, nullptr, false);
      // Missing "ok" and "success" count as true. A "directWa" of true counts as not sent, as does
      // any status other than 200 or an answer that is not an object.
      const bool ok = status == 200 && j.is_object() && JsonBool(j, "ok", true) &&
                      JsonBool(j, "success", true) && !JsonBool(j, "directWa", false);
      // The reported text is "message", else "error", else the raw answer.
      std::string said = j.is_object() ? JsonTextOr(j, "message", JsonText(j, "error")) : "";
      if (said.empty()) said = answer;
      return std::make_pair(ok, std::make_pair(status, said));
    };
    if (channel == "modem") {
      auto [ok, said] = attempt("sms", "modem");
      return TSendResult{ok, said.second};
    }
    if (channel == "whatsapp") {
      auto [ok, said] = attempt("messaging", "whatsapp");
      return TSendResult{ok, said.second};
    }
    // The configured provider; when none is usable (its settings refused
    // the message), the GSM modem.
    auto [ok, said] = attempt("messaging", "sms");
    // Only a 422 from the configured provider falls back to the modem; any other failure is
    // returned as is.
    if (ok || said.first != 422) return TSendResult{ok, said.second};
    auto [modem_ok, modem_said] = attempt("sms", "modem");
    // When both fail, both answers are kept, for example "provider text / modem: modem text".
    return TSendResult{
        modem_ok, modem_ok ? modem_said.second : said.second + " / modem: " + modem_said.second};
  };
}

}  // namespace alerts
