// Failure texts in the notes, in the page's language. The page's own failures
// keep their English texts where they are stored and logged; those and the
// engine's texts that the page knows are shown from the text tables; any other
// engine text is shown as it arrived.
import type { TextKey, TextValues, Translate } from "./index";

// What the page's bridge rejects every waiting call with when its socket closes.
export const CLOSED = "connection to Tavrik closed";

// Said in place of a pads file's error text when the engine's answer marks the file missing.
export const MISSING_FILE = "the file does not exist";

type Known = {
  re: RegExp;
  key: TextKey;
  values?: (m: RegExpMatchArray, shown: (text: string) => string) => TextValues;
};

// The names between backticks of a reader's variant list ("`a`, `b`", "`a` or `b`").
const ticked = (list: string) => [...list.matchAll(/`([^`]*)`/g)].map((m) => m[1]).join(", ") || "–";

const KNOWN: Known[] = [
  { re: new RegExp(`^${CLOSED}$`), key: "app.failClosed" },
  { re: /^no audio$/, key: "app.failNoAudio" },
  { re: /^no stem (.+)$/s, key: "app.failNoStem", values: (m) => ({ name: m[1] }) },
  { re: /^audio output did not start$/, key: "app.failNoOutput" },
  { re: /^not split yet$/, key: "app.failNotSplit" },
  { re: /^bad stems file$/, key: "app.failBadStems" },
  { re: /^no track (.+)$/s, key: "app.failNoTrack", values: (m) => ({ name: m[1] }) },
  { re: /^not a Tavrik file$/, key: "app.failNotTavrik" },
  { re: new RegExp(`^${MISSING_FILE}$`), key: "app.failMissing" },
  // The operating system's words for the refusals a VJ meets most.
  { re: /^Operation not permitted$/, key: "app.failNotPermitted" },
  { re: /^Permission denied$/, key: "app.failDenied" },
  { re: /^No such file or directory$/, key: "app.failNoEntry" },
  { re: /^No space left on device$/, key: "app.failNoSpace" },
  { re: /^Read-only file system$/, key: "app.failReadOnly" },
  // A song waiting for its own audio while its file holds another listed song's.
  {
    re: /^its audio file holds another song's audio now \(“(.*)”\)$/s,
    key: "app.failHoldsOther",
    values: (m) => ({ name: m[1] }),
  },
  {
    re: /^a Tavrik file this version cannot read: (.*)$/s,
    key: "app.failNewer",
    values: (m, shown) => ({ e: shown(m[1]) }),
  },
  {
    re: /^unknown variant `([^`]*)`, expected (.*)$/s,
    key: "app.failVariant",
    values: (m) => ({ name: m[1], list: ticked(m[2]) }),
  },
];

// `failure`: an error text, an Error or a rejection's value.
export function failureText(failure: unknown, t: Translate): string {
  const text = failure instanceof Error ? failure.message : String(failure ?? "");
  const shown = (s: string): string => {
    for (const k of KNOWN) {
      const m = s.match(k.re);
      if (m) return t(k.key, k.values?.(m, shown));
    }
    return s;
  };
  return shown(text);
}

// A note's placeholder values with the failure in {e} shown as above.
export const withFailure = (values: Record<string, string> | undefined, t: Translate) =>
  values && "e" in values ? { ...values, e: failureText(values.e, t) } : values;
