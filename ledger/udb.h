// TFleetDB: the fleet ledger store. One SQLite connection to the fleet
// database file and every fleet operation on it (settings, vehicles,
// remittances, owner payouts, paybill import, parcels, service logs, KPIs),
// plus the static plate, phone, date, money and words helpers.
//
// Threads: the store has no lock of its own. At most one operation may run
// at a time (the web layer serialises every fleet route under its fleet
// lock). A TFleetQuery must be destroyed before the store that opened it.
//
// Errors: write operations return false with a fixed English sentence (or
// SQLite's message when the database refused the write, after the write was
// rolled back) through their `error` out parameter. Reads throw
// std::runtime_error carrying SQLite's message. Every write refuses a text
// longer than the ledger keeps (codes 64 characters, names 200, notes
// 2,000, counted in UTF-8 characters) with a sentence naming the field,
// and reads the balances it changes inside its own write transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The single settings row: letterhead, branding, warning window, footer and
// the eleven fleet-type labels.
struct TFleetSettings {
  std::string FleetName;
  std::string FleetType;
  std::string Tagline;
  std::string AddressLine;
  std::string PhoneEmail;
  std::string NtsaSaccoRegInfo;
  std::string PaybillBankInfo;
  int32_t ComplianceWarnDays = 0;
  std::string ReceiptFooter;
  std::string LogoDataUri;
  std::string BrandColor;
  std::string VehicleSingular;
  std::string VehiclePlural;
  std::string CrewLabel;
  std::string OwnerLabel;
  std::string RouteLabel;
  std::string TargetLabel;
  std::string SaccoFeeLabel;
  std::string SavingsLabel;
  std::string Sign1Title;
  std::string Sign2Title;
  std::string Sign3Title;
};

// One posted remittance with its vehicle's display plate and names.
struct TRemittanceRecord {
  int32_t Id = 0;
  std::string ReceiptNo;
  int32_t VehicleId = 0;
  std::string PlateNo;
  std::string FleetCode;
  std::string RouteName;
  std::string OwnerName;
  std::string CrewName;
  std::string WorkDate;
  int32_t TripsCount = 0;
  std::string PaymentMode;
  std::string RefCode;
  double GrossKES = 0;
  double SaccoFeeKES = 0;
  double SavingsKES = 0;
  double FuelGarageKES = 0;
  double NetOwnerKES = 0;
  double TargetKES = 0;
  double ShortfallKES = 0;
  double OwnerPayableAfterKES = 0;
  std::string Notes;
  std::string CreatedAt;
  // A void posting stays in the books, left out of every total.
  bool Voided = false;
  std::string VoidedAt;
  std::string VoidReason;
  std::string VoidedBy;
  // The vehicle's working day as of this posting: the gross of the day's
  // live postings up to and including this one, and the day's shortfall
  // against TargetKES after it.
  double DayGrossKES = 0;
  double DayShortfallKES = 0;
};

// One owner payout; OwnerSavingsKES is the vehicle's savings when loaded.
struct TOwnerPayoutRecord {
  int32_t Id = 0;
  std::string VoucherNo;
  int32_t VehicleId = 0;
  std::string PlateNo;
  std::string OwnerName;
  std::string OwnerPhone;
  std::string PaymentMode;
  std::string RefCode;
  double AmountKES = 0;
  double PayableAfterKES = 0;
  double OwnerSavingsKES = 0;
  std::string Notes;
  std::string CreatedAt;
  bool Voided = false;
  std::string VoidedAt;
  std::string VoidReason;
  std::string VoidedBy;
};

struct TParcelRecord {
  int32_t Id = 0;
  std::string WaybillNo;
  std::string CreatedDate;
  std::string SenderName;
  std::string SenderPhone;
  std::string ReceiverName;
  std::string ReceiverPhone;
  std::string OriginStage;
  std::string DestStage;
  std::string PlateNo;  // display form, or "Next Stage Dispatch"
  std::string ItemDesc;
  double FeeKES = 0;
  std::string PaymentMode;
  std::string PickupCode;
  std::string Status;
};

struct TServiceLogRecord {
  int32_t Id = 0;
  std::string ServiceDate;
  std::string PlateNo;  // display form
  std::string ServiceType;
  int32_t CurrentKm = 0;
  int32_t NextDueKm = 0;
  double CostKES = 0;
  std::string GarageName;
};

// Fleet-wide totals over the whole history; field names are the
// dashboard's KPI keys (with a lower-case first letter).
struct TFleetKpis {
  double GrossRemittedKES = 0;
  double TotalSaccoLevyKES = 0;
  double TotalOwnerSavingsKES = 0;
  double TotalFuelGarageKES = 0;
  double NetOwnerPayableOpenKES = 0;
  double TotalOwnerPaidOutKES = 0;
  double TotalTargetShortfallKES = 0;
  double MpesaRemittedKES = 0;
  double CashRemittedKES = 0;
  int32_t VehicleCount = 0;
  int32_t CompliantVehicleCount = 0;
  int32_t GroundedVehicleCount = 0;
  int32_t RemittanceCount = 0;
  int32_t PayoutCount = 0;
  int32_t UnmatchedMpesaCount = 0;
  double ParcelRevenueKES = 0;
  int32_t ParcelCount = 0;
  int32_t OpenParcelCount = 0;
  int32_t ServiceLogCount = 0;
  double TotalServiceCostKES = 0;
};

// A span of working days, both ends included, each "yyyy-mm-dd" (checked by
// whoever builds it; From <= To).
struct TFleetPeriod {
  std::string From;
  std::string To;
};

// One active vehicle's collections over a period of working days, left out
// void postings. The target counts each day once: a day with postings at
// the target its last posting carried, a day without at the vehicle's daily
// target now; the shortfall likewise (the stored day shortfalls, plus the
// whole target of each day without a posting).
struct TVehicleCollection {
  int32_t VehicleId = 0;
  std::string PlateNo;  // display form
  std::string CrewName;
  double GrossKES = 0;
  double TargetKES = 0;
  double ShortfallKES = 0;
  int32_t Postings = 0;
  std::string LastPostingAt;  // created_at of the newest posting, "" for none
  // "unpaid", "short", "grounded" or "paid", in that order of concern:
  // no posting and certificates valid on the period's last day; postings
  // short of the target; no posting and not road legal on that day; the
  // target met.
  std::string Status;
};

// One working day's live collections.
struct TDayCollection {
  std::string WorkDate;
  double GrossKES = 0;
  int32_t Postings = 0;
};

// One message of the owner and crew alerts as the alert log keeps it.
struct TAlertLogRecord {
  int64_t Id = 0;
  std::string Kind;     // "digest", "payout", "expiry7", "expiry1", "grounded", "test"
  std::string Phone;    // "+254..." as sent, or as typed when it could not be read
  std::string Channel;  // "sms", "modem", "whatsapp"
  std::string Body;
  int32_t Parts = 0;
  std::string Status;  // "sent", "retry" (one more attempt due), "failed", "skipped"
  std::string ProviderAnswer;
  int32_t Attempts = 0;
  std::string RetryAt;  // "yyyy-mm-dd hh:nn:ss" of the retry while Status is "retry"
  std::string CreatedAt;
};

// The layout a paybill file was read in.
enum class TPaybillLayout {
  Template,      // the six-column template, and any file without a portal header
  Portal,        // the portal's statement export ("Receipt No." ... "A/C No.")
  PortalLegacy,  // its older export ("Receipt" ... "Transaction Party Details")
  PortalStatements,  // "Statements for <short code>": the account inside Details
};

// The outcome of one paybill import.
struct TMpesaImportCounts {
  int32_t Matched = 0;
  int32_t Unmatched = 0;
  int32_t SkippedDuplicates = 0;
  // Statement rows that are not customer payments (withdrawals, charges,
  // failed or reversed rows, the settlement sweep); always 0 for the template.
  int32_t SkippedNonPayments = 0;
  TPaybillLayout Layout = TPaybillLayout::Template;
  // Lines that could not be read at all, and the numbers of the first
  // kMaxUnreadableLines of them (counted in the file, from 1).
  int32_t SkippedUnreadable = 0;
  std::vector<int32_t> UnreadableLines;
  static constexpr size_t kMaxUnreadableLines = 20;
  // Postings voided and queued items dismissed by the file's reversals.
  int32_t Reversed = 0;
  // Reversals whose posting could not be voided (its money was paid out).
  int32_t NeedsAttention = 0;
  // Payments whose time could not be read, booked on the import's day.
  int32_t UndatedRows = 0;
};

// Frees a prepared statement (sqlite3_finalize).
struct TStmtFinalize {
  void operator()(sqlite3_stmt* stmt) const noexcept;
};
using TStmtPtr = std::unique_ptr<sqlite3_stmt, TStmtFinalize>;

// A named parameter of OpenQuery (":name" as written in the SQL text).
struct TSqlParam {
  using Value = std::variant<std::nullptr_t, long long, double, std::string>;
  TSqlParam(std::string n, std::nullptr_t) : name(std::move(n)), value(nullptr) {}
  TSqlParam(std::string n, int v) : name(std::move(n)), value(static_cast<long long>(v)) {}
  TSqlParam(std::string n, long long v) : name(std::move(n)), value(v) {}
  TSqlParam(std::string n, double v) : name(std::move(n)), value(v) {}
  TSqlParam(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  TSqlParam(std::string n, const char* v) : name(std::move(n)), value(std::string(v)) {}
  std::string name;
  Value value;
};

class TFleetDB;
namespace ledger {
struct TPaybillPayment;
}

// An open result set. It stands on the first row after OpenQuery (Eof() is
// true at once when the query found nothing); Next() moves on. Columns are
// read by name (the first column of that name, ASCII case ignored); NULL
// reads as "" / 0. An unknown column name or a failing step throws
// std::runtime_error. Movable, not copyable; must not outlive its store.
class TFleetQuery {
 public:
  TFleetQuery(TFleetQuery&& other) noexcept;
  TFleetQuery& operator=(TFleetQuery&& other) noexcept;
  TFleetQuery(const TFleetQuery&) = delete;
  TFleetQuery& operator=(const TFleetQuery&) = delete;
  ~TFleetQuery();

  bool Eof() const { return eof_; }
  void Next();

  std::string Text(std::string_view column) const;
  long long Int(std::string_view column) const;
  double Double(std::string_view column) const;
  bool IsNull(std::string_view column) const;

  int FieldCount() const;
  std::string FieldName(int index) const;

 private:
  friend class TFleetDB;
  TFleetQuery(TStmtPtr* slot, TStmtPtr stmt);
  int ColumnIndex(std::string_view column) const;
  void Release() noexcept;

  TStmtPtr* slot_ = nullptr;  // cache slot the statement goes back to; null when not cached
  TStmtPtr stmt_;
  bool eof_ = true;
  mutable int nextColumn_ = 0;  // where ColumnIndex starts looking
};

class TStatement;  // ledger-internal prepared-statement lease

class TFleetDB {
 public:
  static constexpr const char* kDatabaseFileName = "tarovelo_fleet.sqlite3";

  // Creates the containing folder, opens or creates the file, applies the
  // tuning PRAGMAs, creates the tables and the default settings row.
  // Throws std::runtime_error when the file cannot be opened or the schema
  // cannot be created.
  explicit TFleetDB(const std::string& databasePath);
  // Commits, checkpoints the write-ahead log into the file (truncating the
  // log), optimizes and closes.
  ~TFleetDB();
  TFleetDB(const TFleetDB&) = delete;
  TFleetDB& operator=(const TFleetDB&) = delete;

  const std::string& DatabasePath() const { return databasePath_; }

  // Read query on the store's connection; every read sees the latest
  // committed state. Values go in as bound named parameters. Throws on error
  // (after one retry).
  TFleetQuery OpenQuery(std::string_view sql, std::initializer_list<TSqlParam> params = {});
  TFleetQuery OpenQuery(std::string_view sql, const std::vector<TSqlParam>& params);

  // ---- settings -----------------------------------------------------------
  void EnsureDefaultSettings();
  void LoadSettings(TFleetSettings& settings);
  bool SaveSettings(const TFleetSettings& settings, std::string& error);
  static void ApplyFleetTypePreset(const std::string& fleetType, TFleetSettings& settings);
  // The trimmed colour when it is "#rgb" or "#rrggbb" (hex digits of either
  // case), otherwise the default "#0284c7". The colour is pasted into the
  // documents' CSS and SVG, so nothing else may pass.
  static std::string BrandColorOrDefault(std::string_view color);
  // `text` as it prints: empty when, trimmed, it is one of the fill-in hints
  // earlier versions stored as defaults ("NTSA Operator Lic | Co-op Reg No",
  // ...), else `text` unchanged. Only documents use it; the stored value and
  // every answer that carries it stay as they are.
  static std::string_view PrintedSetting(std::string_view text);

  // ---- vehicles and compliance -------------------------------------------
  bool SaveVehicle(const std::string& plate, const std::string& fleetCode, const std::string& route,
                   const std::string& ownerName, const std::string& ownerPhone,
                   const std::string& crewName, const std::string& crewBadge, double dailyTarget,
                   double dailySaccoFee, double dailySavings, const std::string& insuranceExpiry,
                   const std::string& inspectionExpiry, int32_t& vehicleId, std::string& error);
  // Sets the vehicle's crew phone, normalised like the owner's; an empty
  // one means its crew gets no message. False with a sentence when the
  // vehicle is unknown or the number is too long.
  bool SetVehicleCrewPhone(int32_t vehicleId, const std::string& crewPhone, std::string& error);
  // Retires (retire true) or reactivates the vehicle, with a reason. A
  // retired vehicle takes no remittance or payout and is left out of the
  // counts, compliance lists, stage pass and paybill matching; its rows stay
  // in every report. Retiring with a payable balance left needs `confirm`.
  bool SetVehicleRetired(int32_t vehicleId, bool retire, const std::string& reason, bool confirm,
                         const std::string& actor, std::string& error);
  // The id of the vehicle registered under `plate` (any spacing or case),
  // or 0 when none is.
  int32_t VehicleIdByPlate(std::string_view plate);
  static std::string NormalizePlate(std::string_view plate);
  static std::string DisplayPlate(std::string_view normalizedPlate);
  static std::string NormalizePhone(std::string_view phone);
  // Strict "yyyy-mm-dd", year 2000..2100, a real calendar day. No trimming.
  static bool TryParseIsoDate(std::string_view text, std::chrono::year_month_day& date);
  static bool TryParseIsoDate(std::string_view text);
  // Road legal on `day` when both expiry dates are >= day (text comparison).
  static bool IsRoadLegal(std::string_view insuranceExpiry, std::string_view inspectionExpiry,
                          std::string_view day);

  // ---- remittances ---------------------------------------------------------
  bool RecordRemittance(int32_t vehicleId, const std::string& workDate, int32_t trips,
                        const std::string& paymentMode, const std::string& refCode, double gross,
                        double fuelGarage, const std::string& notes, TRemittanceRecord& record,
                        std::string& error);
  bool LoadRemittance(const std::string& receiptNo, TRemittanceRecord& record);
  // Marks the posting void (it stays listed) and puts the vehicle's
  // balances, and the split of the later postings of its day, where they
  // would be had it never been made; its payment code is free again.
  // Refused when the owner's share was paid out already (naming the
  // vouchers to void first) or the row is void already. `actor` is the
  // signed-in staff member, empty for "office". When refused for a payout,
  // `blockingVouchers` (when given) gets the vouchers the message names.
  bool VoidRemittance(const std::string& receiptNo, const std::string& reason,
                      const std::string& actor, TRemittanceRecord& record, std::string& error,
                      std::string* blockingVouchers = nullptr);
  // True with the document (receipt, voucher, or the queued code itself)
  // when a non-empty code is already used anywhere.
  bool FindDocumentByRef(const std::string& code, std::string& document);
  std::string NextReceiptNo();

  // ---- owner payouts -------------------------------------------------------
  bool RecordOwnerPayout(int32_t vehicleId, const std::string& paymentMode,
                         const std::string& refCode, double amount, const std::string& notes,
                         TOwnerPayoutRecord& record, std::string& error);
  bool LoadPayout(const std::string& voucherNo, TOwnerPayoutRecord& record);
  // Marks the payout void; its amount returns to the payable balance.
  bool VoidPayout(const std::string& voucherNo, const std::string& reason, const std::string& actor,
                  TOwnerPayoutRecord& record, std::string& error);
  std::string NextVoucherNo();

  // ---- M-Pesa paybill ------------------------------------------------------
  // Each posted or queued line commits by itself; a database error while
  // importing throws, leaving earlier lines processed.
  bool ImportMpesaCsv(const std::string& csvPath, int32_t& matched, int32_t& unmatched,
                      int32_t& skippedDuplicates, std::string& error,
                      const std::string& workDate = "");
  // The same import with every count and the layout that was read. A file
  // with a portal header among its first 20 non-empty lines is read by
  // column name from the line after that header; any other file as the
  // template. A payment is booked on the day of its completion time (the
  // work date, else today, when that cannot be read). A completed reversal
  // voids the posting of the payment it names ("M-Pesa reversal <code>",
  // by "paybill import") or dismisses its queued item; a void that is
  // refused puts the reversal on the needs-attention list. A code on a
  // void posting counts as a duplicate.
  bool ImportMpesaCsv(const std::string& csvPath, TMpesaImportCounts& counts, std::string& error,
                      const std::string& workDate = "");
  // "template", "portal", "portal-legacy" or "portal-statements".
  static const char* PaybillLayoutName(TPaybillLayout layout);
  // Takes the queued item out and posts it in one transaction; when the
  // posting is refused the item stays queued exactly as it was.
  bool AssignUnmatchedMpesa(int32_t unmatchedId, int32_t vehicleId, TRemittanceRecord& record,
                            std::string& error, const std::string& workDate = "");
  // Takes an open item out of the queue (dismiss, with a reason; listed as
  // dismissed, its code stays blocked) or puts a dismissed one back.
  bool SetUnmatchedDismissed(int32_t unmatchedId, bool dismiss, const std::string& reason,
                             std::string& error);
  // Writes the one-line CSV header (CR LF), creating folders. Throws
  // std::runtime_error when the file cannot be written.
  static bool WritePaybillTemplate(const std::string& path);

  // ---- parcels and service logs -------------------------------------------
  bool BookParcel(const std::string& createdDate, const std::string& senderName,
                  const std::string& senderPhone, const std::string& receiverName,
                  const std::string& receiverPhone, const std::string& originStage,
                  const std::string& destStage, const std::string& plate,
                  const std::string& itemDesc, double fee, const std::string& paymentMode,
                  const std::string& status, TParcelRecord& record, std::string& error);
  // By id when id >= 1, otherwise by waybill number (ASCII case ignored).
  bool LoadParcel(int32_t id, const std::string& waybillNo, TParcelRecord& record);
  bool SetParcelStatus(int32_t id, const std::string& waybillNo, const std::string& pickupCode,
                       const std::string& newStatus, TParcelRecord& record, std::string& error);
  // True when SetParcelStatus with `newStatus` collects the parcel and so
  // checks the pickup code: every status but "Ready for Pickup".
  static bool CollectsParcel(const std::string& newStatus);
  // True when `entered` (trimmed, ASCII case ignored) is the parcel's code.
  static bool PickupCodeMatches(const TParcelRecord& parcel, const std::string& entered);
  std::string NextWaybillNo();
  bool AddServiceLog(const std::string& serviceDate, const std::string& plate,
                     const std::string& serviceType, int32_t currentKm, int32_t nextDueKm,
                     double cost, const std::string& garageName, TServiceLogRecord& record,
                     std::string& error);

  // By id; false when there is none.
  bool LoadServiceLog(int32_t id, TServiceLogRecord& record);

  // ---- owner and crew alerts (ledger/alerts.cpp) ---------------------------
  // The alert settings document as stored (JSON text the web layer owns);
  // "" when none was saved yet.
  std::string LoadAlertSettingsText();
  // Replaces the stored settings document; throws on a database error.
  void SaveAlertSettingsText(const std::string& document);
  // Records that the message `key` (for working day `day`) goes out; false
  // when it was recorded before, which is how a message is sent at most
  // once across restarts and clock changes. Throws on a database error.
  bool ClaimAlertSend(const std::string& key, const std::string& day);
  // True when `key` was claimed.
  bool AlertSendClaimed(const std::string& key);
  // Adds a log entry (its Id is set) / rewrites its status, answer,
  // attempts and retry time. Throw on a database error.
  void AddAlertLog(TAlertLogRecord& record);
  void UpdateAlertLog(const TAlertLogRecord& record);
  // Entries created on the days from..to (both "yyyy-mm-dd", either may be
  // empty for an open end), newest first, at most `limit`.
  std::vector<TAlertLogRecord> AlertLog(const std::string& from, const std::string& to,
                                        int32_t limit = 500);
  // Entries waiting for their retry whose time (RetryAt) is at or before
  // `stamp`, oldest first.
  std::vector<TAlertLogRecord> DueAlertRetries(const std::string& stamp);

  // ---- repeated writes -----------------------------------------------------
  // A client may send a key with a write (the "clientRef" member or the
  // Idempotency-Key header) so that the same write sent again books nothing
  // twice. A key is kept this many days; after that it counts as new.
  static constexpr int kClientRefDays = 7;
  // The write to make once: on success it sets the document number that a
  // repeat is answered with (receipt, voucher or waybill number, or the
  // service log's id as text). It may open its own transaction, which then
  // nests inside the one WriteOnce holds.
  using TKeyedWrite = std::function<bool(std::string& documentNo, std::string& error)>;
  // Runs `write` and records `key` (trimmed) with its document number in
  // one transaction, so either both are stored or neither. When the key is
  // already recorded for the same `kind` ("remittance", "payout", "parcel",
  // "service log") within kClientRefDays days, nothing is written and
  // `repeated` is true with the first write's document number. A blank key
  // just runs `write`. False with a sentence when the key is longer than 64
  // characters, was used for another kind of write, or `write` refused
  // (its sentence; nothing of it is kept).
  bool WriteOnce(std::string_view key, const char* kind, const TKeyedWrite& write,
                 std::string& documentNo, bool& repeated, std::string& error);

  // ---- rows as records -----------------------------------------------------
  // The record of the row a query stands on, for reads that list many
  // (the query API). Remittance and payout rows need the table's columns
  // and their vehicle's plate_no, fleet_code, route_name, owner_name,
  // owner_phone, crew_name and owner_savings_kes as the Load functions
  // select them; a column the query lacks throws. The remittance's day
  // figures (DayGrossKES, DayShortfallKES) stay 0.
  static void RemittanceFromRow(const TFleetQuery& q, TRemittanceRecord& record);
  static void PayoutFromRow(const TFleetQuery& q, TOwnerPayoutRecord& record);
  static void ParcelFromRow(const TFleetQuery& q, TParcelRecord& record);
  static void ServiceLogFromRow(const TFleetQuery& q, TServiceLogRecord& record);

  // ---- KPIs ----------------------------------------------------------------
  // asOfDate falls back to today when it is not a valid date.
  void GetFleetKpis(TFleetKpis& kpis, const std::string& asOfDate = "");
  // The same figures for a period of working days. The flows (remittances
  // by working day, payouts by the day they were made, parcels and service
  // logs by their dates) cover the period, void rows left out; compliance is
  // judged on the period's last day. The running balances (savings, owner
  // payable, crew shortfall) and the open paybill queue are what they are
  // now: a period does not change what is owed today.
  void GetFleetKpis(TFleetKpis& kpis, const TFleetPeriod& period);
  // Every active vehicle's collections over the period, problems first (by
  // Status in the order listed there, then the larger shortfall, then the
  // plate).
  std::vector<TVehicleCollection> GetVehicleCollections(const TFleetPeriod& period);
  // One entry for every day of the period, oldest first, days without a
  // live posting at zero.
  std::vector<TDayCollection> GetDailyCollections(const TFleetPeriod& period);
  // The fleet's daily target: the sum of the active vehicles' targets now.
  double FleetDailyTargetKES();
  // Days in the period, both ends counted; 0 when either end is not a
  // valid date or To comes before From.
  static int32_t PeriodDays(const TFleetPeriod& period);
  // The valid "yyyy-mm-dd" `day` moved by `days` (either way); "" when
  // `day` is not valid.
  static std::string ShiftIsoDate(std::string_view day, int32_t days);

  // ---- money ---------------------------------------------------------------
  // Amounts closer than this to a figure count as equal to it (a target met,
  // a balance at zero, a line worth printing).
  static constexpr double kMoneyTolerance = 0.009;
  // Every money text and figure below goes through one rounding rule: to
  // whole cents, half away from zero, decided on the shortest decimal text
  // that reads back as the same double (so 1234.565 is 1234.57 and 3499.995
  // is 3500.00, although neither double is exactly that half). A value that
  // is not finite counts as 0.
  // "-1234.57": the rounded amount with two decimals and no grouping, as the
  // CSV files carry it; no sign when it rounds to zero.
  static std::string DecimalText(double amount);
  // The rounded amount as a number.
  static double RoundCents(double amount);
  // "#,##0.00" with "," grouping and "." decimals, whatever the locale.
  static std::string MoneyText(double amount);
  // "KES 1,234.50"; "-KES 20.00" when it rounds below zero.
  static std::string FormatKES(double amount);
  // "Kenya Shillings ... Only" / "Kenya Shillings ... and NN/100 Only", of
  // the rounded amount without its sign.
  static std::string AmountInWords(double amount);

 private:
  friend class TFleetQuery;
  // Marks row `id` of "daily_remittances" or "owner_payouts" (a fixed table
  // name, never input) void with its time, reason and actor, inside the
  // caller's transaction.
  void MarkVoid(const char* table, int32_t id, const std::string& reason,
                const std::string& actor);
  // One payment of an import: skipped as a duplicate, posted to the vehicle
  // its reference names on the day of its time (`fallbackDay` when that
  // cannot be read), or queued as unmatched.
  void ImportPayment(const ledger::TPaybillPayment& payment, const std::string& fallbackDay,
                     TMpesaImportCounts& counts);
  // True when an import must not post `code`: FindDocumentByRef finds it,
  // or a void remittance or payout held it.
  bool ImportCodeKnown(const std::string& code);
  // Undoes the payment `code` for the reversal `reversalCode` (see
  // ImportMpesaCsv); nothing when it is void, dismissed or unknown.
  void ApplyReversal(const std::string& code, const std::string& reversalCode,
                     TMpesaImportCounts& counts);
  friend class TStatement;
  friend class TTransaction;

  void CreateSchema();
  // Drops client keys past their days, at most once an hour.
  void PruneClientRefs(std::chrono::system_clock::time_point now);
  // Runs SQL text directly (no parameters); throws on error.
  void Exec(const char* sql);
  // The id of the row the connection inserted last.
  long long LastInsertId();
  // A prepared statement from the cache (or freshly prepared); throws.
  TStatement Prepare(std::string_view sql);
  // Takes the cached statement for `sql` out of its slot (preparing one
  // when the slot is empty); `slot` is where it goes back, or null when
  // the cache is full.
  TStmtPtr Acquire(std::string_view sql, TStmtPtr*& slot);
  TFleetQuery OpenQueryImpl(std::string_view sql, const TSqlParam* params, size_t count);

  struct TSqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  sqlite3* db_ = nullptr;
  // Prepared statements kept for reuse, keyed by SQL text; an entry holds
  // null while its statement is lent out. Finalised before the close.
  std::unordered_map<std::string, TStmtPtr, TSqlHash, std::equal_to<>> cache_;
  std::string databasePath_;
  // When PruneClientRefs last ran (Now(), which tests may pin).
  std::chrono::system_clock::time_point clientRefsPruned_{};
};
