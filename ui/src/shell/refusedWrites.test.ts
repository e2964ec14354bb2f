import { beforeEach, expect, it, vi } from "vitest";
import type { EngineSnapshot } from "../types";

const api = vi.hoisted(() => ({ setSettings: vi.fn(), state: vi.fn(), removeSong: vi.fn() }));
// Only `api` is faked; the rest of the module, `quiet` among it, is the real one.
vi.mock("../api", async (real) => ({ ...(await real<typeof import("../api")>()), api }));

const { appStore, getApp, initialState } = await import("../store");
const { answerConfirm, patchSettings, requestRemoveSong } = await import("./actions");
const { sendSettings } = await import("./settings");
const { langStore, setLanguage } = await import("../texts");

const snapshot = (arm: boolean) =>
  ({ settings: { arm }, songs: [{ hash: "h1", name: "One", placed: [] }] }) as unknown as EngineSnapshot;
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  appStore.setState(initialState(), true);
  for (const f of Object.values(api)) f.mockReset();
});

it("a setting the engine could not store is said, and the stored one comes back", async () => {
  appStore.setState({ s: snapshot(false) });
  api.setSettings.mockRejectedValue(new Error("No space left on device"));
  api.state.mockResolvedValue(snapshot(false));
  patchSettings({ arm: true });
  expect(getApp().s!.settings.arm).toBe(true); // shown at once
  await vi.waitFor(() => expect(api.state).toHaveBeenCalled());
  await settle();
  expect(getApp().songMsg).toMatchObject({ text: "songs.settingErr", values: { e: "No space left on device" } });
  expect(getApp().s!.settings.arm).toBe(false);
});

it.each([
  ["the kept state", { settings: { lang: "en" } }],
  ["the last state when none comes", null],
])("a refused language switch puts the page's language back, from %s", async (_, kept) => {
  appStore.setState({ s: { settings: { lang: "en" } } as unknown as EngineSnapshot });
  langStore.setState({ lang: "en" });
  api.setSettings.mockRejectedValue(new Error("Read-only file system"));
  api.state.mockResolvedValue(kept);
  setLanguage("vi"); // the select applies the language at once
  sendSettings({ lang: "vi" });
  await vi.waitFor(() => expect(getApp().songMsg).not.toBeNull());
  await settle();
  expect([langStore.getState().lang, getApp().s!.settings.lang]).toEqual(["en", "en"]);
});

it.each([
  [
    { ok: false, error: "Read-only file system" },
    { text: "songs.removeErr", values: { e: "Read-only file system" } },
  ],
  [{ ok: false, error: "placed" }, { text: "songs.removedPlaced" }],
])("a removal answered %j says so and keeps the song", async (answer, note) => {
  appStore.setState({ s: snapshot(false) });
  api.removeSong.mockResolvedValue(answer);
  requestRemoveSong("h1");
  answerConfirm(true);
  await vi.waitFor(() => expect(getApp().songMsg).toMatchObject(note));
  expect(api.state).not.toHaveBeenCalled();
});
