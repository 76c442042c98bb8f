// Falling leaves, hearts and sounds.
"use strict";
