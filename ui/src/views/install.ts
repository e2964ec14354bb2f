// Fills the shell's hooks with the workspace's and the picker's operations and
// starts the player's store follow-up, once per page.
import { hooks } from "../shell/hooks";
import { handleSongKey, openRetarget, zoomTimeline } from "../workspace/edit/actions";
import { previewReconnected, startPlayerFollowUp, stopPreview } from "../workspace/listen/player";
import "../workspace/workspace.css";

let done = false;
export function installHooks(): void {
  if (done) return;
  done = true;
  hooks.zoomTimeline = zoomTimeline;
  hooks.stopPreview = () => stopPreview(true);
  hooks.previewReconnected = () => void previewReconnected();
  hooks.handleSongKey = (e) => handleSongKey(e);
  hooks.secondaryPress = (pi, t) => void openRetarget(pi, t);
  startPlayerFollowUp();
}
