// What the shell asks of the song workspace (timeline, listening, pads,
// editing). The workspace sets these when it mounts; until then each does
// nothing and a key reaches the page unchanged.
export const workspace = {
  // Timeline zoom by a factor around the red bar; 0 = the whole song.
  zoomTimeline: (_factor: number): void => {},
  // Stops the preview with its report to the engine.
  stopPreview: (): void | Promise<void> => {},
  // The song workspace's keys (after the shell's own); true when used.
  handleSongKey: (_e: KeyboardEvent): boolean => false,
};
