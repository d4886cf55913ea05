#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/passwords.h"
#include "platform/log.h"
#include "support/fifo.h"
#include "support/loglines.h"
#include "support/outputcapture.h"
#include "support/tempdir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string Text(const cStr_t& string) { return {cStrData(&string), static_cast<size_t>(cStrLength(&string))}; }

class Passwords : public testing::Test {
 protected:
  void TearDown() override {
    passwordStoreRelease(&store_);
    logSetLevel(kLogThresholdOff);
  }

  // Parses into a fresh store with warnings visible; the pairs in key order.
  Pairs Parse(const std::string& text) {
    passwordStoreRelease(&store_);
    test::StderrCapture err;
    logSetLevel(kLogWarning);
    ok_ = parsePasswords({text.data(), static_cast<int64_t>(text.size())}, &store_);
    logSetLevel(kLogThresholdOff);
    log_ = test::LogLines(err.Text());
    Pairs pairs;
    for (uint32_t i = hashMapNext(&store_, 0); i < store_.buckets; i = hashMapNext(&store_, i + 1)) {
      pairs.emplace_back(Text(store_.entries[i].key), Text(store_.entries[i].password));
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  }

  std::string For(uint32_t device) const {
    const cStr_t* password = passwordForDevice(&store_, device);
    return password == nullptr ? "<none>" : Text(*password);
  }

  cPasswordStore_t store_{};
  bool ok_ = false;
  std::vector<std::string> log_;
};

TEST_F(Passwords, DeviceKeyAndDefault) {
  EXPECT_EQ(Parse("{\n  \"0000ABCD\": \"mine\",\n  \"default\": \"everyone\"\n}\n"),
            (Pairs{{"0000ABCD", "mine"}, {"default", "everyone"}}));
  EXPECT_TRUE(ok_);
  EXPECT_EQ(For(0x0000ABCD), "mine");
  EXPECT_EQ(For(0x0000ABCE), "everyone");
}

TEST_F(Passwords, OnlyEightUpperCaseDigitsMatchADevice) {
  EXPECT_EQ(Parse("\"0000abcd\": \"lower\"\n\"ABCD\": \"short\"\n"), (Pairs{{"0000abcd", "lower"}, {"ABCD", "short"}}));
  EXPECT_EQ(For(0x0000ABCD), "<none>");
  EXPECT_EQ(Parse("\"\": \"empty key\"\n"), (Pairs{{"", "empty key"}}));
  EXPECT_EQ(For(0), "<none>");
  // Decimal digits of other scripts (ARABIC-INDIC FOUR, FULLWIDTH ONE) are no hex digits: no pair.
  EXPECT_EQ(Parse("\"\u0664\": \"arabic\"\n\"0000\uFF11\": \"fullwidth\"\n\"0000ABCD\": \"mine\"\n"),
            (Pairs{{"0000ABCD", "mine"}}));
}

TEST_F(Passwords, ValuesRunToTheLastQuoteOfTheirLine) {
  struct Case {
    std::string text;
    Pairs pairs;
  };
  const Case cases[] = {
      {"\"0000ABCD\": \"pa\"ss\" word\" ,\n", {{"0000ABCD", "pa\"ss\" word"}}},
      // Two pairs on one line: the first key takes the rest of the line.
      {"\"00000001\": \"a\", \"00000002\": \"b\"\n", {{"00000001", "a\", \"00000002\": \"b"}}},
      {"\"00000001\": \"a\",\n\"00000002\": \"b\"\n", {{"00000001", "a"}, {"00000002", "b"}}},
      // Keys that are not hexadecimal are skipped; the search goes on.
      {"\"device\": \"x\",\n\"defaults\": \"y\",\n\"00000003\": \"c\"", {{"00000003", "c"}}},
      {"{\"default\":\"z\"}", {{"default", "z"}}},
      {"\"00000004\": \"no end\n", {}},
      {"", {}},
      {"no pairs at all\n", {}},
      // Bytes that are no UTF-8 (a Latin-1 password) pass through unchanged.
      {"\"default\": \"caf\xE9 \xFF\xC3(\"\n", {{"default", "caf\xE9 \xFF\xC3("}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text), c.pairs) << c.text;
    EXPECT_TRUE(ok_) << c.text;
    EXPECT_TRUE(log_.empty()) << c.text;
  }
}

TEST_F(Passwords, DuplicateKeyKeepsTheFirstPassword) {
  EXPECT_EQ(Parse("\"default\": \"one\"\n\"0000ABCD\": \"x\"\n\"default\": \"two\"\n"),
            (Pairs{{"0000ABCD", "x"}, {"default", "one"}}));
  EXPECT_TRUE(ok_);
  EXPECT_EQ(log_, std::vector<std::string>{"W Failed to insert key for \"default\" in password storage"});
}

TEST_F(Passwords, ManyPairsGrowTheStore) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "\"%08X\": \"password %d with a long tail\",\n", i, i);
    text += line;
  }
  EXPECT_EQ(Parse(text).size(), 500u);
  EXPECT_EQ(For(0x1F3), "password 499 with a long tail");
}

// A zero byte ends no text: its line gives no pair and is reported by number, and the lines
// before and after it are read as usual.
TEST_F(Passwords, NulByteSkipsItsLineOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string text;
    Pairs pairs;
    std::vector<std::string> log;
  };
  const auto skipped = [](int line) {
    return "E Password file line " + std::to_string(line) + " holds a NUL byte and is skipped";
  };
  const Case cases[] = {
      {"inside a value",
       "\"00000001\": \"a\"\n\"00000002\": \"b\0c\"\n\"00000003\": \"c\"\n"s,
       {{"00000001", "a"}, {"00000003", "c"}},
       {skipped(2)}},
      // What follows the zero byte on its line cannot come back as a pair of its own.
      {"before a pair on its line", "\0\"00000001\": \"a\"\n\"00000002\": \"b\"\n"s, {{"00000002", "b"}}, {skipped(1)}},
      {"after a pair on its line", "\"00000001\": \"a\",\0\n\"00000002\": \"b\"\n"s, {{"00000002", "b"}}, {skipped(1)}},
      {"last line without its end", "{\n\"00000001\": \"a\"\n\"00000002\": \"b\0"s, {{"00000001", "a"}}, {skipped(3)}},
      {"two on one line", "\n\n\"00000001\": \0\"a\0\"\n\"default\": \"d\"\n"s, {{"default", "d"}}, {skipped(3)}},
      // Line numbers keep counting across skipped lines and blank ones.
      {"three lines",
       "\0\n\"00000001\": \"a\"\n\n\0\0\n\"00000002\": \"b\"\n\"00000003\":\0\"c\"\n"s,
       {{"00000001", "a"}, {"00000002", "b"}},
       {skipped(1), skipped(4), skipped(6)}},
      {"only a zero byte", "\0"s, {}, {skipped(1)}},
      // Once the end of the whole text: the pair behind the zero byte shares its line.
      {"at a line start", "\"00000005\": \"e\"\n\0\"00000006\": \"f\"\n"s, {{"00000005", "e"}}, {skipped(2)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.text), c.pairs) << c.name;
    EXPECT_TRUE(ok_) << c.name;
    EXPECT_EQ(log_, c.log) << c.name;
  }
}

TEST_F(Passwords, FileWithANulByteLoadsTheOtherLines) {
  using namespace std::string_literals;
  test::TempDir dir;
  const std::string file =
      dir.Write("passwords.json", "{\n\"0000ABCD\": \"mine\",\n\"0000ABCE\": \"\0\",\n\"default\": \"everyone\"\n}\n"s);
  cStr_t path{};
  ASSERT_TRUE(cStrInit(&path, cStrViewOf(file.c_str())));
  int status = 129;
  test::StderrCapture err;
  logSetLevel(kLogError);
  const bool loaded = loadPasswords(&path, &store_, &status);
  logSetLevel(kLogThresholdOff);
  cStrRelease(&path);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(status, 129);
  EXPECT_EQ(test::LogLines(err.Text()),
            std::vector<std::string>{"E Password file line 3 holds a NUL byte and is skipped"});
  EXPECT_EQ(store_.size, 2U);
  EXPECT_EQ(For(0x0000ABCD), "mine");
  EXPECT_EQ(For(0x0000ABCE), "everyone");
}

/// What loadPasswords made of a password file, in a child process of its own whose current
/// folder is `folder`: the file `given`, or where that is empty the default "passwords.json".
/// As root the child runs as nobody, so that a mode 000 keeps the file out.
struct Loaded {
  bool loaded = false;
  bool status_kept = false;  // the start status 129, as the loader leaves it
  bool has_pairs = false;
  std::vector<std::string> lines;
};
Loaded LoadIn(const std::string& folder, const std::string& given) {
  int err[2] = {-1, -1};
  if (::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    if (::chdir(folder.c_str()) != 0) ::_exit(99);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(99);
    }
    cStr_t path{};
    if (!given.empty() && !cStrInit(&path, cStrViewOf(given.c_str()))) ::_exit(99);
    cPasswordStore_t store{};
    int status = 129;
    logSetLevel(kLogError);
    const bool loaded = loadPasswords(!given.empty() ? &path : nullptr, &store, &status);
    ::_exit((loaded ? 1 : 0) | (status == 129 ? 2 : 0) | (store.size > 0 ? 4 : 0));
  }
  ::close(err[1]);
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = ::read(err[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  ::close(err[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 99) {
    return {};
  }
  const int bits = WEXITSTATUS(status);
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, test::LogLines(text)};
}

TEST(PasswordFile, OneThatCannotBeOpenedFailsTheRunWhenGivenAndIsNamedWithItsReasonAsTheDefault) {
  // Given with -p, a file that cannot be opened fails the set-up. The default file is there
  // only if any: missing it is silent, but one that is there and cannot be read is named with
  // the reason, and the run goes on without passwords. No open waits for a FIFO's writer.
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> put;  // makes what is at the file's path
    const char* reason;                              // of the default's line; null: no line
  };
  const auto fifo_at = [](const std::string& at) {
    test::PutFifo(at);
    ::chmod(at.c_str(), 0666);  // open to the child too, as nobody
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, nullptr},
      {"a link that leads nowhere", [](const std::string& at) { std::filesystem::create_symlink("nowhere", at); },
       nullptr},
      {"unreadable",
       [](const std::string& at) {
         std::ofstream(at) << "\"default\": \"secret\"\n";
         ::chmod(at.c_str(), 0);
       },
       "Permission denied"},
      {"a FIFO", fifo_at, "it is no regular file"},
      {"a folder", [](const std::string& at) { std::filesystem::create_directory(at); }, "Is a directory"},
      {"a link to a device", [](const std::string& at) { std::filesystem::create_symlink("/dev/zero", at); },
       "it is no regular file"},
      {"a link to a FIFO",
       [&](const std::string& at) {
         fifo_at(at + ".fifo");
         std::filesystem::create_symlink(at + ".fifo", at);
       },
       "it is no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = dir / "passwords.json";
    c.put(file);
    const std::string fifo = std::filesystem::is_fifo(file) ? file : file + ".fifo";
    for (const bool given : {true, false}) {
      SCOPED_TRACE(given ? "given" : "the default");
      Loaded result;
      EXPECT_TRUE(test::ReturnsWithoutWaitingOn(fifo, [&] { result = LoadIn(dir.Path(), given ? file : ""); }));
      EXPECT_EQ(result.loaded, !given);
      EXPECT_TRUE(result.status_kept);
      EXPECT_FALSE(result.has_pairs);
      std::vector<std::string> lines;
      if (given) {
        lines.push_back("E Failed to open password file at " + file);
      } else if (c.reason != nullptr) {
        // As normalized: a folder's path ends in '/'.
        const bool folder = std::filesystem::is_directory(file);
        lines.push_back("E Failed to open password file at " + file + (folder ? "/" : "") + ": " + c.reason);
      }
      EXPECT_EQ(result.lines, lines);
    }
  }
  // A readable default is read.
  test::TempDir dir;
  dir.Write("passwords.json", "\"default\": \"secret\"\n");
  const Loaded readable = LoadIn(dir.Path(), "");
  EXPECT_TRUE(readable.loaded);
  EXPECT_TRUE(readable.has_pairs);
  EXPECT_TRUE(readable.lines.empty());
}

// Device keys differ only in their last digits; a store of many of them once took time
// quadratic in their number (they shared one probe run). Duplicates keep their first password.
TEST_F(Passwords, TwoHundredThousandDeviceKeys) {
  constexpr uint32_t kKeys = 200000;
  std::string text = "{\n";
  char line[80];
  for (uint32_t i = 0; i < kKeys; ++i) {
    std::snprintf(line, sizeof line, "  \"%08X\": \"password %u\",\n", static_cast<unsigned>(i), i);
    text += line;
  }
  for (const uint32_t again : {0U, 77777U, kKeys - 1}) {
    std::snprintf(line, sizeof line, "  \"%08X\": \"later %u\",\n", static_cast<unsigned>(again), again);
    text += line;
  }
  text += "  \"default\": \"everyone\"\n}\n";

  const Pairs pairs = Parse(text);
  EXPECT_TRUE(ok_);
  EXPECT_EQ(pairs.size(), kKeys + 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"W Failed to insert key for \"00000000\" in password storage",
                                            "W Failed to insert key for \"00012FD1\" in password storage",
                                            "W Failed to insert key for \"00030D3F\" in password storage"}));
  EXPECT_EQ(For(0), "password 0");
  EXPECT_EQ(For(77777), "password 77777");
  EXPECT_EQ(For(kKeys - 1), "password 199999");
  EXPECT_EQ(For(kKeys), "everyone");
  for (uint32_t device = 1; device < kKeys; device += 997) {
    ASSERT_EQ(For(device), "password " + std::to_string(device)) << device;
  }
  // The keys spread over the table: no run of occupied buckets comes near their number.
  uint32_t longest = 0;
  for (uint32_t i = 0, run = 0; i < store_.buckets; ++i) {
    run = store_.control[i] == 0 ? 0 : run + 1;
    longest = run > longest ? run : longest;
  }
  EXPECT_LT(longest, 1000U);
}

}  // namespace
