// A workspace module that imports the picker above it.
import { down } from "../../shell/stays_below";
import { Picker } from "../../picker/Picker";
export const both = [down, Picker];
