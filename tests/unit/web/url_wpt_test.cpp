// The web-platform-tests URL data, case by case: urltestdata.json through
// the parser, toascii.json and IdnaTestV2.json through host parsing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web/idna.h"
#include "web/url.h"
#include "wpt_support.h"

namespace quorila::web {
namespace {

using nlohmann::json;
using testing::CaseCounts;
using testing::ExactCopy;

std::string describe(std::size_t index, const json& test) {
  std::string text = "case #" + std::to_string(index) + " input " + test["input"].dump();
  if (test.contains("base") && !test["base"].is_null()) text += " base " + test["base"].dump();
  return text;
}

Result<Url> parse_exact(const std::string& input, const Url* base = nullptr) {
  const ExactCopy copy(input);
  return Url::parse(copy.view(), base);
}

TEST(UrlWptTest, UrlTestData) {
  json data;
  ASSERT_TRUE(testing::load_wpt_json("urltestdata.json", data));
  CaseCounts counts;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const json& test = data[i];
    if (test.is_string()) continue;  // comment
    ASSERT_TRUE(test.is_object() && test["input"].is_string()) << "malformed case #" << i;
    const std::string name = describe(i, test);
    const std::string input = test["input"].get<std::string>();
    if (testing::windows_idna_skip_reason("urltestdata.json", input) != nullptr) {
      ++counts.skipped;
      continue;
    }
    ++counts.checked;
    const bool expect_failure = test.value("failure", false);

    std::optional<Url> base;
    if (test.contains("base") && !test["base"].is_null()) {
      auto parsed_base = parse_exact(test["base"].get<std::string>());
      if (!parsed_base) {
        // A base that does not parse makes the whole case a failure.
        EXPECT_TRUE(expect_failure) << name << ": base does not parse";
        continue;
      }
      base = std::move(parsed_base.value());
    }

    const auto url = parse_exact(input, base ? &*base : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << name << ": parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << name << ": failed: " << url.error().message;
      continue;
    }
    EXPECT_EQ(url->href(), test["href"].get<std::string>()) << name;
    EXPECT_EQ(url->protocol(), test["protocol"].get<std::string>()) << name;
    EXPECT_EQ(url->username(), test["username"].get<std::string>()) << name;
    EXPECT_EQ(url->password(), test["password"].get<std::string>()) << name;
    EXPECT_EQ(url->host(), test["host"].get<std::string>()) << name;
    EXPECT_EQ(url->hostname(), test["hostname"].get<std::string>()) << name;
    EXPECT_EQ(url->port(), test["port"].get<std::string>()) << name;
    EXPECT_EQ(url->pathname(), test["pathname"].get<std::string>()) << name;
    EXPECT_EQ(url->search(), test["search"].get<std::string>()) << name;
    EXPECT_EQ(url->hash(), test["hash"].get<std::string>()) << name;
    if (test.contains("origin")) {
      EXPECT_EQ(url->origin(), test["origin"].get<std::string>()) << name;
    }
    // What the parser writes, it reads back unchanged.
    const auto again = parse_exact(url->href());
    ASSERT_TRUE(again.ok()) << name << ": href does not parse again";
    EXPECT_EQ(again->href(), url->href()) << name;
  }
  testing::report_counts("urltestdata.json", counts);
}

// Both files hold {input, output}: output is the ASCII host, or null when the
// host must be rejected. Each input goes through the whole parser as the host
// of an https URL, and straight through domain_to_ascii.
void check_host_cases(const std::string& file, bool check_domain_to_ascii) {
  json data;
  ASSERT_TRUE(testing::load_wpt_json(file, data));
  CaseCounts counts;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const json& test = data[i];
    if (test.is_string()) continue;
    ASSERT_TRUE(test.is_object() && test["input"].is_string() && test.contains("output"))
        << file << ": malformed case #" << i;
    const std::string name = file + " " + describe(i, test);
    const std::string input = test["input"].get<std::string>();
    if (testing::windows_idna_skip_reason(file, input) != nullptr) {
      ++counts.skipped;
      continue;
    }
    ++counts.checked;
    const json& output = test["output"];

    if (!input.empty()) {
      const auto url = parse_exact("https://" + input + "/x");
      if (output.is_null()) {
        EXPECT_FALSE(url.ok()) << name << ": parsed as " << url->href();
      } else if (!url) {
        ADD_FAILURE() << name << ": failed: " << url.error().message;
      } else {
        const std::string expected = output.get<std::string>();
        EXPECT_EQ(url->host(), expected) << name;
        EXPECT_EQ(url->hostname(), expected) << name;
        EXPECT_EQ(url->pathname(), "/x") << name;
        EXPECT_EQ(url->href(), "https://" + expected + "/x") << name;
      }
    }

    if (check_domain_to_ascii) {
      const ExactCopy copy(input);
      const auto ascii = domain_to_ascii(copy.view());
      // The file gives UTS #46 results; on top of them an empty result is
      // rejected for URLs ("" -> "" in the file).
      if (output.is_null() || output == "") {
        EXPECT_FALSE(ascii.ok()) << name << ": gave " << *ascii;
      } else if (!ascii) {
        ADD_FAILURE() << name << ": domain_to_ascii failed: " << ascii.error().message;
      } else {
        EXPECT_EQ(*ascii, output.get<std::string>()) << name;
      }
    }
  }
  testing::report_counts(file, counts);
}

TEST(UrlWptTest, ToAscii) { check_host_cases("toascii.json", false); }

TEST(UrlWptTest, IdnaTestV2) { check_host_cases("IdnaTestV2.json", true); }

}  // namespace
}  // namespace quorila::web
