import { expect, it } from "vitest";
import { RETRY_MOST_MS, retryDelayMs, saveErrorText, unsavedNote } from "./saveRetry";

it.each([
  [0, 1000],
  [1, 1000],
  [2, 2000],
  [5, 16000],
  [6, RETRY_MOST_MS],
  [5000, RETRY_MOST_MS],
])("waits after %i failures %i ms", (failures, ms) => expect(retryDelayMs(failures)).toBe(ms));

it.each([
  ["Read-only file system", "Read-only file system"],
  [new Error("too many pads: 513, at most 512"), "too many pads: 513, at most 512"],
  ["", "?"],
  [null, "?"],
])("names the error of %j", (e, text) => expect(saveErrorText(e)).toBe(text));

it.each([
  ["connection to Tavrik closed", { key: "song.unsavedLost" }],
  ["No space left on device", { key: "song.unsaved", values: { e: "No space left on device" } }],
])("says %s as %j", (error, note) => expect(unsavedNote(error)).toEqual(note));
