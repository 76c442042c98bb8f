Export: days as JSON, or written into a new folder, and the refusals. (A day
with tasks carries the moments they were added; its test sets the clock.)
$ corvane export
! Use: corvane export [FROM TO] [--to DIR]
? 1
$ corvane export 2031-01-01
! Use: corvane export [FROM TO] [--to DIR]
? 1
$ corvane export 2031-01-01 2031-01-02 2031-01-03
! Use: corvane export [FROM TO] [--to DIR]
? 1
$ corvane export someday 2031-01-02
! "someday" is not a date. Use YYYY-MM-DD.
? 1
$ corvane export 2031-01-01 2031-01-02 --to
! --to needs a value.
? 1
$ corvane add -d 2031-01-01 --literal First
2031-01-01
  1. [ ] First  (added {now})

$ corvane add -d 2031-01-02 --literal Second
2031-01-02
  1. [ ] Second  (added {now})

$ corvane export 2031-01-05 2031-01-06
{
  "days": [],
  "focus": [],
  "from": "2031-01-05",
  "labels": [
    {
      "color": "blue",
      "name": "work"
    },
    {
      "color": "green",
      "name": "private"
    }
  ],
  "routines": [],
  "to": "2031-01-06"
}
$ corvane export 2031-01-01 2031-01-01 --to {dir}
Exported 1 days to {dir}/Corvane export {today}
The files are plain text; keep them somewhere safe.
$ corvane export --to {dir}/nowhere
! That folder is not there any more. Nothing was exported.
? 1
