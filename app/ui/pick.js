// Pickers for date, time and number fields.
"use strict";
