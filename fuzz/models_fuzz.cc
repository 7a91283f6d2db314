// libFuzzer target for JSON decoding of every request model: each input is
// decoded into every model with models::FromText and as a list with
// models::ListFromText. Errors must carry a text. For the models that are
// also written back (ToJson), what was decoded must survive a round trip:
// writing, reading and writing again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "models/models.h"

namespace {

template <typename T>
void Check(std::string_view text) {
  T v{};
  base::Status s = models::FromText(text, v, "model");
  if (!s && s.error().message.empty()) std::abort();
  std::vector<T> list;
  bool present = true;
  base::Status ls = models::ListFromText(text, list, &present);
  if (!ls && ls.error().message.empty()) std::abort();
  if (ls && !present && !list.empty()) std::abort();
}

template <typename T>
void CheckRoundTrip(std::string_view text) {
  Check<T>(text);
  T v{};
  if (!models::FromText(text, v, "model")) return;
  std::string first = base::json::Dump(models::ToJson(v));
  T back{};
  if (!models::FromText(first, back, "model")) std::abort();
  if (base::json::Dump(models::ToJson(back)) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip<models::ApiUserTemplate>(text);
  CheckRoundTrip<models::Header>(text);
  CheckRoundTrip<models::ApiUserCustom>(text);
  CheckRoundTrip<models::ApiUserCrons>(text);
  CheckRoundTrip<models::Push>(text);
  CheckRoundTrip<models::RepoValue>(text);
  CheckRoundTrip<models::Repo>(text);
  Check<models::RepoRequest>(text);
  Check<models::RequestLogin>(text);
  Check<models::RequestRun>(text);
  Check<models::PushContent>(text);
  Check<models::FileRequest>(text);
  return 0;
}
