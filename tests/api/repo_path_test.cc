// The repository rule of the file endpoints, without HTTP.
#include "controller/repo_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "testing/testing.h"

namespace {

// Drives controller::RepoPath, which turns a path and a list of repositories into a resolved path
// or an error, and the component-wise comparison controller::PathWithin. The fixture builds a
// repository, a sibling directory whose name extends it, a directory outside and links between
// them, and the tests then ask for paths across those borders. Expected values start from root_,
// which goes through realpath first, so they match resolved results even if the temporary
// directory itself lies behind a link.
std::string Real(const std::string& path) {
  char* p = ::realpath(path.c_str(), nullptr);
  std::string out = p ? p : "";
  // With a null buffer realpath allocates its result, so it has to be freed here; on failure p is
  // null, the result is "" and free does nothing.
  std::free(p);
  return out;
}

class RepoPathTest : public ::testing::Test {
 protected:
  // link-out and secret-link leave the repository through a directory and a file, link-in stays
  // inside, and repo-alias stands outside but points at the repository.
  void SetUp() override {
    root_ = Real(dir_.path());
    ASSERT_TRUE(base::MkdirAll(root_ + "/repo/sub").ok());
    ASSERT_TRUE(base::MkdirAll(root_ + "/repo2").ok());
    ASSERT_TRUE(base::MkdirAll(root_ + "/out").ok());
    testing_util::WriteAll(root_ + "/repo/a.txt", "a");
    testing_util::WriteAll(root_ + "/out/secret.txt", "secret");
    ASSERT_EQ(::symlink((root_ + "/out").c_str(), (root_ + "/repo/link-out").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/out/secret.txt").c_str(), (root_ + "/repo/secret-link").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/repo/sub").c_str(), (root_ + "/repo/link-in").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/repo").c_str(), (root_ + "/repo-alias").c_str()), 0);
  }

  testing_util::TempDir dir_;
  std::string root_;
};

TEST_F(RepoPathTest, AcceptsOnlyPathsInsideARepository) {
  struct Case {
    std::string path;
    std::string resolved;  // "" when refused
  };
  const std::string repo = root_ + "/repo";
  // For "/repo/link-out/../a.txt" the textual cleaning drops "link-out/.." and leaves
  // "/repo/a.txt", which is accepted. Following the link first would have made ".." the parent of
  // "/out" and given a path outside.
  const Case cases[] = {
      {repo, repo},
      {repo + "/", repo},
      {repo + "/a.txt", repo + "/a.txt"},
      {repo + "/./sub/../a.txt", repo + "/a.txt"},
      {repo + "//sub", repo + "/sub"},
      {repo + "/link-in/x.js", repo + "/sub/x.js"},  // a link that stays inside
      {repo + "/new.txt", repo + "/new.txt"},        // not there yet: resolved through its parent
      {repo + "/missing/dir/new.txt", repo + "/missing/dir/new.txt"},
      {root_ + "/repo-alias/a.txt", repo + "/a.txt"},  // the repository reached through a link
      {repo + "/../out/secret.txt", ""},
      {repo + "/sub/../../out", ""},
      {repo + "/link-out", ""},
      {repo + "/link-out/secret.txt", ""},
      {repo + "/link-out/new.txt", ""},  // new file whose parent leads out
      {repo + "/link-out/../a.txt", repo + "/a.txt"},  // cleaned before links are looked at
      {repo + "/secret-link", ""},
      {root_ + "/repo2/file", ""},  // shares the repository's name as a prefix
      {root_ + "/repo2", ""},
      {root_, ""},
      {"/", ""},
      {"/etc/passwd", ""},
      {"/proc/self/root" + repo + "/../out/secret.txt", ""},
  };
  for (const Case& c : cases) {
    auto got = controller::RepoPath(c.path, {repo});
    if (c.resolved.empty()) {
      // The streamed got.value() is evaluated just when the assertion fails, that is when a value
      // exists.
      ASSERT_FALSE(got.ok()) << c.path << " -> " << got.value();
      EXPECT_EQ(got.error().message, controller::kOutsideRepos) << c.path;
    } else {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message;
      EXPECT_EQ(got.value(), c.resolved) << c.path;
    }
  }
}

TEST_F(RepoPathTest, RepositoriesAreResolvedToo) {
  // A repository registered through a link covers the real directory.
  auto got = controller::RepoPath(root_ + "/repo/a.txt", {root_ + "/repo-alias"});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value(), root_ + "/repo/a.txt");
  // And one registered as a link leading out covers the link's target, not
  // the place of the link.
  got = controller::RepoPath(root_ + "/repo/a.txt", {root_ + "/repo/link-out"});
  EXPECT_FALSE(got.ok());
  got = controller::RepoPath(root_ + "/out/secret.txt", {root_ + "/repo/link-out"});
  EXPECT_TRUE(got.ok());
}

TEST_F(RepoPathTest, NoRepositoryNoAccess) {
  EXPECT_FALSE(controller::RepoPath(root_ + "/repo/a.txt", {}).ok());
  EXPECT_FALSE(controller::RepoPath(root_ + "/repo/a.txt", {""}).ok());
}

TEST_F(RepoPathTest, RootRepositoryOpensNothing) {
  ASSERT_EQ(::symlink("/", (root_ + "/to-root").c_str()), 0);
  // Taken as a plain prefix, "/" would cover the whole file system. The link shows that the rule
  // must hold for the resolved repository, not for its spelling.
  for (const std::string& repo : {std::string("/"), root_ + "/to-root"}) {
    EXPECT_FALSE(controller::RepoPath("/etc/passwd", {repo}).ok()) << repo;
    EXPECT_FALSE(controller::RepoPath("/", {repo}).ok()) << repo;
  }
}

TEST_F(RepoPathTest, RelativePathsUseTheWorkingDirectory) {
  char buf[PATH_MAX];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  std::string saved = buf;
  ASSERT_EQ(::chdir((root_ + "/repo").c_str()), 0);
  auto inside = controller::RepoPath("sub/../a.txt", {root_ + "/repo"});
  auto outside = controller::RepoPath("../out/secret.txt", {root_ + "/repo"});
  auto relative_repo = controller::RepoPath(root_ + "/repo/sub", {"."});
  // The working directory belongs to the whole process. It is restored before the results are
  // asserted, because a failing ASSERT returns at once and would leave later tests in this test's
  // directory.
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  ASSERT_TRUE(inside.ok()) << inside.error().message;
  EXPECT_EQ(inside.value(), root_ + "/repo/a.txt");
  EXPECT_FALSE(outside.ok());
  EXPECT_TRUE(relative_repo.ok());
}

TEST_F(RepoPathTest, NulByteIsRefused) {
  std::string path = root_ + "/repo/a.txt";
  // A C call would stop at this byte and see just "/repo/a.txt", while the std::string goes on
  // with the climbing part. The two readings differ, so the path is refused with its own message.
  path.push_back('\0');
  path += "/../../../etc/passwd";
  auto got = controller::RepoPath(path, {root_ + "/repo"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "invalid path");
}

// "/a/bc" starts with the text "/a/b", but the next character is "c" and not "/" or the end, so it
// is not within. An empty directory contains nothing.
TEST_F(RepoPathTest, PathWithinComparesWholeComponents) {
  EXPECT_TRUE(controller::PathWithin("/a/b", "/a/b"));
  EXPECT_TRUE(controller::PathWithin("/a/b/c", "/a/b"));
  EXPECT_FALSE(controller::PathWithin("/a/bc", "/a/b"));
  EXPECT_FALSE(controller::PathWithin("/a", "/a/b"));
  EXPECT_FALSE(controller::PathWithin("/a", ""));
}

}  // namespace
