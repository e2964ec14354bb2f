// Start-up with no MIDI system at all (no ALSA sequencer, no JACK server):
// the MIDI libraries print nothing, and the MIDI status says what is wrong.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { call, openApp, run, startProgram, tempDir } from "./harness.mjs";

const libraryLine = /ALSA|jack|Midi(In|Out)(Alsa|Jack)/i;
// A JACK server name that nothing serves, so the JACK client fails as it
// does on a machine without JACK.
const noJack = { JACK_DEFAULT_SERVER: `tavrik-none-${process.pid}`, JACK_NO_START_SERVER: "1" };

async function startWith(settings) {
  const dataDir = path.join(tempDir(), "data");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, "settings.json"), JSON.stringify(settings));
  return startProgram({ dataDir, env: noJack });
}

function assertQuiet(program, what) {
  const noisy = program.stderr().split("\n").filter((l) => libraryLine.test(l));
  assert.deepEqual(noisy, [], `${what}: library lines on standard error:\n${program.stderr()}`);
}

await run("page start quiet test", async () => {
  const off = await startWith({ midiOut: false });
  assertQuiet(off, "MIDI off");
  await off.stop();

  const on = await startWith({ midiOut: true, midiPort: "Tavrik Test Port" });
  const { page } = await openApp(on);
  const state = await call(page, "get_state");
  const { error, name, on: midiOn } = state.ok.midi;
  assert.deepEqual({ name, midiOn }, { name: "", midiOn: true });
  // A machine with an ALSA sequencer has a MIDI system, only not that port.
  assert.equal(error, existsSync("/dev/snd/seq") ? 'no MIDI port "Tavrik Test Port"'
    : "no MIDI system: neither the ALSA sequencer nor a JACK server can be reached");
  // Asking for the ports again prints nothing either.
  assert.ok(Array.isArray((await call(page, "midi_ports")).ok));
  assertQuiet(on, "MIDI on");
  await on.stop();
});
