// The analysis kinds, read and written by name.
#include <gtest/gtest.h>

#include "model/kinds.h"

namespace {

using namespace tavrik;
using json::parse;

TEST(Kinds, SectionKindsRoundTripInEveryForm) {
  // The numbers 0 to 5 cover the six names that the error text below lists; a further kind needs a
  // higher bound here.
  for (int i = 0; i < 6; ++i) {
    auto k = static_cast<SectionKind>(i);
    std::string text;
    section_kind_name(text, k);
    auto v = section_kind_to_value(k);
    EXPECT_EQ(json::to_text(v), text);
    EXPECT_EQ(*read_section_kind_json(text), k);
    EXPECT_EQ(*read_section_kind_value(v), k);
    EXPECT_EQ(*read_section_kind_arg(v), k);
    // A kind may also be an object whose single key is the name and whose value is null, such as
    // {"drop":null}.
    auto object = "{\"" + std::string(section_kind_str(k)) + "\":null}";
    EXPECT_EQ(*read_section_kind_json(object), k);
    EXPECT_EQ(*read_section_kind_value(*parse(object)), k);
  }
}

TEST(Kinds, NamesAreExact) {
  // Added to each "unknown variant" case below, so those cases hold just the start of the message.
  const char* kSections = "expected one of `intro`, `verse`, `build`, `drop`, `break`, `outro`";
  struct Case {
    const char* json;
    const char* error;  // value form; nullptr = reads
  } sections[] = {
      {R"("drop")", nullptr},
      {R"("break")", nullptr},
      {R"("Drop")", "unknown variant `Drop`, "},
      {R"("DROP")", "unknown variant `DROP`, "},
      {R"(" drop")", "unknown variant ` drop`, "},
      {R"("onset")", "unknown variant `onset`, "},
      {R"({"drop":1})", "invalid type: integer `1`, expected unit"},
      {R"({"drop":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"drop":null,"intro":null})", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : sections) {
    auto v = read_section_kind_value(*parse(c.json));
    auto t = read_section_kind_json(c.json);
    if (!c.error) {
      EXPECT_TRUE(v.ok() && t.ok()) << c.json;
      continue;
    }
    // The text form is only checked to fail, since its messages also carry a line and column; the
    // full text is compared for the value form.
    EXPECT_FALSE(t.ok()) << c.json;
    std::string want = c.error;
    if (want.starts_with("unknown")) want += kSections;
    EXPECT_EQ(v.error(), want) << c.json;
  }
  // "break" is a section kind but no event kind. The column is that of the closing quote: 7 for
  // "break" with its quotes, 8 for "vocals" below.
  EXPECT_EQ(read_event_kind_json(R"("break")").error(),
            "unknown variant `break`, expected one of `build`, `cut`, `fill` at line 1 column 7");
  EXPECT_EQ(*read_event_kind_json(R"("build")"), EventKind::Build);
  EXPECT_EQ(*read_hit_kind_json(R"("vocal")"), HitKind::Vocal);
  EXPECT_EQ(read_hit_kind_json(R"("vocals")").error(),
            "unknown variant `vocals`, expected one of `kick`, `snare`, `hat`, `onset`, `clap`, `bass`, `vocal` at line 1 column 8");
  EXPECT_EQ(hit_kind_str(HitKind::Clap), "clap");
  EXPECT_EQ(event_kind_str(EventKind::Fill), "fill");
}

}  // namespace
