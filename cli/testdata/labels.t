Labels: the list, colours kept and given, renaming, deleting with and
without taking the label out of tasks, and the usage refusals.
$ corvane labels
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all

$ corvane label Work
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all

$ corvane label errands
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all
#errands                  blue    0 open, 0 in all

$ corvane label errands teal
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all
#errands                  teal    0 open, 0 in all

$ corvane label errands ultraviolet
! "ultraviolet" is not a label color. Choose one of: green, teal, blue, purple, pink, red, orange, gray, or #rrggbb.
? 1
$ corvane label 'bad name!'
! A label can have only letters, digits, _ and -.
? 1
$ corvane label rename errands chores
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all
#chores                   teal    0 open, 0 in all

$ corvane add --literal 'Buy milk #chores'
{today}
  1. [ ] Buy milk #chores  (added {now})

$ corvane label delete chores --strip
#work                     blue    0 open, 0 in all
#private                  green   0 open, 0 in all

$ corvane list
{today}
  1. [ ] Buy milk  (added {now})

$ corvane label delete private
#work                     blue    0 open, 0 in all

$ corvane label work --strip
! Use: corvane label NAME [COLOR], label rename OLD NEW, or label delete NAME [--strip]
? 1
$ corvane label work blue --strip
! Use: corvane label NAME [COLOR], label rename OLD NEW, or label delete NAME [--strip]
? 1
$ corvane label rename a
! "a" is not a label color. Choose one of: green, teal, blue, purple, pink, red, orange, gray, or #rrggbb.
? 1
$ corvane label
! Use: corvane label NAME [COLOR], label rename OLD NEW, or label delete NAME [--strip]
? 1
$ corvane label a b c d
! Use: corvane label NAME [COLOR], label rename OLD NEW, or label delete NAME [--strip]
? 1
