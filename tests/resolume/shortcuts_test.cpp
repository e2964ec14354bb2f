/*
 * Fills a preset folder through ResolumeFolder, calls read_midi_shortcuts() or
 * scan_shortcut_presets() on it, and compares the result with what the files should give. A cached
 * answer and a fresh read return the same values, so the caching tests also watch the folders with
 * inotify and count file opens. The reader hands back its own struct, while a scan publishes a
 * catalogue that is then queried through lookup_param_by_address(). That catalogue outlives the
 * scan, so the scan tests end by publishing an empty one.
 */
#include "resolume/shortcuts.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "resparam/lookup.h"
#include "support/resolume_folder.h"

namespace tavrik::resolume {
namespace {

using test::ResolumeFolder;
using test::shortcut_block;

// Expected when activePresets.xml exists but holds no usable MIDI preset name, be it absent or
// refused. A missing activePresets.xml is a different case and gives no error.
constexpr const char* kNoPreset = "no MIDI preset is active in Resolume";

TEST(ActiveMidiPreset, ReadsThePresetAndInputs) {
  ResolumeFolder f;
  // The spaces belong to the preset's name: it must come back untrimmed and lead to the file "
  // Live .xml". Device names, in contrast, are trimmed.
  f.active_preset(" Live ");
  // The three spellings of Pads collapse into one input after trimming, and APC comes from a port
  // attribute instead of a name. Order of first appearance is kept, giving Pads, APC.
  f.midi("<inputDevices><device name=' Pads '/><device name='Pads'/></inputDevices>"
         "<controlSurfaces><device port='Pads'/><device port='APC'/></controlSurfaces>");
  // Three blocks give two shortcuts: the path without a leading slash is dropped and the one with
  // a wildcard is kept. The low byte of the last number decides its result: 1201 is 0x4B1, and
  // 0xB1 is a control change on channel 2.
  const auto file = f.preset("MIDI", " Live .xml",
                             shortcut_block("/composition/layers/1/clear", "ParamEvent", 12432) +
                                 shortcut_block("relative/path", "ParamEvent", 12432) +
                                 shortcut_block("/composition/layers/*/clear", "ParamEvent", 1201));
  // Must follow the writing of the file, which would otherwise replace this time with the current
  // one. A fixed time lets modified be compared exactly.
  f.touch(file.lexically_relative(f.root()), 1'700'000'123);
  const ActiveMidiPreset p = read_midi_shortcuts();
  EXPECT_FALSE(p.error) << *p.error;
  EXPECT_EQ(p.app, "Resolume Arena");
  EXPECT_EQ(p.preset, " Live ");
  EXPECT_EQ(p.file, file.string());
  EXPECT_EQ(p.modified, 1'700'000'123u);
  EXPECT_EQ(p.inputs, (std::vector<std::string>{"Pads", "APC"}));
  ASSERT_EQ(p.shortcuts.size(), 2u);
  EXPECT_EQ(p.shortcuts[0].kind, "note");
  EXPECT_EQ(p.shortcuts[1].kind, "cc");
  EXPECT_EQ(p.shortcuts[1].channel, 2);
}

TEST(ActiveMidiPreset, Failures) {
  {
    ResolumeFolder f;  // no activePresets.xml: empty and no error
    const ActiveMidiPreset p = read_midi_shortcuts();
    EXPECT_FALSE(p.error);
    EXPECT_TRUE(p.preset.empty());
  }
  {
    ResolumeFolder f;
    // A name without a file behind it reports the full path and the system's reason, and the
    // inputs stay empty along with the shortcuts.
    f.active_preset("Gone");
    const ActiveMidiPreset p = read_midi_shortcuts();
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, (f.root() / "Shortcuts/MIDI/Gone.xml").string() + ": No such file or directory");
    EXPECT_TRUE(p.shortcuts.empty());
    EXPECT_TRUE(p.inputs.empty());
  }
  {
    ResolumeFolder f;
    // A keyboard preset alone does not count as an active MIDI preset.
    f.write("Shortcuts/activePresets.xml", "<ShortcutPresetManager KeyboardShortcutPreset='k'/>");
    EXPECT_EQ(read_midi_shortcuts().error, kNoPreset);
  }
}

// Counts the files opened (or, with IN_ACCESS, read) in the folders it
// watches; the listing of a folder is not counted.
class OpenCounter {
 public:
  // IN_NONBLOCK is what lets take() finish: with the queue empty, read() returns -1 instead of
  // waiting. Watches do not reach into subfolders, so a test names each folder whose files it
  // wants counted.
  explicit OpenCounter(const std::vector<std::filesystem::path>& dirs, std::uint32_t mask = IN_OPEN)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& d : dirs) ::inotify_add_watch(fd_, d.c_str(), mask);
  }
  ~OpenCounter() { ::close(fd_); }
  // The opens since the last call.
  int take() {
    int n = 0;
    // ev() reads event headers in place, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    // Events vary in length: a header, then len bytes of name. The inner loop steps by that sum
    // and the outer one reads until the queue is empty; 200 opens, at 16 bytes of header plus a
    // name, do not fit into one buffer of 4096.
    for (ssize_t got; (got = ::read(fd_, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event) + ev(buf, at)->len))
        n += (ev(buf, at)->mask & IN_ISDIR) ? 0 : 1;
    return n;
  }

 private:
  static const inotify_event* ev(const char* buf, ssize_t at) { return reinterpret_cast<const inotify_event*>(buf + at); }
  int fd_;
};

TEST(ActiveMidiPreset, ReadAgainOnlyWhenAFileChanged) {
  ResolumeFolder f;
  f.active_preset("Live");
  f.midi("<inputDevices><device name='Pads'/></inputDevices>");
  f.preset("MIDI", "Live.xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 144));
  // Created after the files are written, so that writing them is not counted.
  OpenCounter opens({f.root() / "Shortcuts", f.root() / "Shortcuts/MIDI", f.root() / "Preferences"});
  ASSERT_GE(opens.take(), 0);
  EXPECT_EQ(read_midi_shortcuts().shortcuts.size(), 1u);
  // One open each for the active name, the inputs and the preset.
  EXPECT_EQ(opens.take(), 3);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read_midi_shortcuts().shortcuts.size(), 1u);
  EXPECT_EQ(opens.take(), 0);
  // Each file's change is seen: the preset, the inputs, the active name.
  const struct {
    // The steps run in order on the same folder and build on one another. The last one expects two
    // inputs because the second step wrote them, though the third returned none.
    std::function<void()> change;
    std::size_t shortcuts;
    std::size_t inputs;
  } steps[] = {
      {[&] {
         f.preset("MIDI", "Live.xml",
                  shortcut_block("/composition/layers/1/clear", "ParamEvent", 144) +
                      shortcut_block("/composition/layers/2/clear", "ParamEvent", 145));
       },
       2, 1},
      {[&] { f.midi("<inputDevices><device name='Pads'/><device name='Keys'/></inputDevices>"); }, 2, 2},
      {[&] { f.active_preset("Other"); }, 0, 0},  // no such preset file: nothing, the error
      {[&] { f.preset("MIDI", "Other.xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 146)); }, 1, 2},
  };
  for (const auto& step : steps) {
    step.change();
    const ActiveMidiPreset p = read_midi_shortcuts();
    EXPECT_EQ(p.shortcuts.size(), step.shortcuts);
    EXPECT_EQ(p.inputs.size(), step.inputs);
    // Discards the opens caused by the change, so the next count covers the repeated read alone.
    // It must be zero even after the step that ends in an error, so a failed result is cached too.
    opens.take();
    read_midi_shortcuts();
    EXPECT_EQ(opens.take(), 0);
  }
  // A file that goes away counts as a change too.
  std::filesystem::remove(f.root() / "Shortcuts/MIDI/Other.xml");
  EXPECT_TRUE(read_midi_shortcuts().error);
}

TEST(ActiveMidiPreset, HostilePresetNamesNeverLeaveTheFolder) {
  ResolumeFolder f;
  // Presets that exist outside Shortcuts/MIDI, to be sure none is opened.
  f.write("Shortcuts/outside.xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 144));
  f.write("outside.xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 144));
  // A slash of either kind, a control character or nothing but spaces gets the whole name refused.
  // The error is kNoPreset and not "No such file", which shows that the name was not tried as a
  // path.
  for (const char* name : {"../outside", "../../outside", "sub/../../outside", "..\\outside", "   ",
                           "a\x01", "\x1b[2J"}) {
    f.active_preset(name);
    const ActiveMidiPreset p = read_midi_shortcuts();
    EXPECT_EQ(p.error, kNoPreset) << name;
    EXPECT_TRUE(p.shortcuts.empty()) << name;
  }
  // A NUL in the name is refused the same way.
  static constexpr char kWithNul[] = "<ShortcutPresetManager MidiShortcutPreset='a\0b'/>";
  // The explicit length keeps the text behind the embedded zero; a plain char pointer would end
  // the string there. The 1 taken off is the literal's own terminator.
  f.write("Shortcuts/activePresets.xml", std::string(kWithNul, sizeof kWithNul - 1));
  EXPECT_EQ(read_midi_shortcuts().error, kNoPreset);
  // Dots inside a name stay inside the folder.
  for (const char* name : {"My..Set", ".."}) {
    // The name ".." gives the file "...xml", an ordinary file name and not the parent folder.
    f.active_preset(name);
    f.preset("MIDI", std::string(name) + ".xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 144));
    const ActiveMidiPreset p = read_midi_shortcuts();
    EXPECT_FALSE(p.error) << name << ": " << *p.error;
    EXPECT_EQ(p.shortcuts.size(), 1u) << name;
  }
}

TEST(ShortcutCatalogueScan, BuildsMergesAndRebuilds) {
  ResolumeFolder f;
  EXPECT_EQ(scan_shortcut_presets(), 0u);  // no preset file: an empty catalogue
  f.preset("MIDI", "a.xml",
           shortcut_block("/composition/layers/1/video/effects/blur/amount", "ParamChoice", 176,
                          "<Subtarget numChoices='3'/>") +
               shortcut_block("/composition/layers/*/clear", "ParamEvent", 176) +
               shortcut_block("composition/speed", "ParamBoolean", 176));
  // The upper-case extension must still be accepted, and the capitalised address must meet the
  // lower-case one from a.xml as the same parameter.
  f.preset("Keyboard", "b.XML",
           shortcut_block("/Composition/Layers/1/Video/Effects/Blur/Amount", "ParamRange", 0) +
               shortcut_block("/composition/speed", "ParamBoolean", 0));
  // Neither this file, whose name is just the extension, nor the .txt file below may raise the
  // count above 2.
  f.preset("OSC", ".xml", shortcut_block("/composition/master", "ParamBoolean", 0));
  f.preset("DMX", "c.txt", shortcut_block("/composition/opacity", "ParamBoolean", 0));
  EXPECT_EQ(scan_shortcut_presets(), 2u);
  const ParamInfo blur = lookup_param_by_address("/composition/layers/1/video/effects/blur/amount");
  EXPECT_EQ(blur.ptype, ParamKind::Choice);  // the first file read keeps its kind
  // The preset gives a number of choices but no labels, so the options are numbered from 1.
  EXPECT_EQ(blur.options, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(lookup_param_by_address("/composition/speed").ptype, ParamKind::Bool);
  EXPECT_EQ(lookup_param_by_address("/composition/master").ptype, ParamKind::Range);  // ".xml" was ignored

  // Unchanged files: the count comes from the cache.
  EXPECT_EQ(scan_shortcut_presets(), 2u);
  // A deleted file changes the stamp even though no time went up.
  std::filesystem::remove(f.root() / "Shortcuts/Keyboard/b.XML");
  EXPECT_EQ(scan_shortcut_presets(), 1u);
  // Range is the answer here once no entry is left. It also shows that "composition/speed" in
  // a.xml, lacking its leading slash, was not filed.
  EXPECT_EQ(lookup_param_by_address("/composition/speed").ptype, ParamKind::Range);
  publish_shortcut_catalogue({});
}

TEST(ShortcutCatalogueScan, CallersAtOnceShareOneScan) {
  ResolumeFolder f;
  constexpr int kFiles = 200, kCallers = 4;
  for (int i = 0; i < kFiles; ++i)
    f.preset("OSC", "p" + std::to_string(i) + ".xml",
             shortcut_block("/composition/layers/" + std::to_string(i + 1) + "/clear", "ParamEvent", 0));
  // Opened after the files exist, so that only the scan is counted. Four separate scans would make
  // 800 opens; the shared one makes 200.
  OpenCounter opens({f.root() / "Shortcuts/OSC"});
  // The start-up thread, `resolume_prefs` and the polling ask at the same time.
  std::vector<std::uint64_t> counts(kCallers);
  std::vector<std::thread> callers;
  // Each thread writes its own element of a vector sized beforehand, so no lock is needed. c is
  // copied because the loop goes on changing it.
  for (int c = 0; c < kCallers; ++c) callers.emplace_back([&counts, c] { counts[c] = scan_shortcut_presets(); });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(counts, std::vector<std::uint64_t>(kCallers, kFiles));
  EXPECT_EQ(opens.take(), kFiles);
  publish_shortcut_catalogue({});
}

TEST(ShortcutCatalogueScan, APresetOverTheCapIsNeverRead) {
  ResolumeFolder f;
  f.preset("MIDI", "a.xml", shortcut_block("/composition/layers/1/clear", "ParamEvent", 144));
  // 1 GiB of holes: far over any preset, and cheap to make.
  const std::filesystem::path huge = f.write("Shortcuts/DMX/huge.xml", "<ShortcutPreset>");
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);
  // Counts reads and not opens: opening the file to learn its size is allowed, reading from it is
  // not.
  OpenCounter reads({f.root() / "Shortcuts/DMX"}, IN_ACCESS);
  EXPECT_EQ(scan_shortcut_presets(), 1u);
  EXPECT_EQ(reads.take(), 0);
  publish_shortcut_catalogue({});
}

}  // namespace
}  // namespace tavrik::resolume
