// Shortcut texts are written with the Mac's modifier glyphs; elsewhere they
// name the keys: "⇧⌘Z" reads "Ctrl+Shift+Z", "⇧ ← →" reads "Shift ← →".
// The lines that explain the glyphs ("⌘ = Ctrl on Windows") then have nothing
// to say and go.
const NAMES: [string, string][] = [
  ["⌘", "Ctrl"],
  ["⌥", "Alt"],
  ["⇧", "Shift"],
];

export const onMac = () =>
  typeof navigator !== "undefined" && /mac/i.test(`${navigator.platform} ${navigator.userAgent}`);

export function spellKeys(text: string): string {
  if (!/[⌘⌥⇧]/.test(text)) return text;
  return text
    .replace(/(^|· )[⌘⌥⇧] = [^·]*· /g, "$1")
    .replace(/(^|· )[⌘⌥⇧] = [^·]*· /g, "$1")
    .replace(/ \(Windows: Ctrl\)/g, "")
    .replace(/[⌘⌥⇧]+(\s|$)?/g, (run, after: string | undefined) => {
      const names = NAMES.filter(([g]) => run.includes(g))
        .map(([, n]) => n)
        .join("+");
      return after === undefined ? names + "+" : names + after;
    });
}
