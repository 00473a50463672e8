// ImportMpesaCsv over a whole file: the input is the file. One ledger with
// two vehicles serves the whole run, so later inputs meet codes that
// earlier ones stored. Importing the same file a second time must store
// nothing new: every code it holds is by then a receipt or a queued item.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "ledger/udb.h"

namespace {

struct TLedger {
  std::string Dir = fuzz::ScratchDir("fuzz-import");
  std::string Csv = Dir + "/upload.csv";
  TFleetDB Db{Dir + "/" + TFleetDB::kDatabaseFileName};

  TLedger() {
    int32_t id = 0;
    std::string error;
    // A plate and a fleet code that the committed seeds name.
    fuzz::Check(Db.SaveVehicle("KDA123A", "F7", "Town - Rongai", "Owner", "0712345678", "Crew",
                               "B1", 3000, 200, 100, "2030-01-01", "2030-01-01", id, error),
                "seed vehicle saved");
    fuzz::Check(Db.SaveVehicle("KDP882M", "", "Town - Kitengela", "Owner", "0712345679", "Crew",
                               "B2", 2500, 150, 100, "2030-01-01", "2030-01-01", id, error),
                "seed vehicle saved");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TLedger* ledger = new TLedger();  // lives for the process; the folder goes at exit
  fuzz::WriteFile(ledger->Csv, fuzz::AsText(data, size));

  TMpesaImportCounts first, again;
  std::string error;
  fuzz::Check(ledger->Db.ImportMpesaCsv(ledger->Csv, first, error, "2025-03-10"),
              "an existing file imports");
  fuzz::Check(ledger->Db.ImportMpesaCsv(ledger->Csv, again, error, "2025-03-10"),
              "an existing file imports again");
  fuzz::Check(again.Matched == 0 && again.Unmatched == 0, "a second import stores nothing");
  fuzz::Check(again.Layout == first.Layout &&
                  again.SkippedNonPayments == first.SkippedNonPayments &&
                  again.SkippedDuplicates ==
                      first.Matched + first.Unmatched + first.SkippedDuplicates,
              "the same file is read the same way");
  return 0;
}
