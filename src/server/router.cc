#include "server/router.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "config/config.h"
#include "server/guard.h"
#include "server/origin_guard.h"
#include "server/server.h"

namespace server {
namespace {

// Requests are served by a pool of at most this many threads; a connection holds
// one thread while it is kept alive. A kept-alive connection is closed after
// a short idle time or a bounded number of requests, so that connections
// waiting for a thread get their turn even when every client is busy.
constexpr size_t kThreads = 48;
constexpr time_t kKeepAliveSeconds = 5;
constexpr size_t kKeepAliveMaxCount = 100;
constexpr time_t kReadTimeoutSeconds = 15;
constexpr time_t kWriteTimeoutSeconds = 15;
// Uploads are streamed to disk; this only bounds a single request.
constexpr size_t kMaxPayload = 512u * 1024 * 1024;

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

using base::PrintLine;

// A cookie value as a browser sends it: optional surrounding quotes, and
// only the bytes cookies may hold.
bool CookieValue(std::string_view raw, std::string* out) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\' || c == ',') return false;
  }
  out->assign(raw);
  return true;
}

// The first well-formed "sessionid" cookie; found tells whether there was one.
std::string SessionCookie(const httplib::Request& req, bool* found) {
  *found = false;
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    for (const std::string& piece : base::Split(it->second, ";")) {
      std::string pair = base::TrimSpace(piece);
      size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      if (base::TrimSpace(pair.substr(0, eq)) != "sessionid") continue;
      std::string value;
      if (!CookieValue(pair.substr(eq + 1), &value)) continue;
      *found = true;
      return value;
    }
  }
  return "";
}

void Dispatch(const std::vector<Route>& routes, const SessionLookup& session, const httplib::Request& req,
              httplib::Response& res, const httplib::ContentReader* reader) {
  // Answers are never sliced by the library: SendFile handles ranges itself.
  const_cast<httplib::Request&>(req).ranges.clear();
  Request r(req, res, reader);
  if (!GuardOrigin(req, res)) {
    r.DrainBody();
    return;
  }
  std::map<std::string, std::string> params;
  const Route* route = MatchRoute(routes, req.method, req.path, &params);
  if (!route) {
    res.status = 404;
    res.set_content(kNotFoundText, "text/plain");
    r.LimitBody(kMaxAnonymousBody);
    r.DrainBody();
    return;
  }
  r.params = std::move(params);
  if (session) session(r);
  // Open routes, and callers who are not logged in, get a small body.
  if (!route->login || r.user_id == 0) r.LimitBody(kMaxAnonymousBody);
  if (!route->login || UseIsLogin(r)) route->handler(r);
  r.DrainBody();
}

// Start of the request being served on this thread, for the request log.
thread_local std::chrono::steady_clock::time_point request_start;
thread_local bool request_started = false;

using base::ErrnoText;

}  // namespace

// ---------------------------------------------------------------------------
// Matching

bool MatchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params) {
  if (path.empty() || path[0] != '/' || pattern.empty() || pattern[0] != '/') return false;
  std::vector<std::string_view> want = Segments(pattern.substr(1));
  std::map<std::string, std::string> found;
  std::string_view rest = path.substr(1);
  for (size_t i = 0; i < want.size(); ++i) {
    std::string_view w = want[i];
    if (!w.empty() && w[0] == '*') {
      found[std::string(w.substr(1))] = std::string(rest);
      if (params) *params = std::move(found);
      return true;
    }
    size_t slash = rest.find('/');
    bool last = i + 1 == want.size();
    std::string_view seg = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (last != (slash == std::string_view::npos)) return false;
    if (!w.empty() && w[0] == ':') {
      if (seg.empty()) return false;
      found[std::string(w.substr(1))] = std::string(seg);
    } else if (w != seg) {
      return false;
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (params) *params = std::move(found);
  return true;
}

const Route* MatchRoute(const std::vector<Route>& routes, std::string_view method, std::string_view path,
                        std::map<std::string, std::string>* params) {
  for (const Route& route : routes) {
    if (method == route.method && MatchPattern(route.pattern, path, params)) return &route;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Middleware

std::string SessionToken(const httplib::Request& req) {
  bool found = false;
  std::string token = SessionCookie(req, &found);
  if (found && !token.empty()) return token;
  token = req.get_param_value("xToken");
  if (!token.empty()) return token;
  return req.get_header_value("x-token");
}

bool UseIsLogin(Request& r) {
  if (r.user_id > 0 && !r.token.empty()) return true;
  httplib::Response& res = r.response();
  res.status = 200;
  res.set_content(Envelope(-1, -3001, "请先登录", nullptr), "application/json; charset=utf-8");
  return false;
}

// ---------------------------------------------------------------------------
// Server

std::string RequestLogLine(const httplib::Request& req, int status, double millis) {
  std::string target = req.target.empty() ? req.path : req.target;
  size_t q = target.find('?');
  if (q != std::string::npos) {
    std::string query;
    for (const std::string& piece : base::Split(std::string_view(target).substr(q + 1), "&")) {
      if (!query.empty()) query += '&';
      size_t eq = piece.find('=');
      std::string key = piece.substr(0, eq);
      if (httplib::detail::decode_url(key, true) == "xToken") {
        query += key + "=***";
      } else {
        query += piece;
      }
    }
    target = target.substr(0, q + 1) + query;
  }
  std::time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
  char line[256];
  std::snprintf(line, sizeof line, "[vennick] %s | %3d | %10.3fms | %15s | %-7s ", when, status, millis,
                req.remote_addr.c_str(), req.method.c_str());
  return std::string(line) + "\"" + target + "\"";
}

void Configure(httplib::Server& server, bool debug, const std::vector<Route>* routes, SessionLookup session) {
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveMaxCount);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_payload_max_length(kMaxPayload);
  // Plain SO_REUSEADDR: a port held by another process must fail to bind,
  // which SO_REUSEPORT would hide.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    base::LogLine("[Recovery] handler failed: " + what + " (" + req.method + " " + req.path + ")");
    res = httplib::Response();
    res.status = 500;
  });
  // The connection guard times each request's headers until they are read,
  // and the next request's from the moment an answer is sent.
  server.set_pre_routing_handler([debug](const httplib::Request&, httplib::Response&) {
    HeadersRead();
    if (debug) {
      request_start = std::chrono::steady_clock::now();
      request_started = true;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // While connections wait for a thread, this one is not kept alive.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Connection") && EndIfConnectionsWait()) res.set_header("Connection", "close");
  });
  server.set_logger([debug](const httplib::Request& req, const httplib::Response& res) {
    AnswerSent();
    if (!debug) return;
    double millis = 0;
    if (request_started) {
      millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
      request_started = false;
    }
    PrintLine(RequestLogLine(req, res.status, millis));
  });
  if (debug) {
    for (const Route& route : *routes) {
      char line[160];
      std::snprintf(line, sizeof line, "[vennick-debug] %-6s %-32s --> %s%s", route.method, route.pattern,
                    route.name, route.login ? " (login)" : "");
      PrintLine(line);
    }
  }

  const char* kAll = "[\\s\\S]*";
  auto lookup = std::make_shared<const SessionLookup>(std::move(session));
  auto plain = [routes, lookup](const httplib::Request& req, httplib::Response& res) {
    Dispatch(*routes, *lookup, req, res, nullptr);
  };
  auto with_reader = [routes, lookup](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    Dispatch(*routes, *lookup, req, res, &reader);
  };
  server.Get(kAll, plain);
  server.Options(kAll, plain);
  server.Delete(kAll, plain);
  server.Post(kAll, with_reader);
  server.Put(kAll, with_reader);
  server.Patch(kAll, with_reader);
  server.Delete(kAll, with_reader);
}

base::Status NewRouter(const std::string& address, bool debug, const std::vector<Route>* routes,
                       SessionLookup session) {
  std::string host = address;
  int port = 0;
  size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    host = address.substr(0, colon);
    int64_t p = 0;
    std::string error;
    if (!base::ParseInt64(address.substr(colon + 1), &p, &error) || p < 0 || p > 65535) {
      return base::Error{"listen tcp " + address + ": address " + address.substr(colon + 1) + ": invalid port"};
    }
    port = static_cast<int>(p);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";

  httplib::Server server;
  GuardConnections(server, kThreads);
  Configure(server, debug, routes, std::move(session));
  errno = 0;
  if (!server.bind_to_port(host, port)) {
    return base::Error{"listen tcp " + address + ": bind: " + ErrnoText(errno)};
  }
  std::printf("plovermark:\t%s\n - debug:\t%s\nApp running at:\n - Local:\thttp://%s\n", config::kVersion,
              debug ? "true" : "false", address.c_str());
  std::fflush(stdout);
  if (debug) PrintLine("[vennick-debug] Listening and serving HTTP on " + address);
  server.listen_after_bind();
  return base::Error{"http: Server closed"};
}

}  // namespace server
