// libFuzzer target for multipart uploads. The multipart parser lives inside
// the HTTP library (a shared library, not instrumented here), so the target
// goes the way a real upload goes: the service's server in-process on
// 127.0.0.1 with one upload route whose handler reads the form with
// api::UploadForm, as the upload endpoints do, and a client that posts the
// fuzzed body.
//
// Input: the first line (at most 70 bytes) is the boundary, the rest is the
// body; without a newline the boundary is "B". Checks, per request: kept
// fields stay within their limit, a form read without error has a file
// part with a name whose content can be read back, and the temporary file
// is gone once the handler is done.
#include <dirent.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/upload_form.h"
#include "config/config.h"
#include "server/http.h"
#include "server/server.h"

namespace {

server::Server* g_server = nullptr;
std::vector<server::Route>* g_routes = nullptr;
httplib::Client* g_client = nullptr;
std::string g_store;

int UploadTemps() {
  int n = 0;
  if (DIR* d = ::opendir(g_store.c_str())) {
    while (dirent* e = ::readdir(d)) n += std::string_view(e->d_name).starts_with("upload-");
    ::closedir(d);
  }
  return n;
}

void Handle(server::Request& r) {
  {
    api::UploadForm form;
    base::Status s = form.Read(r, {"path", "name"});
    for (const char* name : {"path", "name"}) {
      if (const std::string* v = form.Field(name); v && v->size() > api::UploadForm::kMaxField) std::abort();
    }
    if (s) {
      if (form.filename().empty()) std::abort();
      size_t total = 0;
      base::Status read = form.ReadContent([&](std::string_view piece) -> base::Status {
        total += piece.size();
        return {};
      });
      if (!read || total > std::strtoull(r.header("Content-Length").c_str(), nullptr, 10)) std::abort();
    } else if (s.error().message.empty()) {
      std::abort();
    }
    server::SendStatus(r, 200, s ? "ok" : s.error().message);
  }
  r.DrainBody();
  if (UploadTemps() != 0) {
    std::fprintf(stderr, "multipart: a temporary upload file was left behind\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/vn-multipart-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  g_store = tmpl;
  config::SetStore(g_store);
  g_store = config::StoreDir();
  g_routes = new std::vector<server::Route>{{"POST", "/upload", true, Handle, "upload"}};
  // Every caller is logged in: the upload limits apply.
  g_server = new server::Server(server::ServerOptions{g_routes, [](server::Request& r) {
                                                        r.user_id = 1;
                                                        r.token = "t";
                                                      }});
  if (!g_server->Listen("127.0.0.1", 0, "127.0.0.1:0") || !g_server->Start()) std::abort();
  int port = g_server->port();
  g_client = new httplib::Client("127.0.0.1", port);
  g_client->set_keep_alive(true);
  g_client->set_tcp_nodelay(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string boundary = "B";
  size_t newline = input.find('\n');
  if (newline != std::string_view::npos && newline <= 70) {
    boundary = std::string(input.substr(0, newline));
    input.remove_prefix(newline + 1);
  }
  for (char c : boundary) {
    if (c == '\r' || c == '\0') return 0;  // could not be sent as a header
  }
  (void)g_client->Post("/upload", std::string(input), "multipart/form-data; boundary=" + boundary);
  return 0;
}
