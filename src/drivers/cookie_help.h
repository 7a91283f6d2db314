#pragma once
// "如何获取 Cookie": for each site, the cookies its sign-in depends on and
// where to copy them. Every driver sends the template's whole cookie text
// as its Cookie header, so the advice is always the same: copy the whole
// Cookie request header of a logged-in page of that site; the names tell
// what must be in it.
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace drivers {

struct CookieHelp {
  const char* key;                   // the template type (a key of Sites())
  std::vector<const char*> cookies;  // the cookies that carry the login
  const config::Site* site;          // where to log in and copy the header (nullptr: see note)
  const char* path;                  // the page under that site's address
  const char* note;                  // what else to know about this site
};

// The address of the page to copy the cookie from (the site's address
// setting plus path), "" when the help has none.
std::string CookieHelpPage(const CookieHelp& help);

// Every site's help, in the order of Sites().
const std::vector<CookieHelp>& CookieHelps();
// The help of one template type, nullptr for an unknown one.
const CookieHelp* CookieHelpOf(std::string_view key);

// The steps common to every site: how to copy the Cookie request header.
extern const char* const kCookieSteps;

}  // namespace drivers
