// The calendar view.
"use strict";
