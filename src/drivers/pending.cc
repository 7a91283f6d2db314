// Placeholders for the drivers not written yet: each builds nothing, so the
// factory skips the type. Removed as the drivers arrive.
#include "drivers/makers.h"

namespace drivers {

std::unique_ptr<Runer> NewV2ex(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewSmzdm(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewTiebaWrap(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewTiebaWeb(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewTiebaWebAuto(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewAcfun(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewBilibili(QdStr) { return nullptr; }
std::unique_ptr<Runer> NewMusic163(QdStr) { return nullptr; }

}  // namespace drivers
