/*
 * Checks how installer custom-action data is read and parsed. It covers where the data comes from
 * and its length limit, how it splits into one-letter tokens, and how start types and leading
 * numbers are read. It also checks what reaches the install log, including password masking and
 * the replacing of line breaks.
 */
#include "installer/custom_action_data.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexaport::installer::testing {
namespace {

// Sets or removes an environment variable for one scope and removes it at the end, without
// restoring any earlier value. Only the name pointer is kept, so the name must outlive the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

std::string Repeat(const std::string& unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(CustomActionData, ComesFromTheCommandLineElseTheEnvironment) {
  {
    ScopedVariable variable("CustomActionData", "2,A=from-environment");
    EXPECT_EQ(ReadCustomActionData("1,D=/x/"), "1,D=/x/");
    EXPECT_EQ(ReadCustomActionData(""), "");  // given, though empty
    // Only a null argument falls back to the environment; with neither source the result is
    // nullopt.
    EXPECT_EQ(ReadCustomActionData(nullptr), "2,A=from-environment");
  }
  ScopedVariable none("CustomActionData", nullptr);
  EXPECT_EQ(ReadCustomActionData(nullptr), std::nullopt);
}

TEST(CustomActionData, LongerThan1283CharactersCountsAsNone) {
  const struct {
    const char* name;
    std::string data;
    bool taken;
  } rows[] = {
      {"1283 ASCII", "1" + Repeat("x", 1282), true},
      {"1284 ASCII", "1" + Repeat("x", 1283), false},
      // Characters, not bytes: 1283 two-byte characters still fit.
      {"1283 two-byte", Repeat("\xC3\xA9", 1283), true},
      {"1284 two-byte", Repeat("\xC3\xA9", 1284), false},
      // A character beyond the 16-bit range takes two of the 1283.
      {"641 four-byte and 1", "1" + Repeat("\xF0\x9F\x8E\xA5", 641), true},
      {"642 four-byte", Repeat("\xF0\x9F\x8E\xA5", 642), false},
  };
  // The limit counts UTF-16 units, so a four-byte UTF-8 character counts two. Thus 1 + 641 × 2 =
  // 1283 fits and 642 × 2 = 1284 does not. Longer data is dropped whole, never trimmed.
  for (const auto& row : rows) {
    const std::optional<std::string> read = ReadCustomActionData(row.data.c_str());
    EXPECT_EQ(read.has_value(), row.taken) << row.name;
    if (read) {
      EXPECT_EQ(*read, row.data) << row.name;  // never cut short
    }
  }
}

TEST(CustomActionData, TokensAreCutAtCommasAndEmptyOnesSkipped) {
  const struct {
    const char* data;
    std::vector<std::pair<char, std::string>> tokens;
  } rows[] = {
      {"1,A=x,P=y", {{'1', ""}, {'A', "x"}, {'P', "y"}}},
      {",,A=x,,P:y,", {{'A', "x"}, {'P', "y"}}},  // any separator character
      {"A", {{'A', ""}}},                        // too short for a value
      {"A=", {{'A', ""}}},
      {"D=/a b/c=d/", {{'D', "/a b/c=d/"}}},
      {"", {}},
      {",", {}},
  };
  // A token's first character is its key and its second is skipped whatever it is, so P:y gives P
  // with value y. The value is the rest of the token and may hold '=' and spaces. A one-character
  // token has an empty value.
  for (const auto& row : rows) {
    std::vector<std::pair<char, std::string>> seen;
    ForEachToken(row.data, [&](char key, std::string_view value) { seen.emplace_back(key, std::string(value)); });
    EXPECT_EQ(seen, row.tokens) << row.data;
  }
}

TEST(CustomActionData, StartTypeRules) {
  const struct {
    const char* data;
    StartType expected;
  } rows[] = {
      {"1", StartType::Automatic},           // no S token
      {"1,S=1", StartType::Automatic},
      {"1,S=2", StartType::OnDemand},
      {"1,S=3", StartType::Automatic},       // any other number
      {"1,S=0", StartType::Automatic},
      {"1,S=auto", StartType::Automatic},    // text that does not parse
      {"1,S=2x", StartType::OnDemand},       // leading digits count
      {"1,S=2,S=", StartType::OnDemand},     // empty keeps the current one
      {"1,S=", StartType::Automatic},
      {"1,S=2,S=7", StartType::Automatic},   // the later token wins
      {"1,S=99999999999999", StartType::Automatic},
  };
  // Only a value whose leading digits read as 2 gives OnDemand. An empty S= leaves the current
  // choice, and a later token overrides an earlier one.
  for (const auto& row : rows) {
    CollectingInstallLog log;
    EXPECT_EQ(ParseServerData(row.data, log).startType, row.expected) << row.data;
  }
}

TEST(CustomActionData, ServerTokensAreLoggedWithThePasswordMasked) {
  CollectingInstallLog log;
  const ServerInstallData data = ParseServerData("1,A=DOMAIN\\svc,P=s3cret!,S=2,D=/opt/vx/,X=ignored,A=DOMAIN\\svc2", log);
  EXPECT_EQ(data.account, "DOMAIN\\svc2");
  EXPECT_EQ(data.password, "s3cret!");
  EXPECT_EQ(data.installDirectory, "/opt/vx/");
  // Each recognised token is logged in the order it appears, so a repeated A is logged twice and
  // the last one is kept. The password appears only as asterisks, and the unknown X is not logged.
  EXPECT_EQ(log.Text(),
            "VPCSINSTALL: Found service account: DOMAIN\\svc\n"
            "VPCSINSTALL: Found service password: ********\n"
            "VPCSINSTALL: Found start type 2\n"
            "VPCSINSTALL: Found install path: /opt/vx/\n"
            "VPCSINSTALL: Found service account: DOMAIN\\svc2\n");
}

TEST(CustomActionData, ValuesCannotForgeLogLines) {
  CollectingInstallLog log;
  ParseClientData("2,A=host\nVPCINSTALL: forged\r", log);
  ASSERT_EQ(log.Lines().size(), 1u);
  // Line feeds and carriage returns in a value become '?', so a value cannot start a new log line.
  EXPECT_EQ(log.Lines()[0], "VPCINSTALL: Found server address: host?VPCINSTALL: forged?\n");
}

TEST(CustomActionData, LeadingDecimal) {
  const struct {
    const char* text;
    uint32_t value;
  } rows[] = {{"9990", 9990}, {"123x", 123}, {"x123", 0}, {"", 0}, {" 1", 0}, {"-1", 0},
              {"65536", 65536}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u}};
  // Only leading ASCII digits count, and a leading space or sign gives 0. Anything above
  // 4294967295 saturates at that value.
  for (const auto& row : rows) EXPECT_EQ(LeadingDecimal(row.text), row.value) << row.text;
}

}  // namespace
}  // namespace vexaport::installer::testing
