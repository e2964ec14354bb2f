/*
 * Checks how a target becomes OSC messages, for the press and for the release, and where they are
 * sent. The main table runs each target through target_osc_messages twice and compares host, port,
 * address and arguments as text. The other tests take the deciding pieces one by one: endpoint and
 * port choice, local host names, trimming and parameter kind. Preferences and address lookups are
 * steered through FakeServices. TAVRIK_NO_RES_PREFS is set for the whole process, so a test that
 * sets it must clear it again before the next one runs.
 */
#include <cstdlib>

#include "support.h"

namespace tavrik {
namespace {

using test::describe;
using test::FakeServices;
using test::target_of;
using test::tc_of;
using Msgs = std::vector<std::string>;

// outs is empty, so a cue without its own targets goes to the default endpoint. The bare 3 among
// c1's arguments is not a typed argument and is dropped. The blanks around hostA and the port 0
// must come out as they are.
constexpr const char* kTc = R"({
  "outs": [],
  "cues": [
    {"id": "c1", "mode": "hold",
     "down": {"address": "/cue/on", "args": [{"type": "float", "value": 0.5}, 3], "targets": []},
     "up": {"address": "/cue/off", "args": [], "targets": [
        {"id": "a", "name": "A", "host": " hostA ", "port": 9100},
        {"id": "b", "name": "B", "host": "hostB", "port": 0}]}},
    {"id": "c2", "down": {"address": "cue2", "args": [{"type": "int", "value": 7}]}},
    {"id": "dup", "down": {"address": "/first"}},
    {"id": "dup", "down": {"address": "/second"}, "up": {"address": "/second-up"}},
    {"id": "empty", "down": {"address": ""}}
  ]})";

class TargetMessages : public test::WithFakeServices {};

TEST_F(TargetMessages, EveryKindPressAndRelease) {
  // Without arguments of its own a press sends int 1, and a button's release int 0. A target that
  // is no button has no release unless it brings upArgs, which go out whatever the kind. The same
  // holds for each learned message, so /b sends nothing on release and /c sends 5, while the
  // target's own address is left out.
  struct Case {
    const char* name;
    const char* target;
    Msgs press;
    Msgs release;
  } cases[] = {
      {"button by ptype", R"({"kind":"res","address":"/composition/tempocontroller/resync","ptype":"event"})",
       {"127.0.0.1:7000 /composition/tempocontroller/resync int:1"},
       {"127.0.0.1:7000 /composition/tempocontroller/resync int:0"}},
      {"range has no release", R"({"kind":"res","address":"/composition/tempocontroller/resync","ptype":"range"})",
       {"127.0.0.1:7000 /composition/tempocontroller/resync int:1"},
       {}},
      {"connect is a button whatever the ptype",
       R"({"kind":"res","address":"/composition/layers/1/clips/1/connect","ptype":"range"})",
       {"127.0.0.1:7000 /composition/layers/1/clips/1/connect int:1"},
       {"127.0.0.1:7000 /composition/layers/1/clips/1/connect int:0"}},
      {"button by address lookup", R"({"kind":"osc","address":"/looked/up/event"})",
       {"127.0.0.1:7000 /looked/up/event int:1"},
       {"127.0.0.1:7000 /looked/up/event int:0"}},
      {"own arguments", R"({"kind":"osc","address":"/x","args":[{"type":"float","value":0.7}],
                          "upArgs":[{"type":"string","value":"off"}]})",
       {"127.0.0.1:7000 /x float:0.7"},
       {"127.0.0.1:7000 /x string:\"off\""}},
      {"relative address", R"({"kind":"res","address":"composition/x","ptype":"event"})", {}, {}},
      {"empty address", R"({"kind":"res","address":"","ptype":"event"})", {}, {}},
      {"no address", R"({"kind":"osc","ptype":"event"})", {}, {}},
      {"own host trimmed, configured port", R"({"kind":"res","address":"/x","host":" 10.0.0.5 ","ptype":"event"})",
       {"10.0.0.5:7000 /x int:1"},
       {"10.0.0.5:7000 /x int:0"}},
      {"own port", R"({"kind":"osc","address":"/x","host":"  ","port":9001})", {"127.0.0.1:9001 /x int:1"}, {}},
      {"learned messages",
       R"({"kind":"res","address":"/ignored","msgs":[
           {"address":"/a","kind":"clip"},
           {"address":"/b","kind":""},
           {"address":"/c","upArgs":[{"type":"int","value":5}]},
           {"address":"/composition/layers/1/forwards"},
           {"address":"/e","kind":"event","args":[{"type":"int","value":2}]},
           {"address":"rel","kind":"clip"},
           {"address":"","kind":"clip"}]})",
       {"127.0.0.1:7000 /a int:1", "127.0.0.1:7000 /b int:1", "127.0.0.1:7000 /c int:1",
        "127.0.0.1:7000 /composition/layers/1/forwards int:1", "127.0.0.1:7000 /e int:2"},
       {"127.0.0.1:7000 /a int:0", "127.0.0.1:7000 /c int:5", "127.0.0.1:7000 /composition/layers/1/forwards int:0",
        "127.0.0.1:7000 /e int:0"}},
      {"cue: arguments that read, outputs as they are", R"({"kind":"tc","cueId":"c1"})",
       {"127.0.0.1:7000 /cue/on float:0.5"},
       {" hostA :9100 /cue/off", "hostB:0 /cue/off"}},
      {"cue address need not be absolute, no release message", R"({"kind":"tc","cueId":"c2"})",
       {"127.0.0.1:7000 cue2 int:7"},
       {}},
      {"first cue of an id only", R"({"kind":"tc","cueId":"dup"})", {"127.0.0.1:7000 /first"}, {}},
      {"cue with an empty address", R"({"kind":"tc","cueId":"empty"})", {}, {}},
      {"unknown cue", R"({"kind":"tc","cueId":"nope"})", {}, {}},
      {"cue target without cue id", R"({"kind":"tc","address":"/x"})", {}, {}},
      {"midi", R"({"kind":"midi","address":"/x","ptype":"event"})", {}, {}},
      {"unknown kind", R"({"kind":"RES","address":"/x","ptype":"event"})", {}, {}},
  };
  // Set after SetUp has emptied the tables; without this entry /looked/up/event would have no
  // release.
  FakeServices::lookup = {{"/looked/up/event", ParamKind::Event}};
  Settings s = default_settings();
  TcState tc = tc_of(kTc);
  for (const Case& c : cases) {
    Target t = target_of(c.target);
    EXPECT_EQ(describe(target_osc_messages(t, s, tc, false)), c.press) << c.name;
    EXPECT_EQ(describe(target_osc_messages(t, s, tc, true)), c.release) << c.name;
  }
}

TEST_F(TargetMessages, ResolumeEndpointFromTollixOutputs) {
  Settings s = default_settings();
  s.resolume.host = "LOCALHOST";
  std::vector<TcOut> outs{{"1", "net", "192.168.1.9", 9000}, {"2", "local", "127.0.0.1", 7001}};

  ::setenv("TAVRIK_NO_RES_PREFS", "", 1);
  // While the variable is set, the matched output keeps its own port 7001. Once it is unset, the
  // preferences' 7002 takes over for a local host.
  FakeServices::prefs.oscIn = PrefsOscIn{true, 7002};
  EXPECT_EQ(resolume_osc_endpoint(s, outs), (OscEndpoint{"127.0.0.1", 7001}));
  ::unsetenv("TAVRIK_NO_RES_PREFS");
  EXPECT_EQ(resolume_osc_endpoint(s, outs), (OscEndpoint{"127.0.0.1", 7002}));

  // No output matches: the first is used unless it has no port or no host.
  s.resolume.host = " 10.1.1.1 ";
  EXPECT_EQ(resolume_osc_endpoint(s, outs), (OscEndpoint{"192.168.1.9", 9000}));
  s.resolume.host = "10.1.1.1";
  // The fallback looks at the first output alone: its port 0 leads straight to the settings,
  // though outs[1] has a usable port.
  EXPECT_EQ(resolume_osc_endpoint(s, {{"1", "", "192.168.1.9", 0}, outs[1]}), (OscEndpoint{"10.1.1.1", 7000}));
  EXPECT_EQ(resolume_osc_endpoint(s, {{"1", "", " \t", 9000}}), (OscEndpoint{"10.1.1.1", 7000}));
  // Matching ignores ASCII case and white space around the output's host.
  s.resolume.host = "Studio-PC";
  // The host comes from the output, trimmed and in its own spelling, not from the settings.
  EXPECT_EQ(resolume_osc_endpoint(s, {outs[0], {"3", "", " studio-pc ", 7100}}), (OscEndpoint{"studio-pc", 7100}));
  // Not from Tollix, or no outputs: the settings.
  s.resolume.oscFromTc = false;
  EXPECT_EQ(resolume_osc_endpoint(s, outs), (OscEndpoint{"Studio-PC", 7000}));
  s.resolume.oscFromTc = true;
  s.resolume.oscPort = 7010;
  EXPECT_EQ(resolume_osc_endpoint(s, {}), (OscEndpoint{"Studio-PC", 7010}));
}

TEST_F(TargetMessages, PortsFromResolumePreferences) {
  // The flag is false in both preferences, yet their ports are used all the same: what counts is a
  // local host and a port other than 0.
  FakeServices::prefs.oscIn = PrefsOscIn{false, 7002};
  FakeServices::prefs.web = PrefsWeb{false, 8090};
  EXPECT_EQ(resolume_osc_port("", 7000), 7002);
  EXPECT_EQ(resolume_osc_port(" localhost ", 7000), 7002);
  EXPECT_EQ(resolume_web_port("127.0.0.1", 8080), 8090);
  EXPECT_EQ(resolume_osc_port("192.168.0.3", 7000), 7000);
  EXPECT_EQ(resolume_web_port("192.168.0.3", 8080), 8080);
  // A port of 0 and a missing web entry both leave the caller's default in place.
  FakeServices::prefs.oscIn = PrefsOscIn{true, 0};
  FakeServices::prefs.web.reset();
  EXPECT_EQ(resolume_osc_port("::1", 7000), 7000);
  EXPECT_EQ(resolume_web_port("::1", 8080), 8080);
  ::setenv("TAVRIK_NO_RES_PREFS", "1", 1);
  // The port is usable again, so only the variable can explain the default of 7000.
  FakeServices::prefs.oscIn = PrefsOscIn{true, 7002};
  EXPECT_EQ(resolume_osc_port("localhost", 7000), 7000);
  ::unsetenv("TAVRIK_NO_RES_PREFS");
}

TEST(LocalHost, Names) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {{"", true},           {" \t", true},         {"localhost", true}, {"LocalHost", true},
               {" ::1 ", true},      {"127.0.0.1", true},    {"localhost.", false}, {"0.0.0.0", false},
               {"127.0.0.2", false}, {"my-pc", false},       {"\u00a0localhost\u3000", true}};
  for (const Case& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

TEST(TrimUnicode, WhiteSpaceBeyondAscii) {
  EXPECT_EQ(trim_unicode("\u00a0\u2003 x y\u3000\n"), "x y");
  EXPECT_EQ(trim_unicode("\u200b x"), "\u200b x");  // zero-width space is no white space
  // A byte that is no valid UTF-8 must survive; only the blanks around it go.
  EXPECT_EQ(trim_unicode(" \xff "), "\xff");
  EXPECT_EQ(trim_unicode("\u2028"), "");
}

TEST_F(TargetMessages, ParameterKind) {
  // /y has no entry, so Bool can only come from the target's ptype.
  FakeServices::classify = {{"/x", ParamKind::Range}};
  CompositionModel comp;
  EXPECT_EQ(resolume_param_kind(target_of(R"({"kind":"res","address":"/y","ptype":"bool"})"), &comp), ParamKind::Bool);
  EXPECT_EQ(resolume_param_kind(target_of(R"({"kind":"res","address":"/x","ptype":"Range"})"), &comp),
            ParamKind::Range);
  // Must be checked before the later calls, since the next one that reaches the service overwrites
  // the pointer.
  EXPECT_EQ(FakeServices::last_comp, &comp);
  EXPECT_EQ(resolume_param_kind(target_of(R"({"kind":"res","address":"/y"})"), nullptr), ParamKind::Unknown);
  EXPECT_EQ(resolume_param_kind(target_of(R"({"kind":"res","address":"x","ptype":"weird"})"), &comp),
            ParamKind::Unknown);
  EXPECT_EQ(resolume_param_kind(target_of(R"({"kind":"res"})"), &comp), ParamKind::Unknown);
}

TEST(TargetMessagesDefaults, ReleaseDefault) { EXPECT_EQ(test::describe({{"h", "/a", default_int_arg(), 1}}), Msgs{"h:1 /a int:0"}); }

}  // namespace
}  // namespace tavrik
