// What the shell and the areas below the views ask of the areas above them
// (the song workspace and the target picker). The page fills these once at
// start (views/install.ts); until then each does nothing and a key reaches the
// page unchanged.
export const hooks = {
  // Timeline zoom by a factor around the red bar; 0 = the whole song.
  zoomTimeline: (_factor: number): void => {},
  // Stops the preview with its report to the engine.
  stopPreview: (): void | Promise<void> => {},
  // The connection to the program is back: a Listen tells it again where the sound is.
  previewReconnected: (): void => {},
  // The song workspace's keys (after the shell's own); true when used.
  handleSongKey: (_e: KeyboardEvent): boolean => false,
  // A secondary press on a pad lane at song time `t`: retarget the presses there.
  secondaryPress: (_pi: number, _t: number): void => {},
};
