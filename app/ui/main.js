// The day view, the editor, the task dialog, search, unfinished tasks and history.
"use strict";
