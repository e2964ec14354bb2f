#include "resparam/xml_scan.h"

#include <gtest/gtest.h>

namespace tavrik {
namespace {

TEST(XmlScan, FindsStartTagsByExactName) {
  const std::string text =
      "<InputDevices a='1'/><Input Port='7001' note=\"a>b\" Enabled='1'/>\n<Input\tport='2'><Input>";
  const std::vector<std::string_view> els = xml_find_element(text, "Input");
  ASSERT_EQ(els.size(), 3u);
  // The search for ">" ignores quotes, so the tag ends inside the quoted value.
  EXPECT_EQ(els[0], " Port='7001' note=\"a");
  EXPECT_EQ(els[1], "\tport='2'");
  EXPECT_EQ(els[2], "");
  EXPECT_TRUE(xml_find_element("<Input Port='1'", "Input").empty());  // no ">" at all
  ASSERT_EQ(xml_find_element("<Input/>", "Input").size(), 1u);
  EXPECT_EQ(xml_find_element("<Input/>", "Input")[0], "/");
}

TEST(XmlScan, SplitsAttributes) {
  struct Case {
    const char* content;
    XmlAttributes want;
  } cases[] = {
      {" Port='7000' Enabled=\"1\"", {{"Port", "7000"}, {"Enabled", "1"}}},
      {" Port=7000 Enabled='1'", {{"Enabled", "1"}}},             // unquoted values are never read
      {" Port = '7000'", {{"Port", "7000"}}},                     // plain spaces around "="
      {" Port\t= '7000' b='2'", {{"b", "2"}}},                    // a TAB before "=" is not
      {" v='a&amp;lt;b'", {{"v", "a&lt;b"}}},                     // the ampersand is decoded last
      {" v='&quot;&apos;&lt;&gt;&amp;'", {{"v", "\"'<>&"}}},
      {" v='&&lt;&am&amp;quot;&'", {{"v", "&<&am&quot;&"}}},     // a bare or unknown ampersand stays
      {" a='1' a='2'", {{"a", "1"}, {"a", "2"}}},                 // repeated names stay
      {" a='open", {{"a", "open"}}},                              // to the end without a closing quote
      {" x:y.z-w_='1' flag other='2'", {{"x:y.z-w_", "1"}, {"other", "2"}}},
      {" a=", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_attributes(c.content), c.want) << c.content;
}

TEST(XmlScan, DecodesALongRunOfEntities) {
  std::string content = " v='";
  for (int i = 0; i < 200'000; ++i) content += "&amp;";
  content += "'";
  const XmlAttributes got = xml_attributes(content);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, std::string(200'000, '&'));
}

TEST(XmlScan, TruthAndFirstMatch) {
  struct Case {
    const char* content;
    bool want;
  } cases[] = {
      {" Enabled='TRUE'", true}, {" Enabled=' 1 '", true}, {" Enabled='yes'", false}, {" Enabled='0'", false},
      {" enabled='1'", true},                          // the second name is tried when the first is missing
      {" Enabled='0' enabled='1'", false},             // the first name wins when present
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_attr_is_true(xml_attributes(c.content), "Enabled", "enabled"), c.want)
                                  << c.content;
}

TEST(XmlScan, PortTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> want;
  } cases[] = {
      {" 7001 ", 7001}, {"+7001", 7001}, {"0", 0},           {"65535", 65535},      {"-1", std::nullopt},
      {"70000", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"7 001", std::nullopt}, {"0x1F", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pref_port(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tavrik
