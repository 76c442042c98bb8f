// Exporting days.
"use strict";
