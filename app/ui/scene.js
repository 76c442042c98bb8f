// Drawing the scene around the grove.
"use strict";
