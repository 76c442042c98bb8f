// Closing the day.
"use strict";
