/*
 * Checks the receipt formatter's printed documents: stage receipts in HTML and as 80 mm slips,
 * owner payout vouchers, stage passes, waybills and reports. They are built from hand-filled
 * records or from rows posted through the fixture's store on the pinned day. Nearly every check
 * looks for an exact fragment in the output, so a change of wording, colour, padding or entity in
 * the formatter fails it. Looping tests stream the case into the failure message to name the one
 * that failed, and F is short for TReceiptFormatter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents_fixture.h"

namespace {

using F = TReceiptFormatter;

// The pill speaks of the day: a posting's own share of the shortfall may be
// nothing, or negative, while the day is still short.
TEST_F(DocumentsTest, ReceiptPillTurnsAmberOnlyAboveNineThousandthsOfAShilling) {
  // A hand-built record with no store behind it. Each case forces the posting's own ShortfallKES
  // to -500, so only DayShortfallKES can decide the pill.
  TRemittanceRecord r;
  r.ReceiptNo = "REM-2025-0001";
  struct Case {
    double shortfall;
    const char* pill;
  } cases[] = {
      {0.0, "&#10003; DAILY TARGET MET IN FULL"},
      {0.005, "&#10003; DAILY TARGET MET IN FULL"},
      {0.01, "SHORTFALL LOGGED: KES 0.01"},
      {1250.5, "SHORTFALL LOGGED: KES 1,250.50"},
  };
  // 0.005 is below a cent and still reads as met. 0.01 is the smallest shortfall shown, and 1250.5
  // prints grouped with two decimals.
  for (const Case& c : cases) {
    r.ShortfallKES = -500;
    r.DayShortfallKES = c.shortfall;
    std::string html = F::BuildReceiptHtml(r, settings);
    EXPECT_NE(html.find(std::string(c.pill) + "</span>"), std::string::npos) << c.shortfall;
    // Exactly one rounded pill per receipt, whatever text it carries.
    EXPECT_EQ(CountOf(html, "border-radius:999px"), 1u);
  }
}

TEST_F(DocumentsTest, ReceiptShowsEveryDeductionRowAndTheReferenceOnlyWhenGiven) {
  int32_t v = AddVehicle("KDP882M");
  // A cash posting of 3000 with no fuel and no reference.
  TRemittanceRecord cash = Remit(v, 3000);
  std::string html = F::BuildReceiptHtml(cash, settings);
  // No fuel on this remittance, yet the row is there with 0.00.
  EXPECT_NE(html.find("Less Verified Stage Fuel / Garage Vouchers</td>"), std::string::npos);
  // The fuel row prints -KES 0.00 rather than being left out, and a -KES 200.00 row appears beside
  // it.
  EXPECT_NE(html.find(">-KES 0.00</td>"), std::string::npos);
  EXPECT_NE(html.find(">-KES 200.00</td>"), std::string::npos);
  EXPECT_NE(html.find("Kenya Shillings Three Thousand Only"), std::string::npos);
  // With no reference given, the Ref: label is left out entirely.
  EXPECT_EQ(html.find("Ref:"), std::string::npos);
  EXPECT_NE(html.find(">RECEIVED</text>"), std::string::npos);

  // The reference is given in lower case and must print in upper case. 4250.5 is spelt out in
  // thousands, hundreds and tens, with the cents as 50/100.
  TRemittanceRecord mpesa = Remit(v, 4250.5, 500, "M-Pesa Paybill", "qjk4t7pl2m");
  html = F::BuildReceiptHtml(mpesa, settings);
  EXPECT_NE(html.find("M-Pesa Paybill &middot; Ref: <strong>QJK4T7PL2M</strong>"),
            std::string::npos);
  EXPECT_NE(html.find(">-KES 500.00</td>"), std::string::npos);
  EXPECT_NE(html.find("Four Thousand Two Hundred Fifty and 50/100 Only"), std::string::npos);
}

// The second posting of a short day: its own split is small, the slip
// still shows the whole day against the target.
TEST_F(DocumentsTest, ReceiptShowsTheDayPositionUnderTheSplit) {
  // The second posting of a day: 2000 against a 6500 target, with 4800 gross so far. That leaves
  // the day 6500 - 4800 = 1700 short, while the posting's own shortfall is -2000.
  TRemittanceRecord r;
  r.ReceiptNo = "REM-2025-0002";
  r.WorkDate = kToday;
  r.GrossKES = 2000;
  r.TargetKES = 6500;
  r.ShortfallKES = -2000;
  r.DayGrossKES = 4800;
  r.DayShortfallKES = 1700;
  const std::string text = F::BuildThermalReceipt(r, settings);
  // The expected slip rows are built with the formatter's own MoneyLine, so the check follows its
  // padding and requires the three rows to be consecutive.
  const std::string position = F::MoneyLine("Day Gross So Far", 4800) +
                               F::MoneyLine(settings.TargetLabel, 6500) +
                               F::MoneyLine("DAY SHORTFALL DUE", 1700);
  EXPECT_NE(text.find(position), std::string::npos) << text;

  const std::string html = F::BuildReceiptHtml(r, settings);
  const size_t split = html.find("NET CREDITED TO");
  const size_t day = html.find("DAY GROSS SO FAR &middot; 2025-03-10");
  ASSERT_NE(split, std::string::npos);
  ASSERT_NE(day, std::string::npos);
  // The split block comes before the day block. The later searches start at the day block, so the
  // amounts must lie inside it; the day shortfall is in the amber text colour and also drives the
  // pill.
  EXPECT_LT(split, day);
  EXPECT_NE(html.find(">KES 4,800.00</div>", day), std::string::npos);
  EXPECT_NE(html.find(">KES 6,500.00</div>", day), std::string::npos);
  EXPECT_NE(html.find("color:#92400e\">KES 1,700.00</div>", day), std::string::npos);
  EXPECT_NE(html.find("SHORTFALL LOGGED: KES 1,700.00</span>"), std::string::npos);
}

// A reprint of a void document carries the stamp, its time, actor and
// reason, in the HTML and on the 80 mm slip; a live one carries none.
TEST_F(DocumentsTest, VoidReceiptAndVoucherAreStampedVoid) {
  TRemittanceRecord r;
  r.ReceiptNo = "REM-2025-0003";
  r.GrossKES = 3000;
  TOwnerPayoutRecord p;
  p.VoucherNo = "OUT-2025-0001";
  p.AmountKES = 900;
  // A live receipt slip, its HTML and a live voucher must not contain the word VOID anywhere.
  const std::string liveText = F::BuildThermalReceipt(r, settings);
  const std::string liveHtml = F::BuildReceiptHtml(r, settings);
  const std::string liveVoucher = F::BuildVoucherHtml(p, settings);
  for (const std::string& doc : {liveText, liveHtml, liveVoucher}) {
    EXPECT_EQ(doc.find("VOID"), std::string::npos);
  }

  // Chained assignments give both records the same void details; the reason carries angle brackets
  // so escaping can be checked.
  r.Voided = p.Voided = true;
  r.VoidedAt = p.VoidedAt = "2025-03-10 18:05:00";
  r.VoidedBy = p.VoidedBy = "office";
  r.VoidReason = p.VoidReason = "Wrong vehicle <KDP>";
  const std::string text = F::BuildThermalReceipt(r, settings);
  // On the slip the reason prints raw, as thermal text is not markup, and the stamp and its three
  // lines must be consecutive.
  EXPECT_NE(text.find(F::CenterLines("*** VOID - NOT VALID ***") +
                      F::LabelLine("Voided", "2025-03-10 18:05:00") +
                      F::LabelLine("Voided By", "office") +
                      F::LabelLine("Reason", "Wrong vehicle <KDP>")),
            std::string::npos)
      << text;
  // Stamped before the receipt number and again at the foot.
  EXPECT_LT(text.find("VOID - NOT VALID"), text.find("STAGE RECEIPT"));
  // The slip must end exactly with the centred foot stamp.
  EXPECT_EQ(text.substr(text.size() - F::CenterLines("*** VOID ***").size()),
            F::CenterLines("*** VOID ***"));

  for (const std::string& html :
       {F::BuildReceiptHtml(r, settings), F::BuildVoucherHtml(p, settings)}) {
    EXPECT_NE(html.find("VOID &mdash; NOT VALID"), std::string::npos);
    EXPECT_NE(html.find("Voided 2025-03-10 18:05:00 by <strong>office</strong>"),
              std::string::npos);
    // In HTML the same reason comes out as entities.
    EXPECT_NE(html.find("Reason: Wrong vehicle &lt;KDP&gt;"), std::string::npos);
    // One watermark div per document, and the stamp word VOID replaces RECEIVED and PAID OUT. The
    // div count check below catches a stamp that leaves a div open.
    EXPECT_EQ(CountOf(html, "pointer-events:none;z-index:2\">VOID</div>"), 1u);
    EXPECT_NE(html.find(">VOID</text>"), std::string::npos);  // the stamp's word
    EXPECT_EQ(html.find(">RECEIVED</text>"), std::string::npos);
    EXPECT_EQ(html.find(">PAID OUT</text>"), std::string::npos);
    // Every div the stamp opens is closed.
    EXPECT_EQ(CountOf(html, "<div"), CountOf(html, "</div>"));
  }
}

TEST_F(DocumentsTest, StagePassClearsOnTheExpiryDayAndGroundsTheDayAfter) {
  // Inspection expires on 2025-03-12: that day still clears, and 2025-03-13 grounds. The pass
  // number is WAY-, then the plate, then the day without dashes.
  int32_t v = AddVehicle("KDP882M", "2025-12-31", "2025-03-12");
  std::string cleared = F::BuildStagePassHtml(*db, v, "2025-03-12");
  EXPECT_NE(cleared.find("CLEARED FOR STAGE DISPATCH"), std::string::npos);
  EXPECT_NE(cleared.find("valid as of 2025-03-12."), std::string::npos);
  EXPECT_NE(cleared.find(">STAGE PASS</text>"), std::string::npos);
  EXPECT_NE(cleared.find(">WAY-KDP882M-20250312<"), std::string::npos);
  EXPECT_NE(cleared.find("#dcfce7"), std::string::npos);

  std::string grounded = F::BuildStagePassHtml(*db, v, "2025-03-13");
  EXPECT_NE(grounded.find("GROUNDED — EXPIRED INSURANCE OR NTSA INSPECTION"), std::string::npos);
  EXPECT_NE(grounded.find("DO NOT DISPATCH FROM STAGE."), std::string::npos);
  EXPECT_NE(grounded.find(">GROUNDED</text>"), std::string::npos);
  EXPECT_NE(grounded.find("background:#fee2e2;color:#7f1d1d"), std::string::npos);
  EXPECT_EQ(grounded.find("CLEARED"), std::string::npos);
}

TEST_F(DocumentsTest, StagePassPicksTheFirstVehicleAndDefaultsToToday) {
  // With no vehicle registered, id 0 gives exactly this message div, with & escaped.
  EXPECT_EQ(F::BuildStagePassHtml(*db, 0, ""),
            "<div class=\"jr-paper\" style=\"background:#fff;padding:34px;border-radius:14px;"
            "border:1px solid #cbd5e1;text-align:center\">Register a vehicle first to print an "
            "Official NTSA &amp; Stage Dispatch Pass.</div>");
  AddVehicle("KCA 101A");
  AddVehicle("KDP 882M");
  // Id 0 picks KCA 101A, the first vehicle added. An empty, malformed or impossible day (30
  // February) falls back to the pinned 2025-03-10, and the space in the plate is dropped from the
  // pass number.
  for (const char* day : {"", "not-a-date", "2025-02-30"}) {
    std::string html = F::BuildStagePassHtml(*db, 0, day);
    EXPECT_NE(html.find(">WAY-KCA101A-20250310<"), std::string::npos) << day;
    EXPECT_NE(html.find(">KCA 101A</strong>"), std::string::npos) << day;
  }
  // An id with no vehicle gives the message again rather than another vehicle's pass.
  EXPECT_NE(F::BuildStagePassHtml(*db, 999, "").find("Register a vehicle first"),
            std::string::npos);
}

TEST_F(DocumentsTest, VoucherChannelCarriesTheCodeInBrackets) {
  int32_t v = AddVehicle("KDP882M");
  Remit(v, 5000);
  // The code follows the channel in square brackets; the amount is spelt out and stamped PAID OUT.
  std::string withCode = F::BuildVoucherHtml(PayOut(v, 1000, "M-Pesa B2C", "QX12"), settings);
  EXPECT_NE(withCode.find("Disbursement Channel: <strong>M-Pesa B2C [QX12]</strong>"),
            std::string::npos);
  EXPECT_NE(withCode.find("Net Disbursed: KES 1,000.00"), std::string::npos);
  EXPECT_NE(withCode.find("Kenya Shillings One Thousand Only"), std::string::npos);
  EXPECT_NE(withCode.find(">PAID OUT</text>"), std::string::npos);

  std::string noCode = F::BuildVoucherHtml(PayOut(v, 500, "Stage Cash", ""), settings);
  // An empty code leaves a trailing space before the closing tag and no brackets.
  EXPECT_NE(noCode.find("Disbursement Channel: <strong>Stage Cash </strong>"), std::string::npos);
}

TEST_F(DocumentsTest, WaybillStatusSetsPillColourAndStampWord) {
  AddVehicle("KDP882M");
  struct Case {
    const char* status;
    const char* pill;
    const char* colours;
    const char* stamp;
  } cases[] = {
      {"Ready for Pickup", ">READY FOR PICKUP</span>", "background:#fef3c7;color:#92400e",
       ">AT STAGE</text>"},
      {"Collected", ">COLLECTED</span>", "background:#dcfce7;color:#166534", ">COLLECTED</text>"},
      {"Dispatched", ">DISPATCHED</span>", "background:#e0f2fe;color:#075985",
       ">DISPATCHED</text>"},
  };
  // Each case books a new parcel and changes only the status on the returned copy before printing.
  // Ready for Pickup stamps AT STAGE rather than its own words.
  for (const Case& c : cases) {
    TParcelRecord p = Parcel();
    p.Status = c.status;
    std::string html = F::BuildWaybillHtml(p, settings);
    EXPECT_NE(html.find(c.pill), std::string::npos) << c.status;
    EXPECT_NE(html.find(c.colours), std::string::npos) << c.status;
    EXPECT_NE(html.find(c.stamp), std::string::npos) << c.status;
  }
}

TEST_F(DocumentsTest, WaybillWithoutSenderPhone) {
  AddVehicle("KDP882M");
  TParcelRecord p = Parcel("Dispatched", "");
  // An empty sender phone prints as a dash in HTML. On the slip the sender line carries just the
  // name, with the label padded to 15 columns.
  EXPECT_NE(F::BuildWaybillHtml(p, settings).find("Phone: <strong>-</strong>"), std::string::npos);
  std::string thermal = F::BuildWaybillThermal(p, settings);
  EXPECT_NE(thermal.find("\r\nSender         : Mary Akinyi\r\n"), std::string::npos);

  // A long mode is cut to fit. The fee line keeps "COURIER FEE (M-Pesa Till Num", unclosed, then
  // pads so that with 350.00 the line is exactly 42 characters.
  p.PaymentMode = "M-Pesa Till Number 998877 Buy Goods";
  thermal = F::BuildWaybillThermal(p, settings);
  EXPECT_NE(thermal.find("\r\n COURIER FEE (M-Pesa Till Num       350.00\r\n"), std::string::npos);
}

// The paper travels with the parcel, so the code that releases it is never
// on it: two parcels that differ only in their code print alike, and the
// receiver signs where the code used to be.
TEST_F(DocumentsTest, WaybillNeverPrintsThePickupCode) {
  AddVehicle("KDP882M");
  TParcelRecord p = Parcel();
  TParcelRecord other = p;
  // Whatever code the store issued, the copy gets a different one, so equal output shows the code
  // never reaches the paper.
  other.PickupCode = p.PickupCode == "7391" ? "7392" : "7391";
  const std::string html = F::BuildWaybillHtml(p, settings);
  const std::string thermal = F::BuildWaybillThermal(p, settings);
  EXPECT_EQ(html, F::BuildWaybillHtml(other, settings));
  EXPECT_EQ(thermal, F::BuildWaybillThermal(other, settings));
  EXPECT_EQ(html.find("CODE:"), std::string::npos);
  EXPECT_EQ(thermal.find("PICKUP CODE"), std::string::npos);
  // The receiver's signature and ID lines take the code's place in both forms.
  EXPECT_NE(html.find(">Receiver's Signature &amp; ID No</div>"), std::string::npos);
  EXPECT_NE(thermal.find("\r\nReceiver Sign  : ____________________\r\n"), std::string::npos);
  EXPECT_NE(thermal.find("\r\nReceiver ID No : ____________________\r\n"), std::string::npos);
}

// A fresh install stores no made-up office details, and an older one that
// still holds the fill-in hints it was given prints them as nothing: no hint,
// no separator left dangling, no blank line on the slip. What the office
// typed itself still prints.
TEST_F(DocumentsTest, PlaceholderDetailsNeverPrint) {
  // The second hint is later replaced by a real phone number, which must print. The other three
  // are later stored as values and must still print as nothing.
  const char* hints[] = {"Main Terminus Office, Kenya", "Stage Office Tel | Email",
                         "NTSA Operator Lic | Co-op Reg No", "Paybill | Account: Vehicle Plate No"};
  int32_t v = AddVehicle("KDP882M");
  const TRemittanceRecord r = Remit(v, 4000);
  const TOwnerPayoutRecord payout = PayOut(v, 500);
  const TParcelRecord parcel = Parcel();
  // A lambda, so the same seven documents can be rebuilt after the settings change.
  auto documents = [&] {
    return std::vector<std::pair<const char*, std::string>>{
        {"receipt", F::BuildReceiptHtml(r, settings)},
        {"receipt slip", F::BuildThermalReceipt(r, settings)},
        {"voucher", F::BuildVoucherHtml(payout, settings)},
        {"waybill", F::BuildWaybillHtml(parcel, settings)},
        {"waybill slip", F::BuildWaybillThermal(parcel, settings)},
        {"stage pass", F::BuildStagePassHtml(*db, v, kToday)},
        {"report", F::BuildReportHtml(*db, "summary", 0, kToday)},
    };
  };
  // 27 characters centred in 42 columns start after (42 - 27) / 2 = 7 spaces, rounded down.
  const std::string fleetLine = "\r\n" + std::string(7, ' ') + "OUR TRANSPORT SACCO & FLEET\r\n";

  for (const auto& [name, text] : documents()) {
    for (const char* hint : hints) EXPECT_EQ(text.find(hint), std::string::npos) << name << hint;
    // A separator may neither be followed by a tag nor follow one, either of which would mean a
    // detail was dropped beside it.
    EXPECT_EQ(text.find("&middot; <"), std::string::npos) << name;
    EXPECT_EQ(text.find(">&middot;"), std::string::npos) << name;
  }
  // The heading is followed directly by the 42-character rule, so the empty details leave no blank
  // line.
  EXPECT_NE(F::BuildThermalReceipt(r, settings).find(fleetLine + std::string(42, '=')),
            std::string::npos);

  // Three hints are now stored as real values, and the phone gets a number typed by the office.
  // SaveSettings reloads them before the documents are rebuilt.
  settings.AddressLine = hints[0];
  settings.PhoneEmail = "0711 000 222";
  settings.NtsaSaccoRegInfo = hints[2];
  settings.PaybillBankInfo = hints[3];
  SaveSettings();
  for (const auto& [name, text] : documents())
    for (const char* hint : hints) EXPECT_EQ(text.find(hint), std::string::npos) << name << hint;
  EXPECT_NE(F::BuildReceiptHtml(r, settings).find(">0711 000 222</div>"), std::string::npos);
  EXPECT_NE(F::BuildWaybillHtml(parcel, settings).find(">0711 000 222</div>"), std::string::npos);
}

TEST_F(DocumentsTest, ReceiptTripsAgreeWithTheirCount) {
  int32_t v = AddVehicle("KDP882M");
  TRemittanceRecord r = Remit(v, 4000);
  for (const auto& [trips, text] :
       {std::pair<int32_t, const char*>{1, "(1 Trip)"}, {0, "(0 Trips)"}, {4, "(4 Trips)"}}) {
    r.TripsCount = trips;
    EXPECT_NE(F::BuildThermalReceipt(r, settings).find(text), std::string::npos) << text;
  }
}

// Every text the documents print from the store, the settings or the
// caller carries a tag; no document may let one through as markup.
TEST_F(DocumentsTest, EscapesEveryStoredTextInEveryHtmlDocument) {
  // The tag carries <, " and &, so each escape can be checked, and every label and detail gets its
  // own copy.
  const std::string tag = "<u>\"&";
  for (std::string* field :
       {&settings.FleetName, &settings.Tagline, &settings.AddressLine, &settings.PhoneEmail,
        &settings.NtsaSaccoRegInfo, &settings.ReceiptFooter, &settings.VehicleSingular,
        &settings.CrewLabel, &settings.OwnerLabel, &settings.RouteLabel, &settings.TargetLabel,
        &settings.SaccoFeeLabel, &settings.SavingsLabel, &settings.Sign1Title, &settings.Sign2Title,
        &settings.Sign3Title}) {
    *field = "Kilima " + tag;
  }
  // The fleet name becomes a script snippet and the logo a javascript: URI; neither may reach the
  // output as written.
  settings.FleetName = "<script>alert(1)</script> & Sons";
  settings.LogoDataUri = "javascript:alert(2)//";
  SaveSettings();

  int32_t id = 0;
  std::string error;
  ASSERT_TRUE(db->SaveVehicle("KDP882M", "", "Route " + tag, "Owner " + tag, "0712345678",
                              "Crew " + tag, "B" + tag, 3500, 200, 100, "2030-01-01", "2030-01-01",
                              id, error))
      << error;
  // The mode, the vehicle's fields and the parcel's texts all carry the tag too, so texts stored
  // in rows are covered as well as settings.
  TRemittanceRecord r = Remit(id, 4000, 0, "Cash " + tag);
  TOwnerPayoutRecord v = PayOut(id, 100, "Cash " + tag, "");
  TParcelRecord p;
  ASSERT_TRUE(db->BookParcel(kToday, "Sender " + tag, "07" + tag, "Receiver " + tag, "0733000222",
                             "Origin " + tag, "Dest " + tag, "KDP882M", "Item " + tag, 50,
                             "Cash " + tag, "Dispatched", p, error))
      << error;

  struct Doc {
    const char* name;
    std::string html;
  } docs[] = {
      {"receipt", F::BuildReceiptHtml(r, settings)},
      {"pass", F::BuildStagePassHtml(*db, id, kToday)},
      {"voucher", F::BuildVoucherHtml(v, settings)},
      {"waybill", F::BuildWaybillHtml(p, settings)},
      {"summary", F::BuildReportHtml(*db, "summary", 0, "")},
      {"compliance", F::BuildReportHtml(*db, "compliance", 0, "")},
      {"owners", F::BuildReportHtml(*db, "owners", 0, "")},
      {"vehicle", F::BuildReportHtml(*db, "vehicle", id, "")},
  };
  for (const Doc& d : docs) {
    EXPECT_EQ(d.html.find("<script"), std::string::npos) << d.name;
    EXPECT_EQ(d.html.find("<u>"), std::string::npos) << d.name;
    // A raw quote followed by an ampersand must never survive, and the escaped tag must appear at
    // least twice in every document.
    EXPECT_EQ(d.html.find("\"&"), std::string::npos) << d.name;
    EXPECT_EQ(d.html.find("javascript:"), std::string::npos) << d.name;
    EXPECT_NE(d.html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; Sons"), std::string::npos)
        << d.name;
    EXPECT_GE(CountOf(d.html, "&lt;u&gt;&quot;&amp;"), 2u) << d.name;
  }
}

}  // namespace
