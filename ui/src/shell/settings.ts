// Settings patches sent to the engine. A patch it could not store is said in
// the page's note, and the snapshot it kept comes back in its place, with the
// page's language following the kept setting (a language switch shows at
// once, before the engine has answered).
import { api, quiet } from "../api";
import { getApp, setApp } from "../store";
import { setLanguage } from "../texts";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function sendSettings(patch: Record<string, unknown>): void {
  void api.setSettings(patch).catch(async (e: unknown) => {
    setApp({ songMsg: { text: "songs.settingErr", values: { e: message(e) }, at: Date.now() } });
    const s = await quiet(api.state());
    if (s) setApp({ s });
    // Without a fresh state the last one still holds the stored language: a
    // language choice is never written into the page's snapshot ahead of time.
    const kept = getApp().s?.settings;
    if (kept) setLanguage(kept.lang);
  });
}
