// Pins the full output of every document, built from one small fleet, to
// the files in tests/documents/golden/. An intended change of a document is
// accepted by regenerating them:
//
//   TAROVELO_UPDATE_GOLDEN=1 build/<dir>/tests/documents/tarovelo_documents_tests
//       --gtest_filter='Golden.*'
//
// and reviewing the diff. Each HTML document is also written as a complete
// page into the build tree (rendered/), where
// tests/documents/render_documents.sh turns them into screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "documents_fixture.h"
#include "platform/files.h"

namespace {

using F = TReceiptFormatter;

class Golden : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    settings.FleetName = "Kilima Express Matatu SACCO";
    settings.Tagline = "Safe, Disciplined & Transparent Daily Operations";
    settings.AddressLine = "Kencom Stage, Moi Avenue, Nairobi";
    settings.PhoneEmail = "0711 000 222 | office@kilima.example";
    settings.NtsaSaccoRegInfo = "NTSA Lic OP-2291 | Co-op Reg CS/7781";
    settings.BrandColor = "#0f766e";
    SaveSettings();

    first = AddVehicle("KDP882M", "2025-11-30", "2025-06-30", "Jane Wanjiru", "Peter Otieno");
    second = AddVehicle("KCB500B", "2025-03-05", "2025-09-30", "Ali Hassan", "Musa Kiprono", 3000);
    PinAt(2025, 3, 9, 18, 40, 0);
    Remit(first, 3200, 0, "Stage Cash", "", "2025-03-09");
    PinAt(2025, 3, 10, 17, 5, 0);
    remittance = Remit(first, 4250.5, 500, "M-Pesa Paybill", "QJK4T7PL2M");
    // The day's position as the ledger works it out: the day's only
    // posting, above the 3,500 target.
    remittance.DayGrossKES = 4250.5;
    remittance.DayShortfallKES = 0;
    PinAt(2025, 3, 10, 17, 30, 0);
    payout = PayOut(first, 2500, "M-Pesa B2C", "QX12");
    parcel = Parcel("Ready for Pickup");
    parcel.PickupCode = "4821";  // drawn at random when booked
    PinAt(2025, 3, 10, 18, 0, 0);
  }

  // Compares with the golden file, or rewrites it when asked to.
  void Check(const std::string& name, const std::string& text) {
    const std::string path = std::string(DOCUMENTS_GOLDEN_DIR) + "/" + name;
    const char* update = std::getenv("TAROVELO_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
      std::string error;
      ASSERT_TRUE(platform::WriteFileAtomic(path, text, error)) << error;
      std::filesystem::permissions(path, std::filesystem::perms(0644));
      return;
    }
    std::string expected;
    ASSERT_TRUE(platform::ReadWholeFile(path, expected))
        << path << " is missing; run with TAROVELO_UPDATE_GOLDEN=1";
    EXPECT_EQ(text, expected) << name << " differs from its golden file";
  }

  // The same HTML as a page a browser can show, for the render script.
  static void WritePage(const std::string& name, const std::string& html) {
    std::filesystem::create_directories(DOCUMENTS_RENDER_DIR);
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomic(
        std::string(DOCUMENTS_RENDER_DIR) + "/" + name + ".html",
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + name +
            "</title></head><body style=\"background:#f1f5f9;margin:24px\">" + html +
            "</body></html>\r\n",
        error))
        << error;
  }

  void CheckHtml(const std::string& name, const std::string& html) {
    Check(name + ".html", html);
    WritePage(name, html);
  }

  int32_t first = 0, second = 0;
  TRemittanceRecord remittance;
  TOwnerPayoutRecord payout;
  TParcelRecord parcel;
};

TEST_F(Golden, StageDocuments) {
  Check("receipt.txt", F::BuildThermalReceipt(remittance, settings));
  CheckHtml("receipt", F::BuildReceiptHtml(remittance, settings));
  CheckHtml("stage_pass", F::BuildStagePassHtml(*db, first, kToday));
  CheckHtml("stage_pass_grounded", F::BuildStagePassHtml(*db, second, kToday));
}

TEST_F(Golden, VoucherAndWaybill) {
  CheckHtml("voucher", F::BuildVoucherHtml(payout, settings));
  CheckHtml("waybill", F::BuildWaybillHtml(parcel, settings));
  Check("waybill.txt", F::BuildWaybillThermal(parcel, settings));
}

TEST_F(Golden, ReportsAndCsv) {
  for (const char* kind : {"summary", "compliance", "owners", "vehicle"}) {
    CheckHtml(std::string("report_") + kind, F::BuildReportHtml(*db, kind, first, ""));
  }
  const std::string csv = dir_ / "exports/fleet_remittances_audit.csv";
  ASSERT_TRUE(F::ExportRemittancesCsv(*db, csv));
  std::string text;
  ASSERT_TRUE(platform::ReadWholeFile(csv, text));
  Check("fleet_remittances_audit.csv", text);
}

}  // namespace
