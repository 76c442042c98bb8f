// The AI apps pane.
"use strict";
