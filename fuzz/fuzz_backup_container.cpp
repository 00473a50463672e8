// OpenBackup on arbitrary containers, and the seal/open round trip on
// arbitrary plaintexts. The input's first line is the password, the rest
// the container; the whole input is also sealed and must open unchanged.
#include "fuzz/fuzz_support.h"
#include "suite/backup/container.h"

namespace {

bool IsRefusal(const std::string& error) {
  for (const char* message :
       {kContainerNotBackup, kContainerIncomplete, kContainerDamaged, kContainerWrongPassword})
    if (error == message) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::AsText(data, size);
  std::string_view password = fuzz::TakeLine(rest);

  std::string plaintext, error;
  if (OpenBackup(rest, password, plaintext, error)) {
    fuzz::Check(error.empty(), "an opened container gives no error");
  } else {
    fuzz::Check(plaintext.empty(), "a refused container gives no plaintext");
    fuzz::Check(IsRefusal(error), "a refusal is one of the four messages");
  }

  // Fixed salt and nonce keep the run deterministic; the input decides the rest.
  const std::string salt(kContainerSaltBytes, '\x11'), nonce(kContainerNonceBytes, '\x22');
  std::string_view whole = fuzz::AsText(data, size);
  std::string sealed = SealBackupWith(whole, password, salt, nonce);
  fuzz::Check(OpenBackup(sealed, password, plaintext, error) && plaintext == whole,
              "a sealed text opens unchanged");
  return 0;
}
