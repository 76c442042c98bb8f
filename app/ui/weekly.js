// The weekly review and all-time numbers.
"use strict";
