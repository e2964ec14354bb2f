/*
 * Reads song parts in the background before they are asked for, one read at a time. ask() starts a
 * task or leaves its request in a single waiting slot, and run() takes that slot when its job
 * ends. Both change the shared state only under reads_mutex_, while the jobs themselves run
 * without it.
 */
#include "commands/parts_ahead.h"

#include <cstdint>
#include <utility>

#include "decode/part.h"
#include "engine/engine_state.h"
#include "host/file_write.h"
#include "host/tasks.h"
#include "model/song_doc.h"

namespace tavrik::commands {

void ReadsAhead::ask(std::string song, std::function<void()> job) {
  {
    std::lock_guard lock(reads_mutex_);
    if (running_) {
      // The read under way may be of the song shown last already.
      if (reading_ == song)
        next_.reset();
      else
        next_ = Read{std::move(song), std::move(job)};
      return;
    }
    if (done_ == song) return;
    running_ = true;
    reading_ = song;
  }
  if (host::spawn_task([this, read = Read{std::move(song), std::move(job)}]() mutable { run(std::move(read)); }))
    return;
  // The lock was let go before the task was spawned, so requests may have queued behind a read
  // that never started; they are dropped with it, and a later ask can start afresh.
  std::lock_guard lock(reads_mutex_);
  running_ = false;
  reading_.clear();
  next_.reset();
}

void ReadsAhead::run(Read read) {
  for (;;) {
    bool whole = false;
    try {
      read.job();
      whole = true;
    } catch (...) {
      // A read ahead that fails leaves the part to read it when asked.
    }
    std::lock_guard lock(reads_mutex_);
    // Only the last read that finished is remembered, and a failed one is not, so asking for it
    // again retries.
    if (whole) done_ = read.song;
    // Looking at the slot and clearing running_ happen under one lock, so a request cannot slip in
    // between and be left waiting.
    if (!next_) {
      running_ = false;
      reading_.clear();
      return;
    }
    read = std::move(*next_);
    next_.reset();
    reading_ = read.song;
  }
}

std::optional<decode::IndexStore> index_store_of(const std::string& id) {
  // The id goes into the index file's path, so anything but a song id gets no store.
  if (!is_song_id(id)) return std::nullopt;
  return decode::IndexStore{id, decode::packet_index_file_path(engine().data_dir, id), atomic_file_writer()};
}

void read_parts_ahead(std::string id, std::shared_ptr<const std::vector<std::uint8_t>> audio, std::string path,
                      std::string name, std::string mime) {
  // Static, because the spawned task keeps a pointer to it after this function returns.
  static ReadsAhead reads;
  // The path is part of the identity, so a song whose file has moved is read again.
  std::string song = id + '\n' + path;
  reads.ask(std::move(song), [id = std::move(id), audio = std::move(audio), path = std::move(path),
                              name = std::move(name), mime = std::move(mime)] {
    const std::optional<decode::IndexStore> store = index_store_of(id);
    decode::prepare_song_parts(audio.get(), path, name, mime, store ? &*store : nullptr);
  });
}

}  // namespace tavrik::commands
