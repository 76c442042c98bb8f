// The panda's home and the focus panel.
"use strict";
