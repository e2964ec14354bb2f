// Settings patches sent to the engine. A patch it could not store is said in
// the page's note, and the snapshot it kept comes back in its place.
import { api, quiet } from "../api";
import { setApp } from "../store";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function sendSettings(patch: Record<string, unknown>): void {
  void api.setSettings(patch).catch(async (e: unknown) => {
    setApp({ songMsg: { text: "songs.settingErr", values: { e: message(e) }, at: Date.now() } });
    const s = await quiet(api.state());
    if (s) setApp({ s });
  });
}
