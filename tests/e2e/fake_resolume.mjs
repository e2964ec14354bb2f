// A stand-in for Resolume's web interface for the browser tests, on an
// ephemeral loopback port: GET /api/v1/composition in Resolume's own shape and
// GET /api/v1/product. Also writes a Resolume settings folder with one MIDI
// map, for learning through the program's UDP test input.
import { mkdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { onCleanup } from "./harness.mjs";

let nextId = 1_000_000_000_000;
const param = (valuetype, value, extra = {}) => ({ ...extra, id: nextId++, valuetype, value });
const range = (value, min, max) => param("ParamRange", value, { min, max });
const choice = (value, options) => param("ParamChoice", value, { options });
const state = (value) => param("ParamState", value, { options: ["Empty", "Disconnected", "Previewing", "Connected", "Connected & previewing"] });

function effect(name, bypassed = true) {
  const params = name === "Transform" ? { "Position X": range(0, -16384, 16384), Scale: range(100, 0, 1000) } : { Amount: range(0.2, 0, 1) };
  return {
    id: nextId++, name, display_name: name, bypassed: param("ParamBoolean", bypassed),
    mixer: { "Blend Mode": choice("Alpha", ["Alpha", "Add"]), Opacity: range(1, 0, 1) }, params,
  };
}

// `layers` of `clips` each; clip (1, 1) plays; layer 1's second clip is a Piano clip; layer 2 has no clips 3.
export function composition({ layers = 2, clips = 3, tempo = 128 } = {}) {
  const clip = (l, k) => {
    const empty = l === 2 && k === 3;
    const o = {
      id: nextId++,
      name: param("ParamString", empty ? "" : `Clip ${l}.${k}`),
      connected: state(empty ? "Empty" : l === 1 && k === 1 ? "Connected" : "Disconnected"),
      selected: param("ParamBoolean", false),
      triggerstyle: choice(l === 1 && k === 2 ? "Piano" : "Normal", ["Normal", "Toggle", "Piano"]),
    };
    if (!empty) {
      o.transport = { position: range(0, 0, 1), controls: { playmode: choice("Loop", ["Loop", "Bounce"]), speed: range(1, 0, 10) } };
      o.video = { opacity: range(1, 0, 1), effects: [] };
    }
    return o;
  };
  return {
    name: param("ParamString", "Show"),
    master: range(1, 0, 1),
    speed: range(1, 0, 10),
    layers: Array.from({ length: layers }, (_, i) => ({
      id: i + 1,
      name: param("ParamString", i === 0 ? "Back" : `Layer ${i + 1}`),
      bypassed: param("ParamBoolean", false),
      master: range(1, 0, 1),
      video: { opacity: range(1, 0, 1), effects: i === 0 ? [effect("Blur", false), effect("Transform")] : [] },
      clips: Array.from({ length: clips }, (_, k) => clip(i + 1, k + 1)),
    })),
    columns: [1, 2].map((k) => ({ id: nextId++, name: param("ParamString", `Column ${k}`), connected: state("Disconnected"), selected: param("ParamBoolean", false) })),
    decks: [{ id: nextId++, name: param("ParamString", "Deck 1"), selected: param("ParamBoolean", true) }],
    layergroups: [],
    video: { effects: [effect("Transform")] },
    tempocontroller: { tempo: range(tempo, 20, 500), resync: param("ParamEvent", false), tempo_tap: param("ParamEvent", false) },
  };
}

export async function startResolume(doc = composition()) {
  const body = JSON.stringify(doc);
  const server = http.createServer((req, res) => {
    if (req.url === "/api/v1/composition") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(body);
    } else if (req.url === "/api/v1/product") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ name: "Arena", major: 7, minor: 22, micro: 0, revision: 1 }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  onCleanup(() => new Promise((r) => server.close(r)));
  return { port: server.address().port };
}

// A settings folder whose active MIDI map "Live" gives note 60 on channel 1 of
// the device "Pads" to layer 1's first clip.
export function resolumeFolder(dir) {
  const root = path.join(dir, "Resolume Arena");
  const put = (rel, text) => {
    mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    writeFileSync(path.join(root, rel), text);
  };
  put("Shortcuts/activePresets.xml", '<ShortcutPresetManager MidiShortcutPreset="Live"/>');
  put("Preferences/midi.xml", "<inputDevices><device name='Tavrik Out'/></inputDevices>");
  const key = 0x90 + 256 * 60;
  put(
    "Shortcuts/MIDI/Live.xml",
    `<ShortcutPreset><Shortcut name="s" paramNodeName="ParamEvent" behaviour="0" inputDeviceName="Pads">` +
      `<ShortcutPath name="InputPath" path="/composition/layers/1/clips/1/connect"/><RawInputMessage key="${key}"/></Shortcut></ShortcutPreset>`,
  );
  return root;
}
