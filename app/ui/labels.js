// Labels in the main window.
"use strict";
