// Shell operations the views call: settings patches, song removal, the
// confirm modal and closing the target picker.
import { api, quiet } from "../api";
import { getApp, setApp } from "../store";
import type { ConfirmRequest, Settings } from "../types";
import { hooks } from "./hooks";
import { sendSettings } from "./settings";
import { updateDoc } from "./doc";
import { songListOrder } from "./songs";

// Shows the change at once and sends it; the next snapshot confirms it.
export function patchSettings(patch: Partial<Settings>): void {
  const s = getApp().s;
  if (s) setApp({ s: { ...s, settings: { ...s.settings, ...patch } } });
  sendSettings(patch);
}

export const askConfirm = (request: ConfirmRequest) => setApp({ confirm: request });

// `answer`: true for the confirming button, "alt" for the second one, false for cancel.
export function answerConfirm(answer: boolean | "alt"): void {
  const req = getApp().confirm;
  setApp({ confirm: null });
  const then = answer === "alt" ? req?.onAlt : answer ? req?.onOk : req?.onNo;
  if (then)
    setTimeout(() => {
      Promise.resolve()
        .then(then)
        .catch((e) => console.error(e));
    }, 0);
}

const placedNote = () => setApp({ songMsg: { text: "songs.removedPlaced", at: Date.now() } });

export function requestRemoveSong(hash: string): void {
  const song = songListOrder(getApp().s).find((x) => x.hash === hash);
  if (!song) return;
  if (song.placed?.length) {
    placedNote();
    return;
  }
  askConfirm({
    title: "songs.removeTitle",
    text: "songs.removeText",
    values: { name: song.name || song.hash },
    ok: "songs.removeOk",
    danger: true,
    onOk: () => removeSong(hash),
  });
}

async function removeSong(hash: string): Promise<boolean> {
  const st = getApp();
  if (st.hash === hash && st.preview.playing) await hooks.stopPreview();
  const r = await api.removeSong(hash).catch((e) => ({ ok: false, error: String(e) }));
  if (!r?.ok) {
    if (r?.error === "placed") placedNote();
    else setApp({ songMsg: { text: "songs.removeErr", values: { e: r?.error || "?" }, at: Date.now() } });
    return false;
  }
  if (getApp().hash === hash) setApp({ hash: null, song: null, sel: [], cursor: 0 });
  const s = await quiet(api.state());
  if (s) setApp({ s });
  return true;
}

export function closePicker(): void {
  const st = getApp();
  if (!st.picker) return;
  setApp({ picker: null });
  const orphan = st.song?.doc.pads?.some((p) => p.swaps?.some((w) => w.at?.length && !w.targets?.length));
  if (orphan)
    updateDoc(
      (doc) => {
        for (const p of doc.pads) p.swaps = (p.swaps ?? []).filter((w) => !(w.at?.length && !w.targets?.length));
        return doc;
      },
      true,
      "merge",
    );
}
