Help and version need no database; unknown words are refused.
$ corvane backup
Nothing to back up yet.
$ corvane
Corvane: daily checklists

  corvane add [-d DATE] [--at HH:MM] [--minutes N] [--remind TIME] [--note TEXT] [--link URL]
              [--place ADDRESS|MAP LINK] [--literal] TEXT...
                                     Add a task (one per call; quotes optional; -- ends the options).
                                     Words at the start or end are read: "Call Anna tomorrow 15:00 for 30 min
                                     !remind #work". --literal (or --at, --remind) keeps them as typed
  corvane list [DATE] [--label NAME]  Show a day's tasks (only those with the label)
  corvane show [DATE]                Print a day's markdown
  corvane done [-d DATE] TASK        Finish a task, by number or exact text
  corvane reopen [-d DATE] TASK      Reopen a task
  corvane move [-d DATE] TASK DATE   Move a task to another day
  corvane unfinished [--label NAME] [FROM [TO]]   List unfinished tasks (default: every day up to today)
  corvane remind [-d DATE] TASK TIME Remind at HH:MM or "YYYY-MM-DD HH:MM" (or: off)
  corvane progress [FROM [TO]]       Daily progress and streak (default: last 14 days)
  corvane schedule [-d DATE] [--to DATE] TASK HH:MM [MINUTES]   Plan a task for an hour (or: off)
  corvane start [-d DATE] TASK | stop   Time a task (optional)
  corvane tracking                   What is being timed
  corvane tracked [FROM [TO]]        Time tracked per day (default: last 7 days)
  corvane focus start [--minutes N] [TASK]   Grow a stalk: for N minutes (1 to 1440), or with no limit,
                                     counting up until focus stop. TASK is optional, the label of anything
  corvane focus stop | status        End it (with a limit it is given up, without one it is finished), or show it
  corvane focus break [--minutes N] | resume   A break of 5, 10 or 15 minutes (5 if not said); the clock
                                     waits until focus resume
  corvane mute|unmute [-d DATE] TASK    Turn a task's reminders and nudges off or on
  corvane edit [-d DATE] TASK NEW NAME  Rename (quote both)
  corvane describe|link [-d DATE] TASK TEXT   Give a task a note or a link
  corvane remove [-d DATE] TASK | restore ID  Take a task off the list, or bring it back
  corvane fallen [FROM [TO]]         Removed tasks and the ids that restore them
  corvane removed [delete ID|--all [--before DATE] [--yes]]   List removed tasks, or delete them for good (asks first)
  corvane history [-d DATE] [REV [restore]]   Earlier versions of a day: list, print, or bring one back
  corvane routines                   List routines
  corvane routine add TEXT RULE [HH:MM [MINUTES]]   RULE is JSON, e.g. '{"unit":"week","weekdays":[1,4]}',
                                     or for chores, 3 days after each is finished: '{"unit":"day","every":3,"after":true}'
  corvane routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
  corvane routine delete|pause|resume ID
  corvane routine skip|unskip ID [DATE]   Skip one day (default today) without pausing it, or put that day back
  corvane labels                     List labels with their colors and how many tasks have them
  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb
  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)
  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task
  corvane tag|untag [-d DATE] TASK LABEL   Add a label to a task, or remove it
  corvane search TEXT                Search every note
  corvane connect APP | --list       Register the MCP server with an AI app: claude-desktop cursor vscode
                                     zed gemini claude (Claude Code) codex; --list shows each one's state
  corvane disconnect APP             Take the MCP server out of that app's config again
  corvane sync                       Show the state of sync (the app does the syncing)
  corvane backup                     Copy the database to Backups next to it
  corvane restore-backup FILE        Replace everything with a backup (the present data is backed up first)
  corvane export [FROM TO] [--to DIR]   Print days as JSON, with every task, note and link; with --to, write a new
                                     folder in DIR instead: one .md file per day and corvane.json. No days: all of them
  corvane mcp                        Run the MCP server on stdin/stdout

DATE is today, tomorrow, yesterday or YYYY-MM-DD.
$ corvane help
Corvane: daily checklists

  corvane add [-d DATE] [--at HH:MM] [--minutes N] [--remind TIME] [--note TEXT] [--link URL]
              [--place ADDRESS|MAP LINK] [--literal] TEXT...
                                     Add a task (one per call; quotes optional; -- ends the options).
                                     Words at the start or end are read: "Call Anna tomorrow 15:00 for 30 min
                                     !remind #work". --literal (or --at, --remind) keeps them as typed
  corvane list [DATE] [--label NAME]  Show a day's tasks (only those with the label)
  corvane show [DATE]                Print a day's markdown
  corvane done [-d DATE] TASK        Finish a task, by number or exact text
  corvane reopen [-d DATE] TASK      Reopen a task
  corvane move [-d DATE] TASK DATE   Move a task to another day
  corvane unfinished [--label NAME] [FROM [TO]]   List unfinished tasks (default: every day up to today)
  corvane remind [-d DATE] TASK TIME Remind at HH:MM or "YYYY-MM-DD HH:MM" (or: off)
  corvane progress [FROM [TO]]       Daily progress and streak (default: last 14 days)
  corvane schedule [-d DATE] [--to DATE] TASK HH:MM [MINUTES]   Plan a task for an hour (or: off)
  corvane start [-d DATE] TASK | stop   Time a task (optional)
  corvane tracking                   What is being timed
  corvane tracked [FROM [TO]]        Time tracked per day (default: last 7 days)
  corvane focus start [--minutes N] [TASK]   Grow a stalk: for N minutes (1 to 1440), or with no limit,
                                     counting up until focus stop. TASK is optional, the label of anything
  corvane focus stop | status        End it (with a limit it is given up, without one it is finished), or show it
  corvane focus break [--minutes N] | resume   A break of 5, 10 or 15 minutes (5 if not said); the clock
                                     waits until focus resume
  corvane mute|unmute [-d DATE] TASK    Turn a task's reminders and nudges off or on
  corvane edit [-d DATE] TASK NEW NAME  Rename (quote both)
  corvane describe|link [-d DATE] TASK TEXT   Give a task a note or a link
  corvane remove [-d DATE] TASK | restore ID  Take a task off the list, or bring it back
  corvane fallen [FROM [TO]]         Removed tasks and the ids that restore them
  corvane removed [delete ID|--all [--before DATE] [--yes]]   List removed tasks, or delete them for good (asks first)
  corvane history [-d DATE] [REV [restore]]   Earlier versions of a day: list, print, or bring one back
  corvane routines                   List routines
  corvane routine add TEXT RULE [HH:MM [MINUTES]]   RULE is JSON, e.g. '{"unit":"week","weekdays":[1,4]}',
                                     or for chores, 3 days after each is finished: '{"unit":"day","every":3,"after":true}'
  corvane routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
  corvane routine delete|pause|resume ID
  corvane routine skip|unskip ID [DATE]   Skip one day (default today) without pausing it, or put that day back
  corvane labels                     List labels with their colors and how many tasks have them
  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb
  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)
  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task
  corvane tag|untag [-d DATE] TASK LABEL   Add a label to a task, or remove it
  corvane search TEXT                Search every note
  corvane connect APP | --list       Register the MCP server with an AI app: claude-desktop cursor vscode
                                     zed gemini claude (Claude Code) codex; --list shows each one's state
  corvane disconnect APP             Take the MCP server out of that app's config again
  corvane sync                       Show the state of sync (the app does the syncing)
  corvane backup                     Copy the database to Backups next to it
  corvane restore-backup FILE        Replace everything with a backup (the present data is backed up first)
  corvane export [FROM TO] [--to DIR]   Print days as JSON, with every task, note and link; with --to, write a new
                                     folder in DIR instead: one .md file per day and corvane.json. No days: all of them
  corvane mcp                        Run the MCP server on stdin/stdout

DATE is today, tomorrow, yesterday or YYYY-MM-DD.
$ corvane -h
Corvane: daily checklists

  corvane add [-d DATE] [--at HH:MM] [--minutes N] [--remind TIME] [--note TEXT] [--link URL]
              [--place ADDRESS|MAP LINK] [--literal] TEXT...
                                     Add a task (one per call; quotes optional; -- ends the options).
                                     Words at the start or end are read: "Call Anna tomorrow 15:00 for 30 min
                                     !remind #work". --literal (or --at, --remind) keeps them as typed
  corvane list [DATE] [--label NAME]  Show a day's tasks (only those with the label)
  corvane show [DATE]                Print a day's markdown
  corvane done [-d DATE] TASK        Finish a task, by number or exact text
  corvane reopen [-d DATE] TASK      Reopen a task
  corvane move [-d DATE] TASK DATE   Move a task to another day
  corvane unfinished [--label NAME] [FROM [TO]]   List unfinished tasks (default: every day up to today)
  corvane remind [-d DATE] TASK TIME Remind at HH:MM or "YYYY-MM-DD HH:MM" (or: off)
  corvane progress [FROM [TO]]       Daily progress and streak (default: last 14 days)
  corvane schedule [-d DATE] [--to DATE] TASK HH:MM [MINUTES]   Plan a task for an hour (or: off)
  corvane start [-d DATE] TASK | stop   Time a task (optional)
  corvane tracking                   What is being timed
  corvane tracked [FROM [TO]]        Time tracked per day (default: last 7 days)
  corvane focus start [--minutes N] [TASK]   Grow a stalk: for N minutes (1 to 1440), or with no limit,
                                     counting up until focus stop. TASK is optional, the label of anything
  corvane focus stop | status        End it (with a limit it is given up, without one it is finished), or show it
  corvane focus break [--minutes N] | resume   A break of 5, 10 or 15 minutes (5 if not said); the clock
                                     waits until focus resume
  corvane mute|unmute [-d DATE] TASK    Turn a task's reminders and nudges off or on
  corvane edit [-d DATE] TASK NEW NAME  Rename (quote both)
  corvane describe|link [-d DATE] TASK TEXT   Give a task a note or a link
  corvane remove [-d DATE] TASK | restore ID  Take a task off the list, or bring it back
  corvane fallen [FROM [TO]]         Removed tasks and the ids that restore them
  corvane removed [delete ID|--all [--before DATE] [--yes]]   List removed tasks, or delete them for good (asks first)
  corvane history [-d DATE] [REV [restore]]   Earlier versions of a day: list, print, or bring one back
  corvane routines                   List routines
  corvane routine add TEXT RULE [HH:MM [MINUTES]]   RULE is JSON, e.g. '{"unit":"week","weekdays":[1,4]}',
                                     or for chores, 3 days after each is finished: '{"unit":"day","every":3,"after":true}'
  corvane routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
  corvane routine delete|pause|resume ID
  corvane routine skip|unskip ID [DATE]   Skip one day (default today) without pausing it, or put that day back
  corvane labels                     List labels with their colors and how many tasks have them
  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb
  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)
  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task
  corvane tag|untag [-d DATE] TASK LABEL   Add a label to a task, or remove it
  corvane search TEXT                Search every note
  corvane connect APP | --list       Register the MCP server with an AI app: claude-desktop cursor vscode
                                     zed gemini claude (Claude Code) codex; --list shows each one's state
  corvane disconnect APP             Take the MCP server out of that app's config again
  corvane sync                       Show the state of sync (the app does the syncing)
  corvane backup                     Copy the database to Backups next to it
  corvane restore-backup FILE        Replace everything with a backup (the present data is backed up first)
  corvane export [FROM TO] [--to DIR]   Print days as JSON, with every task, note and link; with --to, write a new
                                     folder in DIR instead: one .md file per day and corvane.json. No days: all of them
  corvane mcp                        Run the MCP server on stdin/stdout

DATE is today, tomorrow, yesterday or YYYY-MM-DD.
$ corvane --help
Corvane: daily checklists

  corvane add [-d DATE] [--at HH:MM] [--minutes N] [--remind TIME] [--note TEXT] [--link URL]
              [--place ADDRESS|MAP LINK] [--literal] TEXT...
                                     Add a task (one per call; quotes optional; -- ends the options).
                                     Words at the start or end are read: "Call Anna tomorrow 15:00 for 30 min
                                     !remind #work". --literal (or --at, --remind) keeps them as typed
  corvane list [DATE] [--label NAME]  Show a day's tasks (only those with the label)
  corvane show [DATE]                Print a day's markdown
  corvane done [-d DATE] TASK        Finish a task, by number or exact text
  corvane reopen [-d DATE] TASK      Reopen a task
  corvane move [-d DATE] TASK DATE   Move a task to another day
  corvane unfinished [--label NAME] [FROM [TO]]   List unfinished tasks (default: every day up to today)
  corvane remind [-d DATE] TASK TIME Remind at HH:MM or "YYYY-MM-DD HH:MM" (or: off)
  corvane progress [FROM [TO]]       Daily progress and streak (default: last 14 days)
  corvane schedule [-d DATE] [--to DATE] TASK HH:MM [MINUTES]   Plan a task for an hour (or: off)
  corvane start [-d DATE] TASK | stop   Time a task (optional)
  corvane tracking                   What is being timed
  corvane tracked [FROM [TO]]        Time tracked per day (default: last 7 days)
  corvane focus start [--minutes N] [TASK]   Grow a stalk: for N minutes (1 to 1440), or with no limit,
                                     counting up until focus stop. TASK is optional, the label of anything
  corvane focus stop | status        End it (with a limit it is given up, without one it is finished), or show it
  corvane focus break [--minutes N] | resume   A break of 5, 10 or 15 minutes (5 if not said); the clock
                                     waits until focus resume
  corvane mute|unmute [-d DATE] TASK    Turn a task's reminders and nudges off or on
  corvane edit [-d DATE] TASK NEW NAME  Rename (quote both)
  corvane describe|link [-d DATE] TASK TEXT   Give a task a note or a link
  corvane remove [-d DATE] TASK | restore ID  Take a task off the list, or bring it back
  corvane fallen [FROM [TO]]         Removed tasks and the ids that restore them
  corvane removed [delete ID|--all [--before DATE] [--yes]]   List removed tasks, or delete them for good (asks first)
  corvane history [-d DATE] [REV [restore]]   Earlier versions of a day: list, print, or bring one back
  corvane routines                   List routines
  corvane routine add TEXT RULE [HH:MM [MINUTES]]   RULE is JSON, e.g. '{"unit":"week","weekdays":[1,4]}',
                                     or for chores, 3 days after each is finished: '{"unit":"day","every":3,"after":true}'
  corvane routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
  corvane routine delete|pause|resume ID
  corvane routine skip|unskip ID [DATE]   Skip one day (default today) without pausing it, or put that day back
  corvane labels                     List labels with their colors and how many tasks have them
  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb
  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)
  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task
  corvane tag|untag [-d DATE] TASK LABEL   Add a label to a task, or remove it
  corvane search TEXT                Search every note
  corvane connect APP | --list       Register the MCP server with an AI app: claude-desktop cursor vscode
                                     zed gemini claude (Claude Code) codex; --list shows each one's state
  corvane disconnect APP             Take the MCP server out of that app's config again
  corvane sync                       Show the state of sync (the app does the syncing)
  corvane backup                     Copy the database to Backups next to it
  corvane restore-backup FILE        Replace everything with a backup (the present data is backed up first)
  corvane export [FROM TO] [--to DIR]   Print days as JSON, with every task, note and link; with --to, write a new
                                     folder in DIR instead: one .md file per day and corvane.json. No days: all of them
  corvane mcp                        Run the MCP server on stdin/stdout

DATE is today, tomorrow, yesterday or YYYY-MM-DD.
$ corvane --version
corvane 1.0.1
$ corvane -V
corvane 1.0.1
$ corvane Help
! Unknown command "Help". Run: corvane help
? 1
$ corvane LIST
! Unknown command "LIST". Run: corvane help
? 1
$ corvane restore-backup
! Use: corvane restore-backup FILE
? 1
$ corvane restore-backup a b
! Use: corvane restore-backup FILE
? 1
$ corvane help | head -0
$ corvane stop --help
  corvane start [-d DATE] TASK | stop   Time a task (optional)

DATE is today, tomorrow, yesterday or YYYY-MM-DD.
$ corvane label errands -h
  corvane label NAME [COLOR]         Keep a label, or change its color: green teal blue purple pink red orange gray, or #rrggbb
  corvane label rename OLD NEW       Rename it in every task (onto an existing label, the two become one)
  corvane label delete NAME [--strip]   Forget its color; --strip also takes #NAME out of every task
$ corvane labels
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all

