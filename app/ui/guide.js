// The first-run guide.
"use strict";
