#pragma once
// Conversions from stored rows to the API models.
#include <vector>

#include "models/models.h"
#include "store/records.h"

namespace controller {

// The stored JSON copy read into a zero model (parse errors ignored: what
// could be read stays), then the row's own id and name on top.
models::ApiUserCustom UserCustomModel(const store::UserCustom& row);
std::vector<models::ApiUserCustom> UserCustomModels(const std::vector<store::UserCustom>& rows);

// A repository row as a Repo: action empty; value null when the stored text
// is empty or "null", the parsed list otherwise (a parse failure keeps what
// the parser filled in).
models::Repo UserRepoModel(const store::UserRepo& row);

}  // namespace controller
