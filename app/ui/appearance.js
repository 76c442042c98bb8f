// The appearance pane.
"use strict";
