#pragma once
// The sites, one row each: everything the service knows of a site outside
// its driver file. The driver factory, the catalogue the API shows, the
// address settings and the cookie help all read these rows, so a new site
// is its driver file plus one row in sites.cc.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {

using Maker = std::unique_ptr<Runer> (*)(QdStr);

// "如何获取 Cookie" for one site: the cookies its sign-in depends on and
// where to copy them. Every driver sends the template's whole cookie text
// as its Cookie header, so the advice is always the same: copy the whole
// Cookie request header of a logged-in page of that site; the names tell
// what must be in it.
struct CookieHelp {
  std::vector<const char*> cookies;  // the cookies that carry the login
  const char* path;                  // the page under the site's address; nullptr: none (see note)
  const char* note;                  // what else to know about this site
  bool on_second = false;            // the page is under the row's second address
};

struct SiteRow {
  const char* key;           // the template type, compared exactly
  const char* display_name;  // the driver's start line
  const char* name;          // the name offered when choosing a type
  const char* hint;          // the catalogue's hint ("msg")
  Maker make;
  config::Site address;  // where the driver signs in (VENNICK_BASE_<name> replaces it)
  const char* page;      // appended to the address in the catalogue
  CookieHelp help;
  config::Site second = {};            // another address the driver calls; name nullptr when none
  const char* catalogue_as = nullptr;  // the catalogue shows this row's address instead
};

// Every site, in the order of the factory's catalogue.
const std::vector<SiteRow>& Sites();
// The row of a template type (exact, case-sensitive); nullptr for an unknown one.
const SiteRow* SiteOf(std::string_view key);

// The address the catalogue shows for a site: its address setting (or
// that of the row it is shown as) plus its page.
std::string CatalogueUrl(const SiteRow& site);
// The address of the page to copy the cookie from (the site's address
// setting plus the help's path), "" when the help has none.
std::string CookieHelpPage(const SiteRow& site);

// The steps common to every site: how to copy the Cookie request header.
extern const char* const kCookieSteps;

}  // namespace drivers
