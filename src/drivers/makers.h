#pragma once
// The makers of the fourteen site drivers. Each driver class lives in its own
// file's anonymous namespace; only its maker is visible. A maker takes the
// driver's base record (display name, label, header set, log) and never fails.
#include <memory>

#include "drivers/base.h"

namespace drivers {

// Forums.
std::unique_ptr<Runer> NewHao4K(QdStr qd);
std::unique_ptr<Runer> NewHao4KSJ(QdStr qd);
std::unique_ptr<Runer> NewMydigit(QdStr qd);
std::unique_ptr<Runer> NewPojie52(QdStr qd);
std::unique_ptr<Runer> NewHostLoc(QdStr qd);
std::unique_ptr<Runer> NewChiphell(QdStr qd);

// Other sites.
std::unique_ptr<Runer> NewV2ex(QdStr qd);
std::unique_ptr<Runer> NewSmzdm(QdStr qd);
std::unique_ptr<Runer> NewTiebaWrap(QdStr qd);
std::unique_ptr<Runer> NewTiebaWeb(QdStr qd);
std::unique_ptr<Runer> NewTiebaWebAuto(QdStr qd);
std::unique_ptr<Runer> NewAcfun(QdStr qd);
std::unique_ptr<Runer> NewBilibili(QdStr qd);
std::unique_ptr<Runer> NewMusic163(QdStr qd);

}  // namespace drivers
