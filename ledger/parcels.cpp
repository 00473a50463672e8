// Courier parcels (waybills, pickup codes, status) and service logs.
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "ledger/statement.h"
#include "ledger/udb.h"

namespace {

constexpr const char* kReady = "Ready for Pickup";
constexpr const char* kCollected = "Collected";
constexpr const char* kDispatched = "Dispatched";

// Four digits, 1000 to 9999, from the system's CSPRNG: the code is what
// proves the receiver at pickup, so it must not be guessable from the
// start-up time. Rejection sampling keeps the draw uniform.
std::string PickupCode() {
  // Each draw takes two random bytes as a value from 0 to 65535 and retries until it falls below
  // 63000. A random-source failure throws, and nothing in this file catches it.
  for (;;) {
    unsigned char b[2];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator failed");
    unsigned v = (static_cast<unsigned>(b[0]) << 8) | b[1];
    // Values 0..62999 cover each remainder mod 9000 exactly seven times, so every code from 1000
    // to 9999 is equally likely. For example, v = 0 gives 1000 and v = 62999 gives 8999 + 1000 =
    // 9999.
    if (v >= 63000) continue;  // 7 * 9000: the largest multiple below 65536
    char buf[8];
    // The sum is always between 1000 and 9999, so "%.4u" prints exactly four digits and fits the
    // eight-byte buffer.
    std::snprintf(buf, sizeof buf, "%.4u", 1000 + v % 9000);
    return buf;
  }
}

}  // namespace

// Starts from the id the next parcels row is expected to get and counts upward until the formatted
// waybill number is unused. BookParcel calls it inside its insert transaction, so the check and
// the insert see the same table.
std::string TFleetDB::NextWaybillNo() {
  const std::string year = ledger::CurrentYear();
  for (long long n = ledger::NextRowId(*this, "parcels");; ++n) {
    std::string no = ledger::DocumentNo("WB", year, n);
    // A restored database can already hold the number the id suggests.
    if (OpenQuery("SELECT COUNT(*) AS cnt FROM parcels WHERE waybill_no = :wb;", {{":wb", no}})
            .Int("cnt") == 0) {
      return no;
    }
  }
}

// Reads by column name, so the query must return every listed column, as the SELECT * queries here
// do.
void TFleetDB::ParcelFromRow(const TFleetQuery& q, TParcelRecord& r) {
  r.Id = static_cast<int32_t>(q.Int("id"));
  r.WaybillNo = q.Text("waybill_no");
  r.CreatedDate = q.Text("created_date");
  r.SenderName = q.Text("sender_name");
  r.SenderPhone = q.Text("sender_phone");
  r.ReceiverName = q.Text("receiver_name");
  r.ReceiverPhone = q.Text("receiver_phone");
  r.OriginStage = q.Text("origin_stage");
  r.DestStage = q.Text("dest_stage");
  r.PlateNo = q.Text("plate_no");
  r.ItemDesc = q.Text("item_desc");
  r.FeeKES = q.Double("fee_kes");
  r.PaymentMode = q.Text("payment_mode");
  r.PickupCode = q.Text("pickup_code");
  r.Status = q.Text("status");
}

// The record is reset first, so a false return leaves a default record. When id is 1 or more, only
// the id is searched and waybillNo is ignored, with no fallback to it.
bool TFleetDB::LoadParcel(int32_t id, const std::string& waybillNo, TParcelRecord& record) {
  record = TParcelRecord{};
  if (id >= 1) {
    TFleetQuery q = OpenQuery("SELECT * FROM parcels WHERE id = :id LIMIT 1;", {{":id", id}});
    if (q.Eof()) return false;
    ParcelFromRow(q, record);
    return true;
  }
  // The waybill is trimmed and compared case-insensitively, so " wb-… " and "WB-…" find the same
  // row.
  std::string wb = ledger::Trim(waybillNo);
  if (wb.empty()) return false;
  TFleetQuery q = OpenQuery("SELECT * FROM parcels WHERE UPPER(waybill_no) = UPPER(:wb) LIMIT 1;",
                            {{":wb", wb}});
  if (q.Eof()) return false;
  ParcelFromRow(q, record);
  return true;
}

// Length limits are checked before the required-field checks, and each failure returns at once
// with only its own message in error.
bool TFleetDB::BookParcel(const std::string& createdDate, const std::string& senderName,
                          const std::string& senderPhone, const std::string& receiverName,
                          const std::string& receiverPhone, const std::string& originStage,
                          const std::string& destStage, const std::string& plate,
                          const std::string& itemDesc, double fee, const std::string& paymentMode,
                          const std::string& status, TParcelRecord& record, std::string& error) {
  using ledger::Trim;
  record = TParcelRecord{};
  error.clear();
  const std::string sender = Trim(senderName), receiver = Trim(receiverName);
  const std::string origin = Trim(originStage), dest = Trim(destStage), item = Trim(itemDesc);
  const std::string senderTel = NormalizePhone(senderPhone);
  const std::string receiverTel = NormalizePhone(receiverPhone);
  const std::string plt = NormalizePlate(plate);
  std::string mode = Trim(paymentMode);
  if (!ledger::CheckTextLimits({{sender, ledger::kMaxNameChars, "sender name"},
                                {senderTel, ledger::kMaxCodeChars, "sender phone number"},
                                {receiver, ledger::kMaxNameChars, "receiver name"},
                                {receiverTel, ledger::kMaxCodeChars, "receiver phone number"},
                                {origin, ledger::kMaxNameChars, "origin stage"},
                                {dest, ledger::kMaxNameChars, "destination stage"},
                                {plt, ledger::kMaxCodeChars, "registration plate"},
                                {item, ledger::kMaxNotesChars, "parcel description"},
                                {mode, ledger::kMaxNameChars, "payment mode"}},
                               error)) {
    return false;
  }
  if (sender.empty()) {
    error = "Please enter the Parcel Sender Name.";
    return false;
  }
  if (receiver.empty()) {
    error = "Please enter the Parcel Receiver Name.";
    return false;
  }
  if (Trim(receiverPhone).empty()) {
    error = "Please enter the Receiver Phone Number for pickup verification.";
    return false;
  }
  if (origin.empty() || dest.empty()) {
    error = "Please specify both Origin Stage and Destination Stage.";
    return false;
  }
  if (item.empty()) {
    error = "Please enter the Parcel / Package Description.";
    return false;
  }
  if (!ledger::CheckAmount(fee, "parcel fee", error)) return false;
  // CheckAmount runs first, then the fee must exceed kMoneyTolerance. The negated comparison also
  // refuses any value for which the comparison is false.
  if (!(fee > ledger::kMoneyTolerance)) {
    error = "Courier waybill fee must be greater than KES 0.";
    return false;
  }
  const std::string date = ledger::DateOrToday(createdDate);
  // A parcel booked without a plate stores this text in plate_no instead of an empty string.
  const std::string plateText = plt.empty() ? "Next Stage Dispatch" : DisplayPlate(plt);
  if (mode.empty()) mode = "Stage Cash";
  const std::string st = Trim(status);
  // The trimmed status is compared case-insensitively. Anything other than the ready or collected
  // text, including an empty string, is stored as Dispatched, and always in the constants' own
  // spelling.
  const char* stored = ledger::EqualsNoCase(st, kReady)       ? kReady
                       : ledger::EqualsNoCase(st, kCollected) ? kCollected
                                                              : kDispatched;
  std::string waybill;
  // Only TSqliteError is turned into an error message. Commit happens only after the insert has
  // run, so choosing the waybill number and inserting it stay inside one transaction.
  try {
    TTransaction tx(*this);
    waybill = NextWaybillNo();
    Prepare(
        "INSERT INTO parcels (waybill_no, created_date, sender_name, sender_phone, "
        "receiver_name, receiver_phone, origin_stage, dest_stage, plate_no, item_desc, fee_kes, "
        "payment_mode, pickup_code, status) VALUES (:wb, :dt, :sn, :sp, :rn, :rp, :org, :dst, "
        ":plt, :itm, :fee, :pm, :pc, :st);")
        .Bind(":wb", waybill)
        .Bind(":dt", date)
        .Bind(":sn", sender)
        .Bind(":sp", senderTel)
        .Bind(":rn", receiver)
        .Bind(":rp", receiverTel)
        .Bind(":org", origin)
        .Bind(":dst", dest)
        .Bind(":plt", plateText)
        .Bind(":itm", item)
        .Bind(":fee", RoundCents(fee))
        .Bind(":pm", mode)
        .Bind(":pc", PickupCode())
        .Bind(":st", stored)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  // Reloading by the new waybill number fills in the row id and the generated pickup code. The
  // result is false only if that row cannot be found.
  return LoadParcel(0, waybill, record);
}

// This operation never sets "Dispatched": anything but ready means collected.
bool TFleetDB::CollectsParcel(const std::string& newStatus) {
  // For example, " ready for pickup" gives false, while "", "Dispatched" and "Collected" all give
  // true.
  return !ledger::EqualsNoCase(ledger::Trim(newStatus), kReady);
}

bool TFleetDB::PickupCodeMatches(const TParcelRecord& parcel, const std::string& entered) {
  // The stored code is compared with the trimmed entry, without regard to case.
  return ledger::EqualsNoCase(ledger::Trim(entered), parcel.PickupCode);
}

// Steps run in this order: length check, parcel lookup, target status, then pickup-code check. The
// record is cleared on every failure path and reloaded from the database on success.
bool TFleetDB::SetParcelStatus(int32_t id, const std::string& waybillNo,
                               const std::string& pickupCode, const std::string& newStatus,
                               TParcelRecord& record, std::string& error) {
  error.clear();
  // The code is only compared, but the refusal quotes it back.
  if (!ledger::CheckTextLimits({{ledger::Trim(pickupCode), ledger::kMaxCodeChars, "pickup code"}},
                               error)) {
    record = TParcelRecord{};
    return false;
  }
  TParcelRecord parcel;
  if (!LoadParcel(id, waybillNo, parcel)) {
    record = TParcelRecord{};
    error = "Parcel waybill record was not found.";
    return false;
  }
  // target always points at one of the two constants, so comparing the pointers below is enough.
  // Going back to ready needs no code; only collection checks it.
  const char* target = CollectsParcel(newStatus) ? kCollected : kReady;
  if (target == kCollected && !PickupCodeMatches(parcel, pickupCode)) {
    record = TParcelRecord{};
    error = "Pickup code \"" + ledger::Trim(pickupCode) +
            "\" does not match the 4-digit receiver pickup code for " + parcel.WaybillNo + ".";
    return false;
  }
  try {
    TTransaction tx(*this);
    Prepare("UPDATE parcels SET status = :st WHERE id = :id;")
        .Bind(":st", target)
        .Bind(":id", parcel.Id)
        .Run();
    tx.Commit();
  } catch (const TSqliteError& e) {
    record = TParcelRecord{};
    error = e.what();
    return false;
  }
  // Reloads by id, so the returned record shows the status as stored.
  return LoadParcel(parcel.Id, "", record);
}

// Fills defaults for the service type, date, odometer readings and garage before inserting. It
// refuses the log only on text limits, a missing plate, a cost rejected by CheckAmount, or a
// database error.
bool TFleetDB::AddServiceLog(const std::string& serviceDate, const std::string& plate,
                             const std::string& serviceType, int32_t currentKm, int32_t nextDueKm,
                             double cost, const std::string& garageName, TServiceLogRecord& record,
                             std::string& error) {
  using ledger::Trim;
  record = TServiceLogRecord{};
  error.clear();
  const std::string plt = NormalizePlate(plate);
  std::string type = Trim(serviceType);
  std::string garage = Trim(garageName);
  if (!ledger::CheckTextLimits({{plt, ledger::kMaxCodeChars, "registration plate"},
                                {type, ledger::kMaxNameChars, "service type"},
                                {garage, ledger::kMaxNameChars, "garage name"}},
                               error)) {
    return false;
  }
  if (plt.empty()) {
    error = "Please select or enter the Vehicle Registration Plate.";
    return false;
  }
  if (type.empty()) type = "General Service";
  const std::string date = ledger::DateOrToday(serviceDate);
  // A negative odometer reading is stored as 0.
  if (currentKm < 0) currentKm = 0;
  // The next due reading must be above the current one, or it becomes the current reading plus
  // 5000, capped at INT32_MAX. For example, 120000 with 0 gives 125000, and INT32_MAX - 100 gives
  // INT32_MAX.
  if (nextDueKm <= currentKm) {
    nextDueKm = currentKm > INT32_MAX - 5000 ? INT32_MAX : currentKm + 5000;
  }
  if (!ledger::CheckAmount(cost, "service cost", error)) return false;
  // A negative cost that passed CheckAmount is stored as 0, then rounded to cents.
  if (cost < 0) cost = 0;
  cost = RoundCents(cost);
  if (garage.empty()) garage = "SACCO Approved Workshop";
  // Validation uses the normalized plate, but the row stores its display form.
  const std::string display = DisplayPlate(plt);

  long long id = 0;
  try {
    TTransaction tx(*this);
    Prepare(
        "INSERT INTO service_logs ( service_date, plate_no, service_type, current_km, "
        "next_due_km, cost_kes, garage_name) VALUES ( :dt, :plt, :stp, :ckm, :dkm, :cst, :grg);")
        .Bind(":dt", date)
        .Bind(":plt", display)
        .Bind(":stp", type)
        .Bind(":ckm", currentKm)
        .Bind(":dkm", nextDueKm)
        .Bind(":cst", cost)
        .Bind(":grg", garage)
        .Run();
    // The new id is read inside the transaction, right after the insert, and before the commit.
    id = LastInsertId();
    tx.Commit();
  } catch (const TSqliteError& e) {
    error = e.what();
    return false;
  }
  return LoadServiceLog(static_cast<int32_t>(id), record);
}

void TFleetDB::ServiceLogFromRow(const TFleetQuery& q, TServiceLogRecord& record) {
  record.Id = static_cast<int32_t>(q.Int("id"));
  record.ServiceDate = q.Text("service_date");
  record.PlateNo = q.Text("plate_no");
  record.ServiceType = q.Text("service_type");
  record.CurrentKm = static_cast<int32_t>(q.Int("current_km"));
  record.NextDueKm = static_cast<int32_t>(q.Int("next_due_km"));
  record.CostKES = q.Double("cost_kes");
  record.GarageName = q.Text("garage_name");
}

// Returns false with a default record when no row has this id.
bool TFleetDB::LoadServiceLog(int32_t id, TServiceLogRecord& record) {
  record = TServiceLogRecord{};
  TFleetQuery q = OpenQuery("SELECT * FROM service_logs WHERE id = :id;", {{":id", id}});
  if (q.Eof()) return false;
  ServiceLogFromRow(q, record);
  return true;
}
