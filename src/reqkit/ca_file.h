#ifndef VENNICK_REQKIT_CA_FILE_H
#define VENNICK_REQKIT_CA_FILE_H

#include <string>

namespace reqkit {

// Where the certificates that HTTPS answers are checked against are found.
struct CaSource {
  std::string path;
  bool directory = false;  // a folder of certificates rather than one bundle
};

// VENNICK_CA_FILE when set; else the first of /etc/ssl/certs/ca-certificates.crt
// (Debian, OpenWrt's ca-bundle), /etc/ssl/cert.pem (Entware, Alpine) and the
// folder /etc/ssl/certs that exists. With none there, the first name is
// given, so that an HTTPS request fails with an error that names it.
CaSource FindCaSource();

}  // namespace reqkit

#endif
