/*
 * Builds the API's models from stored rows; the row's columns are written last, so they win over
 * the same fields in the stored text.
 */
#include "controller/convert.h"

namespace controller {

models::ApiUserCustom UserCustomModel(const store::UserCustom& row) {
  models::ApiUserCustom out;
  (void)models::FromText(row.custom_value, out, "ApiUserCustom");
  out.id = row.id;
  out.name = row.custom_key;
  return out;
}

std::vector<models::ApiUserCustom> UserCustomModels(const std::vector<store::UserCustom>& rows) {
  std::vector<models::ApiUserCustom> out;
  out.reserve(rows.size());
  for (const store::UserCustom& row : rows) out.push_back(UserCustomModel(row));
  return out;
}

models::Repo UserRepoModel(const store::UserRepo& row) {
  models::Repo out;
  out.id = row.id;
  out.name = row.repo_name;
  out.path = row.repo_path;
  if (!row.repo_value.empty()) {
    std::vector<models::RepoValue> values;
    bool present = false;
    (void)models::ListFromText(row.repo_value, values, &present);
    // present tells a stored null from a list, which values alone could not show.
    if (present) out.value = std::move(values);
  }
  return out;
}

}  // namespace controller
