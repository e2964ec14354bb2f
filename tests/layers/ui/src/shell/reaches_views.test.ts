// A test may import any layer.
import { overflows } from "../views/fit";
export const fit = overflows;
