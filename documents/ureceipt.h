// TReceiptFormatter: every printable document of the fleet engine. Records
// and settings go in, text comes out: HTML fragments (one "jr-paper" div
// each), 42-column thermal text with CR LF line ends, report pages and the
// remittance audit CSV.
//
// The class has no state; every operation is static and may be called from
// any thread. The operations that take a TFleetDB (stage pass, reports, CSV)
// read through it and so follow the store's rule: one operation at a time.
//
// Escaping: every text that comes from the store, the settings or a caller
// is passed through HtmlEscape before it enters HTML. The one exception is
// the logo, which is placed as an image source only when it is a base64
// image data URI (anything else falls back to the drawn crest).
//
// Numbers in SVG and in the CSV are written with "." as decimal character
// and money with "," grouping, whatever the process locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ledger/udb.h"

// What a management report covers. From and To are working days
// "yyyy-mm-dd", both included; an empty end leaves that side open, so both
// empty cover the whole history. Balances (payable, savings, shortfall) are
// running figures and always show their state now; a period changes the
// money that moved: collections, payouts, parcels and services.
struct TReportRequest {
  std::string Kind;
  int32_t VehicleId = 0;
  std::string From;
  std::string To;
  // The owner statement's owner: a phone (matched on the normalised
  // number) or a name (trimmed, ASCII case ignored). Empty takes the owner
  // of VehicleId, or of the first registered vehicle.
  std::string Owner;
};

// What a stage pass shows of its vehicle, as the register holds it now.
struct TStagePassVehicle {
  std::string PlateNo;
  std::string RouteName;
  std::string OwnerName;
  std::string CrewName;
  std::string CrewBadgeNo;
  std::string InsuranceExpiry;
  std::string InspectionExpiry;
  // A retired vehicle gets no pass, only a line saying so.
  bool Retired = false;
};

class TReceiptFormatter {
 public:
  TReceiptFormatter() = delete;

  // ---- primitives ------------------------------------------------------
  // "&" first, then "<", ">" and the double quote; apostrophes are kept.
  static std::string HtmlEscape(std::string_view text);
  // The fleet's logo as an <img> of size x size pixels when LogoDataUri is
  // an image data URI, otherwise the crest drawn as an inline SVG.
  static std::string BrandMarkHtml(const TFleetSettings& settings, int32_t size);
  // The round "OFFICIAL" stamp (146 x 146): fleet name on the rim,
  // "STAGE OFFICE * <date>" at the bottom, the status word in the middle
  // ("RECEIVED" when empty).
  static std::string RotaryStampSvg(const TFleetSettings& settings, std::string_view dateText,
                                    std::string_view statusWord);
  // A decorative bar pattern (not scannable), 30 pixels high; the same
  // text always gives the same picture.
  static std::string BarcodeSvg(std::string_view text);

  // ---- 42-column text layout ------------------------------------------
  // Widths count UTF-8 characters, so a name with accents keeps its column.
  static constexpr int kLineWidth = 42;
  static std::string PadText(std::string_view text, int width);
  // Word wrap to 42 columns; lines after the first start with `indent`
  // spaces; every line ends with CR LF. Empty text gives "".
  static std::string WrapText(std::string_view text, int indent);
  static std::string CenterLines(std::string_view text);
  // "Label          : value", the value wrapped at 25 columns under itself.
  static std::string LabelLine(std::string_view label, std::string_view value);
  // " <label, 28 columns><amount right-aligned in 13>"; a longer amount
  // pushes the line past 42 rather than being cut.
  static std::string MoneyLine(std::string_view label, double amount);

  // ---- stage receipt and stage pass ------------------------------------
  static std::string BuildThermalReceipt(const TRemittanceRecord& remittance,
                                         const TFleetSettings& settings);
  static std::string BuildReceiptHtml(const TRemittanceRecord& remittance,
                                      const TFleetSettings& settings);
  // The vehicle with `vehicleId` (the first registered one when the id is
  // 0 or less), cleared or grounded on `asOfDate` (today when it is not a
  // valid date). Throws std::runtime_error on a database error.
  static std::string BuildStagePassHtml(TFleetDB& store, int32_t vehicleId,
                                        const std::string& asOfDate);
  // The same in two steps, so the page can be laid out without the store:
  // LoadStagePass reads what the pass shows (nothing when there is no such
  // vehicle), and the second form builds it; no vehicle gives the
  // "register a vehicle first" page.
  static std::optional<TStagePassVehicle> LoadStagePass(TFleetDB& store, int32_t vehicleId);
  static std::string BuildStagePassHtml(const TFleetSettings& settings,
                                        const std::optional<TStagePassVehicle>& vehicle,
                                        const std::string& asOfDate);

  // ---- payout voucher and parcel waybill -------------------------------
  static std::string BuildVoucherHtml(const TOwnerPayoutRecord& payout,
                                      const TFleetSettings& settings);
  // Neither form prints the PickupCode: the receiver gets it from the clerk,
  // and the paper has a line for the receiver's signature in its place.
  static std::string BuildWaybillHtml(const TParcelRecord& parcel, const TFleetSettings& settings);
  static std::string BuildWaybillThermal(const TParcelRecord& parcel,
                                         const TFleetSettings& settings);

  // ---- management reports and audit CSV --------------------------------
  // kind (trimmed, ASCII case ignored): "compliance", "owners", "vehicle";
  // anything else is the daily summary. Throws on a database error.
  static std::string BuildReportHtml(TFleetDB& store, const std::string& kind, int32_t vehicleId,
                                     const std::string& asOfDate);
  // Writes a stand-alone HTML page holding the report (folders created,
  // file replaced atomically, owner-only). True; throws std::runtime_error
  // when the database or the file fails.
  static bool BuildReportPage(TFleetDB& store, const std::string& kind, const std::string& filePath,
                              int32_t vehicleId);
  // Writes every remittance, oldest first, as the audit CSV (same write
  // rules as BuildReportPage). True; throws on failure.
  static bool ExportRemittancesCsv(TFleetDB& store, const std::string& filePath);

  // The same reports for a period, and the owner statement (kind "owner").
  // The day a report stands on (compliance status, stamp) is To when it is
  // a valid date, else today. The vehicle and owner statements open with
  // the balance before From, list every posting and payout of the period
  // (void rows marked void, moving nothing) with the payable balance after
  // each, and close with the balance at To. Throws on a database error.
  static std::string BuildReportHtml(TFleetDB& store, const TReportRequest& request);
  static bool BuildReportPage(TFleetDB& store, const TReportRequest& request,
                              const std::string& filePath);
  // The audit CSV of a period (working days From..To as in TReportRequest):
  // remittances, payouts, parcels and service logs, void rows included,
  // oldest day first. The first thirteen columns are those of
  // ExportRemittancesCsv (the money columns empty on rows that are not
  // remittances); then Kind ("remittance", "payout", "parcel", "service
  // log", "void remittance", "void payout"), AmountKES, Status, Details,
  // VoidedAt, VoidReason. Same write rules; throws on failure.
  static bool ExportAuditCsv(TFleetDB& store, const std::string& filePath, const std::string& from,
                             const std::string& to);
  // One quoted CSV text field: double quotes doubled, and a text a
  // spreadsheet would run as a formula (first character "=", "+", "-", "@",
  // tab or carriage return) led by an apostrophe. Money columns are written
  // as plain numbers and never pass through here.
  static std::string CsvTextField(std::string_view text);
};
