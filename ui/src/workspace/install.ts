// Hands the shell the workspace's operations and starts the player's store
// follow-up, once per page.
import { workspace } from "./hooks";
import { handleSongKey, zoomTimeline } from "./edit/actions";
import { startPlayerFollowUp, stopPreview } from "./listen/player";
import "./workspace.css";

let done = false;
export function installWorkspace(): void {
  if (done) return;
  done = true;
  workspace.zoomTimeline = zoomTimeline;
  workspace.stopPreview = () => stopPreview(true);
  workspace.handleSongKey = (e) => handleSongKey(e);
  startPlayerFollowUp();
}
