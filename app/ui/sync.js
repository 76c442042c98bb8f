// The sync pane.
"use strict";
