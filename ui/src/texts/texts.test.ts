import { describe, expect, it } from "vitest";
import order from "./fixtures/order.json";
import quoted from "./fixtures/quoted.json";
import { en, fillPlaceholders, langStore, lookup, setLanguage, translate, vi } from "./index";
import { GRID_TEXT, keyIn } from "./options";
import { pending } from "./pending";
import { failureText, MISSING_FILE } from "./failures";

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("have no English key without a Vietnamese one", () => {
    expect(Object.keys(en).filter((k) => !Object.hasOwn(vi, k))).toEqual([]);
  });

  it.each([
    ["sixteenth", "grid.sixteenth"],
    ["fortnight", "grid.any"],
    ["constructor", "grid.any"],
    [null, "grid.any"],
  ])("find option %s's label or fall back", (value, want) => expect(keyIn(GRID_TEXT, value, "grid.any")).toBe(want));

  it("hold every key in table order, both languages alike", () => {
    expect(Object.keys(vi)).toEqual(order);
    expect(Object.keys(en)).toEqual(order);
  });

  it("carry the quoted texts verbatim", () => {
    for (const [key, [v, e]] of Object.entries(quoted as unknown as Record<string, [string, string]>)) {
      expect([key, vi[key as keyof typeof vi]]).toEqual([key, v]);
      expect([key, en[key as keyof typeof en]]).toEqual([key, e]);
    }
  });

  it("have both texts for every key not pending, and none for pending ones", () => {
    const wait = new Set<string>(pending);
    for (const key of order as (keyof typeof vi)[]) {
      const both = [vi[key], en[key]];
      if (wait.has(key)) expect(both.every((s) => s === "") || both.every((s) => s !== ""), key).toBe(true);
      else
        expect(
          both.every((s) => s.length > 0),
          key,
        ).toBe(true);
    }
    for (const key of wait) expect(order).toContain(key);
  });

  it("use the same placeholders in both languages", () => {
    for (const key of order as (keyof typeof vi)[]) {
      if (!vi[key] || !en[key]) continue;
      expect([key, placeholders(en[key])]).toEqual([key, placeholders(vi[key])]);
    }
  });
});

describe("lookup", () => {
  it.each([
    ["en", "songs.title", "Songs"],
    ["vi", "songs.title", "Bài nhạc"],
    ["de", "songs.title", "Bài nhạc"],
    ["en", "no.such", "no.such"],
  ])("%s %s", (lang, key, want) => expect(lookup(lang, key)).toBe(want));

  it("falls back to Vietnamese when the language lacks the text", () => {
    (en as Record<string, string>)["songs.title"] = "";
    try {
      expect(lookup("en", "songs.title")).toBe("Bài nhạc");
    } finally {
      (en as Record<string, string>)["songs.title"] = "Songs";
    }
  });

  it("fills the removal question in each language's quotes", () => {
    setLanguage("en");
    expect(translate("songs.removeText", { name: "A" }).startsWith("“A” leaves the list of songs")).toBe(true);
    setLanguage("vi");
    expect(translate("songs.removeText", { name: "A" }).startsWith("«A» ra khỏi danh sách bài")).toBe(true);
  });

  it.each([
    ["{a} and {b}", { a: 1 }, "1 and {b}"],
    ["{a}{a}", { a: "x" }, "xx"],
    ["{a}", { a: "{b}", b: 2 }, "2"],
    ["none", undefined, "none"],
  ])("fills %s", (text, values, want) => expect(fillPlaceholders(text, values)).toBe(want));

  it.each([
    ["en", "en"],
    ["vi", "vi"],
    ["de", "vi"],
    [undefined, "vi"],
  ])("language %s is %s", (code, want) => {
    setLanguage(code);
    expect(langStore.getState().lang).toBe(want);
  });
});

describe("failure texts", () => {
  const variant = "unknown variant `strobe`, expected one of `trigger`, `flash`, `float`";
  it.each([
    ["connection to Tavrik closed", "mất kết nối với Tavrik", "connection to Tavrik closed"],
    ["no stem kick", "thiếu stem kick", "no stem kick"],
    ["not split yet", "bài chưa được tách", "not split yet"],
    ["no track hat", "file stem không có hat", "no track hat"],
    ["not a Tavrik file", "không phải file Tavrik", "not a Tavrik file"],
    [MISSING_FILE, "file không còn ở đó", "the file does not exist"],
    [
      variant,
      "không biết “strobe” (chỉ có: trigger, flash, float)",
      "unknown value “strobe” (expected: trigger, flash, float)",
    ],
    [
      "a Tavrik file this version cannot read: " + variant,
      "file Tavrik của bản mới hơn, bản này không đọc được: không biết “strobe” (chỉ có: trigger, flash, float)",
      "a Tavrik file this version cannot read: unknown value “strobe” (expected: trigger, flash, float)",
    ],
    ["unknown variant `x`, expected `a` or `b`", "không biết “x” (chỉ có: a, b)", "unknown value “x” (expected: a, b)"],
    ["Operation not permitted", "thao tác không được phép", "operation not permitted"],
    ["Permission denied", "không có quyền truy cập", "permission denied"],
    ["No such file or directory", "không có file hay thư mục đó", "no such file or folder"],
    ["No space left on device", "ổ đĩa hết chỗ trống", "no space left on the disk"],
    ["Read-only file system", "ổ đĩa chỉ cho đọc", "the disk is read-only"],
    [
      "its audio file holds another song's audio now (“Beta.wav”)",
      "file nhạc giờ là nhạc của bài khác (“Beta.wav”)",
      "its audio file holds another song's audio now (“Beta.wav”)",
    ],
    // the engine's other texts come as they are
    [
      "Read-only file system (os error 30)",
      "Read-only file system (os error 30)",
      "Read-only file system (os error 30)",
    ],
    [
      "not a Tavrik file: file too large: 5 bytes",
      "not a Tavrik file: file too large: 5 bytes",
      "not a Tavrik file: file too large: 5 bytes",
    ],
  ])("%s", (failure, inVi, inEn) => {
    setLanguage("vi");
    expect(failureText(failure, translate)).toBe(inVi);
    setLanguage("en");
    expect(failureText(new Error(failure), translate)).toBe(inEn);
    setLanguage("vi");
  });
});
