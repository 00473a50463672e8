#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <string>

#include "documents_fixture.h"
#include "platform/files.h"

namespace {

using F = TReceiptFormatter;

// Swaps the roles of "," and "." the way many European locales do.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::string ReadFile(const std::string& path) {
  std::string data;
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
    std::string html = F::BuildReportHtml(*db, c.kind, 0, "");
    EXPECT_EQ(html.rfind("<div class=\"jr-paper\"", 0), 0u) << c.kind;
    EXPECT_NE(html.find(">" + std::string(c.number) + "<"), std::string::npos) << c.kind;
    EXPECT_NE(html.find(c.title), std::string::npos) << c.kind;
    EXPECT_NE(html.find(">10 Mar 2025 12:00<"), std::string::npos) << c.kind;
    EXPECT_NE(html.find(">AUDITED</text>"), std::string::npos) << c.kind;
  }
}

TEST_F(DocumentsTest, ReportsOnAnEmptyFleetStillCarryHeaderAndSignatures) {
  for (const char* kind : {"compliance", "owners"}) {
    std::string html = F::BuildReportHtml(*db, kind, 0, "");
    EXPECT_NE(html.find("No vehicles registered yet.</td>"), std::string::npos) << kind;
    EXPECT_NE(html.find("Approved By"), std::string::npos) << kind;
  }
  std::string vehicle = F::BuildReportHtml(*db, "vehicle", 0, "");
  EXPECT_NE(vehicle.find(">VEH-EMPTY<"), std::string::npos);
  EXPECT_NE(vehicle.find("Individual Vehicle Statement<"), std::string::npos);
  EXPECT_NE(vehicle.find("<p style=\"padding:18px;text-align:center;color:#64748b\">Register a "
                         "vehicle first to generate an individual vehicle statement.</p>"),
            std::string::npos);
  EXPECT_EQ(vehicle.find("Approved By"), std::string::npos);
  EXPECT_EQ(vehicle.find("AUDITED"), std::string::npos);

  std::string summary = F::BuildReportHtml(*db, "summary", 0, "");
  EXPECT_NE(summary.find("(0 Waybills)"), std::string::npos);
  EXPECT_NE(summary.find("Approved By"), std::string::npos);
}

TEST_F(DocumentsTest, SignatureLinesRunPreparedInspectedApproved) {
  settings.Sign1Title = "SACCO Chairman";
  settings.Sign2Title = "Route Inspector";
  settings.Sign3Title = "Stage Clerk";
  SaveSettings();
  std::string html = F::BuildReportHtml(*db, "summary", 0, "");
  size_t order[] = {html.find("Stage Clerk"),     html.find("Prepared By"),
                    html.find("Route Inspector"), html.find("Inspected By"),
                    html.find("SACCO Chairman"),  html.find("Approved By")};
  for (size_t i = 0; i < std::size(order); ++i) ASSERT_NE(order[i], std::string::npos) << i;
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
  EXPECT_EQ(CountOf(html, ">GROUNDED</td>"), 1u);
  EXPECT_EQ(CountOf(html, ">ROAD LEGAL</td>"), 2u);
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
  EXPECT_NE(summary.find("KES 7,000.00"), std::string::npos);  // gross collected
  EXPECT_NE(summary.find("KES 4,000.00"), std::string::npos);  // M-Pesa line
  EXPECT_NE(summary.find("KES 3,000.00"), std::string::npos);  // cash line
  EXPECT_NE(summary.find("KES 500.00"), std::string::npos);    // fuel
  EXPECT_NE(summary.find("(1 Waybills)"), std::string::npos);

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
  TRemittanceRecord r = Remit(v, 3000, 0, "Stage Cash", "", "2025-03-01");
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
  EXPECT_NE(payoutRow.find(">KES 0.00<"), std::string::npos);
  EXPECT_NE(payoutRow.find(">-KES 1,500.00<"), std::string::npos);

  std::string other = F::BuildReportHtml(*db, "vehicle", v + 1, "");
  EXPECT_NE(other.find("No entries for this vehicle yet."), std::string::npos);
  EXPECT_NE(other.find(">STM-KCB500B<"), std::string::npos);
}

TEST_F(DocumentsTest, ReportPageIsOneLineOfCompleteHtml) {
  AddVehicle("KDP882M");
  const std::string path = dir_ / "exports/new/1_stage_closing_signoff.html";
  ASSERT_TRUE(F::BuildReportPage(*db, "owners", path, 0));
  std::string page = ReadFile(path);
  EXPECT_EQ(page.rfind("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>Tarovelo Official Fleet Report</title>",
                       0),
            0u);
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
  TRemittanceRecord first = Remit(id, 4250.5, 500, "M-Pesa Paybill", "QJK4T7PL2M");
  TRemittanceRecord second = Remit(id, 3000, 0, "Stage Cash", "");
  const std::string path = dir_ / "exports/fleet_remittances_audit.csv";
  ASSERT_TRUE(F::ExportRemittancesCsv(*db, path));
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
  ASSERT_TRUE(F::ExportRemittancesCsv(empty, dir_ / "other/out.csv"));
  EXPECT_EQ(ReadFile(dir_ / "other/out.csv"),
            "ReceiptNo,WorkDate,PlateNo,Owner,Crew,PaymentMode,RefCode,GrossKES,FuelGarageKES,"
            "SaccoFeeKES,SavingsKES,NetOwnerKES,ShortfallKES\r\n");
}

TEST_F(DocumentsTest, NumbersKeepTheDecimalPointWhateverTheLocale) {
  int32_t v = AddVehicle("KDP882M");
  Remit(v, 1234.5);
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  const std::string path = dir_ / "exports/audit.csv";
  bool written = F::ExportRemittancesCsv(*db, path);
  std::string stamp = F::RotaryStampSvg(settings, kToday, "");
  std::locale::global(previous);
  if (set) std::setlocale(LC_ALL, "C");

  ASSERT_TRUE(written);
  EXPECT_NE(ReadFile(path).find(",1234.50,0.00,200.00,100.00,934.50,2265.50\r\n"),
            std::string::npos);
  EXPECT_NE(stamp.find("transform=\"rotate(64.80 75 75)\""), std::string::npos);
}

}  // namespace
