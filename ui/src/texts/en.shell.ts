// English texts of the page's shell, one block per key group.

export const top = {
  "top.undo": "Undo (⌘Z)",
  "top.redo": "Redo (⇧⌘Z)",
  "top.keys": "Shortcuts (? / F1)",
  "top.tc": "Tollix",
  "top.linked": "Linked",
  "top.notLinked": "Not linked — open Tollix 2.4 on this computer",
  "top.play": "PLAYING",
  "top.stop": "STOPPED",
  "top.rec": "REC MIDI",
  "top.recOn": "REC MIDI is on: Tavrik presses → Tollix records cues",
  "top.recOff": "REC MIDI is off",
  "top.folder": "Folder",
  "top.resolume": "Resolume",
  "top.midi": "MIDI",
  "top.arm": "AUTO PRESS",
  "top.armHint": "On: Tavrik presses the pads on the accents of the song while Tollix runs",
  "top.whenRec": "While REC MIDI",
  "top.whenPlay": "Every Play",
  "top.tcShort": "Tollix",
  "top.recShort": "REC",
  "top.whenRecShort": "REC",
  "top.whenPlayShort": "Play",
  "top.whenHint":
    "While REC MIDI is on: press only while Tollix records (program the show once, then Tollix plays it alone). Every Play: always press live.",
  "top.firing": "PRESSING",
  "top.settings": "Settings",
} as const;

export const keys = {
  "keys.title": "Keys & mouse",
  "keys.note":
    "⌘ = Ctrl on Windows · ⌥ = Alt · while typing in a field the shortcuts are off (but ⌘S / ⌘O / ⌘+ ⌘− ⌘0 / Esc). A click never adds / removes a press: add with Enter / B, remove with Delete.",
  "keys.tabNote":
    "Tab is the key of the next press, so outside text fields and dialogs Tab does not move between buttons: reach them with the mouse.",
  "keys.gPlay": "Listen & move",
  "keys.gPress": "Presses",
  "keys.gEdit": "Edit",
  "keys.gMouse": "Mouse",
  "keys.gSongs": "List of songs (click the list first)",
  "keys.songUpDown": "The song above / below",
  "keys.songDel": "Remove the selected song from the list",
  "keys.space": "Preview / stop",
  "keys.beat": "Red bar 1 beat back / on",
  "keys.bar": "Red bar 1 bar back / on",
  "keys.sixteenth": "Red bar 1/16 back / on",
  "keys.homeEnd": "Start / end of the song",
  "keys.follow": "View follows the red bar: on / off",
  "keys.zoom": "Zoom in / out around the red bar · 0 = whole song",
  "keys.add": "Add a press to the selected pad at the red bar / what is heard (on the 1/16 grid)",
  "keys.addFree": "Same, exactly there (no grid)",
  "keys.pad": "Choose pad 1 … 9 / the pad above · below",
  "keys.tab": "Next / previous press of the pad (chosen)",
  "keys.del": "Remove the chosen presses",
  "keys.nudge": "Move the chosen presses 1/16",
  "keys.nudgeBeat": "Move the chosen presses 1 beat",
  "keys.undo": "Undo",
  "keys.redo": "Redo",
  "keys.clip": "Copy · cut · paste (at the red bar / what is heard)",
  "keys.dup": "Duplicate the chosen presses right after them",
  "keys.all": "Choose every press of the pad · of every pad",
  "keys.esc": "Close / choose nothing",
  "keys.file": "Save · Save as… · Open",
  "keys.help": "This list",
  "keys.mClick": "Choose a press · on an empty place: the red bar goes there",
  "keys.mDrag": "Move the press (or the chosen ones) on the 1/16 grid",
  "keys.mDragFree": "Drag freely (no grid)",
  "keys.mBox": "Draw a box: choose the presses inside it",
  "keys.mPick": "Choose / un-choose one press",
  "keys.mRight": "Other targets for the chosen presses",
  "keys.mWheel": "Zoom · ⇧ or sideways = scroll",
  "keys.mLane": "Drag a lane's lower edge: a taller / shorter lane",
  "keys.mSplit": "Drag the bar between timeline and pads: a taller timeline / taller pads · double-click: back",
  "keys.uiZoom": "Everything in the window bigger / smaller · ⌘0 = fit the window",
} as const;

export const app = {
  "app.tagline": "Accents → cues on the beat",
  "app.noToken":
    "This page was opened without Tavrik's access token (or with a wrong one), so it cannot talk to Tavrik. Open it from the Tavrik window, or use the exact address that Tavrik printed.",
  "app.lost":
    "The connection to Tavrik is lost: the program has ended or restarted. The page reconnects by itself when Tavrik is back at this address; a Tavrik started anew prints a new address, and the page must be opened from it.",
  "app.failClosed": "connection to Tavrik closed",
  "app.failNoAudio": "no audio",
  "app.failNoStem": "no stem {name}",
  "app.failNoOutput": "audio output did not start",
  "app.failNotSplit": "not split yet",
  "app.failBadStems": "bad stems file",
  "app.failNoTrack": "no track {name}",
  "app.failNotTavrik": "not a Tavrik file",
  "app.failMissing": "the file does not exist",
  "app.failNewer": "a Tavrik file this version cannot read: {e}",
  "app.failVariant": "unknown value “{name}” (expected: {list})",
  "app.failNotPermitted": "operation not permitted",
  "app.failDenied": "permission denied",
  "app.failNoEntry": "no such file or folder",
  "app.failNoSpace": "no space left on the disk",
  "app.failReadOnly": "the disk is read-only",
  "app.failHoldsOther": "its audio file holds another song's audio now (“{name}”)",
  "app.viewFault": "This part of the page met an error and stopped; the rest goes on, and no song or pad is lost.",
  "app.viewReload": "Show again",
} as const;

export const songs = {
  "songs.title": "Songs",
  "songs.fromTc": "On the Tollix timeline",
  "songs.local": "Opened in Tavrik",
  "songs.open": "+ Open audio file…",
  "songs.openHeadless":
    "Files are opened from the Tavrik window: this page runs without one, so it cannot choose files.",
  "songs.audioChanged": "“{name}”: its audio file changed, so it is analysed again as a new song, with the same pads.",
  "songs.audioKnown": "“{name}”: its audio file now holds “{other}”, shown with that song's own pads.",
  "songs.audioKnownUnnamed":
    "“{name}”: its audio file now holds a song Tavrik already knew, shown with that song's own pads.",
  "songs.padsTaken": "“{name}” now has the pads of “{other}” from “{file}”.",
  "songs.remove": "Remove the song from the list (Delete)",
  "songs.removePlaced":
    "This song is on the Tollix timeline — Tavrik presses for it. Delete its music clip in Tollix and it leaves this list by itself.",
  "songs.removeTitle": "Remove the song from Tavrik?",
  "songs.removeText":
    "“{name}” leaves the list of songs. The audio file on the computer is NOT deleted; open the same file again and its pads and presses are still there.",
  "songs.removeOk": "Remove from the list",
  "songs.removedPlaced": "Not removed: the song is on the Tollix timeline.",
  "songs.removeErr": "Not removed: {e}",
  "songs.settingErr": "Setting not saved: {e}",
  "songs.none": "No song yet. Put music on the Tollix timeline (it shows up here) or open an audio file.",
  "songs.analyzing": "Analysing",
  "songs.fetching": "Fetching",
  "songs.error": "Error",
  "songs.here": "in the folder playing",
} as const;

export const confirm = {
  "confirm.cancel": "Cancel",
} as const;

export const file = {
  "file.open": "Open",
  "file.openHint": "Open a pads file (.tavrik) (⌘O)",
  "file.save": "Save",
  "file.saveHint": "Save to the song's pads file (⌘S):",
  "file.saveNew": "Save the song's pads to a .tavrik file (⌘S)",
  "file.saveAs": "Save as…",
  "file.saveAsHint": "Save the pads to another file (⇧⌘S)",
  "file.saved": "✓ Saved",
  "file.err": "Could not save / open: {e}",
  "file.findAudio": "The audio of “{name}” is not on this computer — choose the audio file",
  "file.findAudioTitle": "Choose the audio of “{name}”",
  "file.otherSongTitle": "Pads of another song",
  "file.otherSong":
    "“{file}” holds the pads of “{other}”, not of “{name}”. Take its pads into “{name}”, or go to “{other}”?",
  "file.takePads": "Take its pads into “{name}”",
  "file.goToSong": "Go to “{other}”",
} as const;

export const set = {
  "set.title": "Settings",
  "set.lang": "Language",
  "set.latency": "Live latency (ms)",
  "set.latencyHint":
    "Send OSC / MIDI this much earlier so the LED picture matches the sound (Resolume + LED delay). Recorded Tollix cues are not affected (always on the accent's frame).",
  "set.liveOsc": "Press Resolume live (OSC) while pressing",
  "set.midiOut": "Send MIDI notes",
  "set.midiPort": "MIDI out port",
  "set.midiVirtual": 'Virtual port "Tavrik"',
  "set.midiWinHint": 'Windows has no virtual MIDI ports: install loopMIDI, make a port "Tavrik", pick it here.',
  "set.resHost": "Resolume computer (IP)",
  "set.resRest": "Webserver port",
  "set.resOsc": "Resolume OSC input port",
  "set.resPrefs": "Resolume on this computer ({app} {ver}): OSC in {inn} · Webserver {web}",
  "set.resSendTo": "Tavrik sends to {host}:{port}",
  "set.resOff": "OFF",
  "set.resInOff": "Resolume's OSC Input is OFF (Preferences ▸ OSC) — Resolume takes no command.",
  "set.resWebOff": "Resolume's Webserver is OFF (Preferences ▸ Webserver) — the composition cannot be read.",
  "set.resNoPrefs": "No Resolume preferences on this computer (Resolume on another one?): the ports above are used.",
  "set.resCheck": "Check Resolume A–Z…",
  "set.resCheckWarn":
    "Presses EVERY address of the composition open in Resolume — Trigger, Piano, Float, exactly as a Tavrik pad does — then reads Resolume back: taken right, nothing left stuck; everything is put back after. Open a TEST composition (clips and effects get pressed). The report goes to the Desktop.",
  "set.resCheckGo": "One of each kind (quick)",
  "set.resCheckAll": "ALL of them (long)",
  "set.resChecking": "Checking…",
  "set.resCheckOpen": "Open the report",
  "set.resCheckStopBtn": "Stop the check",
  "set.resCheckStopped": "Stopped.",
  "set.oscFromTc": "Send OSC where Tollix sends it (Tollix's ADDRESS OSC)",
  "set.oscFromTcOn": "Using Tollix's OSC out (linked)",
  "set.bpmSync": "Lock Resolume's BPM to the song",
  "set.bpmSyncHint":
    "Sets Resolume's tempo to the song's BPM and resyncs on the downbeat — Resolume's BPM-synced effects follow the music.",
  "set.every": "resync every",
  "set.bars": "bars",
  "set.export": "Export this song's pads…",
  "set.import": "Import pads into this song…",
  "set.exported": "✓ Exported to {path}",
  "set.exportErr": "Export failed: {e}",
  "set.imported": "✓ Pads imported from {name}",
  "set.importErr": "Import failed: {e}",
  "set.data": "Data folder",
  "set.close": "Close",
  "set.ui": "Display",
  "set.uiAuto": "Scale with the window — make the window bigger / smaller and everything follows",
  "set.uiSize": "Size",
  "set.uiFit": "Fit the window (⌘0)",
  "set.uiHint": "⌘+ / ⌘− (Windows: Ctrl) make everything bigger / smaller still · ⌘0 fits the window again.",
} as const;

export const log = {
  "log.title": "Pressed",
  "log.rec": "REC",
  "log.live": "LIVE",
  "log.empty": "Nothing pressed yet. Turn on REC MIDI and Play in Tollix — Tavrik presses on the beat by itself.",
} as const;

export const tip = {
  "tip.flow":
    "How: 1) Put the song on the Tollix timeline · 2) Pick pads + targets (cue / Resolume) · 3) Tollix: ● REC (MIDI) then Play → Tavrik presses, Tollix records cues on the beat · 4) REC off: the show plays alone.",
} as const;

export const warn = {
  "warn.play":
    "'Every Play' + Tollix already has cues recorded from Tavrik → presses twice. Use 'While REC MIDI is on' once recorded.",
} as const;

export const menu = {
  "menu.settings": "Settings…",
  "menu.file": "File",
  "menu.openAudio": "Open music…",
  "menu.open": "Open…",
  "menu.save": "Save",
  "menu.saveAs": "Save As…",
  "menu.edit": "Edit",
  "menu.undo": "Undo",
  "menu.redo": "Redo",
  "menu.view": "View",
  "menu.uiIn": "Zoom In (whole window)",
  "menu.uiOut": "Zoom Out (whole window)",
  "menu.uiFit": "Fit the Window",
  "menu.tlIn": "Timeline: Zoom In (+)",
  "menu.tlOut": "Timeline: Zoom Out (−)",
  "menu.tlAll": "Timeline: Whole Song (0)",
  "menu.window": "Window",
  "menu.help": "Help",
  "menu.keys": "Keys & Mouse (? / F1)",
} as const;
