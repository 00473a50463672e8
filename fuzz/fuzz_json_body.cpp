// The request body parser and its depth limit. Whatever the text, the
// limiter never counts less nesting than the parser would build, text it
// lets through parses exactly as the plain parser parses it and is never
// deeper than the limit, and text it stops is never parsed into a document.
#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "suite/core/json_limits.h"
#include "web/uapi.h"

namespace {

// The deepest nesting the parser itself reaches before it finishes or
// fails, as its SAX events show; the parser keeps its own stack, so this
// walk cannot overflow ours.
class TDepthProbe : public nlohmann::json_sax<TJson> {
 public:
  int Deepest = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Open() {
    Deepest = std::max(Deepest, ++Depth);
    return true;
  }
  bool Close() {
    --Depth;
    return true;
  }
  int Depth = 0;
};

int DepthOf(const TJson& doc) {
  if (!doc.is_structured()) return 0;
  int deepest = 0;
  for (const TJson& child : doc) deepest = std::max(deepest, DepthOf(child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::AsText(data, size));
  const bool too_deep = JsonNestedDeeperThan(text);

  TDepthProbe probe;
  TJson::sax_parse(text, &probe, nlohmann::detail::input_format_t::json, false);
  if (probe.Deepest > kMaxJsonDepth) fuzz::Check(too_deep, "the limiter counts every level");

  const TJson limited = ParseJsonLimited(text);
  if (too_deep) {
    fuzz::Check(limited.is_discarded(), "text beyond the limit is never parsed");
    bool threw = false;
    try {
      TFleetApiThread::ParseJsonObject(text);
    } catch (const std::exception&) {
      threw = true;
    }
    fuzz::Check(threw, "the fleet body reader refuses text beyond the limit");
    return 0;
  }
  // Within the limit the plain parser is safe to call and must agree.
  const TJson plain = TJson::parse(text, nullptr, false);
  fuzz::Check(plain.is_discarded() == limited.is_discarded(), "the limit changes no verdict");
  if (!limited.is_discarded()) {
    fuzz::Check(plain == limited, "the limit changes no document");
    fuzz::Check(DepthOf(limited) <= kMaxJsonDepth, "a parsed document is within the limit");
  }
  return 0;
}
