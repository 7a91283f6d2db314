#include "config/config.h"

#include <CLI/CLI.hpp>

#include "base/fs.h"
#include "base/process.h"
#include "base/regex.h"
#include "base/text.h"

namespace config {
namespace {

Flag g_flag;
std::string g_store_dir, g_db_dir, g_log_dir, g_script_dir, g_temp_dir;

// Shows each option with its help text exactly, and nothing more.
class PlainFormatter : public CLI::Formatter {
 public:
  std::string make_option_desc(const CLI::Option* opt) const override { return opt->get_description(); }
};

}  // namespace

base::Status Open(int argc, const char* const* argv) {
  Flag flag;
  CLI::App app{"", argc > 0 ? argv[0] : "vennick"};
  app.formatter(std::make_shared<PlainFormatter>());
  app.add_flag("--debug", flag.debug, "debug model");
  app.add_flag("-v,--version", flag.version, "out version");
  app.add_option("--addr", flag.addr, "");
  app.add_option("--port", flag.port, "");
  app.add_option("--store", flag.store, "设置存储路径");
  app.add_flag("--start", flag.start, "执行签到");
  app.add_option("--repwd", flag.repwd, "重置密码");
  app.add_flag("--users", flag.users, "所有用户");
  // Left out of the help, whose text stays as it always was.
  app.add_option("--backup", flag.backup, "")->group("");
  app.add_option("--restore", flag.restore, "")->group("");
  // "--store=" is an empty value, as "--store ''" is; give it as two words.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) {
    std::string a = argv[i];
    if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' && a.find('=') == a.size() - 1) {
      args.emplace_back("");
      args.push_back(a.substr(0, a.size() - 1));
    } else {
      args.push_back(std::move(a));
    }
  }
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return base::Error{e.what()};
  }
  g_flag = flag;
  SetStore(flag.store);
  return {};
}

const Flag& Get() { return g_flag; }

void SetStore(std::string_view store_option) {
  std::string option = store_option.empty() ? std::string("./") : std::string(store_option);
  g_flag.store = base::PathJoin({option, "qd_store"});
  g_store_dir = base::PathJoin({g_flag.store});
  g_db_dir = base::PathJoin({g_flag.store, "db"});
  g_log_dir = base::PathJoin({g_flag.store, "logs"});
  g_script_dir = base::PathJoin({g_flag.store, "scripts"});
  g_temp_dir = base::PathJoin({g_flag.store, "tmp"});
}

const std::string& StoreDir() { return g_store_dir; }
const std::string& DbDir() { return g_db_dir; }
const std::string& LogDir() { return g_log_dir; }
const std::string& ScriptDir() { return g_script_dir; }
const std::string& TempDir() { return g_temp_dir; }

std::string FormatLogPath(int64_t id) { return base::PathJoin({g_log_dir, std::to_string(id) + ".txt"}); }

std::string FormatScriptPath(int64_t id, std::initializer_list<std::string_view> parts) {
  std::vector<std::string> all{g_script_dir, std::to_string(id)};
  for (std::string_view p : parts) all.emplace_back(p);
  return base::PathJoin(all);
}

std::string ServerHost(const std::string& addr) {
  if (!addr.empty()) return addr;
  // uci's output counts only when it succeeded; nvram's counts either way
  // (a firmware whose nvram exits non-zero still prints the address).
  std::string candidate;
  bool ok = false;
  if (auto out = base::RunCapture({"uci", {"get", "network.lan.ipaddr"}, "", {}})) {
    candidate = out.value();
    ok = true;
  } else {
    ok = static_cast<bool>(base::RunCapture({"nvram", {"get", "lan_ipaddr"}, "", {}}, &candidate));
  }
  if (ok) {
    candidate = base::ReplaceAll(candidate, "\n", "");
    candidate = base::ReplaceAll(candidate, "\r", "");
    candidate = base::ReplaceAll(candidate, " ", "");
  }
  std::string host = base::RegexFindString(R"(\d+\.\d+\.\d+\.\d+)", candidate);
  return host.empty() ? "0.0.0.0" : host;
}

std::string ServerAddr() { return ServerHost(g_flag.addr) + ":" + std::to_string(g_flag.port); }

}  // namespace config
