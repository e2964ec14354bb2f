// The page's entry sits above every layer.
import { App } from "./views/App";
export default App;
