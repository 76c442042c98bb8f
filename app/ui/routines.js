// The routines view and its editor.
"use strict";
