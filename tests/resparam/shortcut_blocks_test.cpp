/*
 * Checks the reading of Resolume's XML text for MIDI shortcuts, catalogue entries, MIDI input
 * names and preset names. midi_shortcuts_in turns Shortcut blocks into records, while
 * add_catalogue_entries reads the same kind of block but merges address and kind into a catalogue
 * passed by the caller. Their filters differ: a path with "*" is kept as a shortcut and left out
 * of the catalogue, and a key that is no MIDI message still counts for the catalogue.
 */
#include "resparam/shortcut_blocks.h"

#include <gtest/gtest.h>

#include "support/resolume_folder.h"

namespace tavrik {
namespace {

using test::shortcut_block;

// The low byte of the key is the MIDI status and the next byte is the data: 12432 = 144 + 256 *
// 48. The upper half of the status gives the kind and the lower half the channel less one, so 177
// (0xB1) is a controller on channel 2. Only seven data bits count, which turns 200 into 72.
TEST(ShortcutBlocks, KeysGiveKindChannelAndNumber) {
  struct Case {
    std::uint64_t key;
    const char* kind;
    int channel, number;
  } cases[] = {
      {12432, "note", 1, 48},          // status 144, data 48
      {1201, "cc", 2, 4},              // status 177, data 4
      {128 + 256 * 200, "note", 1, 72},  // the data byte keeps 7 bits
      {0xC5 + 256 * 9, "pc", 6, 9},
      {0xEF, "pb", 16, 0},
      {0xA0, "other", 1, 0},
      {0xF8, "other", 9, 0},
  };
  for (const Case& c : cases) {
    const auto got = midi_shortcuts_in(shortcut_block("/composition/layers/1/clear", "ParamEvent", c.key));
    // This has to be fatal, because the checks after it read got[0].
    ASSERT_EQ(got.size(), 1u) << c.key;
    EXPECT_EQ(got[0].kind, c.kind) << c.key;
    EXPECT_EQ(got[0].channel, c.channel) << c.key;
    EXPECT_EQ(got[0].number, c.number) << c.key;
    EXPECT_EQ(got[0].device, "Pads");
    EXPECT_EQ(got[0].node_type, "ParamEvent");
  }
  // A status byte is at least 128, so the key 50 describes no MIDI message and the block is
  // dropped.
  EXPECT_TRUE(midi_shortcuts_in(shortcut_block("/composition/layers/1/clear", "ParamEvent", 50)).empty());
}

TEST(ShortcutBlocks, MalformedShortcutsAreLeftOut) {
  // Each of the first four blocks breaks one rule: an absolute path, a RawInputMessage, a numeric
  // key and a ShortcutPath named InputPath.
  const std::string text =
      shortcut_block("composition/layers/1", "ParamEvent", 144) +                        // relative path
      "<Shortcut paramNodeName='ParamEvent'><ShortcutPath name='InputPath' path='/a'/></Shortcut>" +  // no message
      "<Shortcut a='1'><ShortcutPath name='InputPath' path='/b'/><RawInputMessage key='x'/></Shortcut>" +
      "<Shortcut a='1'><ShortcutPath name='Other' path='/c'/><RawInputMessage key='144'/></Shortcut>" +
      shortcut_block("/composition/layers/*/clear", "ParamEvent", 145);
  const auto got = midi_shortcuts_in(text);
  ASSERT_EQ(got.size(), 1u);  // a path with "*" is a MIDI shortcut all the same
  EXPECT_EQ(got[0].path, "/composition/layers/*/clear");
}

TEST(ShortcutBlocks, FieldsOfOneBlock) {
  // Numbers are read leniently: spaces around them and a leading plus are accepted. 4294967297 is
  // 2^32 + 1, which leaves 1 in the low 32 bits, and the negative behaviour of the second block
  // becomes 0.
  const std::string text =
      "<Shortcut behaviour=' 4294967297 ' paramNodeName='ParamChoice' inputDeviceName='Pads &amp; Keys'>"
      "<ShortcutPath name='InputPath' path='/first'/><ShortcutPath name='InputPath' path='/Composition/Speed'/>"
      "<Subtarget numChoices='-3'/><Subtarget optionIndex='2' numChoices='4'/>"
      "<RawInputMessage key='+12432'/></Shortcut>"
      "<Shortcut behaviour='-5'><ShortcutPath name='InputPath' path='/x'/><RawInputMessage key='144'/></Shortcut>";
  const auto got = midi_shortcuts_in(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/Composition/Speed");  // the last InputPath, letter case kept
  EXPECT_EQ(got[0].device, "Pads & Keys");
  EXPECT_EQ(got[0].behaviour, 1u);               // the low 32 bits
  // The first Subtarget has no optionIndex and so gives -1. The 2 in the second one must not fill
  // the gap.
  EXPECT_EQ(got[0].option_index, -1);            // the first Subtarget only
  EXPECT_EQ(got[0].choices, -3);
  EXPECT_EQ(got[1].behaviour, 0u);
  // With no Subtarget at all the defaults apply, -1 for the option index and 0 for the number of
  // choices.
  EXPECT_EQ(got[1].option_index, -1);
  EXPECT_EQ(got[1].choices, 0);
  EXPECT_EQ(got[1].device, "");
}

TEST(ShortcutCatalogueEntries, MergesAndFilters) {
  ShortcutCatalogue cat;
  add_catalogue_entries(shortcut_block("/composition/Layers/1/Video/opacity", "ParamRange", 176) +
                            shortcut_block("/composition/layers/2/speed", "ParamWhatever", 176) +
                            shortcut_block("/composition/layers/*/clear", "ParamEvent", 176) +
                            shortcut_block("composition/layers/1/clear", "ParamEvent", 176) +
                            shortcut_block("/composition/dir", "ParamChoice", 176, "<Subtarget numChoices='-3'/>"),
                        cat);
  // The second call adds to the same catalogue. Opacity, here with other capitals and surrounding
  // spaces, maps to the existing key and keeps its first kind, Range. For a choice the largest
  // count wins: of -3, 4 and 2 the 4 remains, whatever the order.
  add_catalogue_entries(shortcut_block(" /Composition/layers/1/video/OPACITY ", "ParamEvent", 0) +
                            shortcut_block("/composition/DIR", "ParamChoice", 0, "<Subtarget numChoices='4'/>") +
                            shortcut_block("/composition/dir", "ParamChoice", 0, "<Subtarget numChoices='2'/>"),
                        cat);
  EXPECT_EQ(cat, (ShortcutCatalogue{{"/composition/layers/1/video/opacity", {ParamKind::Range, 0}},
                                    {"/composition/dir", {ParamKind::Choice, 4}}}));
}

TEST(ShortcutBlocks, MidiInputs) {
  // A device outside the two sections is ignored. Inputs are taken by name and control surfaces by
  // port, so a surface that has only a name is skipped.
  const std::string xml =
      "<device name='Outside'/><inputDevices><device name=' Pads '/><device name='Pads'/><device other='x'/>"
      "<device name='Keys'/></inputDevices><controlSurfaces><device port='Keys'/><device port='APC'/>"
      "<device name='ignored'/></controlSurfaces>";
  // Names are trimmed and listed once, in order of first appearance, so the surface on port "Keys"
  // adds nothing.
  EXPECT_EQ(midi_inputs_in(xml), (std::vector<std::string>{"Pads", "Keys", "APC"}));
  // A closing tag that comes before the opening one does not delimit a section, so the device
  // after it is not found.
  EXPECT_TRUE(midi_inputs_in("</inputDevices><inputDevices><device name='a'/>").empty());
}

TEST(ShortcutBlocks, PresetNamesThatMayNameAFile) {
  // Slashes, backslashes and control characters rule a name out, and so does a name that is empty
  // or blank. Dots alone do not: ".." is accepted, while "../x" fails because of its slash.
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"My Preset", true}, {" spaced ", true}, {"v1.2", true},   {"", false},        {"   ", false},
      {"../x", false},     {"a/b", false},     {"a\\b", false}, {"..", true},       {"a\tb", false},
      {"a\x7f", false},   {"My..Set", true},  {"...", true},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_preset_name(c.name), c.ok) << c.name;
  // The explicit length keeps the zero byte inside the name. Built from a plain C string, the view
  // would end after "a", which is a usable name.
  EXPECT_FALSE(usable_preset_name(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace tavrik
