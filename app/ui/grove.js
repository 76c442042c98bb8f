// Drawing the panda's grove.
"use strict";
