// The texts import nothing of the page.

import { getApp } from "../store";
export const lang = () => getApp();
