// Deleting removed tasks for good.
"use strict";
