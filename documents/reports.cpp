// Management reports (stage closing sign-off, compliance watch list, owner
// payout schedule, vehicle statement), report pages and the audit CSV.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "documents/charts.h"
#include "documents/common.h"
#include "documents/html.h"
#include "documents/ureceipt.h"
#include "platform/clock.h"
#include "platform/files.h"

using namespace documents;

namespace {

using F = TReceiptFormatter;

// Store and settings text goes through this escape before it is spliced into markup, because Cell,
// Div and the header helpers insert their content as given.
std::string E(std::string_view s) { return F::HtmlEscape(s); }
// The currency code is prefixed to Money's formatting of the amount; FormatKES is used instead
// wherever a signed statement figure is shown.
std::string Kes(double amount) { return "KES " + Money(amount); }

// The five report layouts BuildReport switches over.
enum class TKind { Summary, Compliance, Owners, Vehicle, Owner };

// The match ignores case and surrounding spaces, so " owners " selects Owners. An empty or unknown
// kind falls back to Summary rather than failing.
TKind KindOf(std::string_view kind) {
  std::string k = Upper(Trim(kind));
  if (k == "COMPLIANCE") return TKind::Compliance;
  if (k == "OWNERS") return TKind::Owners;
  if (k == "VEHICLE") return TKind::Vehicle;
  if (k == "OWNER") return TKind::Owner;
  return TKind::Summary;
}

// The working days a report covers, both ends included; an empty end is
// open. Dates compare as text, which orders "yyyy-mm-dd" correctly.
struct TPeriod {
  std::string From;
  std::string To;
  // With no bounds at all the headers leave out the period line, and the owners and summary
  // reports show balances instead of flows within the period.
  bool Whole() const { return From.empty() && To.empty(); }
  // Both ends are inclusive, so a period whose From equals its To holds exactly that one day.
  bool Holds(std::string_view day) const {
    return (From.empty() || day >= From) && (To.empty() || day <= To);
  }
  // This is true only for days strictly earlier than a set From. With an open start no day is
  // before, so a statement then opens at a balance of zero.
  bool Before(std::string_view day) const { return !From.empty() && day < From; }
  // Bounds for SQL: an open end becomes a text every date sorts inside.
  std::string Low() const { return From.empty() ? "0000-00-00" : From; }
  std::string High() const { return To.empty() ? "9999-99-99" : To; }
};

// The wording is chosen by which ends are set. A one-day period prints just the day; a half-open
// one says "Up to" or "From".
std::string PeriodText(const TPeriod& p) {
  if (p.Whole()) return "All dates";
  if (p.From == p.To) return p.From;
  if (p.From.empty()) return "Up to " + p.To;
  if (p.To.empty()) return "From " + p.From;
  return p.From + " to " + p.To;
}

// Whole days from `from` to `to` (negative when `to` is earlier); nothing
// when either is not a valid date.
std::optional<long> DaysBetween(std::string_view from, std::string_view to) {
  // Parsing goes through the store's ISO date check, and the difference of two sys_days values
  // counts calendar days, so month ends and leap days need no special handling.
  std::chrono::year_month_day a, b;
  if (!TFleetDB::TryParseIsoDate(from, a) || !TFleetDB::TryParseIsoDate(to, b)) return {};
  return static_cast<long>((std::chrono::sys_days(b) - std::chrono::sys_days(a)).count());
}

// The printing time, "dd mmm yyyy hh:nn". English month names: the
// documents follow the Kenyan English convention whatever the locale.
std::string PrintedAt() {
  // The month index comes from tm_mon, which runs 0 to 11. The % 12 keeps the index inside the
  // table.
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The current time is turned into local broken-down time. tm_year counts from 1900, hence the
  // addition in the format call.
  std::tm t = platform::LocalTm(platform::Now());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d", t.tm_mday, kMonths[t.tm_mon % 12],
                t.tm_year + 1900, t.tm_hour, t.tm_min);
  return buf;
}

// Every hyphen is dropped, so a "yyyy-mm-dd" date becomes eight digits. BuildReport appends these
// to prefixes such as "CMP-" to form document numbers.
std::string Compact(std::string_view day) {
  std::string out;
  for (char ch : day) {
    if (ch != '-') out += ch;
  }
  return out;
}

// This builds the brand block, a right-hand box with the document number and print time, and a
// title band edged in the brand colour c. The period line appears only when a period is passed,
// and BuildReport passes one only for a bounded period.
std::string Header(const TFleetSettings& s, const std::string& c, std::string_view docNo,
                   std::string_view title, const TPeriod* period = nullptr) {
  std::string out;
  out += LetterheadOpen(c, 14);
  out += BrandBlock(s, 60, FleetNameStyle(21, c), TaglineAndContacts(s));
  out +=
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "min-width:170px;text-align:right",
          Caption("DOCUMENT NO") +
              Div("font-size:15px;font-weight:800;" + std::string(kMono), E(docNo)) +
              Div("font-size:11px;color:#475569", PrintedAt()));
  // The lone closing tag ends the element left open by LetterheadOpen, so the title band follows
  // outside it.
  out += "</div>";
  out += Div("background:#f1f5f9;border-left:5px solid " + c +
                 ";padding:10px 14px;margin-bottom:16px;border-radius:0 8px 8px 0",
             Div("font-size:14px;font-weight:900;text-transform:uppercase;letter-spacing:0.3px",
                 E(title)) +
                 (period ? Div("font-size:12px;color:#475569;margin-top:3px",
                               "Period: <strong>" + E(PeriodText(*period)) + "</strong>")
                         : std::string()));
  return out;
}

// Three signing lines and a stamp sit in a four-column grid. The settings titles print in reverse
// of their numbering: Sign3Title over "Prepared By", Sign1Title over "Approved By". The stamp
// carries the report day, not the print date.
std::string Signatures(const TFleetSettings& s, std::string_view day) {
  // The lambda receives names the caller has already escaped, and captions are fixed literals.
  auto line = [](const std::string& name, const char* caption) {
    return "<div><div style=\"height:36px;border-bottom:1.5px solid #0f172a;margin-bottom:6px\">"
           "</div>" +
           Div("font-size:12px;font-weight:800", name) +
           Div("font-size:11px;color:#64748b", caption) + "</div>";
  };
  return "<div style=\"display:grid;grid-template-columns:1fr 1fr 1fr 150px;gap:26px;"
         "align-items:end;border-top:1px solid #cbd5e1;margin-top:22px;padding-top:16px\">" +
         line(E(s.Sign3Title), "Prepared By") + line(E(s.Sign2Title), "Inspected By") +
         line(E(s.Sign1Title), "Approved By") + F::RotaryStampSvg(s, day, "AUDITED") + "</div>";
}

// Header texts are written unescaped, so callers pass entities such as "&amp;" themselves. The
// bool right-aligns a column, which callers use for money.
std::string HeadRow(std::initializer_list<std::pair<const char*, bool>> cells,
                    std::string_view padding) {
  std::string out = "<thead><tr style=\"background:#1e3a8a;color:#fff\">";
  for (const auto& [text, right] : cells) {
    out += "<th style=\"padding:" + std::string(padding) +
           ";text-align:" + (right ? "right" : "left") + "\">" + text + "</th>";
  }
  return out + "</tr></thead>";
}

// Content is inserted raw so it can hold nested markup such as a Div. Store text must therefore be
// escaped by the caller.
std::string Cell(std::string_view content, std::string_view extra = "",
                 std::string_view padding = "8px 10px") {
  return "<td style=\"padding:" + std::string(padding) + ";border-bottom:1px solid #e2e8f0;" +
         std::string(extra) + "\">" + std::string(content) + "</td>";
}

// The caller's extra style is appended after the right-align, no-wrap and monospace rules, which
// lets a caller add colour or a strike-through on top of them.
std::string MoneyCell(std::string_view content, std::string_view extra = "",
                      std::string_view padding = "8px 10px") {
  return Cell(
      content,
      "text-align:right;white-space:nowrap;" + std::string(kMono) + ";" + std::string(extra),
      padding);
}

// The colspan must equal the table's column count so the message spans the full width: 7 for
// compliance, 5 or 7 for owners, 6 for statements.
std::string EmptyRow(int columns, const char* text) {
  return "<tr><td colspan=\"" + std::to_string(columns) +
         "\" style=\"padding:18px;text-align:center;color:#64748b\">" + text + "</td></tr>";
}

// When a vehicle stops being road legal, as the watch list words it.
std::string ExpiryCell(std::optional<long> daysLeft, int warnDays) {
  // A missing or unparsable expiry date gives a grey dash rather than a count.
  if (!daysLeft) return Cell("&mdash;", "color:#64748b");
  const long d = *daysLeft;
  // For example, d = -3 reads "EXPIRED 3 DAYS AGO" and d = -1 uses the singular "DAY".
  if (d < 0) {
    return Cell("EXPIRED " + std::to_string(-d) + (d == -1 ? " DAY" : " DAYS") + " AGO",
                "font-weight:800;color:#b91c1c;white-space:nowrap");
  }
  const std::string text = d == 0   ? std::string("EXPIRES TODAY")
                           : d == 1 ? std::string("1 DAY LEFT")
                                    : std::to_string(d) + " DAYS LEFT";
  // With warnDays 14, d = 10 becomes amber "EXPIRING SOON · 10 DAYS LEFT", while d = 20 stays
  // plain grey "20 DAYS LEFT". Today (d = 0) counts as soon whenever warnDays is not negative.
  const bool soon = d <= warnDays;
  return Cell(soon ? "EXPIRING SOON &middot; " + text : text,
              std::string("white-space:nowrap;") +
                  (soon ? "font-weight:800;color:#b45309" : "color:#475569"));
}

// Every active vehicle, the one whose papers run out first at the top, with
// the days left on `day`; grounded vehicles and those inside the warning
// window are counted above the table.
std::string ComplianceBody(TFleetDB& store, const std::string& day, int warnDays) {
  // The two-argument MIN picks the earlier of the two expiry texts per row, and text order matches
  // date order for ISO dates. An empty retired_at keeps only active vehicles. Plate order breaks
  // ties so the listing is repeatable.
  TFleetQuery q = store.OpenQuery(
      "SELECT *, MIN(insurance_expiry, inspection_expiry) AS first_expiry FROM vehicles "
      "WHERE retired_at = '' ORDER BY first_expiry ASC, insurance_expiry ASC, plate_no ASC;");
  std::string rows;
  int grounded = 0, soon = 0;
  // With no active vehicle the table still renders, with one placeholder row across all seven
  // columns.
  if (q.Eof()) rows += EmptyRow(7, "No vehicles registered yet.");
  for (; !q.Eof(); q.Next()) {
    const std::string ins = q.Text("insurance_expiry");
    const std::string insp = q.Text("inspection_expiry");
    // Legality comes from the store's own rule, separately from the day count. The if/else then
    // counts a grounded vehicle only as grounded, never also as expiring soon.
    const bool legal = TFleetDB::IsRoadLegal(ins, insp, day);
    // This counts days from the report day to the earlier expiry. A blank or malformed date yields
    // nothing, which also keeps the vehicle out of the soon count.
    const std::optional<long> left = DaysBetween(day, q.Text("first_expiry"));
    if (!legal) {
      ++grounded;
    } else if (left && *left <= warnDays) {
      ++soon;
    }
    rows += "<tr>" +
            Cell(E(TFleetDB::DisplayPlate(q.Text("plate_no"))),
                 "font-weight:800;white-space:nowrap;" + std::string(kMono)) +
            Cell(E(q.Text("crew_name")) +
                 Div("font-size:11px;color:#64748b", E(q.Text("route_name")))) +
            Cell(E(ins), kMono) + Cell(E(insp), kMono) + ExpiryCell(left, warnDays) +
            MoneyCell(Kes(q.Double("crew_shortfall_kes"))) +
            Cell(legal ? "ROAD LEGAL" : "GROUNDED",
                 std::string("font-weight:800;text-align:center;color:") +
                     (legal ? "#15803d" : "#b91c1c")) +
            "</tr>";
  }
  // The summary line is built after the loop because its two counts depend on every row, yet it is
  // placed above the table.
  std::string out = Div(
      "font-size:13px;margin-bottom:12px",
      "Watch on <strong>" + E(day) + "</strong>: <strong style=\"color:#b91c1c\">" +
          std::to_string(grounded) +
          " grounded</strong> &middot; <strong style=\"color:#b45309\">" + std::to_string(soon) +
          " expiring within " + std::to_string(warnDays) + " days</strong>");
  out += TableOpen("12px", "1px solid #cbd5e1");
  out += HeadRow({{"PLATE", false},
                  {"CREW &amp; ROUTE", false},
                  {"INSURANCE EXP", false},
                  {"NTSA INSP EXP", false},
                  {"DAYS LEFT", false},
                  {"CREW SHORTFALL", true},
                  {"STATUS", false}},
                 "8px 10px");
  out += "<tbody>" + rows + "</tbody>";
  return out + kTableClose;
}

// The balances now; with a period also what each owner earned and was
// paid in it.
std::string OwnersBody(TFleetDB& store, const TPeriod& period) {
  // Any bound at all adds the two period columns. The whole-history form shows only current
  // balances.
  const bool flows = !period.Whole();
  std::string out = TableOpen("12px", "1px solid #cbd5e1");
  out += flows ? HeadRow({{"PLATE", false},
                          {"OWNER NAME", false},
                          {"DAILY TARGET", true},
                          {"SAVINGS HELD", true},
                          {"NET PAYABLE DUE", true},
                          {"OWNER NET IN PERIOD", true},
                          {"PAID OUT IN PERIOD", true}},
                         "8px 10px")
               : HeadRow({{"PLATE", false},
                          {"OWNER NAME", false},
                          {"DAILY TARGET", true},
                          {"SAVINGS HELD", true},
                          {"NET PAYABLE DUE", true}},
                         "8px 10px");
  out += "<tbody>";
  // Two correlated subqueries total each vehicle's non-void owner net by work date and its
  // non-void payouts by the date part of created_at. COALESCE turns "no rows" into zero. Open ends
  // arrive as the sentinel bounds so BETWEEN still applies. There is no retired filter, so every
  // vehicle is listed, biggest payable first.
  TFleetQuery q = store.OpenQuery(
      "SELECT v.*, (SELECT COALESCE(SUM(r.net_owner_kes),0) FROM daily_remittances r WHERE "
      "r.vehicle_id = v.id AND r.voided_at = '' AND r.work_date BETWEEN :f1 AND :t1) AS "
      "period_net, (SELECT COALESCE(SUM(p.amount_kes),0) FROM owner_payouts p WHERE "
      "p.vehicle_id = v.id AND p.voided_at = '' AND SUBSTR(p.created_at,1,10) BETWEEN :f2 AND "
      ":t2) AS period_paid FROM vehicles v ORDER BY v.owner_payable_kes DESC, v.plate_no ASC;",
      {{":f1", period.Low()},
       {":t1", period.High()},
       {":f2", period.Low()},
       {":t2", period.High()}});
  // The placeholder's span follows flows so it matches whichever head row was emitted.
  if (q.Eof()) out += EmptyRow(flows ? 7 : 5, "No vehicles registered yet.");
  for (; !q.Eof(); q.Next()) {
    out += "<tr>" +
           Cell(E(TFleetDB::DisplayPlate(q.Text("plate_no"))),
                "white-space:nowrap;" + std::string(kMono)) +
           Cell(E(q.Text("owner_name")), "font-weight:800") +
           MoneyCell(Kes(q.Double("daily_target_kes"))) +
           MoneyCell(Kes(q.Double("owner_savings_kes"))) +
           MoneyCell(Kes(q.Double("owner_payable_kes")), "font-weight:800;color:#15803d");
    if (flows) {
      out += MoneyCell(Kes(q.Double("period_net"))) + MoneyCell(Kes(q.Double("period_paid")));
    }
    out += "</tr>";
  }
  out += "</tbody>";
  return out + kTableClose;
}

// One line of a payable statement: a posting adds the owner's net, a
// payout takes its amount; a void row moves nothing.
struct TStatementLine {
  std::string Doc;
  std::string Day;
  std::string Plate;
  // This is set for rows that come from owner_payouts, which the query tags ord 1.
  bool Payout = false;
  bool Void = false;
  double Gross = 0;
  // Net is signed: positive for a posting's owner net, negative for a payout because the SQL
  // negates its amount.
  double Net = 0;
};

// The postings and payouts of `vehicleIds` (ids the store produced, so
// they are written into the SQL), by day, then by the time they were made.
std::vector<TStatementLine> StatementLines(TFleetDB& store,
                                           const std::vector<int32_t>& vehicleIds) {
  std::vector<TStatementLine> lines;
  // With no ids the query is skipped, so an IN list is never built with nothing inside it.
  if (vehicleIds.empty()) return lines;
  std::string in;
  // Ids are joined with commas; {3, 8} gives "3,8". They are plain integers, which is why they can
  // be written straight into the SQL.
  for (int32_t id : vehicleIds) in += (in.empty() ? "" : ",") + std::to_string(id);
  // UNION ALL gives both tables one shape. Postings are ord 0 with gross and owner net; payouts
  // are ord 1 with gross 0, a negated amount and the date part of created_at as their day.
  // Ordering runs by day, then creation time, then postings before payouts at the same instant,
  // then id. Void rows are kept here and handled by StatementTable.
  TFleetQuery q = store.OpenQuery(
      "SELECT 0 AS ord, r.id AS rid, r.receipt_no AS doc, r.work_date AS dt, r.created_at AS "
      "at, v.plate_no AS plate, r.gross_kes AS grs, r.net_owner_kes AS net, r.voided_at AS vd "
      "FROM daily_remittances r JOIN vehicles v ON v.id = r.vehicle_id WHERE r.vehicle_id IN (" +
      in +
      ") UNION ALL SELECT 1 AS ord, p.id AS rid, p.voucher_no AS doc, SUBSTR(p.created_at,1,10) "
      "AS dt, p.created_at AS at, v.plate_no AS plate, 0.0 AS grs, -p.amount_kes AS net, "
      "p.voided_at AS vd FROM owner_payouts p JOIN vehicles v ON v.id = p.vehicle_id WHERE "
      "p.vehicle_id IN (" +
      in + ") ORDER BY dt ASC, at ASC, ord ASC, rid ASC;");
  for (; !q.Eof(); q.Next()) {
    TStatementLine l;
    l.Doc = q.Text("doc");
    l.Day = q.Text("dt");
    l.Plate = TFleetDB::DisplayPlate(q.Text("plate"));
    l.Payout = q.Int("ord") == 1;
    // Any text in voided_at marks the row void, whatever its value.
    l.Void = !q.Text("vd").empty();
    l.Gross = q.Double("grs");
    l.Net = q.Double("net");
    lines.push_back(std::move(l));
  }
  return lines;
}

// Opening balance, the period's lines with the payable balance after each,
// closing balance. A live posting carries its split as it stands now (a
// void re-splits the later postings of its day), so the live lines of the
// whole history add up to the stored payable balance.
std::string StatementTable(const std::vector<TStatementLine>& lines, const TPeriod& period,
                           bool withPlate) {
  // The balance starts at zero and absorbs every live line dated before From. Because lines are
  // ordered by day, the loop can stop at the first line that is not before From. For example, live
  // lines +500 and -200 before From give an opening balance of 300.
  double balance = 0;
  size_t i = 0;
  for (; i < lines.size() && period.Before(lines[i].Day); ++i) {
    if (!lines[i].Void) balance += lines[i].Net;
  }
  const char* pad = "8px 10px";
  // The label spans the first five columns and the amount fills the sixth, matching the six-column
  // head row.
  auto balanceRow = [&](const std::string& label, double amount) {
    return "<tr style=\"background:#f1f5f9\"><td colspan=\"5\" style=\"padding:" +
           std::string(pad) + ";font-weight:800;border-bottom:1px solid #e2e8f0\">" + label +
           "</td>" + MoneyCell(TFleetDB::FormatKES(amount), "font-weight:900") + "</tr>";
  };
  std::string out = TableOpen("12px", "1px solid #cbd5e1");
  out += HeadRow({{"DOCUMENT", false},
                  {"DATE", false},
                  {"TYPE", false},
                  {"GROSS IN", true},
                  {"NET OWNER IMPACT", true},
                  {"PAYABLE BALANCE", true}},
                 pad);
  out += "<tbody>";
  // With an open From the label carries no date, and the balance is necessarily zero because no
  // line is before it.
  out += balanceRow(
      period.From.empty() ? "OPENING BALANCE" : "OPENING BALANCE ON " + E(period.From), balance);
  bool any = false;
  // The loop resumes at the first line not before From. Lines after To are skipped by Holds rather
  // than ending the loop, so they never reach the closing balance.
  for (; i < lines.size(); ++i) {
    const TStatementLine& l = lines[i];
    if (!period.Holds(l.Day)) continue;
    any = true;
    std::string kind = l.Payout ? "OWNER PAYOUT" : "DAILY REMITTANCE";
    std::string doc = E(l.Doc);
    if (withPlate) doc += Div("font-size:11px;color:#64748b;font-weight:400", E(l.Plate));
    if (l.Void) {
      // Shown for the record, struck through; the balance does not move.
      const std::string struck = "text-decoration:line-through;color:#94a3b8";
      out += "<tr>" + Cell(doc, "font-weight:800;" + std::string(kMono)) + Cell(E(l.Day), kMono) +
             Cell(kind + " (VOID)", "color:#b91c1c;font-weight:700") +
             MoneyCell(Kes(l.Gross), struck) + MoneyCell(TFleetDB::FormatKES(l.Net), struck) +
             MoneyCell(TFleetDB::FormatKES(balance), "color:#64748b") + "</tr>";
      continue;
    }
    // Continuing the example, an opening 300 plus a posting of 1,200 gives 1,500, and a payout of
    // -1,000 then leaves 500.
    balance += l.Net;
    out += "<tr>" + Cell(doc, "font-weight:800;" + std::string(kMono)) + Cell(E(l.Day), kMono) +
           Cell(kind) + MoneyCell(Kes(l.Gross)) +
           MoneyCell(TFleetDB::FormatKES(l.Net),
                     std::string("font-weight:700;color:") +
                         (TFleetDB::RoundCents(l.Net) < 0 ? "#b91c1c" : "#15803d")) +
           MoneyCell(TFleetDB::FormatKES(balance)) + "</tr>";
  }
  // When no line falls inside the period, a placeholder row appears and the opening and closing
  // rows show the same balance.
  if (!any) out += EmptyRow(6, "No entries for this vehicle yet.");
  out += balanceRow(period.To.empty() ? "CLOSING BALANCE" : "CLOSING BALANCE ON " + E(period.To),
                    balance);
  out += "</tbody>";
  return out + kTableClose;
}

std::string StatementBody(TFleetDB& store, const TFleetSettings& s, TFleetQuery& vehicle,
                          const TPeriod& period) {
  // The query must already sit on a vehicle row; its id, plate, owner name and open payable are
  // read from it.
  const int32_t id = static_cast<int32_t>(vehicle.Int("id"));
  std::string out =
      Div("background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
          "font-size:13px;margin-bottom:14px",
          "<strong>" + E(TFleetDB::DisplayPlate(vehicle.Text("plate_no"))) + "</strong> &middot; " +
              E(s.OwnerLabel) + ": <strong>" + E(vehicle.Text("owner_name")) +
              "</strong> &middot; Open Net Payable: <strong>KES " +
              Money(vehicle.Double("owner_payable_kes")) + "</strong>");
  // Only this vehicle's id is passed, and withPlate is false because every line shares one plate.
  return out + StatementTable(StatementLines(store, {id}), period, false);
}

// The owner's vehicles: those sharing the anchor's phone when it has one,
// else its name. `owner` (phone or name) overrides the anchor.
struct TOwnerScope {
  std::string Name;
  std::string Phone;
  std::vector<int32_t> Ids;
  std::vector<std::string> Plates;
  double Payable = 0;
};

TOwnerScope FindOwner(TFleetDB& store, const std::string& owner, int32_t vehicleId) {
  TOwnerScope scope;
  // The owner text is tried both as a phone and as a name, and the steps below decide which one is
  // used.
  std::string phone = TFleetDB::NormalizePhone(owner);
  std::string name = Upper(Trim(owner));
  // A name holding a digit or two is still a name: a phone has at least 9.
  if (phone.size() < 9) phone.clear();
  // Without owner text the anchor is the requested vehicle, or the lowest id when vehicleId is not
  // positive. An unknown id returns an empty scope, which BuildReport reports as no matching
  // vehicle.
  if (Trim(owner).empty()) {
    TFleetQuery a =
        vehicleId > 0
            ? store.OpenQuery("SELECT owner_name, owner_phone FROM vehicles WHERE id = :id;",
                              {{":id", vehicleId}})
            : store.OpenQuery(
                  "SELECT owner_name, owner_phone FROM vehicles ORDER BY id ASC LIMIT 1;");
    if (a.Eof()) return scope;
    // The anchor's stored phone is used whenever it normalizes to anything, and only otherwise is
    // its name used.
    phone = TFleetDB::NormalizePhone(a.Text("owner_phone"));
    name = Upper(Trim(a.Text("owner_name")));
  }
  for (TFleetQuery q = store.OpenQuery(
           "SELECT id, plate_no, owner_name, owner_phone, owner_payable_kes FROM vehicles "
           "ORDER BY plate_no ASC;");
       !q.Eof(); q.Next()) {
    // Vehicles match on normalized phone when one is known, otherwise on trimmed, upper-cased
    // owner name, so differences of case or stray spaces in stored names do not split an owner.
    const bool match = !phone.empty() ? TFleetDB::NormalizePhone(q.Text("owner_phone")) == phone
                                      : Upper(Trim(q.Text("owner_name"))) == name;
    if (!match) continue;
    // The displayed name and phone come from the first matching vehicle in plate order.
    if (scope.Ids.empty()) {
      scope.Name = Trim(q.Text("owner_name"));
      scope.Phone = q.Text("owner_phone");
    }
    scope.Ids.push_back(static_cast<int32_t>(q.Int("id")));
    scope.Plates.push_back(TFleetDB::DisplayPlate(q.Text("plate_no")));
    // The open payables of the matched vehicles are summed; for example, 2,000 and 3,500 give
    // 5,500.
    scope.Payable += q.Double("owner_payable_kes");
  }
  return scope;
}

std::string OwnerStatementBody(TFleetDB& store, const TFleetSettings& s, const TOwnerScope& owner,
                               const TPeriod& period) {
  std::string plates;
  // Plates are already in display form and are joined with ", " after escaping.
  for (const std::string& p : owner.Plates) plates += (plates.empty() ? "" : ", ") + E(p);
  std::string out = Div(
      "background:#f8fafc;border:1px solid #e2e8f0;border-radius:10px;padding:10px 14px;"
      "font-size:13px;margin-bottom:14px",
      E(s.OwnerLabel) + ": <strong>" + E(owner.Name) + "</strong>" +
          (owner.Phone.empty() ? "" : " &middot; " + E(owner.Phone)) + " &middot; " +
          E(s.VehiclePlural) + ": <strong>" + plates +
          "</strong> &middot; Open Net Payable: <strong>KES " + Money(owner.Payable) + "</strong>");
  // withPlate is true because one owner's lines mix several vehicles, so each document cell also
  // shows its plate.
  return out + StatementTable(StatementLines(store, owner.Ids), period, true);
}

// Four tiles and a reconciliation table, with every figure taken from the KPIs the store filled
// in. Only the first tile uses the brand colour c.
std::string SummaryBody(const TFleetSettings& s, const TFleetKpis& k, const std::string& c) {
  auto tile = [](const char* label, const std::string& border, double amount) {
    return Div("background:#f8fafc;border:1px solid #e2e8f0;border-top:3px solid " + border +
                   ";border-radius:8px;padding:10px 12px",
               Caption(label) +
                   Div("font-size:15px;font-weight:900;white-space:nowrap;" + std::string(kMono),
                       Kes(amount)));
  };
  std::string out =
      "<div style=\"display:grid;grid-template-columns:repeat(4,1fr);gap:12px;"
      "margin-bottom:16px\">" +
      tile("GROSS COLLECTED", c, k.GrossRemittedKES) +
      tile("SACCO LEVY EARNED", "#16a34a", k.TotalSaccoLevyKES) +
      tile("OWNER SAVINGS", "#7c3aed", k.TotalOwnerSavingsKES) +
      tile("OWNER PAYABLE DUE", "#d97706", k.NetOwnerPayableOpenKES) + "</div>";

  const char* pad = "8px 12px";
  // The extra style goes on both the label and the amount cell, so a bold or red line stays bold
  // or red across the row.
  auto row = [&](const std::string& label, double amount, std::string_view extra = "") {
    return "<tr>" + Cell(label, extra, pad) + MoneyCell(Kes(amount), extra, pad) + "</tr>";
  };
  out += TableOpen("12.5px", "1px solid #cbd5e1");
  out += HeadRow({{"STAGE RECONCILIATION LINE", false}, {"AMOUNT (KES)", true}}, pad);
  out += "<tbody>";
  out += row("M-Pesa Paybill Stage Remittances", k.MpesaRemittedKES, "font-weight:800");
  out += row("Stage Office Cash Remittances", k.CashRemittedKES, "font-weight:800");
  out += row("Verified Fuel &amp; Garage Deductions", k.TotalFuelGarageKES);
  out += row(E(s.SaccoFeeLabel) + " Retained", k.TotalSaccoLevyKES);
  // CountedNoun picks "Waybill" or "Waybills" by ParcelCount, which is shown next to the revenue.
  out += row("Stage Parcel &amp; Courier Waybill Revenue (" +
                 platform::CountedNoun(k.ParcelCount, "Waybill", "Waybills") + ")",
             k.ParcelRevenueKES);
  out += row("Owner Payouts Disbursed to Date", k.TotalOwnerPaidOutKES);
  out +=
      row("Cumulative Crew Target Shortfall Arrears", k.TotalTargetShortfallKES, "color:#b91c1c");
  out += "</tbody>";
  return out + kTableClose;
}

// Creates the target's folder and replaces the file atomically; a failure
// is the caller's to answer, so it throws.
void WriteExport(const std::string& filePath, std::string_view data) {
  // A bare file name has an empty parent, and then no folder is created.
  std::filesystem::path parent = std::filesystem::path(filePath).parent_path();
  // Missing folders are created with the private directory mode before anything is written.
  if (!parent.empty() && !platform::MakeDirectories(parent.string(), platform::kPrivateDirMode)) {
    throw std::runtime_error("Cannot create folder " + parent.string());
  }
  std::string error;
  // The message WriteFileAtomic reports becomes the exception text the caller sees.
  if (!platform::WriteFileAtomic(filePath, data, error)) throw std::runtime_error(error);
}

// This appends one quoted field with no separator; callers add the commas.
void CsvText(std::string& out, std::string_view s) { out += F::CsvTextField(s); }

}  // namespace

namespace {

// Every report kind on day `day` (status, stamp) over `period`; the
// whole-history form is the one without a period line under the title.
std::string BuildReport(TFleetDB& store, const TReportRequest& request, const std::string& day) {
  TFleetSettings s;
  // Settings are loaded per report, so labels, colour and warning days reflect what the store
  // holds at that moment.
  store.LoadSettings(s);
  const std::string c = E(BrandColor(s));
  // Document numbers use the machine's current date, while status, expiry counts and stamps use
  // `day`, which the caller may set to another date.
  const std::string today = Compact(platform::LocalDate());
  // Bounds are trimmed, so a whitespace-only bound counts as open.
  const TPeriod period{std::string(Trim(request.From)), std::string(Trim(request.To))};
  // A null pointer suppresses the period line in Header for whole-history reports.
  const TPeriod* shown = period.Whole() ? nullptr : &period;
  const int32_t vehicleId = request.VehicleId;

  std::string out;
  out.reserve(16384);
  out += PaperOpen(940, "36px 42px");
  switch (KindOf(request.Kind)) {
    case TKind::Compliance:
      out += Header(s, c, "CMP-" + today,
                    "Fleet NTSA Inspection, PSV Insurance & Crew Target Shortfall Schedule", shown);
      out += ComplianceBody(store, day, s.ComplianceWarnDays);
      out += Signatures(s, day);
      break;
    case TKind::Owners:
      out += Header(s, c, "OWN-" + today,
                    "Vehicle Owner Net Payable, SACCO Savings & Payout Schedule", shown);
      out += OwnersBody(store, period);
      out += Signatures(s, day);
      break;
    case TKind::Vehicle: {
      // A vehicle id that is not positive falls back to the lowest id, matching the owner lookup's
      // anchor.
      TFleetQuery v =
          vehicleId > 0
              ? store.OpenQuery("SELECT * FROM vehicles WHERE id = :id;", {{":id", vehicleId}})
              : store.OpenQuery("SELECT * FROM vehicles ORDER BY id ASC LIMIT 1;");
      // With no vehicle, a placeholder header with no period and a message are printed, and no
      // signatures.
      if (v.Eof()) {
        out += Header(s, c, "VEH-EMPTY", "Individual Vehicle Statement");
        out +=
            "<p style=\"padding:18px;text-align:center;color:#64748b\">Register a vehicle "
            "first to generate an individual vehicle statement.</p>";
        break;
      }
      const std::string plate = v.Text("plate_no");
      // The document number uses the plate as stored, while the title shows DisplayPlate's form.
      out += Header(
          s, c, "STM-" + plate,
          "Individual Vehicle Remittance & Payout Statement — " + TFleetDB::DisplayPlate(plate),
          shown);
      out += StatementBody(store, s, v, period);
      out += Signatures(s, day);
      break;
    }
    case TKind::Owner: {
      const TOwnerScope owner = FindOwner(store, request.Owner, vehicleId);
      // An empty scope means neither the given owner text nor the anchor matched any vehicle.
      if (owner.Ids.empty()) {
        out += Header(s, c, "OWS-EMPTY", "Owner Statement");
        out +=
            "<p style=\"padding:18px;text-align:center;color:#64748b\">No registered vehicle "
            "belongs to this owner.</p>";
        break;
      }
      out += Header(s, c, "OWS-" + today, "Owner Remittance & Payout Statement — " + owner.Name,
                    shown);
      out += OwnerStatementBody(store, s, owner, period);
      out += Signatures(s, day);
      break;
    }
    case TKind::Summary: {
      // Money that moved in the period (void rows left out); balances and
      // vehicle counts as they stand on the report's day.
      TFleetKpis k;
      // The whole history asks for figures as of `day`. A period asks from its low bound to `day`;
      // through the request overload `day` is To, or today when To is empty.
      if (period.Whole())
        store.GetFleetKpis(k, day);
      else
        store.GetFleetKpis(k, TFleetPeriod{period.Low(), day});
      out +=
          Header(s, c, "FLT-" + today,
                 "Daily Fleet Collection, SACCO Levy, Fuel/Garage & Owner Payable Sign-Off", shown);
      out += SummaryBody(s, k, c);
      // Charts cover From through the report day, or the report day alone when From is open.
      out += charts::CollectionChartsHtml(store, {period.From.empty() ? day : period.From, day});
      out += Signatures(s, day);
      break;
    }
  }
  // This closes the paper element PaperOpen began.
  out += "</div>";
  return out;
}

std::string PageOf(const std::string& reportHtml) {
  // The fragment is wrapped into a standalone page. The print media rule drops the grey
  // background, the margin and the paper border.
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Tarovelo Official Fleet Report</title><style>body{background:#f1f5f9;margin:24px;"
         "font-family:system-ui,sans-serif}@media print{body{background:#fff;margin:0}"
         ".jr-paper{border:none!important}}</style></head><body>" +
         reportHtml + "</body></html>\r\n";
}

}  // namespace

std::string TReceiptFormatter::BuildReportHtml(TFleetDB& store, const std::string& kind,
                                               int32_t vehicleId, const std::string& asOfDate) {
  // Only kind and vehicle are set, so From, To and Owner keep the request's defaults. DayOrToday
  // turns an empty asOfDate into today.
  TReportRequest request;
  request.Kind = kind;
  request.VehicleId = vehicleId;
  return BuildReport(store, request, DayOrToday(asOfDate));
}

std::string TReceiptFormatter::BuildReportHtml(TFleetDB& store, const TReportRequest& request) {
  // The report day is the period's end, passed through DayOrToday so an empty To becomes today.
  return BuildReport(store, request, DayOrToday(request.To));
}

bool TReceiptFormatter::BuildReportPage(TFleetDB& store, const TReportRequest& request,
                                        const std::string& filePath) {
  // Failures surface as exceptions from WriteExport, so true is returned only after the file was
  // written.
  WriteExport(filePath, PageOf(BuildReportHtml(store, request)));
  return true;
}

bool TReceiptFormatter::BuildReportPage(TFleetDB& store, const std::string& kind,
                                        const std::string& filePath, int32_t vehicleId) {
  // An empty as-of date is passed, so DayOrToday makes the report day today.
  WriteExport(filePath, PageOf(BuildReportHtml(store, kind, vehicleId, "")));
  return true;
}

bool TReceiptFormatter::ExportRemittancesCsv(TFleetDB& store, const std::string& filePath) {
  // The header lists thirteen columns, in the order each row writes them, with CRLF line ends.
  std::string out =
      "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
      "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES\r\n";
  // Only live remittances are exported, in id order; voided ones appear only in the audit CSV.
  TFleetQuery q = store.OpenQuery(
      "SELECT r.*, v.plate_no, v.owner_name, v.crew_name FROM daily_remittances r JOIN vehicles v "
      "ON v.id = r.vehicle_id WHERE r.voided_at = '' ORDER BY r.id ASC;");
  for (; !q.Eof(); q.Next()) {
    CsvText(out, q.Text("receipt_no"));
    out += ',';
    CsvText(out, q.Text("work_date"));
    out += ',';
    CsvText(out, TFleetDB::DisplayPlate(q.Text("plate_no")));
    out += ',';
    CsvText(out, q.Text("owner_name"));
    out += ',';
    CsvText(out, q.Text("crew_name"));
    out += ',';
    CsvText(out, q.Text("payment_mode"));
    out += ',';
    CsvText(out, q.Text("ref_code"));
    for (const char* col : {"gross_kes", "fuel_garage_kes", "sacco_fee_kes", "savings_kes",
                            "net_owner_kes", "shortfall_kes"}) {
      out += ',';
      // Money columns are written through DecimalText without quotes, while text columns are
      // always quoted.
      out += TFleetDB::DecimalText(q.Double(col));
    }
    out += "\r\n";
  }
  WriteExport(filePath, out);
  return true;
}

std::string TReceiptFormatter::CsvTextField(std::string_view text) {
  std::string out = "\"";
  // A spreadsheet runs a cell starting with one of these as a formula
  // (=HYPERLINK(...) phoning home, +1 / -2 / @x evaluated); the apostrophe
  // makes it plain text and shows nowhere.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    out += '\'';
  // Each embedded quote is doubled, so a"b becomes "a""b" and the field still parses as one cell.
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

bool TReceiptFormatter::ExportAuditCsv(TFleetDB& store, const std::string& filePath,
                                       const std::string& from, const std::string& to) {
  // Open ends become the same sentinel bounds the reports use, so all four queries below can rely
  // on BETWEEN.
  const TPeriod p{std::string(Trim(from)), std::string(Trim(to))};
  struct TRow {
    std::string Day;
    std::string At;  // when it was written, to order a day's rows
    // Order ranks row kinds within one day: remittance 0, payout 1, parcel 2, service log 3.
    int Order = 0;
    long long Id = 0;
    std::string Line;
  };
  std::vector<TRow> rows;
  // A comma is added only once the line has content, so the first field has no leading comma. The
  // money lambda always prefixes one because it never writes first.
  auto text = [](std::string& line, std::string_view value) {
    if (!line.empty()) line += ',';
    line += F::CsvTextField(value);
  };
  auto money = [](std::string& line, double value) {
    line += ',';
    line += TFleetDB::DecimalText(value);
  };
  // The six remittance money columns, left empty on other rows.
  constexpr const char* kNoRemittanceMoney = ",,,,,,";
  // This appends the six trailing columns, Kind through VoidReason, shared by all four row kinds.
  auto tail = [&](std::string& line, const char* kind, double amount, std::string_view status,
                  std::string_view details, std::string_view voidedAt, std::string_view reason) {
    text(line, kind);
    money(line, amount);
    text(line, status);
    text(line, details);
    text(line, voidedAt);
    text(line, reason);
  };

  // Voided remittances are included here, marked VOID, and filtered by work date.
  for (TFleetQuery q = store.OpenQuery(
           "SELECT r.*, v.plate_no, v.owner_name, v.crew_name FROM daily_remittances r JOIN "
           "vehicles v ON v.id = r.vehicle_id WHERE r.work_date BETWEEN :f AND :t;",
           {{":f", p.Low()}, {":t", p.High()}});
       !q.Eof(); q.Next()) {
    const bool isVoid = !q.Text("voided_at").empty();
    TRow row{q.Text("work_date"), q.Text("created_at"), 0, q.Int("id"), {}};
    std::string& l = row.Line;
    text(l, q.Text("receipt_no"));
    text(l, q.Text("work_date"));
    text(l, TFleetDB::DisplayPlate(q.Text("plate_no")));
    text(l, q.Text("owner_name"));
    text(l, q.Text("crew_name"));
    text(l, q.Text("payment_mode"));
    // A void row shows its void reference in the RefCode column in place of the original one.
    text(l, isVoid ? q.Text("void_ref_code") : q.Text("ref_code"));
    for (const char* col : {"gross_kes", "fuel_garage_kes", "sacco_fee_kes", "savings_kes",
                            "net_owner_kes", "shortfall_kes"}) {
      money(l, q.Double(col));
    }
    // AmountKES repeats the gross amount for a remittance.
    tail(l, isVoid ? "void remittance" : "remittance", q.Double("gross_kes"), isVoid ? "VOID" : "",
         q.Text("notes"), q.Text("voided_at"), q.Text("void_reason"));
    rows.push_back(std::move(row));
  }
  for (TFleetQuery q = store.OpenQuery(
           "SELECT p.*, v.plate_no, v.owner_name, v.crew_name FROM owner_payouts p JOIN vehicles "
           "v ON v.id = p.vehicle_id WHERE SUBSTR(p.created_at,1,10) BETWEEN :f AND :t;",
           {{":f", p.Low()}, {":t", p.High()}});
       !q.Eof(); q.Next()) {
    const bool isVoid = !q.Text("voided_at").empty();
    // The payout day is the first ten characters of created_at, the same slice the query filters
    // on.
    const std::string day = q.Text("created_at").substr(0, 10);
    TRow row{day, q.Text("created_at"), 1, q.Int("id"), {}};
    std::string& l = row.Line;
    text(l, q.Text("voucher_no"));
    text(l, day);
    text(l, TFleetDB::DisplayPlate(q.Text("plate_no")));
    text(l, q.Text("owner_name"));
    text(l, q.Text("crew_name"));
    text(l, q.Text("payment_mode"));
    text(l, isVoid ? q.Text("void_ref_code") : q.Text("ref_code"));
    // Six empty fields keep payout rows aligned under the remittance money columns.
    l += kNoRemittanceMoney;
    tail(l, isVoid ? "void payout" : "payout", q.Double("amount_kes"), isVoid ? "VOID" : "",
         q.Text("notes"), q.Text("voided_at"), q.Text("void_reason"));
    rows.push_back(std::move(row));
  }
  for (TFleetQuery q =
           store.OpenQuery("SELECT * FROM parcels WHERE created_date BETWEEN :f AND :t;",
                           {{":f", p.Low()}, {":t", p.High()}});
       !q.Eof(); q.Next()) {
    // Parcels carry no creation time here, so At is empty and the id orders them within a day.
    TRow row{q.Text("created_date"), "", 2, q.Int("id"), {}};
    std::string& l = row.Line;
    // Parcels and service logs keep the plate in its display form already.
    text(l, q.Text("waybill_no"));
    text(l, q.Text("created_date"));
    text(l, q.Text("plate_no"));
    // Owner, crew and reference are left blank to keep the column positions.
    text(l, "");
    text(l, "");
    text(l, q.Text("payment_mode"));
    text(l, "");
    l += kNoRemittanceMoney;
    // Sender, receiver, stages and item form one Details text. Commas inside it stay within the
    // field because CsvTextField quotes it.
    tail(l, "parcel", q.Double("fee_kes"), q.Text("status"),
         q.Text("sender_name") + " (" + q.Text("sender_phone") + ") to " + q.Text("receiver_name") +
             " (" + q.Text("receiver_phone") + "), " + q.Text("origin_stage") + " to " +
             q.Text("dest_stage") + ": " + q.Text("item_desc"),
         "", "");
    rows.push_back(std::move(row));
  }
  for (TFleetQuery q =
           store.OpenQuery("SELECT * FROM service_logs WHERE service_date BETWEEN :f AND :t;",
                           {{":f", p.Low()}, {":t", p.High()}});
       !q.Eof(); q.Next()) {
    // Service logs, like parcels, have no time of writing here and are ordered by id within their
    // day.
    TRow row{q.Text("service_date"), "", 3, q.Int("id"), {}};
    std::string& l = row.Line;
    // The document number is built from the log's id with an "SVC-" prefix.
    text(l, "SVC-" + std::to_string(q.Int("id")));
    text(l, q.Text("service_date"));
    text(l, q.Text("plate_no"));
    text(l, "");
    text(l, "");
    text(l, "");
    text(l, "");
    l += kNoRemittanceMoney;
    tail(l, "service log", q.Double("cost_kes"), "",
         q.Text("service_type") + " at " + q.Text("garage_name") + ", " +
             std::to_string(q.Int("current_km")) + " km, next due " +
             std::to_string(q.Int("next_due_km")) + " km",
         "", "");
    rows.push_back(std::move(row));
  }
  // Rows are sorted by day, then kind rank, then creation time, then id, so a day's remittances
  // precede its payouts, parcels and service logs.
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    return std::tie(a.Day, a.Order, a.At, a.Id) < std::tie(b.Day, b.Order, b.At, b.Id);
  });

  // The nineteen header names are seven text columns, six remittance money columns and the six
  // tail columns, matching every row built above.
  std::string out =
      "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
      "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES,Kind,AmountKES,Status,Details,VoidedAt,"
      "VoidReason\r\n";
  for (const TRow& r : rows) out += r.Line + "\r\n";
  WriteExport(filePath, out);
  return true;
}
