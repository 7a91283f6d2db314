// The repository rule with links to nothing: a dangling link names no
// place inside a repository, whether it is the last part or a directory on
// the way, wherever it points.
#include "controller/repo_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "testing/testing.h"

namespace {

TEST(RepoPathLinks, DanglingLinksAreRefused) {
  testing_util::TempDir dir;
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = real;
  std::free(real);
  ASSERT_TRUE(base::MkdirAll(root + "/repo/sub").ok());
  ASSERT_EQ(::symlink("../../out/none", (root + "/repo/sub/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (root + "/repo/to-inside").c_str()), 0);

  struct Case {
    const char* path;
    const char* link;  // the part the refusal names
  };
  for (const Case& c : {Case{"/repo/sub/to-outside", "/repo/sub/to-outside"},
                        Case{"/repo/sub/to-outside/new.js", "/repo/sub/to-outside"},
                        Case{"/repo/to-inside", "/repo/to-inside"},
                        Case{"/repo/to-inside/new.js", "/repo/to-inside"}}) {
    auto got = controller::RepoPath(root + c.path, {root + "/repo"});
    ASSERT_FALSE(got) << c.path << " gave " << got.value();
    EXPECT_EQ(got.error().message, "realpath " + root + c.link + ": no such file or directory");
  }
  // A missing name below a real directory is still a file about to be made.
  auto fresh = controller::RepoPath(root + "/repo/sub/new.js", {root + "/repo"});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh.value(), root + "/repo/sub/new.js");
}

}  // namespace
