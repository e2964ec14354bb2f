// A shell module that imports only the records and the texts below it.
import type { Song } from "../types";
import { t } from "../texts";
export const down = (s: Song | null) => (s ? t("song.none") : "");
