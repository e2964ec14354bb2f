#pragma once
// The routine that every separation worker thread runs once before its first
// piece of work (the stems worker registers one that lowers the priority).
// Registered before any separation starts and only read afterwards.
namespace tavrik::stems {

using StartHook = void (*)();

// Fills the slot when it is empty; a later registration changes nothing.
void register_worker_start_hook(StartHook hook);

// Runs the registered routine the first time a thread calls it; later calls
// on the same thread, and calls while nothing is registered, do nothing.
void run_worker_start_hook_once();

}  // namespace tavrik::stems
