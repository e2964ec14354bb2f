#include "commands/parts_ahead.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "decode/part.h"
#include "engine/engine_state.h"
#include "host/file_write.h"
#include "host/tasks.h"
#include "model/song_doc.h"

namespace tavrik::commands {
namespace {

struct Ahead {
  std::mutex m;
  bool running = false;                      // a task reads ahead, under m
  std::optional<std::function<void()>> next;  // the song shown last, waiting, under m
};

Ahead& ahead() {
  static Ahead a;
  return a;
}

// Runs `job`, then each song that came to wait meanwhile, until none waits.
void run_reads(std::function<void()> job) {
  Ahead& a = ahead();
  for (;;) {
    try {
      job();
    } catch (...) {
      // A read ahead that fails leaves the part to read it when asked.
    }
    std::lock_guard lock(a.m);
    if (!a.next) {
      a.running = false;
      return;
    }
    job = std::move(*a.next);
    a.next.reset();
  }
}

}  // namespace

std::optional<decode::IndexStore> index_store_of(const std::string& id) {
  if (!is_song_id(id)) return std::nullopt;
  return decode::IndexStore{id, decode::packet_index_file_path(engine().data_dir, id), atomic_file_writer()};
}

void read_parts_ahead(std::string id, std::shared_ptr<const std::vector<std::uint8_t>> audio, std::string path,
                      std::string name, std::string mime) {
  std::function<void()> job = [id = std::move(id), audio = std::move(audio), path = std::move(path),
                               name = std::move(name), mime = std::move(mime)] {
    const std::optional<decode::IndexStore> store = index_store_of(id);
    decode::prepare_song_parts(audio.get(), path, name, mime, store ? &*store : nullptr);
  };
  Ahead& a = ahead();
  {
    std::lock_guard lock(a.m);
    if (a.running) {
      a.next = std::move(job);
      return;
    }
    a.running = true;
  }
  if (host::spawn_task([job = std::move(job)]() mutable { run_reads(std::move(job)); })) return;
  std::lock_guard lock(a.m);
  a.running = false;
  a.next.reset();
}

}  // namespace tavrik::commands
