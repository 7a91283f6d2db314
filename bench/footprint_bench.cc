// Idle footprint: the binary's size (stripped copy) and the peak RSS of
// `vennick --users` over a store holding 1,000 users, against `cat` of an
// empty file as the floor of a process on this machine.
#include <sys/stat.h>

#include <cstdio>

#include "base/fs.h"
#include "bench_util.h"
#include "store/store.h"
#include "testing/testing.h"

// Strips a copy of the binary, fills a store with 1,000 users through the store library, then
// starts child processes and prints what RunChild measured for them.
int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/vennick";
  testing_util::TempDir dir;
  std::string stripped = dir.File("vennick.stripped");
  bench::RunChild({"strip", "-o", stripped, binary});
  // Zero-initialised, so a stat that fails leaves the size at 0 and the report prints 0.0 KiB.
  struct stat st {};
  stat(stripped.c_str(), &st);

  // The tree is built in qd_store below the temporary directory, while --store is later given the
  // parent, dir.path().
  std::string store_dir = dir.File("qd_store");
  (void)base::MkdirAll(store_dir + "/db");
  (void)base::MkdirAll(store_dir + "/logs");
  (void)base::MkdirAll(store_dir + "/scripts");
  (void)store::NewSqlite3(store_dir + "/db/db.db", false);
  // Hashed once and shared by all the rows, because bcrypt is slow by design and a hash per user
  // would repeat that cost 1,000 times.
  std::string hash = store::HashPassword("password").value();
  (void)store::Transaction([&] {
    // One transaction around the loop spares SQLite a commit for each insert.
    for (int i = 0; i < 1000; ++i) {
      store::Exec("INSERT INTO qd_user (name, password, level, token) VALUES ('user" + std::to_string(i) +
                  "', '" + hash + "', 0, 'abcd')");
    }
    return base::Status();
  });
  (void)store::Close();

  // The shell is here for the redirection, which RunChild cannot do itself. wait4 reports the
  // largest RSS among the child and the descendants it waited for, so the binary is covered even
  // if the shell forks.
  auto users = bench::RunChild({"sh", "-c", stripped + " --store " + dir.path() + " --users > /dev/null"});
  auto users_direct = bench::RunChild({stripped, "--store", dir.path(), "-v"});
  auto floor = bench::RunChild({"cat", "/dev/null"});
  std::printf("footprint\n");
  std::printf("  stripped binary           : %8.1f KiB\n", st.st_size / 1024.0);
  std::printf("  --users, 1000 users: RSS  : %8ld KiB, %.1f ms\n", users.max_rss_kib, users.seconds * 1000);
  std::printf("  -v: RSS                   : %8ld KiB, %.1f ms\n", users_direct.max_rss_kib, users_direct.seconds * 1000);
  std::printf("  cat /dev/null: RSS        : %8ld KiB\n", floor.max_rss_kib);
  std::printf("  ratio --users / cat       : %8.2f\n",
              static_cast<double>(users.max_rss_kib) / static_cast<double>(floor.max_rss_kib));
  return 0;
}
