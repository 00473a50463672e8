// The page's one entry point. Staff access is needed before any screen opens, so
// it comes with the page; every screen's module is fetched when the screen is first
// opened (see loadScreen in the shell), which keeps the first load small.
import "/screens/signin.js";
import { start } from "/velkan-shell.js";

start();
