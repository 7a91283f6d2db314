#pragma once
// The command line, the paths under the store directory and the listen
// address. Everything here is set once on the main thread before any other
// thread starts, and only read afterwards.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace config {

inline constexpr const char* kVersion = "3.1.2";

struct Flag {
  bool debug = false;
  bool version = false;
  std::string addr;
  int port = 9930;
  std::string store = "./";  // after Open: join(option, "qd_store")
  bool start = false;
  std::string repwd;
  bool users = false;
  // Offline backup to, or restore from, this archive (not in the help).
  std::string backup;
  std::string restore;
};

// Parses argv into the process-wide Flag and derives the paths. On a bad
// command line or -h/--help the parser has printed its message (help on
// standard output, errors on standard error) and an error is returned.
base::Status Open(int argc, const char* const* argv);

// The process-wide options (defaults until Open succeeded).
const Flag& Get();

// Sets the store option as Open would ("./" when empty) and derives the
// paths; for tests and tools that do not parse a command line.
void SetStore(std::string_view store_option);

const std::string& StoreDir();
const std::string& DbDir();
const std::string& LogDir();
const std::string& ScriptDir();
// join(store directory, "tmp"): the one folder of the service's temporary
// files (uploads, backups and restores in progress). Emptied when the
// service starts, so nothing an interrupted operation left stays.
const std::string& TempDir();

// join(log directory, "<id>.txt").
std::string FormatLogPath(int64_t id);
// join(script directory, "<id>", parts...).
std::string FormatScriptPath(int64_t id, std::initializer_list<std::string_view> parts = {});

// host ":" port. The host is --addr verbatim, else the router's LAN address
// from `uci get network.lan.ipaddr` or `nvram get lan_ipaddr`, else 0.0.0.0.
std::string ServerAddr();
// The host part alone, found as ServerAddr does from the given options.
std::string ServerHost(const std::string& addr);

}  // namespace config
