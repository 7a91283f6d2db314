/*
 * Picks the certificate source afresh on each call; nothing is cached.
 */
#include "reqkit/ca_file.h"

#include <sys/stat.h>

#include <cstdlib>

namespace reqkit {

CaSource FindCaSource() {
  // An empty variable counts as unset; a set path is taken unchecked, always as a bundle.
  if (const char* env = std::getenv("VENNICK_CA_FILE"); env != nullptr && *env != '\0') return {env, false};
  struct stat st {};
  for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem"}) {
    // stat follows symlinks, so a linked bundle counts too.
    if (stat(bundle, &st) == 0 && S_ISREG(st.st_mode)) return {bundle, false};
  }
  if (stat("/etc/ssl/certs", &st) == 0 && S_ISDIR(st.st_mode)) return {"/etc/ssl/certs", true};
  return {"/etc/ssl/certs/ca-certificates.crt", false};
}

}  // namespace reqkit
