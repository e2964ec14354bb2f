// The song, pads file, audio, preview and test press commands, driven over
// POST /invoke on the running program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "commands_support.h"
#include "song_events.h"
#include "json/json.h"
#include "model/song_id.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrik::json::Value;

namespace {

using Clock = std::chrono::steady_clock;
using tavrik::test::Events;
using tavrik::test::Osc;
using tavrik::test::OscSink;
using tavrik::test::parse_json;
using tavrik::test::read_file;
using tavrik::test::text;

// Adds nothing to its base and exists to give the suite its name. GoogleTest builds a fresh
// fixture object for each TEST_F, so members used below, such as root, data and p, are not carried
// from one test to the next through the object.
class Commands : public tavrik::test::CommandsRunning {};

// Walks the pads in order and, within each, its targets in order, so two results can be compared
// as lists and at(0) belongs to the first target of the first pad that has one. The document must
// have "pads", each pad "targets" and each target a "key", because the looked-up pointers are
// followed unchecked.
std::vector<std::string> keys_of(const Value& doc) {
  std::vector<std::string> out;
  for (const Value& pad : doc.get("pads")->as_array())
    for (const Value& t : pad.get("targets")->as_array()) out.push_back(t.get("key")->as_string());
  return out;
}

// A NUL byte would make the system read or write the file named by the part
// before it, while the whole text was stored.
TEST_F(Commands, PathsWithANulByteAreRefused) {
  fs::path a = track("a.wav");
  const std::string id = open(a);
  // The one-character std::string constructor is needed here: a "\0" literal would be taken as a C
  // string and add nothing, leaving an ordinary path under test.
  const std::string nul = a.string() + std::string(1, '\0') + ".tavrik";
  const std::string err = R"({"error":"the path holds a NUL byte","ok":false})";
  // open_files reports a refusal per path, as an entry in its array, so this expectation has
  // "path" where the other commands answer a single object with "ok" false.
  EXPECT_EQ(text(call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{nul}}})),
            text(tavrik::json::Array{tavrik::json::Object{{"error", "the path holds a NUL byte"}, {"path", nul}}}));
  EXPECT_EQ(text(call("export_song", tavrik::json::Object{{"hash", id}, {"path", nul}})), err);
  EXPECT_EQ(read_file(a), read_file(track("a.wav")));  // the audio file was not written over
  EXPECT_EQ(text(call("open_path", tavrik::json::Object{{"path", nul}})), err);
  // Reading a pads file turns every failure into its one text.
  const std::string not_tavrik = R"({"error":"not a Tavrik file","ok":false})";
  EXPECT_EQ(text(call("read_tavrik", tavrik::json::Object{{"path", nul}})), not_tavrik);
  EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", id}, {"path", nul}})), not_tavrik);
}

// A pads file is read up to 4 MiB: a valid one padded with blanks to the size
// reads, one byte more is refused with the size in the error.
TEST_F(Commands, PadsFileAboveItsSizeIsRefused) {
  const std::string id = open(track("a.wav"));
  const std::string pads = R"({"app":"Tavrik","kind":"pads","song":{"pads":[]}})";
  const fs::path file = root / "big.tavrik";
  const std::size_t cap = std::size_t{4} << 20;
  // The blanks bring the file to exactly 4194304 bytes. Whitespace after a JSON value is allowed,
  // so the size alone decides between this file and the next one.
  tavrik::test::write_file(file, pads + std::string(cap - pads.size(), ' '));
  EXPECT_EQ(call("read_tavrik", tavrik::json::Object{{"path", file.string()}}).get("ok")->as_bool(), true);
  // One blank more makes 4194305 bytes, the number the error text has to name. The content is
  // otherwise unchanged, so a refusal can't come from the JSON itself.
  tavrik::test::write_file(file, pads + std::string(cap + 1 - pads.size(), ' '));
  const std::string err =
      R"({"error":"not a Tavrik file: file too large: 4194305 bytes, at most 4194304 are read","ok":false})";
  EXPECT_EQ(text(call("read_tavrik", tavrik::json::Object{{"path", file.string()}})), err);
  // The analysis may still fill in the tempo meanwhile; the pads are what an import would change.
  const std::string before = text(*doc_of(id).get("pads"));
  EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", id}, {"path", file.string()}})), err);
  EXPECT_EQ(text(*doc_of(id).get("pads")), before);
}

// Mixes good and bad paths in one open_files call, then follows the song that was opened through
// get_song and get_doc. One bad path must not fail the call: each path has its own entry in the
// answer, in the order given.
TEST_F(Commands, OpenFilesGivesSongIdsAndAnalysisFollows) {
  fs::path a = track("a.wav");
  fs::path copy = root / "other" / "copy.wav";
  // Same bytes under another name and folder. The id is computed from the content, so this path
  // must answer with the same hash as a.wav and not make a second song.
  tavrik::test::write_file(copy, read_file(a));
  fs::path empty = root / "music" / "empty.wav";
  tavrik::test::write_file(empty, "");
  fs::path fifo = root / "music" / "pipe";
  // A plain open of a FIFO for reading blocks until a writer appears, and none ever does here. The
  // command therefore has to look at the file type first, or this call would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = read_file(a);
  // The expected id is worked out here from the file's bytes with the model's own function, so the
  // test doesn't just compare the program's answer with itself.
  const std::string id = tavrik::song_id_of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));

  Value v = call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{a.string(), copy.string(),
                                                                                 (root / "none.wav").string(),
                                                                                 (root / "music").string(),
                                                                                 fifo.string(), empty.string()}}});
  // Built by joining the entries as text, so the order of the paths is checked as well. The empty
  // file is an accepted regular file: it gets a hash, not an error.
  const std::string expect =
      "[" + text(tavrik::json::Object{{"hash", id}, {"path", a.string()}}) + "," +
      text(tavrik::json::Object{{"hash", id}, {"path", copy.string()}}) + "," +
      text(tavrik::json::Object{{"error", "No such file or directory"}, {"path", (root / "none.wav").string()}}) + "," +
      text(tavrik::json::Object{{"error", "not a regular file: is a folder"}, {"path", (root / "music").string()}}) +
      "," + text(tavrik::json::Object{{"error", "not a regular file: is a FIFO"}, {"path", fifo.string()}}) + "," +
      text(tavrik::json::Object{{"hash", "cbf29ce484222325"}, {"path", empty.string()}}) + "]";
  EXPECT_EQ(text(v), expect);
  EXPECT_EQ(text(call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{}}})), "[]");

  Value song = ready(id);
  const Value* an = song.get("analysis");
  // Must stop the test on failure, since the lines below follow the pointer. The whole song is
  // printed because its status and error tell why no analysis came.
  ASSERT_TRUE(an && an->is_object()) << text(song);
  std::vector<std::string> keys;
  for (const auto& [k, _] : an->as_object()) keys.push_back(k);
  // Compares the full list of names in order, so a field added to, renamed in or dropped from the
  // analysis fails here until this list is changed with it.
  EXPECT_EQ(keys, (std::vector<std::string>{"beats", "beatsPerBar", "bpm", "duration", "events", "hits", "sections",
                                            "sr", "tempo", "tookMs", "version", "vocals", "wave"}));
  EXPECT_EQ(text(*song.get("status")), R"({"error":"","progress":1.0,"state":"ready"})");
  const Value& doc = *song.get("doc");
  EXPECT_EQ(doc.get("name")->as_string(), "a.wav");
  EXPECT_EQ(doc.get("path")->as_string(), a.string());  // the first path registered it
  // There is one entry in "presses" for each pad, also for a pad that never fires, so the two
  // arrays have the same length.
  EXPECT_EQ(song.get("presses")->as_array().size(), doc.get("pads")->as_array().size());

  Value d = get("get_doc", id);
  EXPECT_EQ(text(*d.get("doc")), text(doc));
  EXPECT_EQ(text(*d.get("presses")), text(*song.get("presses")));
  // Exactly "doc" and "presses": get_doc leaves out the analysis and the status that get_song
  // carries.
  EXPECT_EQ(d.as_object().size(), 2u);

  EXPECT_TRUE(get("get_song", "0123456789abcdef").is_null());
  EXPECT_TRUE(get("get_doc", "0123456789abcdef").is_null());
}

// A large file in the same call does not keep a small song out of the
// library: the small one is there while the large one is still being read.
TEST_F(Commands, SmallSongIsInTheLibraryBeforeALargeFileBesideItIsRead) {
  const fs::path small = track("small.wav", 22050, 1.0);
  const fs::path large = root / "music" / "large.wav";
  {
    int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 400 << 20 is 419430400 bytes. off_t is spelled out so that the shift is done in the type
    // ftruncate takes. The file has a length but no data blocks, so it reads as zeros and costs
    // next to no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{400} << 20), 0);  // sparse: read as fast as memory allows
    ::close(fd);
  }
  const std::string small_id = tavrik::song_id_of(tavrik::test::read_bytes(small));
  // Written by the opener thread and read by the polling loop, so it has to be atomic; a plain
  // bool would be a data race.
  std::atomic<bool> answered{false};
  std::thread opener([&] {
    // The large file comes first on purpose: a program that read the paths one after another would
    // reach the small one only at the end.
    call("open_files", tavrik::json::Object{{"paths", tavrik::json::Array{large.string(), small.string()}}});
    answered = true;
  });
  std::optional<Clock::time_point> small_seen;
  // Ends as soon as the small song shows up or the call has answered, whichever is first. If the
  // answer wins, small_seen stays empty and the assertion after the join reports it, so the loop
  // can't run on after the call is done.
  while (!answered && !small_seen) {
    if (!get("get_song", small_id).is_null()) small_seen = Clock::now();
    std::this_thread::sleep_for(5ms);
  }
  // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  opener.join();
  // Read after the large file, the small song would come a moment before the answer.
  ASSERT_TRUE(small_seen);
  // The join returned only after the whole call was answered, so this is the time the small song
  // was in the library while the large file was still being worked on. 100 ms is far above the 5
  // ms between polls.
  EXPECT_GT(Clock::now() - *small_seen, 100ms);
}

// Saves a series of edits to one analysed song. Edits to pads, name or path are stored without new
// analysis states, edits to tempo or metre bring them, and a save that can't be written is
// reported and can be tried again.
TEST_F(Commands, SaveSongStoresTheDocumentAndReanalysesOnlyForTempoOrMetre) {
  fs::path a = track("a.wav");
  const std::string id = open(a);
  Value song = ready(id);
  // Connected before the first save, so that states sent right after a save are not missed, and
  // kept open for the later saves too.
  Events events(p.ui_port, p.token);
  Value doc = *song.get("doc");
  const double duration = doc.get("duration")->as_float();

  // Pads, name and path change: the stored path stays, the ids and keys are filled in, no new analysis.
  Value edited = doc;
  auto& o = edited.as_object();
  o.set("name", "renamed");
  o.set("path", "/somewhere/else.wav");
  // A wrong duration goes in together with the real edits. The stored document must still have the
  // analysed value, so the duration is not taken from the caller.
  o.set("duration", 0);
  // The pad and its target come without ids and without a key. The checks below expect "p1", "t1"
  // and a key that the program assigned.
  o.set("pads", parse_json(R"([{"name":"one","targets":[{"kind":"osc","address":"/x"}]}])"));
  Value r = save(edited);
  ASSERT_EQ(r.get("ok")->as_bool(), true) << text(r);
  const Value stored = *r.get("doc");
  EXPECT_EQ(stored.get("path")->as_string(), a.string());
  EXPECT_EQ(stored.get("name")->as_string(), "renamed");
  EXPECT_EQ(stored.get("duration")->as_float(), duration);
  const Value& pad = stored.get("pads")->as_array().at(0);
  EXPECT_EQ(pad.get("id")->as_string(), "p1");
  EXPECT_EQ(pad.get("targets")->as_array().at(0).get("id")->as_string(), "t1");
  // rfind with position 0 can match only at the start, so the result 0 means the key begins with
  // "n:". Elsewhere or absent it gives npos.
  EXPECT_EQ(pad.get("targets")->as_array().at(0).get("key")->as_string().rfind("n:", 0), 0u);
  // The saved document is compared in three places: the answer to the save, get_doc, and the
  // song's JSON file on disk. They must agree to the last character.
  EXPECT_EQ(text(doc_of(id)), text(stored));
  EXPECT_EQ(text(parse_json(read_file(data / "songs" / (id + ".json")))), text(stored));
  // Listens for 600 ms and expects silence. An analysis started by the save would show up as a
  // state for this song.
  EXPECT_TRUE(events.states(id, 600ms).empty());
  EXPECT_TRUE(get("get_song", id).get("analysis")->is_object());

  // A tempo override, then beats per bar: a new analysis each time.
  for (const char* change : {R"({"bpm":100})", R"({"beatsPerBar":3})"}) {
    // Each round starts from the stored document, not from the previous round. The second save
    // therefore also takes the bpm back from 100 to its stored value while it sets three beats per
    // bar.
    Value next = stored;
    // Kept in a named variable because the loop below holds a reference into it; before C++23, a
    // temporary inside the range expression would be destroyed before the first step.
    const Value fields = parse_json(change);
    for (const auto& [k, v] : fields.as_object()) next.as_object().set(k, v);
    r = save(next);
    ASSERT_EQ(r.get("ok")->as_bool(), true) << text(r);
    // Gives the new analysis up to 30 s. The list must not be empty, because back() on an empty
    // vector is undefined, hence the ASSERT before it.
    std::vector<std::string> seen = events.states(id, 30s, "ready");
    ASSERT_FALSE(seen.empty()) << change;
    EXPECT_EQ(seen.back(), "ready") << change;
    EXPECT_TRUE(ready(id).get("analysis")->is_object());
  }
  EXPECT_EQ(ready(id).get("analysis")->get("beatsPerBar")->as_uint(), 3u);

  // Without "beatsPerBar" the document takes 4.
  Value bare = parse_json(R"({"hash":")" + id + R"("})");
  r = save(bare);
  EXPECT_EQ(r.get("doc")->get("beatsPerBar")->as_uint(), 4u);

  // No such song; a song file that cannot be written.
  Value unknown = doc;
  unknown.as_object().set("hash", "0123456789abcdef");
  EXPECT_EQ(text(save(unknown)), R"({"error":"no such song","ok":false})");
  fs::path file = data / "songs" / (id + ".json");
  fs::remove(file);
  // A folder with something in it now stands where the song file belongs. It can be neither opened
  // for writing nor replaced by a renamed file, so the save has to fail whichever way it writes.
  fs::create_directories(file / "blocked");
  r = save(stored);
  EXPECT_EQ(r.get("ok")->as_bool(), false) << text(r);
  ASSERT_TRUE(r.get("error"));
  EXPECT_FALSE(r.get("error")->as_string().empty());
  fs::remove_all(file);
  // With the folder gone, the very same document saves again: the failed save left nothing behind
  // that blocks a later one.
  EXPECT_EQ(save(stored).get("ok")->as_bool(), true);
}

// Removing a song takes it out of the library but leaves its JSON file with the pads and an empty
// path. Opening the audio again finds that file by the content id, and the pads come back with the
// new path.
TEST_F(Commands, RemoveSongKeepsItsDocumentWithoutPath) {
  fs::path a = track("a.wav", 44100, 2.0);
  const std::string id = open(a);
  Value doc = doc_of(id);
  EXPECT_EQ(text(call("remove_song", tavrik::json::Object{{"hash", id}})), R"({"ok":true})");
  // The second removal answers "missing", although the song's file is still on disk: what counts
  // is the library, not the file.
  EXPECT_EQ(text(call("remove_song", tavrik::json::Object{{"hash", id}})), R"({"error":"missing","ok":false})");
  EXPECT_TRUE(get("get_song", id).is_null());
  Value file = parse_json(read_file(data / "songs" / (id + ".json")));
  EXPECT_EQ(file.get("path")->as_string(), "");
  EXPECT_EQ(text(*file.get("pads")), text(*doc.get("pads")));
  // Opened again: the same id with the same pads.
  EXPECT_EQ(open(a), id);
  EXPECT_EQ(text(*doc_of(id).get("pads")), text(*doc.get("pads")));
  EXPECT_EQ(doc_of(id).get("path")->as_string(), a.string());
}

// Takes a song's document out with export_song, reads it back, and imports it twice: into another
// song, where only the pads may change, and into its own, where keys and settings are kept. The
// rest covers files and songs that must be refused.
TEST_F(Commands, PadsFilesRoundTripAndImport) {
  const std::string a = open(track("a.wav", 44100, 2.0));
  const std::string b = open(track("b.wav", 44100, 2.0, 0.4));
  // Ids come from the file content, so the fourth argument to track has to make b.wav differ from
  // a.wav. With equal ids both would be one song, and the import into another song would test
  // nothing.
  ASSERT_NE(a, b);
  // The analysis fills in the duration; let it end before comparing documents.
  ready(a);
  ready(b);
  Value doc_a = doc_of(a);
  Value doc_b = doc_of(b);

  // Export into a folder that does not exist yet; read it back.
  fs::path out = root / "exports" / "sub" / "a.tavrik";
  EXPECT_EQ(text(call("export_song", tavrik::json::Object{{"hash", a}, {"path", out.string()}})), R"({"ok":true})");
  const std::string file = read_file(out);
  // The file is the compact JSON of three fields with the document inside, with not a byte more.
  // Its text is kept in a variable because it is written back near the end of the test.
  EXPECT_EQ(file, text(tavrik::json::Object{{"app", "Tavrik"}, {"kind", "pads"}, {"song", doc_a}}));
  Value rt = call("read_tavrik", tavrik::json::Object{{"path", out.string()}});
  EXPECT_EQ(text(rt), text(tavrik::json::Object{{"ok", true}, {"song", doc_a}}));

  // Into another song: only the pads come, with keys of their own.
  Value imp = call("import_pads", tavrik::json::Object{{"hash", b}, {"path", out.string()}});
  ASSERT_EQ(imp.get("ok")->as_bool(), true) << text(imp);
  Value now_b = doc_of(b);
  EXPECT_EQ(text(*imp.get("doc")), text(now_b));
  for (const char* k : {"hash", "name", "path", "bpm", "beatsPerBar", "downbeatShift"})
    EXPECT_EQ(text(*now_b.get(k)), text(*doc_b.get(k))) << k;
  ASSERT_EQ(now_b.get("pads")->as_array().size(), doc_a.get("pads")->as_array().size());
  for (std::size_t i = 0; i < now_b.get("pads")->as_array().size(); ++i)
    EXPECT_EQ(now_b.get("pads")->as_array()[i].get("name")->as_string(),
              doc_a.get("pads")->as_array()[i].get("name")->as_string());
  std::vector<std::string> ka = keys_of(doc_a), kb = keys_of(now_b);
  std::set<std::string> all(ka.begin(), ka.end());
  all.insert(kb.begin(), kb.end());
  // A set drops repeats, so its size equals the sum only if no key occurs twice, within a song or
  // across the two. With 3 keys each the set must hold 6; a single shared key would leave 5.
  EXPECT_EQ(all.size(), ka.size() + kb.size()) << "two targets share a MIDI key";

  // Into the song it was made from: keys and tempo settings stay as in the file.
  Value tweaked = doc_a;
  tweaked.as_object().set("downbeatShift", 1);
  // Has "app" set to another name and no "kind" at all, and is still accepted: the object under
  // "song" is what makes a pads file.
  tavrik::test::write_file(out, text(tavrik::json::Object{{"app", "Other"}, {"song", tweaked}}));
  imp = call("import_pads", tavrik::json::Object{{"hash", a}, {"path", out.string()}});
  ASSERT_EQ(imp.get("ok")->as_bool(), true) << text(imp);
  EXPECT_EQ(keys_of(*imp.get("doc")), ka);
  EXPECT_EQ(imp.get("doc")->get("downbeatShift")->as_uint(), 1u);
  Value settings = parse_json(read_file(data / "settings.json"));
  const Value& first = doc_a.get("pads")->as_array().at(0);
  // The settings file stores a key under song id, pad id and target id joined by slashes, as in
  // "<hash>/p1/t1". Importing into the same song keeps these ids, so the key found under them must
  // still be the one from the file.
  const std::string identity = a + "/" + first.get("id")->as_string() + "/" +
                               first.get("targets")->as_array().at(0).get("id")->as_string();
  ASSERT_TRUE(settings.get("keys")->get(identity));
  EXPECT_EQ(settings.get("keys")->get(identity)->as_string(), ka.at(0));

  // A song of {} leaves the receiving song without pads.
  tavrik::test::write_file(out, R"({"song":{}})");
  // The song in the file has no fields, so the 4 comes from the default filled in on reading.
  EXPECT_EQ(text(*call("read_tavrik", tavrik::json::Object{{"path", out.string()}}).get("song")->get("beatsPerBar")), "4");
  imp = call("import_pads", tavrik::json::Object{{"hash", b}, {"path", out.string()}});
  EXPECT_TRUE(imp.get("doc")->get("pads")->as_array().empty()) << text(imp);
  EXPECT_EQ(imp.get("doc")->get("name")->as_string(), "b.wav");

  // Anything else is not a Tavrik file, also before an unknown song.
  const std::string not_tavrik = R"({"error":"not a Tavrik file","ok":false})";
  fs::path bad = root / "bad.tavrik";
  // Each fails in its own way: valid JSON that is no object, an empty file, text that is no JSON,
  // an object without "song", and a "song" that is no object. The right "app" and "kind" don't
  // help without the song.
  for (const char* content : {"[1]", "", "hello", R"({"app":"Tavrik","kind":"pads"})", R"({"song":3})"}) {
    tavrik::test::write_file(bad, content);
    EXPECT_EQ(text(call("read_tavrik", tavrik::json::Object{{"path", bad.string()}})), not_tavrik) << content;
    EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", a}, {"path", bad.string()}})), not_tavrik);
    // The song is unknown too, yet the answer is about the file: the file is read and checked
    // before the song is looked up.
    EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", "0123456789abcdef"}, {"path", bad.string()}})),
              not_tavrik);
  }
  // A file that is not there keeps the text and says that it is missing; a folder is only not a Tavrik file.
  const std::string missing = R"({"error":"not a Tavrik file","missing":true,"ok":false})";
  // The link itself exists but leads nowhere. It must count as missing, so the check has to follow
  // the link and not just find the directory entry.
  fs::create_symlink(root / "nowhere", root / "dangling.tavrik");
  for (const auto& [path, want] : {std::pair{root / "missing.tavrik", missing}, std::pair{root / "dangling.tavrik", missing},
                                   std::pair{root, not_tavrik}}) {
    EXPECT_EQ(text(call("read_tavrik", tavrik::json::Object{{"path", path.string()}})), want) << path;
    EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", a}, {"path", path.string()}})), want) << path;
  }
  // A valid file is needed here again, since a bad one would be refused before the unknown song is
  // noticed.
  tavrik::test::write_file(out, file);
  EXPECT_EQ(text(call("import_pads", tavrik::json::Object{{"hash", "0123456789abcdef"}, {"path", out.string()}})),
            R"({"error":"no such song","ok":false})");
  EXPECT_EQ(text(call("export_song", tavrik::json::Object{{"hash", "0123456789abcdef"}, {"path", out.string()}})),
            R"({"error":"no such song","ok":false})");
  // A path that cannot be written.
  Value w = call("export_song", tavrik::json::Object{{"hash", a}, {"path", (root / "music" / "a.wav" / "x").string()}});
  // The parent in this path is the regular file a.wav, so no folder can be made there, whatever
  // the rights of the user running the test. The system's wording is left open.
  EXPECT_EQ(w.get("ok")->as_bool(), false);
  EXPECT_TRUE(w.get("error"));
}

// The decoded form of a preview_audio answer. count is what the header claims and samples is what
// really followed it; nothing here makes them equal, so the tests check that themselves.
struct RawAudio {
  std::uint32_t rate = 0, count = 0;
  std::vector<std::int16_t> samples;
};

// The body is two little-endian 32-bit numbers, rate and count, then little-endian 16-bit samples.
// A rate of 22050 arrives as bytes 0x22 0x56 0 0: 34 + 86 * 256. A body under 8 bytes throws from
// at(), and an odd last byte is ignored.
RawAudio raw_audio(const std::string& body) {
  RawAudio r;
  // The cast through unsigned char matters where char is signed: byte 0xFF would otherwise widen
  // to 0xFFFFFFFF and overwrite the higher bytes in the OR.
  auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(body.at(i))); };
  for (int i = 0; i < 4; ++i) r.rate |= u8(i) << (8 * i), r.count |= u8(4 + i) << (8 * i);
  for (std::size_t i = 8; i + 1 < body.size(); i += 2)
    r.samples.push_back(static_cast<std::int16_t>(u8(i) | (u8(i + 1) << 8)));
  return r;
}

// Recomputes the preview from the known input and compares it with the answer. The rates cover a
// whole step down, a fractional step down, no change, and a step up.
TEST_F(Commands, PreviewAudioAnswersMonoAt22050) {
  struct Case {
    unsigned rate;
    double seconds;
  };
  for (const Case c : {Case{44100, 1.0}, Case{48000, 1.0}, Case{22050, 0.5}, Case{8000, 0.5}}) {
    SCOPED_TRACE(c.rate);
    std::vector<std::int16_t> in = tavrik::test::click_track(c.rate, c.seconds);
    fs::path f = root / ("t" + std::to_string(c.rate) + ".wav");
    tavrik::test::write_file(f, tavrik::test::wav_bytes(c.rate, in));
    auto r = p.post("preview_audio", text(tavrik::json::Object{{"hash", open(f)}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.head.find("application/octet-stream"), std::string::npos);
    RawAudio a = raw_audio(r.body);
    // Input samples per output sample: 2.0 at 44100, about 2.18 at 48000, 1.0 at 22050 and about
    // 0.36 at 8000. Dividing the input length by it and cutting off the fraction gives the count,
    // so 44100 samples become 22050.
    const double step = c.rate / 22050.0;
    const auto count = static_cast<std::uint32_t>(static_cast<double>(in.size()) / step);
    EXPECT_EQ(a.rate, 22050u);
    EXPECT_EQ(a.count, count);
    // Eight header bytes and two per sample, nothing after. As an ASSERT it also keeps the
    // a.samples[i] reads below inside the vector.
    ASSERT_EQ(r.body.size(), 8 + 2 * std::size_t{count});
    // Samples taken on each side of the centre. Step 2.0 gives 1, and step 2.18 rounds up to 3 and
    // also gives 1, so three samples are averaged. Steps of 1.0 and 0.36 give 0, which takes a
    // single sample and repeats it when going up.
    const std::size_t half = static_cast<std::size_t>(std::max(std::ceil(step), 1.0)) / 2;
    // Checks every 97th sample, which is enough to show a drift. At 44100, i = 97 has its centre
    // at 194 and averages inputs 193 to 195.
    for (std::size_t i = 0; i < count; i += 97) {
      const auto centre = static_cast<std::size_t>(static_cast<double>(i) * step);
      // The window is cut at both ends of the input, and the comparison comes before the
      // subtraction because size_t would wrap below zero. The sum is divided by the samples really
      // used, so the first and last values aren't too quiet.
      const std::size_t lo = centre < half ? 0 : centre - half, hi = std::min(in.size(), centre + half + 1);
      double sum = 0;
      for (std::size_t j = lo; j < hi; ++j) sum += in[j] / 32768.0;
      // Input is scaled by 32768 and output by 32767, so full negative scale comes out as -32767.
      // The tolerance of just over one step allows for rounding or cutting off on conversion.
      EXPECT_NEAR(a.samples[i], sum / static_cast<double>(hi - lo) * 32767.0, 1.01) << i;
    }
  }
  EXPECT_EQ(rejected("preview_audio", R"({"hash":"0123456789abcdef"})"), "no such song");
  // The file went away after it was opened.
  fs::path gone = track("gone.wav", 22050, 0.2);
  const std::string id = open(gone);
  fs::remove(gone);
  EXPECT_EQ(rejected("preview_audio", text(tavrik::json::Object{{"hash", id}})), "No such file or directory");
}

// A listen starts with a part of the preview: its samples are the whole
// preview's, cut at its end, in every format, whether the part is found by a
// seek or by decoding from the start.
TEST_F(Commands, PreviewAudioAnswersAPartAsTheWholeHasIt) {
  const fs::path wav = track("long.wav", 44100, 6.0);
  struct Format {
    const char* file;
    const char* args;
  };
  for (const Format f : {Format{"long.wav", ""}, Format{"long.mp3", "-c:a libmp3lame -b:a 160k"},
                         Format{"long.flac", "-c:a flac"}, Format{"long.ogg", "-c:a libvorbis"},
                         Format{"long.m4a", "-c:a aac"}}) {
    SCOPED_TRACE(f.file);
    fs::path file = wav;
    // Empty arguments mean the WAV itself is used; the other formats are encoded from it, which
    // needs an ffmpeg with these encoders on the machine.
    if (*f.args) {
      file = root / "music" / f.file;
      const std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' " + f.args + " '" + file.string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const std::string id = open(file);
    auto whole = p.post("preview_audio", text(tavrik::json::Object{{"hash", id}}));
    ASSERT_EQ(whole.status, 200) << whole.body;
    const RawAudio all = raw_audio(whole.body);
    // 6 s at 22050 is 132300 samples. Lossy formats may add or lose some at the ends, so 2000
    // samples, about 90 ms, are allowed. The parts below are measured against the count that
    // really came.
    ASSERT_NEAR(all.count, 132300.0, 2000.0);
    struct Case {
      std::uint32_t first, count;
    };
    // From the start, from the middle, over the end, past the end.
    for (const Case c : {Case{0, 22050}, Case{44100, 100}, Case{all.count - 300, 1000}, Case{all.count + 7000, 10}}) {
      SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
      auto r = p.post("preview_audio", text(tavrik::json::Object{{"hash", id}, {"first", c.first}, {"count", c.count}}));
      ASSERT_EQ(r.status, 200) << r.body;
      const RawAudio part = raw_audio(r.body);
      EXPECT_EQ(part.rate, 22050u);
      // The comparison comes first because these are unsigned: past the end, all.count - c.first
      // would wrap to a huge number. The third case asks for 1000 samples with 300 left and gets
      // 300; the fourth gets none, with status 200 and not an error.
      const std::uint32_t expect = c.first >= all.count ? 0 : std::min(c.count, all.count - c.first);
      ASSERT_EQ(part.count, expect);
      // Clamped so that the iterator stops at end() for the case past the end; moving it further
      // is undefined even when nothing is read.
      const auto from = all.samples.begin() + std::min<std::uint32_t>(c.first, all.count);
      EXPECT_EQ(part.samples, std::vector<std::int16_t>(from, from + expect));
    }
  }
}

// Plays a song whose only pad fires at known times and watches a local OSC port: messages come
// while playing with "fire", and stop when playing stops or "fire" is false.
TEST_F(Commands, PreviewSetStartsAndStopsFiringAlongThePreview) {
  OscSink sink;
  const std::string id = open(track("a.wav", 44100, 5.0));
  Value doc = *ready(id).get("doc");
  std::string added;
  // Forty press times, 0.1 s apart, from 0.1 to 4.0 s, inside the 5 s track. The 20 ms flash lets
  // each release go out well before the next press.
  for (int i = 1; i <= 40; ++i) added += (i > 1 ? "," : "") + std::to_string(i * 0.1);
  doc.as_object().set("pads", parse_json(R"([{"id":"p1","mode":"flash","flashMs":20,"rule":{"source":"manual","added":[)" +
                                    added + R"(]},"targets":[{"id":"t1","kind":"osc","address":"/pv","host":"127.0.0.1",
                                    "port":)" + std::to_string(sink.port) +
                                    R"(,"args":[{"type":"int","value":1}],"upArgs":[{"type":"int","value":0}]}]}])"));
  ASSERT_EQ(save(doc).get("ok")->as_bool(), true);

  EXPECT_EQ(text(call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":true,"t":0,"fire":true})"))), "null");
  std::vector<Osc> got = sink.drain(800ms);
  std::size_t presses = 0;
  // Presses carry 1 and releases 0, so comparing the arguments counts presses alone.
  for (const Osc& m : got) presses += m.address == "/pv" && m.args == std::vector<double>{1};
  // About seven presses fall into the first 800 ms. Asking for four leaves room for a slow start
  // on a busy machine.
  EXPECT_GE(presses, 4u) << got.size();

  // "fire" stays true here, so it is "playing" being false that has to end the messages.
  EXPECT_EQ(text(call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":false,"t":1,"fire":true})"))), "null");
  sink.drain(150ms);  // a release still under way
  EXPECT_TRUE(sink.drain(500ms).empty());

  // Playing without "fire": no preview schedule, nothing fires.
  call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":true,"t":0,"fire":false,"from":null})"));
  EXPECT_TRUE(sink.drain(400ms).empty());
  call("preview_set", parse_json(R"({"hash":")" + id + R"(","playing":false,"t":0,"fire":false})"));
}

// test_target sends the press at once and answers, and the release follows after the hold. Both
// are received on a local port, so the test can measure the time between them.
TEST_F(Commands, TestTargetPressesNowAndReleasesAfterTheHold) {
  OscSink sink;
  const std::string port = std::to_string(sink.port);
  const std::string target = R"({"kind":"osc","address":"/tt","host":"127.0.0.1","port":)" + port +
                             R"(,"args":[{"type":"int","value":7}],"upArgs":[{"type":"int","value":3}]})";
  struct Case {
    std::string extra;
    int hold_ms;
    bool args;
  };
  // Three sources for the hold. "flashMs" beside the target is used as given, 150. A pad's 5 is
  // raised to 20. With both, the outer 120 wins over the pad's 5000. The answer lists "args" only
  // when a pad was sent.
  for (const Case& c : {Case{R"(,"flashMs":150)", 150, false},
                        Case{R"(,"pad":{"mode":"flash","flashMs":5})", 20, true},
                        Case{R"(,"flashMs":120,"pad":{"mode":"flash","flashMs":5000})", 120, true}}) {
    SCOPED_TRACE(c.extra);
    Value v = call("test_target", parse_json(R"({"target":)" + target + c.extra + "}"));
    const auto answered = Clock::now();
    std::string osc = R"({"address":"/tt",)" + std::string(c.args ? R"("args":[{"type":"int","value":7}],)" : "") +
                      R"("host":"127.0.0.1","port":)" + port + "}";
    EXPECT_EQ(text(v), R"({"osc":[)" + osc + R"(],"sent":1})");
    auto press = sink.next(30s);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->address, "/tt");
    EXPECT_EQ(press->args, std::vector<double>{7});
    auto release = sink.next(30s);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->args, std::vector<double>{3});
    // The press left before the answer; its arrival can be stamped late on a busy machine.
    const auto pressed = std::min(press->at, answered);
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(release->at - pressed).count();
    // Checks only that the release is not early, with 5 ms to spare for timing. A late release
    // passes, since a loaded machine can cause one.
    EXPECT_GE(held, c.hold_ms - 5);
  }
  // Nothing to send: the count says so, the answer still lists what could not go.
  Value v = call("test_target", parse_json(R"({"target":{"kind":"osc","address":"/tt","host":"no.such.host.invalid","port":9}})"));
  // The .invalid domain is reserved and never resolves, so the failure doesn't depend on the
  // network the test runs in.
  EXPECT_EQ(text(v), R"({"osc":[{"address":"/tt","host":"no.such.host.invalid","port":9}],"sent":0})");
  EXPECT_EQ(text(call("test_target", parse_json(R"({"target":{"kind":"midi"}})"))), R"({"osc":[],"sent":0})");
}

// Fixes the exact error texts for missing, mistyped and out-of-range arguments, then the answers
// for a song that isn't in the library. Callers may see these texts, so a change in wording shows
// up here.
TEST_F(Commands, ArgumentErrorsAndUnknownSongs) {
  // For get_song and "hash" this gives: invalid args `hash` for command `get_song`: command
  // get_song missing required key hash. The command name appears twice, in the common prefix and
  // in the reason.
  auto missing = [](const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
  };
  auto bad = [](const std::string& cmd, const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
  };
  const std::string str3 = "invalid type: integer `3`, expected a string";
  struct Case {
    std::string cmd, body, error;
  };
  // Most rows name a song "a" that was never opened and still expect an argument error, so
  // arguments are checked before the song is looked up. A number of the right type but out of
  // range says "invalid value", one of the wrong type "invalid type". An array as body counts as
  // having no keys.
  const Case cases[] = {
      {"open_files", "{}", missing("open_files", "paths")},
      {"open_files", R"({"paths":"a"})", bad("open_files", "paths", "invalid type: string \"a\", expected a sequence")},
      {"get_song", "{}", missing("get_song", "hash")},
      {"get_song", R"({"hash":3})", bad("get_song", "hash", str3)},
      {"get_doc", "[]", missing("get_doc", "hash")},
      {"get_doc", R"({"hash":null})", bad("get_doc", "hash", "invalid type: null, expected a string")},
      {"save_song", "{}", missing("save_song", "doc")},
      {"save_song", R"({"doc":3})", bad("save_song", "doc", "invalid type: integer `3`, expected struct SongDoc")},
      {"save_song", R"({"doc":{"name":"a","name":"b"}})", bad("save_song", "doc", "duplicate field `name`")},
      {"test_target", R"({"target":{"kind":"osc","kind":"res"}})", bad("test_target", "target", "duplicate field `kind`")},
      {"remove_song", "{}", missing("remove_song", "hash")},
      {"remove_song", R"({"hash":true})", bad("remove_song", "hash", "invalid type: boolean `true`, expected a string")},
      {"export_song", R"({"hash":"a"})", missing("export_song", "path")},
      {"export_song", R"({"path":"a"})", missing("export_song", "hash")},
      {"import_pads", R"({"hash":"a","path":3})", bad("import_pads", "path", str3)},
      {"import_pads", R"({"path":"a"})", missing("import_pads", "hash")},
      {"read_tavrik", "{}", missing("read_tavrik", "path")},
      {"read_tavrik", R"({"path":[]})", bad("read_tavrik", "path", "invalid type: sequence, expected a string")},
      {"preview_audio", "{}", missing("preview_audio", "hash")},
      {"preview_audio", R"({"hash":"a","first":-1,"count":10})",
       bad("preview_audio", "first", "invalid value: integer `-1`, expected u32")},
      {"preview_audio", R"({"hash":"a","first":0,"count":2.5})",
       bad("preview_audio", "count", "invalid type: floating point `2.5`, expected u32")},
      {"preview_audio", R"({"hash":"a","first":"0"})",
       bad("preview_audio", "first", "invalid type: string \"0\", expected u32")},
      {"preview_set", R"({"hash":"a","playing":true,"fire":true})", missing("preview_set", "t")},
      {"preview_set", R"({"hash":"a","playing":1,"t":0,"fire":true})",
       bad("preview_set", "playing", "invalid type: integer `1`, expected a boolean")},
      {"preview_set", R"({"hash":"a","playing":true,"t":"0","fire":true})",
       bad("preview_set", "t", "invalid type: string \"0\", expected f64")},
      {"test_target", "{}", missing("test_target", "target")},
      {"test_target", R"({"target":3})", bad("test_target", "target", "invalid type: integer `3`, expected struct Target")},
      {"test_target", R"({"target":{},"flashMs":-1})",
       bad("test_target", "flashMs", "invalid value: integer `-1`, expected u32")},
      {"test_target", R"({"target":{},"pad":"x"})",
       bad("test_target", "pad", "invalid type: string \"x\", expected struct Pad")},
      {"preview_audio", R"({"hash":"0123456789abcdef"})", "no such song"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(c.cmd, c.body), c.error) << c.cmd << " " << c.body;

  const std::string unknown = "0123456789abcdef";
  // For the same unknown hash the commands differ: the get commands answer null, the changing ones
  // an object with "ok" false, and preview_audio, in the last row above, rejects the call.
  const Value none = tavrik::json::Object{{"hash", unknown}};
  EXPECT_TRUE(call("get_song", none).is_null());
  EXPECT_TRUE(call("get_doc", none).is_null());
  EXPECT_EQ(text(call("remove_song", none)), R"({"error":"missing","ok":false})");
  EXPECT_EQ(text(call("save_song", parse_json(R"({"doc":{"hash":")" + unknown + R"("}})"))),
            R"({"error":"no such song","ok":false})");
  EXPECT_EQ(text(call("export_song", parse_json(R"({"hash":")" + unknown + R"(","path":"/tmp/x.tavrik"})"))),
            R"({"error":"no such song","ok":false})");
  // The optional arguments may be null.
  EXPECT_EQ(text(call("test_target", parse_json(R"({"target":{"kind":"midi"},"flashMs":null,"pad":null})"))),
            R"({"osc":[],"sent":0})");
  EXPECT_EQ(text(call("preview_set", parse_json(R"({"hash":"","playing":false,"t":0,"fire":false,"from":null})"))), "null");
}

}  // namespace
