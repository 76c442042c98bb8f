// Level, quests and badges.
"use strict";
