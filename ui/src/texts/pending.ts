// Keys whose texts are not written yet, in table order. Their rows hold empty
// texts, so the lookup falls back to the key; the table test expects every
// other key to have both texts. Take a key out once both texts are written.
import type { TextKey } from "./index";

export const pending: readonly TextKey[] = [
  // pad
  // split
  // spread
  // song
  // solo
  // sel
  // pads
  // lane
  // sec
  // sets
  // stems
  // tgt
  // oscid
  // kind
  // ptype
  // press
  // src
  // grid
];
