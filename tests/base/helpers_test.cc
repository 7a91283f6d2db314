// The helpers several folders share: one Base64 encoder with two alphabets,
// HMAC, errno texts and the write-all loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "base/fs.h"
#include "base/hmac.h"
#include "base/text.h"

namespace {

TEST(Helpers, Base64AlphabetsAndPadding) {
  struct Case {
    std::string in, standard, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\x00\xfb", 2), "APs=", "APs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Base64Encode(c.in), c.standard) << c.standard;
    EXPECT_EQ(base::Base64UrlEncode(c.in), c.url) << c.url;
  }
}

TEST(Helpers, HmacSha256KnownAnswer) {
  // RFC 4231, test case 2.
  auto mac = base::Hmac(EVP_sha256(), "Jefe", "what do ya want for nothing?");
  ASSERT_TRUE(mac);
  EXPECT_EQ(base::Base64Encode(*mac), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

// The same words whichever C library the program links (musl says
// "Address in use", "No file descriptors available", "Operation timed out").
TEST(Helpers, ErrnoTexts) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no such file or directory"},      {EADDRINUSE, "address already in use"},
      {EMFILE, "too many open files"},            {ETIMEDOUT, "connection timed out"},
      {ENOSPC, "no space left on device"},        {0, "unknown error"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(base::ErrnoText(err), text) << err;
}

TEST(Helpers, WriteAllThroughShortWritesAndErrors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds: the writer gets short writes while the reader drains.
  std::string data(1 << 20, 'x');
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  auto [written, err] = base::WriteAll(fds[1], data);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(got, data);

  auto bad = base::WriteAll(-1, "x");
  EXPECT_EQ(bad.first, 0u);
  EXPECT_EQ(bad.second, EBADF);
  EXPECT_EQ(base::WriteAll(-1, "").second, 0);
}

}  // namespace
