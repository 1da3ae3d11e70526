/*
 * Checks which addresses the URL opener accepts, then how it hands an accepted one to the xdg-open
 * program. The second test puts a stub xdg-open script first on PATH, calls OpenUrl, and reads
 * back the files the stub wrote about its arguments and standard streams.
 */
#include "platform/url.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

TEST(UrlTest, OnlySafeHttpsAddresses) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.com/", true},
      {"HTTPS://example.com/a?b=1&c=$(x);y", true},
      {"https://h\xC3\xA9.example/p", true},
      {"http://example.com/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"https://a\"b", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jex::IsSafeHttpsUrl(c.url), c.ok) << c.url;
    // Accepted addresses are not opened here, because that would start a real browser.
    if (!c.ok) {
      EXPECT_FALSE(jex::OpenUrl(c.url).ok()) << c.url;
    }
  }
}

TEST(UrlTest, PassesTheAddressAsOneArgumentWithoutAShell) {
  char tmpl[] = "/tmp/jexurlXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out = dir + "/args";
  {
    std::ofstream s(dir + "/xdg-open");
    // Also notes where its standard streams lead, before it writes the arguments.
    s << "#!/bin/sh\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
      << "printf '%s\\n' \"$fds\" > '" << dir << "/fds'\n"
      << "printf '%s|' \"$#\" \"$@\" > '" << out << ".part'\nmv '" << out << ".part' '" << out << "'\n";
  }
  chmod((dir + "/xdg-open").c_str(), 0755);
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir + ":" + old_path).c_str(), 1);
  // A shell would run the $(...) part and create the file pwned; ${IFS} stands in for a space,
  // which the address check refuses.
  const std::string url = "https://example.com/a?b=1&c=$(touch${IFS}" + dir + "/pwned);d='x'|x";
  EXPECT_TRUE(jex::OpenUrl(url).ok());
  setenv("PATH", old_path.c_str(), 1);
  // Waits up to 500 x 10 ms = 5 s for the stub. It renames its finished .part file last, so once
  // args exists, both files are complete.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "1|" + url + "|");
  EXPECT_FALSE(fs::exists(dir + "/pwned"));
  std::stringstream fds;
  fds << std::ifstream(dir + "/fds").rdbuf();
  EXPECT_EQ(fds.str(), "/dev/null\n/dev/null\n/dev/null\n");  // none of them our terminal
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
