// The M-Pesa paybill statement upload, the unmatched queue and the CSV
// template.
#include <stdexcept>

#include "documents/ureceipt.h"
#include "ledger/udb.h"
#include "platform/files.h"
#include "web/fields.h"
#include "web/uapi.h"

namespace fleet {

namespace {

// Every byte up to 32 (space, tabs, CR, LF, other controls) counts as blank. Bytes are read
// unsigned, so any UTF-8 byte, being at least 128, makes the text non-blank.
bool IsBlank(const std::string& s) {
  for (unsigned char c : s)
    if (c > 32) return false;
  return true;
}

// The statement as stored: every line (split at CR LF, CR or LF) ends in
// CR LF; a final line break adds no empty line.
std::string WithCrLf(const std::string& text) {
  std::string out;
  // The reserve allows one added CR per 16 input bytes.
  out.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only CR and LF end a line. For example, "a\rb\r\nc" gives "a\r\nb\r\nc\r\n", and "a\n\nb"
    // keeps its empty line as "a\r\n\r\nb\r\n".
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.append(text, start, i - start).append("\r\n");
    // A CR followed by LF is one break, so the LF is stepped over rather than making an empty
    // line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line with no break gets CR LF. Text that already ended in a break has start equal to
  // its size and adds nothing.
  if (start < text.size()) out.append(text, start, std::string::npos).append("\r\n");
  return out;
}

}  // namespace

void ImportMpesa(TFleetCall& call) {
  auto body = RequireBody(call, "Invalid CSV upload.");
  if (!body) return;
  const std::string csv = TextField(*body, "csvContent");
  // A blank upload is refused before anything is written to disk.
  if (IsBlank(csv)) return Refuse(call, "Selected CSV file is empty.");

  // BaseDir is joined with no separator added.
  const std::string folder = call.BaseDir + "imports";
  if (!platform::MakeDirectories(folder, platform::kPrivateDirMode))
    throw std::runtime_error("Could not create the folder " + folder + ".");
  // Each upload overwrites the same file, so only the latest statement is kept there.
  const std::string path = folder + "/mpesa_upload.csv";
  std::string error;
  if (!platform::WriteFileAtomic(path, WithCrLf(csv), error)) throw std::runtime_error(error);

  TMpesaImportCounts counts;
  // The ledger reads the statement back from the file, not from the request body.
  if (!call.Db.ImportMpesaCsv(path, counts, error)) return Refuse(call, error);
  Json answer = OkObject();
  answer["matchedCount"] = counts.Matched;
  answer["unmatchedCount"] = counts.Unmatched;
  answer["skippedDupes"] = counts.SkippedDuplicates;
  answer["skippedNonPayments"] = counts.SkippedNonPayments;
  answer["layout"] = TFleetDB::PaybillLayoutName(counts.Layout);
  answer["skippedUnreadable"] = counts.SkippedUnreadable;
  answer["unreadableLines"] = counts.UnreadableLines;
  answer["reversed"] = counts.Reversed;
  answer["needsAttention"] = counts.NeedsAttention;
  answer["undatedRows"] = counts.UndatedRows;
  Answer(call, answer);
}

void AssignUnmatched(TFleetCall& call) {
  auto body = RequireBody(call);
  if (!body) return;
  TRemittanceRecord record;
  std::string error;
  // A successful assignment returns the remittance it created. Its receipt is answered without a
  // stage pass.
  if (!call.Db.AssignUnmatchedMpesa(IntField(*body, "unmatchedId"), IntField(*body, "vehicleId"),
                                    record, error))
    return Refuse(call, error);
  TFleetSettings settings;
  call.Db.LoadSettings(settings);
  Json answer = OkObject();
  answer["receiptNo"] = record.ReceiptNo;
  answer["receiptHTML"] = TReceiptFormatter::BuildReceiptHtml(record, settings);
  answer["thermal80mm"] = TReceiptFormatter::BuildThermalReceipt(record, settings);
  Answer(call, answer);
}

void Template(TFleetCall& call) {
  const std::string path = call.BaseDir + "exports/tarovelo_paybill_template.csv";
  bool written = false;
  try {
    written = TFleetDB::WritePaybillTemplate(path);
  } catch (const std::exception&) {
    // The route has its own sentence for an unwritable folder.
    written = false;
  }
  // A false return and a caught exception both end in this one 500 answer.
  if (!written) return Refuse(call, "Could not save CSV template.", 500);
  Json answer = OkObject();
  answer["filePath"] = path;
  Answer(call, answer);
}

}  // namespace fleet
