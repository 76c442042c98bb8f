Routines: adding, changing, pausing, skipping and deleting, and every usage
refusal of the routine subcommands.
$ corvane routines
No routines.
$ corvane routine
! Use: routine add TEXT RULE [HH:MM], routine edit ID ..., routine delete|pause|resume ID, or routine skip|unskip ID [DATE]
? 1
$ corvane routine frob 1
! Use: routine add TEXT RULE [HH:MM], routine edit ID ..., routine delete|pause|resume ID, or routine skip|unskip ID [DATE]
? 1
$ corvane routine add Water
! Use: routine add TEXT RULE [HH:MM], routine edit ID ..., routine delete|pause|resume ID, or routine skip|unskip ID [DATE]
? 1
$ corvane routine add Water plants '{"unit":"day"}'
! parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'p'
? 1
$ corvane routine add Water '{"unit":"day"'
! parse error at line 1, column 14: syntax error while parsing object - unexpected end of input; expected '}'
? 1
$ corvane routine add Water '{"unit":"fortnight"}'
! The rule is not valid: unknown variant "fortnight", expected one of `day`, `week`, `month`, `year`
? 1
$ corvane routine add Water '{"unit":"day"}'
  1. Water: Every day (next {today})

$ corvane routine add 'Stretch a bit' '{"unit":"day","every":2,"start":"2031-01-01"}' 07:30 15
  2. Stretch a bit: Every other day, reminder 07:30 (next 2031-01-01)
  1. Water: Every day (next {today})

$ corvane routine add Run '{"unit":"day"}' 07:00 abc
! "abc" is not a number: it holds a character that is not a digit.
? 1
$ corvane routine add Run '{"unit":"day"}' 25:00
! "25:00" is not a time. Use HH:MM.
? 1
$ corvane routine add Run '{"unit":"day"}' 07:00 2
! A routine takes 5 to 1440 minutes.
? 1
$ corvane routine edit 2
! Use: routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
? 1
$ corvane routine edit x --text y
! Give the routine's id (see: corvane routines).
? 1
$ corvane routine edit 2 --text
! --text needs a value.
? 1
$ corvane routine edit 2 extra --at off
! Use: routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]
? 1
$ corvane routine edit 2 --at 08:15 --minutes 20
  2. Stretch a bit: Every other day, reminder 08:15 (next 2031-01-01)
  1. Water: Every day (next {today})

$ corvane routine edit 2 --at off
  2. Stretch a bit: Every other day (next 2031-01-01)
  1. Water: Every day (next {today})

$ corvane routine edit 2 --text 'Stretch well' --rule '{"unit":"week","weekdays":[1,4],"start":"2031-01-01"}'
  2. Stretch well: Every week on Monday and Thursday (next 2031-01-02)
  1. Water: Every day (next {today})

$ corvane routine edit 2 --rule nope
! parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'
? 1
$ corvane routine edit 2 --minutes 3
! A routine takes 5 to 1440 minutes.
? 1
$ corvane routine pause 1
  2. Stretch well: Every week on Monday and Thursday (next 2031-01-02)
  1. Water: Every day (paused)

$ corvane routine resume 1 ignored words
  2. Stretch well: Every week on Monday and Thursday (next 2031-01-02)
  1. Water: Every day (next {today})

$ corvane routine skip 1 tomorrow extra
! Use: routine add TEXT RULE [HH:MM], routine edit ID ..., routine delete|pause|resume ID, or routine skip|unskip ID [DATE]
? 1
$ corvane routine skip 1 someday
! "someday" is not a date. Use YYYY-MM-DD.
? 1
$ corvane routine skip 1 tomorrow
  2. Stretch well: Every week on Monday and Thursday (next 2031-01-02)
  1. Water: Every day (next {today}, skipped {tomorrow})

$ corvane routine unskip 1 tomorrow
  2. Stretch well: Every week on Monday and Thursday (next 2031-01-02)
  1. Water: Every day (next {today})

$ corvane routine unskip 1 tomorrow
! That day is not skipped.
? 1
$ corvane routine skip 2 tomorrow
! “Stretch well” does not come on that day.
? 1
$ corvane routine skip x
! Give the routine's id (see: corvane routines).
? 1
$ corvane routine delete
! Give the routine's id (see: corvane routines).
? 1
$ corvane routine delete 99
! That routine no longer exists.
? 1
$ corvane routine delete 2
  1. Water: Every day (next {today})

