// libFuzzer target for the repository path rule (controller::RepoPath).
// A temporary tree holds two repositories, a repository that is itself a
// link, and links that point inside, outside, to the root and in a loop.
// Paths from the input (a leading "@" is replaced with the tree's root, so
// both absolute and relative forms are reached) are checked:
//  - an accepted path is absolute and clean, its existing part has no link
//    left in it, the missing rest holds plain names only, and it is one of
//    the repositories (resolved by the kernel) or lies below one;
//  - a path without ".." that exists and whose real location lies inside a
//    repository is accepted, and the answer is that real location.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "controller/repo_path.h"

namespace {

std::string g_root;
std::vector<std::string> g_repos;       // as configured
std::vector<std::string> g_real_repos;  // resolved by the kernel

std::string Real(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out = r;
  ::free(r);
  return out;
}

bool Within(const std::string& p, const std::string& dir) {
  return p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/');
}

void Fail(const char* what, std::string_view input, const std::string& got) {
  std::fprintf(stderr, "repopath: %s\n  input: %.*s\n  got: %s\n", what, static_cast<int>(input.size()),
               input.data(), got.c_str());
  std::abort();
}

void Make() {
  char tmpl[] = "/tmp/vn-repopath-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  g_root = Real(tmpl);
  auto dir = [](const std::string& p) { ::mkdir((g_root + "/" + p).c_str(), 0755); };
  auto file = [](const std::string& p) {
    FILE* f = std::fopen((g_root + "/" + p).c_str(), "w");
    if (f) std::fclose(f);
  };
  auto link = [](const std::string& target, const std::string& p) {
    (void)::symlink(target.c_str(), (g_root + "/" + p).c_str());
  };
  dir("a");
  dir("a/sub");
  dir("ab");
  dir("b");
  dir("b/deep");
  dir("b/deep/er");
  dir("out");
  file("a/x.js");
  file("a/sub/y.js");
  file("ab/z.js");
  file("out/secret");
  file("b/deep/er/w.js");
  link("../out", "a/esc");         // leaves the repository
  link("sub", "a/in");             // stays inside
  link("/", "a/root");             // to the root
  link("loop", "a/loop");          // a loop
  link(g_root + "/out/secret", "a/sec");
  link("../a", "b/toa");           // into the other repository
  link("a", "c");                  // a repository that is a link
  link("missing", "a/dangling");   // to nothing
  link("../../out/none", "a/sub/dang_out");  // to nothing outside
  link("..", "a/sub/up");
  g_repos = {g_root + "/a", g_root + "/b/", g_root + "/c", "", "/", g_root + "/nothere"};
  for (const std::string& r : g_repos) {
    if (r.empty() || r == "/") continue;
    std::string real = Real(r);
    if (!real.empty()) g_real_repos.push_back(real);
  }
  // A repository directory that is not there yet still names its place.
  g_real_repos.push_back(g_root + "/nothere");
  if (::chdir(g_root.c_str()) != 0) std::abort();
}

// The longest existing leading part of an absolute clean path, by lstat.
size_t ExistingPrefix(const std::string& p) {
  size_t end = p.size();
  while (true) {
    std::string head = end == 0 ? "/" : p.substr(0, end);
    struct stat st;
    if (::lstat(head.c_str(), &st) == 0) return end;
    size_t slash = p.rfind('/', end - 1);
    if (slash == std::string::npos || end == 0) return 0;
    end = slash;
  }
}

void CheckAccepted(std::string_view input, const std::string& got) {
  if (got.empty() || got[0] != '/') Fail("not absolute", input, got);
  if (got.find("//") != std::string::npos || (got.size() > 1 && got.back() == '/')) Fail("not clean", input, got);
  size_t end = ExistingPrefix(got);
  std::string head = end == 0 ? "/" : got.substr(0, end);
  if (Real(head) != head) Fail("a link is left in the existing part", input, got);
  std::string_view tail = std::string_view(got).substr(end);
  size_t start = 0;
  while (start < tail.size()) {
    size_t next = tail.find('/', start + 1);
    std::string_view name = tail.substr(start + 1, next == std::string_view::npos ? next : next - start - 1);
    if (name.empty() || name == "." || name == "..") Fail("the missing part is not plain", input, got);
    if (next == std::string_view::npos) break;
    start = next;
  }
  for (const std::string& repo : g_real_repos) {
    if (Within(got, repo)) return;
  }
  Fail("accepted outside every repository", input, got);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Make();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string path(input);
  if (!path.empty() && path[0] == '@') path = g_root + path.substr(1);

  auto got = controller::RepoPath(path, g_repos);
  if (got) CheckAccepted(input, got.value());

  // Paths are cleaned before links are resolved, so ".." after a link
  // differs from the kernel's walk on purpose; compare the others.
  if (path.find('\0') == std::string::npos && !path.empty() && path.find("..") == std::string::npos) {
    std::string real = Real(path);
    bool inside = false;
    for (const std::string& repo : g_real_repos) inside = inside || (!real.empty() && Within(real, repo));
    if (inside && (!got || got.value() != real)) Fail("a real path inside was refused or changed", input, got ? got.value() : got.error().message);
  }
  return 0;
}
