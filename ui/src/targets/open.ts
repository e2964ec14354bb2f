// Opening the target picker: the store's `picker` is its request.
import { setApp } from "../store";
import type { PickerRequest } from "./apply";

export const openPicker = (req: PickerRequest) => setApp({ picker: req });
