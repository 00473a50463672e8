/*
 * Tests the reports, the full report page and the CSV exports that TReceiptFormatter builds from a
 * TFleetDB. Vehicles, remittances, payouts, parcels and clock times are set up through the
 * DocumentsTest fixture. Each report is searched for its document number, title, rows and balance
 * figures. BalanceRow and RowOf cut out one balance amount or one table row, so each figure is
 * checked against the line it belongs to. CommaDecimals installs a comma-decimal global locale to
 * show that CSV and SVG numbers still use a point.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <regex>
#include <string>

#include "documents_fixture.h"
#include "platform/files.h"

namespace {

using F = TReceiptFormatter;

// Swaps the roles of "," and "." the way many European locales do.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Grouping "\3" puts digits in threes, so a locale-aware stream would print 1234.5 as 1.234,5.
  std::string do_grouping() const override { return "\3"; }
};

std::string ReadFile(const std::string& path) {
  std::string data;
  // A failed read is recorded and an empty string returned. The caller's comparison then fails
  // rather than the test stopping here.
  EXPECT_TRUE(platform::ReadWholeFile(path, data)) << path;
  return data;
}

TEST_F(DocumentsTest, ReportKindPicksDocumentNumberAndTitle) {
  AddVehicle("KDP882M");
  struct Case {
    const char* kind;
    const char* number;
    const char* title;
  } cases[] = {
      {"compliance", "CMP-20250310",
       "Fleet NTSA Inspection, PSV Insurance &amp; Crew Target Shortfall Schedule"},
      {"  Owners ", "OWN-20250310",
       "Vehicle Owner Net Payable, SACCO Savings &amp; Payout Schedule"},
      {"VEHICLE", "STM-KDP882M", "Individual Vehicle Remittance &amp; Payout Statement — KDP 882M"},
      {"summary", "FLT-20250310",
       "Daily Fleet Collection, SACCO Levy, Fuel/Garage &amp; Owner Payable Sign-Off"},
      {"weekly", "FLT-20250310", "Owner Payable Sign-Off"},
      {"", "FLT-20250310", "Owner Payable Sign-Off"},
  };
  for (const Case& c : cases) {
    // The kind is trimmed and matched without regard to case. An unknown or empty kind falls back
    // to the summary. With vehicle id 0 and a single vehicle, the statement is still numbered
    // after KDP 882M, written without its space.
    std::string html = F::BuildReportHtml(*db, c.kind, 0, "");
    // A report is a bare fragment that starts with the jr-paper div, not a full page.
    EXPECT_EQ(html.rfind("<div class=\"jr-paper\"", 0), 0u) << c.kind;
    EXPECT_NE(html.find(">" + std::string(c.number) + "<"), std::string::npos) << c.kind;
    // The titles are HTML-escaped, so "&" appears as &amp;.
    EXPECT_NE(html.find(c.title), std::string::npos) << c.kind;
    EXPECT_NE(html.find(">10 Mar 2025 12:00<"), std::string::npos) << c.kind;
    // Each of these report kinds carries the AUDITED stamp.
    EXPECT_NE(html.find(">AUDITED</text>"), std::string::npos) << c.kind;
  }
}

TEST_F(DocumentsTest, ReportsOnAnEmptyFleetStillCarryHeaderAndSignatures) {
  for (const char* kind : {"compliance", "owners"}) {
    std::string html = F::BuildReportHtml(*db, kind, 0, "");
    // Tables on an empty fleet get a placeholder row, and the sign-off block is still printed.
    EXPECT_NE(html.find("No vehicles registered yet.</td>"), std::string::npos) << kind;
    EXPECT_NE(html.find("Approved By"), std::string::npos) << kind;
  }
  std::string vehicle = F::BuildReportHtml(*db, "vehicle", 0, "");
  // A vehicle statement with no vehicles gets the VEH-EMPTY number and a prompt instead of a
  // table. It has no signatures and no stamp.
  EXPECT_NE(vehicle.find(">VEH-EMPTY<"), std::string::npos);
  EXPECT_NE(vehicle.find("Individual Vehicle Statement<"), std::string::npos);
  EXPECT_NE(vehicle.find("<p style=\"padding:18px;text-align:center;color:#64748b\">Register a "
                         "vehicle first to generate an individual vehicle statement.</p>"),
            std::string::npos);
  EXPECT_EQ(vehicle.find("Approved By"), std::string::npos);
  EXPECT_EQ(vehicle.find("AUDITED"), std::string::npos);

  std::string summary = F::BuildReportHtml(*db, "summary", 0, "");
  // The count reads "Waybills" at zero and "Waybill" at one, as the summary test below shows.
  EXPECT_NE(summary.find("(0 Waybills)"), std::string::npos);
  EXPECT_NE(summary.find("Approved By"), std::string::npos);
}

TEST_F(DocumentsTest, SignatureLinesRunPreparedInspectedApproved) {
  settings.Sign1Title = "SACCO Chairman";
  settings.Sign2Title = "Route Inspector";
  settings.Sign3Title = "Stage Clerk";
  SaveSettings();
  // The titles come from settings saved through the fixture, so the report reads them from the
  // database.
  std::string html = F::BuildReportHtml(*db, "summary", 0, "");
  size_t order[] = {html.find("Stage Clerk"),     html.find("Prepared By"),
                    html.find("Route Inspector"), html.find("Inspected By"),
                    html.find("SACCO Chairman"),  html.find("Approved By")};
  for (size_t i = 0; i < std::size(order); ++i) ASSERT_NE(order[i], std::string::npos) << i;
  // Strictly increasing positions give the order Sign3 with Prepared By, then Sign2 with Inspected
  // By, then Sign1 with Approved By, each title printed before its role.
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
}

TEST_F(DocumentsTest, ComplianceListsByInsuranceExpiryWithRoadStatus) {
  AddVehicle("KDP882M", "2026-01-31", "2026-01-31");
  AddVehicle("KCB500B", "2025-03-09", "2026-01-31");  // insurance ran out yesterday
  AddVehicle("KAA100A", "2026-01-31", "2025-03-10");  // inspection runs out today
  std::string html = F::BuildReportHtml(*db, "compliance", 0, "");
  size_t grounded = html.find(">KCB 500B<"), a = html.find(">KAA 100A<"),
         d = html.find(">KDP 882M<");
  ASSERT_NE(grounded, std::string::npos);
  EXPECT_LT(grounded, a);
  EXPECT_LT(a, d);  // same insurance day: by plate
  // KAA 100A's inspection ends on the report day itself and still counts as road legal. Only a
  // date before the report day grounds a vehicle.
  EXPECT_EQ(CountOf(html, ">GROUNDED</td>"), 1u);
  EXPECT_EQ(CountOf(html, ">ROAD LEGAL</td>"), 2u);
  // The single GROUNDED cell belongs to KCB 500B, which is listed first.
  EXPECT_LT(html.find(">GROUNDED</td>"), a);
  // On a later day the inspection has run out too.
  EXPECT_EQ(CountOf(F::BuildReportHtml(*db, "compliance", 0, "2025-03-11"), ">GROUNDED</td>"), 2u);
}

TEST_F(DocumentsTest, SummaryAndOwnersCarryTheLedgerTotals) {
  int32_t a = AddVehicle("KDP882M");
  int32_t b = AddVehicle("KCB500B", "2030-12-31", "2030-12-31", "Ali Hassan");
  Remit(a, 4000, 500, "M-Pesa Paybill", "QAA111");
  Remit(b, 3000);
  Parcel();
  std::string summary = F::BuildReportHtml(*db, "summary", 0, "");
  // 4,000 + 3,000 gives the gross. The M-Pesa and cash lines split that total by payment mode, and
  // the second remittance, left on the fixture defaults, appears on the cash line.
  EXPECT_NE(summary.find("KES 7,000.00"), std::string::npos);  // gross collected
  EXPECT_NE(summary.find("KES 4,000.00"), std::string::npos);  // M-Pesa line
  EXPECT_NE(summary.find("KES 3,000.00"), std::string::npos);  // cash line
  EXPECT_NE(summary.find("KES 500.00"), std::string::npos);    // fuel
  EXPECT_NE(summary.find("(1 Waybill)"), std::string::npos);

  // Owner payable: 4000 - 500 - 300 = 3200 ahead of 3000 - 300 = 2700.
  std::string owners = F::BuildReportHtml(*db, "owners", 0, "");
  size_t first = owners.find(">KDP 882M<"), second = owners.find(">KCB 500B<");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(owners.find("KES 3,200.00"), std::string::npos);
  EXPECT_NE(owners.find("KES 2,700.00"), std::string::npos);
}

TEST_F(DocumentsTest, VehicleStatementOrdersByDateWithPayoutsNegative) {
  int32_t v = AddVehicle("KDP882M");
  AddVehicle("KCB500B");
  PinAt(2025, 3, 2, 10, 15, 0);
  TRemittanceRecord later = Remit(v, 2000, 0, "Stage Cash", "", "2025-03-03");
  // Posted after "later" but dated two days earlier. The statement orders rows by work date, not
  // by posting order.
  TRemittanceRecord r = Remit(v, 3000, 0, "Stage Cash", "", "2025-03-01");
  // The payout carries the pinned day, 2025-03-02, which places it between the two remittances.
  TOwnerPayoutRecord p = PayOut(v, 1500);
  PinAt(2025, 3, 10, 12, 0, 0);

  std::string html = F::BuildReportHtml(*db, "vehicle", v, "");
  size_t rem = html.find(">" + r.ReceiptNo + "<"), pay = html.find(">" + p.VoucherNo + "<"),
         last = html.find(">" + later.ReceiptNo + "<");
  ASSERT_NE(rem, std::string::npos);
  ASSERT_NE(pay, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(rem, pay);
  EXPECT_LT(pay, last);
  std::string payoutRow = html.substr(pay, html.find("</tr>", pay) - pay);
  EXPECT_NE(payoutRow.find(">2025-03-02<"), std::string::npos);
  EXPECT_NE(payoutRow.find(">OWNER PAYOUT<"), std::string::npos);
  // A payout row shows zero collection and its amount as a negative figure.
  EXPECT_NE(payoutRow.find(">KES 0.00<"), std::string::npos);
  EXPECT_NE(payoutRow.find(">-KES 1,500.00<"), std::string::npos);

  // v + 1 is the id of KCB 500B, which has no entries yet.
  std::string other = F::BuildReportHtml(*db, "vehicle", v + 1, "");
  EXPECT_NE(other.find("No entries for this vehicle yet."), std::string::npos);
  EXPECT_NE(other.find(">STM-KCB500B<"), std::string::npos);
}

TEST_F(DocumentsTest, ReportPageIsOneLineOfCompleteHtml) {
  AddVehicle("KDP882M");
  const std::string path = dir_ / "exports/new/1_stage_closing_signoff.html";
  // The exports/new folder does not exist beforehand, so BuildReportPage must create it.
  ASSERT_TRUE(F::BuildReportPage(*db, "owners", path, 0));
  std::string page = ReadFile(path);
  EXPECT_EQ(page.rfind("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Tarovelo Official Fleet Report</title>",
                       0),
            0u);
  // The only line feed in the page is its last one, so the whole page is one line ending in CR LF.
  EXPECT_EQ(page.find('\n'), page.size() - 1);
  EXPECT_EQ(page.substr(page.size() - 16), "</body></html>\r\n");
  EXPECT_NE(page.find("<body>" + F::BuildReportHtml(*db, "owners", 0, "") + "</body>"),
            std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);

  // A folder that cannot be made is an error for the caller.
  EXPECT_THROW(F::BuildReportPage(*db, "owners", path + "/below-a-file.html", 0),
               std::runtime_error);
}

TEST_F(DocumentsTest, AuditCsvQuotesTextsAndListsOldestFirst) {
  int32_t id = 0;
  std::string error;
  ASSERT_TRUE(db->SaveVehicle("KDP882M", "", "Route 46", "Jane, Wanjiru", "0712345678",
                              "Otieno \"Baba\" Peter", "", 3500, 200, 100, "2030-12-31",
                              "2030-12-31", id, error))
      << error;
  // The net is 4250.5 - 500 - 200 - 100 = 3450.5. The shortfall is 0 because the amount is above
  // the 3,500 target.
  TRemittanceRecord first = Remit(id, 4250.5, 500, "M-Pesa Paybill", "QJK4T7PL2M");
  // The second posting of the same day pays no levy or savings, so its net stays at 3,000 and its
  // shortfall is 0, since the day's total already passed the target.
  TRemittanceRecord second = Remit(id, 3000, 0, "Stage Cash", "");
  const std::string path = dir_ / "exports/fleet_remittances_audit.csv";
  ASSERT_TRUE(F::ExportRemittancesCsv(*db, path));
  // Every text field is quoted, commas stay inside the quotes and inner quotes are doubled. Money
  // is written unquoted with two decimals.
  EXPECT_EQ(ReadFile(path),
            "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
            "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES\r\n"
            "\"" +
                first.ReceiptNo +
                "\",\"2025-03-10\",\"KDP 882M\",\"Jane, Wanjiru\","
                "\"Otieno \"\"Baba\"\" Peter\",\"M-Pesa Paybill\",\"QJK4T7PL2M\","
                "4250.50,500.00,200.00,100.00,3450.50,0.00\r\n"
                "\"" +
                second.ReceiptNo +
                "\",\"2025-03-10\",\"KDP 882M\",\"Jane, Wanjiru\","
                "\"Otieno \"\"Baba\"\" Peter\",\"Stage Cash\",\"\","
                "3000.00,0.00,0.00,0.00,3000.00,0.00\r\n");

  // An empty ledger still gets its header line.
  TFleetDB empty(dir_ / "other/empty.sqlite3");
  // Exporting from a ledger with no remittances still succeeds and writes only the header line.
  ASSERT_TRUE(F::ExportRemittancesCsv(empty, dir_ / "other/out.csv"));
  EXPECT_EQ(ReadFile(dir_ / "other/out.csv"),
            "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
            "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES\r\n");
}

TEST_F(DocumentsTest, NumbersKeepTheDecimalPointWhateverTheLocale) {
  int32_t v = AddVehicle("KDP882M");
  Remit(v, 1234.5);
  // The C locale is switched as well, so any printf-style formatting would also see a comma
  // decimal if the system has de_DE.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  const std::string path = dir_ / "exports/audit.csv";
  bool written = F::ExportRemittancesCsv(*db, path);
  std::string stamp = F::RotaryStampSvg(settings, kToday, "");
  // The locales are restored before any assertion, so a failed ASSERT cannot leave the rest of the
  // tests running under comma decimals.
  std::locale::global(previous);
  if (set) std::setlocale(LC_ALL, "C");

  ASSERT_TRUE(written);
  // With the defaults of 3,500 target, 200 levy and 100 savings: net 1234.5 - 300 = 934.50 and
  // shortfall 3500 - 1234.5 = 2265.50, all with points.
  EXPECT_NE(ReadFile(path).find(",1234.50,0.00,200.00,100.00,934.50,2265.50\r\n"),
            std::string::npos);
  // 64.80 is the first bottom-line angle of the stamp; the comma locale must not turn it into
  // 64,80.
  EXPECT_NE(stamp.find("transform=\"rotate(64.80 75 75)\""), std::string::npos);
}

// The amount in the balance row labelled `label` (opening or closing).
std::string BalanceRow(const std::string& html, const std::string& label) {
  std::smatch m;
  const std::regex row(label + "</td><td[^>]*>([^<]*)</td>");
  // A missing row gives a marker text instead of an empty string, so the failed comparison names
  // the label.
  return std::regex_search(html, m, row) ? m[1].str() : "(no " + label + " row)";
}

// The row of the document numbered `doc`, up to its end.
std::string RowOf(const std::string& html, const std::string& doc) {
  const size_t at = html.find(">" + doc + "<");
  // The row runs from the document number's cell to the next </tr>, so figures from later rows
  // cannot match.
  return at == std::string::npos ? "" : html.substr(at, html.find("</tr>", at) - at);
}

TEST_F(DocumentsTest, VehicleStatementRunsToTheStoredBalanceThroughPayoutsAndVoids) {
  int32_t v = AddVehicle("KDP882M");  // levy 200, savings 100 a day
  TRemittanceRecord r1 = Remit(v, 3000, 0, "Stage Cash", "", "2025-03-01");    // net 2,700
  TRemittanceRecord r2 = Remit(v, 4000, 500, "Stage Cash", "", "2025-03-02");  // net 3,200
  TRemittanceRecord r3 = Remit(v, 1000, 0, "Stage Cash", "", "2025-03-02");    // net 1,000
  PinAt(2025, 3, 3, 10, 0, 0);
  TOwnerPayoutRecord p = PayOut(v, 1500);
  PinAt(2025, 3, 4, 9, 0, 0);
  TRemittanceRecord voided;
  std::string error;
  // r3 becomes the day's first posting and now pays the day's levy and
  // savings: its net drops to 700.
  ASSERT_TRUE(db->VoidRemittance(r2.ReceiptNo, "Keyed twice", "", voided, error)) << error;
  TRemittanceRecord r4 = Remit(v, 2500, 0, "Stage Cash", "", "2025-03-05");  // net 2,200
  PinAt(2025, 3, 10, 12, 0, 0);

  // The balance stored on the vehicle is read straight from the vehicles table, so the statement's
  // closing figure is checked against the ledger rather than recomputed.
  const double stored =
      db->OpenQuery("SELECT owner_payable_kes FROM vehicles WHERE id = :id;", {{":id", v}})
          .Double("owner_payable_kes");
  ASSERT_EQ(TFleetDB::MoneyText(stored), "4,100.00");  // 2,700 + 700 - 1,500 + 2,200

  // Empty from and to dates give the whole history, opening at zero.
  TReportRequest all{"vehicle", v, "", "", ""};
  std::string html = F::BuildReportHtml(*db, all);
  EXPECT_EQ(BalanceRow(html, "OPENING BALANCE"), "KES 0.00");
  EXPECT_EQ(BalanceRow(html, "CLOSING BALANCE"), TFleetDB::FormatKES(stored));
  // The balance after each line, and the void line moves nothing.
  EXPECT_NE(RowOf(html, r1.ReceiptNo).find(">KES 2,700.00<"), std::string::npos);
  std::string voidRow = RowOf(html, r2.ReceiptNo);
  EXPECT_NE(voidRow.find(">DAILY REMITTANCE (VOID)<"), std::string::npos);
  EXPECT_NE(voidRow.find("line-through"), std::string::npos);
  // The void row keeps the balance of the row before it: it still shows 2,700.
  EXPECT_NE(voidRow.find(">KES 2,700.00<"), std::string::npos);
  // After the void, r3 nets 700, so the balance is 2,700 + 700 = 3,400.
  EXPECT_NE(RowOf(html, r3.ReceiptNo).find(">KES 3,400.00<"), std::string::npos);
  // The payout lowers the balance to 3,400 - 1,500 = 1,900.
  EXPECT_NE(RowOf(html, p.VoucherNo).find(">KES 1,900.00<"), std::string::npos);
  EXPECT_NE(RowOf(html, r4.ReceiptNo).find(">KES 4,100.00<"), std::string::npos);

  // A period opens with what came before it and closes at its last day.
  TReportRequest period{"vehicle", v, "2025-03-02", "2025-03-03", ""};
  std::string part = F::BuildReportHtml(*db, period);
  // The opening balance covers everything before the period, which here is r1 alone.
  EXPECT_EQ(BalanceRow(part, "OPENING BALANCE ON 2025-03-02"), "KES 2,700.00");
  // The closing balance takes in r3 and the payout on 2025-03-03; r4 on 2025-03-05 falls outside
  // the period.
  EXPECT_EQ(BalanceRow(part, "CLOSING BALANCE ON 2025-03-03"), "KES 1,900.00");
  EXPECT_EQ(part.find(">" + r1.ReceiptNo + "<"), std::string::npos);
  EXPECT_EQ(part.find(">" + r4.ReceiptNo + "<"), std::string::npos);
  EXPECT_NE(part.find("Period: <strong>2025-03-02 to 2025-03-03</strong>"), std::string::npos);
}

TEST_F(DocumentsTest, OwnerStatementGathersTheOwnersVehiclesByPhoneElseName) {
  auto add = [&](const char* plate, const char* owner, const char* phone) {
    int32_t id = 0;
    std::string error;
    EXPECT_TRUE(db->SaveVehicle(plate, "", "Route 46", owner, phone, "Crew", "", 3500, 200, 100,
                                "2030-12-31", "2030-12-31", id, error))
        << error;
    return id;
  };
  int32_t a = add("KDP882M", "Jane Wanjiru", "0712345678");
  int32_t b = add("KCB500B", "JANE W.", "+254 712 345 678");  // same phone, other spelling
  // When phones are present they decide the owner, so the same name with another phone is a
  // different owner.
  int32_t c = add("KAA100A", "Jane Wanjiru", "0799000000");   // same name, other phone
  int32_t d = add("KBB200B", "Ali Hassan", "");
  int32_t e = add("KBC300C", " ali hassan ", "");
  TRemittanceRecord ra = Remit(a, 3000), rb = Remit(b, 2000), rc = Remit(c, 5000);
  TRemittanceRecord rd = Remit(d, 1000), re = Remit(e, 1500);

  std::string byPhone = F::BuildReportHtml(*db, TReportRequest{"owner", a, "", "", ""});
  EXPECT_NE(byPhone.find(">" + ra.ReceiptNo + "<"), std::string::npos);
  EXPECT_NE(byPhone.find(">" + rb.ReceiptNo + "<"), std::string::npos);
  EXPECT_EQ(byPhone.find(">" + rc.ReceiptNo + "<"), std::string::npos);
  // a nets 3,000 - 300 and b nets 2,000 - 300, giving 2,700 + 1,700 = 4,400.
  EXPECT_EQ(BalanceRow(byPhone, "CLOSING BALANCE"), "KES 4,400.00");  // 2,700 + 1,700
  // A phone key in any spelling that reduces to 254712345678 yields the same document as asking by
  // one of the owner's vehicle ids.
  EXPECT_EQ(byPhone, F::BuildReportHtml(*db, TReportRequest{"owner", 0, "", "", "254712345678"}));

  // Without a phone, names match after trimming and ignoring case, so " ali hassan " joins "ALI
  // HASSAN".
  std::string byName = F::BuildReportHtml(*db, TReportRequest{"owner", 0, "", "", "ALI HASSAN"});
  EXPECT_NE(byName.find(">" + rd.ReceiptNo + "<"), std::string::npos);
  EXPECT_NE(byName.find(">" + re.ReceiptNo + "<"), std::string::npos);
  EXPECT_EQ(byName.find(">" + ra.ReceiptNo + "<"), std::string::npos);
  // d nets 1,000 - 300 = 700 and e nets 1,500 - 300 = 1,200, giving 1,900.
  EXPECT_EQ(BalanceRow(byName, "CLOSING BALANCE"), "KES 1,900.00");  // 700 + 1,200

  std::string nobody = F::BuildReportHtml(*db, TReportRequest{"owner", 0, "", "", "Nobody"});
  // A key that matches no vehicle gives the empty owner statement.
  EXPECT_NE(nobody.find(">OWS-EMPTY<"), std::string::npos);
}

TEST_F(DocumentsTest, ComplianceWatchCountsDaysLeftAgainstTheWarningWindow) {
  AddVehicle("KDP882M", "2025-03-15", "2026-01-31");  // insurance in 5 days
  AddVehicle("KCB500B", "2026-01-31", "2025-03-30");  // inspection in 20 days
  AddVehicle("KAA100A", "2025-03-01", "2026-01-31");  // grounded 9 days ago
  int32_t gone = AddVehicle("KZZ999Z", "2025-03-12", "2026-01-31");
  std::string error;
  // A retired vehicle is left out of the compliance report entirely, even though its insurance
  // runs out within the window.
  ASSERT_TRUE(db->SetVehicleRetired(gone, true, "Sold", true, "", error)) << error;

  struct Case {
    int window;
    const char* soonRow;  // what the 5-day vehicle's row says
    const char* counts;
  } cases[] = {
      {14, "EXPIRING SOON &middot; 5 DAYS LEFT",
       "1 grounded</strong> &middot; "
       "<strong style=\"color:#b45309\">1 expiring within 14 days"},
      {30, "EXPIRING SOON &middot; 5 DAYS LEFT", "2 expiring within 30 days"},
      {3, ">5 DAYS LEFT<", "0 expiring within 3 days"},
  };
  // With a 14-day window only the 5-day vehicle is expiring; with 30 days the 20-day one joins it;
  // with 3 days neither is, and the row only counts its days.
  for (const Case& c : cases) {
    settings.ComplianceWarnDays = c.window;
    SaveSettings();
    std::string html = F::BuildReportHtml(*db, TReportRequest{"compliance", 0, "", "", ""});
    EXPECT_NE(RowOf(html, "KDP 882M").find(c.soonRow), std::string::npos) << c.window;
    EXPECT_NE(html.find(c.counts), std::string::npos) << c.window;
    EXPECT_NE(RowOf(html, "KAA 100A").find("EXPIRED 9 DAYS AGO"), std::string::npos);
    EXPECT_NE(RowOf(html, "KAA 100A").find(">GROUNDED<"), std::string::npos);
    EXPECT_EQ(html.find("KZZ 999Z"), std::string::npos);
    // Nearest expiry first: grounded, then 5 days, then 20 days.
    EXPECT_LT(html.find(">KAA 100A<"), html.find(">KDP 882M<"));
    EXPECT_LT(html.find(">KDP 882M<"), html.find(">KCB 500B<"));
  }
  // The settings still hold the last case's 3-day window at this point.
  EXPECT_EQ(RowOf(F::BuildReportHtml(*db, "compliance", 0, ""), "KCB 500B").find("EXPIRING"),
            std::string::npos);  // 20 days is outside the 3-day window

  // The watch stands on the period's last day.
  std::string later =
      F::BuildReportHtml(*db, TReportRequest{"compliance", 0, "", "2025-03-16", ""});
  // The insurance ended on 2025-03-15, one day before the period's end, and the singular DAY is
  // used.
  EXPECT_NE(RowOf(later, "KDP 882M").find("EXPIRED 1 DAY AGO"), std::string::npos);
}

TEST_F(DocumentsTest, CsvNeutralisesFormulaLikeTexts) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"=HYPERLINK(\"http://x.example\",\"pay\")",
       "\"'=HYPERLINK(\"\"http://x.example\"\",\"\"pay\"\")\""},
      {"+1", "\"'+1\""},
      {"-2", "\"'-2\""},
      {"@x", "\"'@x\""},
      {"\tTab", "\"'\tTab\""},
      {"\rCR", "\"'\rCR\""},
      {"Jane = owner", "\"Jane = owner\""},
      {"", "\"\""},
  };
  // A text starting with =, +, -, @, a tab or a CR gets an apostrophe inside its quotes. An "="
  // later in the text is left alone, and inner quotes are still doubled.
  for (const Case& c : cases) EXPECT_EQ(F::CsvTextField(c.text), c.field) << c.text;
}

TEST_F(DocumentsTest, AuditCsvForAPeriodHoldsEveryKindOfRow) {
  int32_t id = 0;
  std::string error;
  // The owner and crew names start with = and @, so every row that carries them must show them
  // guarded.
  ASSERT_TRUE(db->SaveVehicle("KDP882M", "", "Route 46", "=HYPERLINK(\"http://x\")", "0712345678",
                              "@crew", "", 3500, 200, 100, "2030-12-31", "2030-12-31", id, error))
      << error;
  Remit(id, 900, 0, "Stage Cash", "", "2025-03-08");  // before the period
  TRemittanceRecord kept = Remit(id, 4000, 500, "M-Pesa Paybill", "QJK4T7PL2M", "2025-03-09");
  TRemittanceRecord gone = Remit(id, 1000, 0, "Stage Cash", "", "2025-03-09");
  TRemittanceRecord voided;
  ASSERT_TRUE(db->VoidRemittance(gone.ReceiptNo, "Wrong vehicle", "", voided, error)) << error;
  TOwnerPayoutRecord payout = PayOut(id, 1200);
  TParcelRecord parcel = Parcel("Dispatched", "+254722000111");
  TServiceLogRecord service;
  ASSERT_TRUE(db->AddServiceLog(kToday, "KDP882M", "-Brake pads", 120000, 125000, 4500.5,
                                "Kawangware Motors", service, error))
      << error;

  const std::string path = dir_ / "exports/audit_period.csv";
  // Both ends of the period are included.
  ASSERT_TRUE(F::ExportAuditCsv(*db, path, "2025-03-09", "2025-03-10"));
  std::string csv = ReadFile(path);
  EXPECT_EQ(csv.rfind("ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,"
                      "FuelGarageKES,SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES,Kind,"
                      "AmountKES,Status,Details,VoidedAt,VoidReason\r\n",
                      0),
            0u);
  // The five rows are the kept remittance, the voided one as a single "void remittance" row, the
  // payout, the parcel and the service log.
  EXPECT_EQ(CountOf(csv, "\r\n"), 6u);  // header + 5 rows; the 2025-03-08 posting is outside
  EXPECT_NE(csv.find("\"" + kept.ReceiptNo +
                     "\",\"2025-03-09\",\"KDP 882M\",\"'=HYPERLINK(\"\"http://x\"\")\",\"'@crew\","
                     "\"M-Pesa Paybill\",\"QJK4T7PL2M\",4000.00,500.00,200.00,100.00,3200.00,0.00,"
                     "\"remittance\",4000.00,\"\",\"\",\"\",\"\"\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\"" + gone.ReceiptNo + "\""), std::string::npos);
  // The void row fills Status, VoidedAt and VoidReason, with the time of the void at the pinned
  // clock.
  EXPECT_NE(csv.find("\"void remittance\",1000.00,\"VOID\",\"\",\"2025-03-10 12:00:00\","
                     "\"Wrong vehicle\"\r\n"),
            std::string::npos);
  // A payout leaves the seven remittance money columns empty and puts its amount under AmountKES.
  EXPECT_NE(csv.find("\"" + payout.VoucherNo +
                     "\",\"2025-03-10\",\"KDP 882M\",\"'=HYPERLINK(\"\"http://x\"\")\",\"'@crew\","
                     "\"M-Pesa B2C\",\"QX12\",,,,,,,\"payout\",1200.00,"),
            std::string::npos);
  EXPECT_NE(csv.find("\"" + parcel.WaybillNo + "\",\"2025-03-10\",\"KDP 882M\""),
            std::string::npos);
  // The parcel's amount is its 350 fee. Its details carry the sender with the phone reduced to
  // digits.
  EXPECT_NE(csv.find("\"parcel\",350.00,\"Dispatched\",\"Mary Akinyi (254722000111) to"),
            std::string::npos);
  // A service log has no document number of its own, so the row is numbered SVC- followed by its
  // id.
  EXPECT_NE(csv.find("\"SVC-" + std::to_string(service.Id) + "\",\"2025-03-10\",\"KDP 882M\""),
            std::string::npos);
  // A text starting "-" is guarded; the money column stays a plain number.
  EXPECT_NE(csv.find("\"service log\",4500.50,\"\",\"'-Brake pads at Kawangware Motors"),
            std::string::npos);
  // Oldest day first: the 2025-03-09 postings before the 2025-03-10 rows.
  EXPECT_LT(csv.find(kept.ReceiptNo), csv.find(payout.VoucherNo));
}

}  // namespace
