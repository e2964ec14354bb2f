// The whole page: top bar, song list, centre, status bar and the windows over them.
import { useEffect } from "react";
import { Splitter } from "../workspace/Splitter";
import { readLowerHeight } from "../chrome/lanes";
import { setupMenu } from "../shell/menu";
import { startUiScale } from "../chrome/ui";
import { hosted, listenEvent } from "../bridge";
import { handleKey } from "../shell/keyboard";
import { noteIfWindowless, openDropped } from "../shell/padsFile";
import { startBridge } from "../shell/start";
import { getApp, setApp, useApp } from "../store";
import { useTexts } from "../texts";
import { LowerPanel } from "../workspace/LowerPanel";
import { SongArea } from "../workspace/SongArea";
import { Picker } from "../picker/Picker";
import { Confirm } from "./Confirm";
import { ErrorBoundary } from "../chrome/ErrorBoundary";
import { KeysPanel } from "./KeysPanel";
import { Settings } from "./Settings";
import { SongList } from "./SongList";
import { StatusBar } from "./StatusBar";
import { TopBar } from "./TopBar";

// Drawn in the centre, at the foot of the song area: over the timeline, never
// over the song header's buttons, and opaque so that it reads over the waveform.
function BridgeFault() {
  const fault = useApp((s) => s.bridgeFault);
  const t = useTexts();
  if (fault === "lost")
    return (
      <div className="bridge-fault" data-testid="connection-lost" role="alert">
        {t("app.lost")}
      </div>
    );
  if (fault !== "noToken") return null;
  return (
    <div className="bridge-fault" data-testid="no-token">
      {t("app.noToken")}
    </div>
  );
}

// The centre: song header and timeline, splitter, lower panel.
function Centre() {
  const lowerH = useApp((s) => s.lowerH);
  const cap = useApp((s) => s.lowerCap);
  const lower = lowerH !== null ? `${lowerH}px` : cap !== null ? `min(clamp(260px, 32vh, 330px), ${cap}px)` : null;
  return (
    <main
      className="centre"
      data-testid="centre"
      onPointerDown={() => getApp().area !== "song" && setApp({ area: "song" })}
      style={lower !== null ? { gridTemplateRows: `minmax(200px, 1fr) 7px ${lower}` } : undefined}
    >
      <SongArea />
      <Splitter />
      <ErrorBoundary view="lower">
        <LowerPanel />
      </ErrorBoundary>
      <BridgeFault />
    </main>
  );
}

export function App() {
  useEffect(() => {
    setApp({ lowerH: readLowerHeight() });
    void startBridge();
    const stopScale = startUiScale();
    setupMenu();
    const onKey = (e: KeyboardEvent) => {
      try {
        handleKey(e);
      } catch (err) {
        console.error(err);
      }
    };
    window.addEventListener("keydown", onKey);
    // A dropped file never takes the page away; the window hands its paths over.
    const stay = (e: DragEvent) => e.preventDefault();
    const dropped = (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer?.files.length) void noteIfWindowless();
    };
    window.addEventListener("dragover", stay);
    window.addEventListener("drop", dropped);
    let unDrop: (() => void) | null = null;
    if (hosted)
      void listenEvent<{ paths: string[] }>("file-drop", (p) => void openDropped(p?.paths ?? [])).then(
        (u) => (unDrop = u),
      );
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("dragover", stay);
      window.removeEventListener("drop", dropped);
      stopScale();
      unDrop?.();
    };
  }, []);
  return (
    <div className="app" data-testid="app">
      <ErrorBoundary view="top">
        <TopBar />
      </ErrorBoundary>
      <div className="main">
        <ErrorBoundary view="songs">
          <SongList />
        </ErrorBoundary>
        <Centre />
      </div>
      <ErrorBoundary view="status">
        <StatusBar />
      </ErrorBoundary>
      <ErrorBoundary view="windows">
        <Picker />
        <Settings />
        <KeysPanel />
        <Confirm />
      </ErrorBoundary>
    </div>
  );
}
