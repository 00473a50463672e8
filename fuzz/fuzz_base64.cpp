// Base64DecodeText on arbitrary text, and the encode/decode round trip.
#include "fuzz/fuzz_support.h"
#include "platform/base64.h"
#include "suite/backup/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);

  TBytes decoded;
  if (Base64DecodeText(text, decoded)) {
    // Whatever noise the text held, the bytes it gave encode to a clean form
    // that decodes to the same bytes.
    TBytes again;
    fuzz::Check(Base64DecodeText(platform::Base64Encode(decoded), again) && again == decoded,
                "decoded bytes survive a second round");
    fuzz::Check(decoded.size() <= size / 4 * 3 + 2, "no more bytes than the text can carry");
  } else {
    fuzz::Check(decoded.empty(), "a failed decode leaves nothing");
  }

  std::string encoded = platform::Base64Encode(text);
  fuzz::Check(encoded.size() % 4 == 0, "encoded text comes in groups of four");
  fuzz::Check(Base64DecodeText(encoded, decoded) && decoded == text, "bytes round-trip");
  return 0;
}
