/*
 * Checks how Resolume's preference texts become a ResolumePrefs record and how the engine takes
 * its ports from that record. The first tests pass XML text straight to the parser; the next ones
 * put files in a temporary settings folder and read them through the cache and the file checks.
 * The last ones cover the folder search order, driven by environment variables, and the port
 * lookup through the installed engine services.
 */
#include "resolume/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/services.h"
#include "engine/target_messages.h"
#include "model/page_values.h"
#include "resolume/settings_folder.h"
#include "resparam/prefs_text.h"
#include "support/resolume_folder.h"

namespace tavrik::resolume {
namespace {

using test::ResolumeFolder;

// Sets a variable for one scope; unset when `value` is null.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The value is copied because the setenv or unsetenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  // Empty means the variable did not exist before, which differs from an empty value: the
  // destructor then removes it again.
  std::optional<std::string> saved_;
};

// The whole record as one JSON text, so that a comparison also catches a member that was expected
// to stay empty.
std::string text_of(const ResolumePrefs& p) { return json::to_text(resolume_prefs_json(p)); }

// The port may have blanks or a plus sign around it, but must be quoted and fit 16 bits: 70000
// gives null. "Port" wins over "port" even when it comes second, and a space before "=" is
// accepted where a tab is not. Only 1 and true, in either case, switch the input on. Longer tag
// names such as InputDevices are not taken for Input.
TEST(ResolumePrefs, InputPorts) {
  struct Case {
    const char* input;
    const char* want;  // the "oscIn" member
  } cases[] = {
      {"<Input Enabled='1' Port=' 7001 '/>", R"({"on":true,"port":7001})"},
      {"<Input Enabled='1' Port='+7001'/>", R"({"on":true,"port":7001})"},
      {"<Input Enabled='1' Port='-1'/>", "null"},
      {"<Input Enabled='1' Port='70000'/>", "null"},
      {"<Input Enabled='1' Port=''/>", "null"},
      {"<Input Enabled='1' Port=7000/>", "null"},
      {"<Input Enabled='1' Port = '7000'/>", R"({"on":true,"port":7000})"},
      {"<Input Enabled='1' Port\t= '7000'/>", "null"},
      {"<Input port='7000' Port='7001'/>", R"({"on":false,"port":7001})"},
      {"<Input enabled='true' port='7002'/>", R"({"on":true,"port":7002})"},
      {"<Input Enabled='yes' Port='7003'/>", R"({"on":false,"port":7003})"},
      {"<InputDevices Port='1'/><Input Enabled='TRUE' Port='7004'/>", R"({"on":true,"port":7004})"},
      {"<Input note='a>b' Port='7005'/>", "null"},  // ">" in quotes ends the tag
      {"<Inputs Port='7006'/>", "null"},
  };
  for (const Case& c : cases) {
    const json::Value v = resolume_prefs_json(resolume_prefs_from_texts(c.input, ""));
    EXPECT_EQ(json::to_text(*v.get("oscIn")), c.want) << c.input;
  }
}

TEST(ResolumePrefs, OutputWebAndVersion) {
  struct Case {
    const char* osc;
    const char* server;
    const char* want;
  } cases[] = {
      {"<Output targetPort='7001' enabled='true'/>", "",
       R"({"app":"","oscIn":null,"oscOut":{"host":"127.0.0.1","on":true,"port":7001},"version":"","web":null})"},
      {"<Output targetAddress='' targetPort='7001'/>", "",
       R"({"app":"","oscIn":null,"oscOut":{"host":"","on":false,"port":7001},"version":"","web":null})"},
      {"<Output targetAddress=' a&amp;lt;b ' TargetPort='1' targetPort='9' Enabled='1'/>", "",
       R"({"app":"","oscIn":null,"oscOut":{"host":" a&lt;b ","on":true,"port":9},"version":"","web":null})"},
      {"<Output Port='7001'/>", "", R"({"app":"","oscIn":null,"oscOut":null,"version":"","web":null})"},
      {"", "<ServerController enabled='1' port='8081'/>",
       R"({"app":"","oscIn":null,"oscOut":null,"version":"","web":{"on":true,"port":8081}})"},
      {"", "<ServerController Enabled='1' Port='8081'/>",
       R"({"app":"","oscIn":null,"oscOut":null,"version":"","web":null})"},
      {"<versionInfo majorVersion=' '/>", "<versionInfo majorVersion='7' minorVersion=' 22 ' microVersion='3'/>",
       R"({"app":"","oscIn":null,"oscOut":null,"version":"7.22.3","web":null})"},
      {"<versionInfo majorVersion='7'/>", "<versionInfo majorVersion='6' minorVersion='1' microVersion='0'/>",
       R"({"app":"","oscIn":null,"oscOut":null,"version":"7..","web":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(resolume_prefs_from_texts(c.osc, c.server)), c.want) << c.osc << c.server;
}

TEST(ResolumePrefs, ReadsTheSettingsFolder) {
  ResolumeFolder f("Resolume Avenue");
  EXPECT_EQ(text_of(read_resolume_prefs()), text_of(ResolumePrefs{}));  // no Preferences yet
  f.server("<ServerController enabled='1' port='8082'/>");
  ResolumePrefs p = read_resolume_prefs();
  // The name of the folder that held the files becomes the app's name; in the first read, without
  // any file, it was still empty.
  EXPECT_EQ(p.app, "Resolume Avenue");
  EXPECT_FALSE(p.oscIn);
  EXPECT_FALSE(p.oscOut);
  ASSERT_TRUE(p.web);
  EXPECT_EQ(p.web->port, 8082);
  f.osc("<Input Enabled='1' Port='7011'/>");
  // osc.xml appeared after the read above, so a record cached while it was missing must not be
  // answered here.
  p = read_resolume_prefs();
  ASSERT_TRUE(p.oscIn);
  EXPECT_EQ(p.oscIn->port, 7011);
}

TEST(ResolumePrefs, CacheFollowsTheTimeStamp) {
  ResolumeFolder f;
  f.osc("<Input Enabled='1' Port='7021'/>");
  ASSERT_EQ(read_resolume_prefs().oscIn->port, 7021);
  // New content under the same time stamp: the cached record is answered.
  const std::int64_t t = ResolumeFolder::fresh_seconds();
  f.touch("Preferences/osc.xml", t);
  // Reads once under the time t, so that the cache holds port 7021 for exactly this time stamp.
  ASSERT_EQ(read_resolume_prefs().oscIn->port, 7021);
  // Both texts have the same length, so the file's size cannot give the change away. Writing also
  // moves the modification time, which is why t is set again before the next read.
  test::write_file(f.root() / "Preferences/osc.xml", "<Input Enabled='1' Port='7022'/>");
  f.touch("Preferences/osc.xml", t);
  EXPECT_EQ(read_resolume_prefs().oscIn->port, 7021);
  // A changed time makes the next call read again.
  f.touch("Preferences/osc.xml", t + 1);
  EXPECT_EQ(read_resolume_prefs().oscIn->port, 7022);
}

TEST(ResolumePrefs, FilesThatDoNotRead) {
  ResolumeFolder f;
  // A FIFO in place of osc.xml must neither hang nor count as text.
  std::filesystem::create_directories(f.root() / "Preferences");
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. The
  // values from server.xml must still be read.
  ASSERT_EQ(::mkfifo((f.root() / "Preferences/osc.xml").c_str(), 0600), 0);
  f.server("<versionInfo majorVersion='7' minorVersion='1' microVersion='2'/><ServerController port='8090'/>");
  ResolumePrefs p = read_resolume_prefs();
  EXPECT_FALSE(p.oscIn);
  EXPECT_EQ(p.version, "7.1.2");
  EXPECT_EQ(p.web->port, 8090);
  // Text that is not UTF-8 counts as empty; an oversized file does not read.
  EXPECT_FALSE(read_settings_text(f.write("Preferences/bad.xml", "<Input Port='1' x='\xff'/>")));
  // One byte over the limit.
  EXPECT_FALSE(read_settings_text(f.write("Preferences/big.xml", std::string(kMaxSettingsFile + 1, ' '))));
  EXPECT_TRUE(read_settings_text(f.write("Preferences/ok.xml", "<a/>")));
}

TEST(ResolumePrefDirs, SearchOrder) {
  namespace fs = std::filesystem;
  // A value of blanks counts as not set, so the search falls back to the home folders.
  EnvVar dir("TAVRIK_RESOLUME_DIR", "   ");
  EnvVar home("HOME", "/h");
  // The same folder as HOME, which must not be listed twice. Three places remain, and all of them
  // are tried for Arena before any is tried for Avenue, which makes six paths.
  EnvVar profile("USERPROFILE", "/h");
  EnvVar one("OneDrive", "/o");
  EXPECT_EQ(resolume_pref_dirs(),
            (std::vector<fs::path>{"/h/Documents/Resolume Arena", "/h/OneDrive/Documents/Resolume Arena",
                                   "/o/Documents/Resolume Arena", "/h/Documents/Resolume Avenue",
                                   "/h/OneDrive/Documents/Resolume Avenue", "/o/Documents/Resolume Avenue"}));
  // These hide the values set above. Destructors run in reverse order, so each object puts back
  // what it found and the outermost ones restore the original environment.
  EnvVar no_profile("USERPROFILE", nullptr);
  EnvVar no_one("OneDrive", nullptr);
  EXPECT_EQ(resolume_pref_dirs(),
            (std::vector<fs::path>{"/h/Documents/Resolume Arena", "/h/Documents/Resolume Avenue"}));
  // A value that is not blank replaces the whole search and is used as it stands, with its outer
  // spaces kept.
  EnvVar verbatim("TAVRIK_RESOLUME_DIR", " /x/My Res ");
  EXPECT_EQ(resolume_pref_dirs(), (std::vector<fs::path>{" /x/My Res "}));
}

// The engine's Resolume ports through the installed services.
class EnginePorts : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.read_resolume_prefs = &read_resolume_prefs;
    // The engine reaches the preference reader through this pointer; TearDown takes it back while
    // services_ still exists.
    install_engine_services(&services_);
  }
  void TearDown() override { install_engine_services(nullptr); }
  EngineServices services_;
};

TEST_F(EnginePorts, ComeFromThePreferenceFiles) {
  ResolumeFolder f;
  f.osc("<Input Enabled='0' Port='7031'/>");
  f.server("<ServerController enabled='0' port='8031'/>");
  // Unset here because a value in the environment of the test run would switch the preference
  // files off.
  EnvVar off("TAVRIK_NO_RES_PREFS", nullptr);
  EXPECT_EQ(resolume_osc_port(" LocalHost ", 7000), 7031);  // whether it is enabled is not looked at
  EXPECT_EQ(resolume_web_port("", 8080), 8031);
  // Another computer's ports are not in the local files, so the configured port stands.
  EXPECT_EQ(resolume_osc_port("10.0.0.2", 7000), 7000);
  {
    EnvVar no_prefs("TAVRIK_NO_RES_PREFS", "");  // set, even when empty
    EXPECT_EQ(resolume_osc_port("127.0.0.1", 7000), 7000);
    EXPECT_EQ(resolume_web_port("::1", 8080), 8080);
  }
  f.osc("<Input Enabled='1' Port='0'/>");
  EXPECT_EQ(resolume_osc_port("127.0.0.1", 7000), 7000);  // port 0 means the configured one
}

}  // namespace
}  // namespace tavrik::resolume
