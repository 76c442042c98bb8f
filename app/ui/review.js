// The morning review.
"use strict";
