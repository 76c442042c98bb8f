A focus session from start to stop, and what is refused. (Sessions with a
limit and breaks print clock times; their tests set the clock.)
$ corvane focus
No focus session is running.

$ corvane focus status now
! Use: corvane focus start [--minutes N] [TASK], focus stop, focus status, focus break [--minutes N], or focus resume
? 1
$ corvane focus stop
No focus session is running.
$ corvane focus dance
! Use: corvane focus start [--minutes N] [TASK], focus stop, focus status, focus break [--minutes N], or focus resume
? 1
$ corvane focus start --minutes x
! "x" is not a number of minutes.
? 1
$ corvane focus start --soon Write
! Unknown option "--soon". To use it as text, write -- before it.
? 1
$ corvane focus start --minutes 0 Write
! Focus for 1 to 1440 minutes.
? 1
$ corvane focus start Write the report
Focus on Write the report, no limit, since {now}: 0 min so far

$ corvane focus start --minutes 25 Another
! A focus session is already running.
? 1
$ corvane focus status
Focus on Write the report, no limit, since {now}: 0 min so far

$ corvane focus break 10
! Use: corvane focus break [--minutes 5|10|15]
? 1
$ corvane focus break --minutes 7
! A break is 5, 10 or 15 minutes.
? 1
$ corvane focus resume now
! Use: corvane focus start [--minutes N] [TASK], focus stop, focus status, focus break [--minutes N], or focus resume
? 1
$ corvane focus resume
! There is no break to end.
? 1
$ corvane focus stop
Stopped. Under a minute counts for nothing.
$ corvane focus stop
No focus session is running.
$ corvane focus start -- --minutes
Focus on --minutes, no limit, since {now}: 0 min so far

$ corvane focus stop
Stopped. Under a minute counts for nothing.
