// The menu-bar panel.
"use strict";
