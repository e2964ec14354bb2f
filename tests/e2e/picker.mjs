// Shared steps of the target picker's browser tests: a loopback OSC sink, a
// song loaded into the page, the picker's request.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import path from "node:path";
import { call, onCleanup, tempDir, until, writeWav } from "./harness.mjs";
import { sleep } from "./workspace.mjs";

export const picker = (page) => page.evaluate(() => window.__TAVRIK_STORE__.getState().picker);

// A loopback OSC receiver that decodes int, float and string arguments.
export async function oscSink() {
  const sock = dgram.createSocket("udp4");
  const got = [];
  const str = (b, o) => {
    const end = b.indexOf(0, o);
    return [b.toString("utf8", o, end), (end + 4) & ~3];
  };
  sock.on("message", (b) => {
    let [address, o] = str(b, 0);
    let tags;
    [tags, o] = str(b, o);
    const args = [];
    for (const k of tags.slice(1)) {
      if (k === "i") args.push(b.readInt32BE(o)), (o += 4);
      else if (k === "f") args.push(b.readFloatBE(o)), (o += 4);
      else if (k === "s") { let s; [s, o] = str(b, o); args.push(s); }
      else if (k === "T" || k === "F") args.push(k === "T");
    }
    got.push({ address, args });
  });
  await new Promise((r) => sock.bind(0, "127.0.0.1", r));
  onCleanup(() => sock.close());
  return { port: sock.address().port, got };
}

// Loads a song the way the page does once the engine's state reaches it; the
// song is put in the store by hand when no state arrives.
export async function loadSongDirect(page, { seconds }) {
  const wav = writeWav(path.join(tempDir(), "beat.wav"), seconds, 120);
  const hash = (await call(page, "open_files", { paths: [wav] })).ok[0].hash;
  let song = null;
  for (let i = 0; i < 1800 && !song?.analysis; i++) {
    song = (await call(page, "get_song", { hash })).ok;
    if (!song?.analysis) await sleep(50);
  }
  assert.ok(song?.analysis, "the song was analysed");
  await page.evaluate(([h, s]) => {
    const st = window.__TAVRIK_STORE__.getState();
    if (st.hash !== h || !st.song) window.__TAVRIK_STORE__.setState({ hash: h, song: s, pad: 0 });
  }, [hash, song]);
  await page.getByTestId("wave").waitFor();
  await until(page, () => document.querySelector('[data-testid="wave"]')?.dataset.lanes);
  return hash;
}

