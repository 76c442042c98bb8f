// The settings window.
"use strict";
