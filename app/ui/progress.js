// Progress numbers, fallen and removed tasks.
"use strict";
