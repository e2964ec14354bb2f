// A module at the top of src, below every folder.
import { App } from "./views/App";
export default App;
