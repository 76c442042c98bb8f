Restoring a backup: a database written elsewhere comes back here; what is
not a database, the database in use and a missing file are refused.
$ corvane restore-backup
! Use: corvane restore-backup FILE
? 1
$ corvane restore-backup a b
! Use: corvane restore-backup FILE
? 1
$ corvane add -d 2031-01-01 --literal Here before
2031-01-01
  1. [ ] Here before  (added {now})

$ CORVANE_DB={dir}/other.sqlite corvane add -d 2031-01-01 --literal From the other file
2031-01-01
  1. [ ] From the other file  (added {now})

$ corvane restore-backup {dir}/nothing.sqlite
! File error: No such file or directory
? 1
$ corvane restore-backup {db}
! {dir}/corvane.sqlite can't be restored: it is the database in use. Nothing was changed.
? 1
$ corvane export 2031-01-01 2031-01-01 --to {dir}
Exported 1 days to {dir}/Corvane export {today}
The files are plain text; keep them somewhere safe.
$ corvane restore-backup '{dir}/Corvane export {today}/corvane.json'
! {dir}/Corvane export {today}/corvane.json can't be restored: it is not a Corvane database (file is not a database). Nothing was changed.
? 1
$ corvane list 2031-01-01
2031-01-01
  1. [ ] Here before  (added {now})

$ corvane restore-backup {dir}/other.sqlite
Restored. What was here before is the newest file in Backups.
$ corvane list 2031-01-01
2031-01-01
  1. [ ] From the other file  (added {now})

$ CORVANE_LANG=de corvane restore-backup {db}
! Die Datei {dir}/corvane.sqlite lässt sich nicht wiederherstellen: die Datei ist die Datenbank, die gerade in Gebrauch ist. Es wurde nichts geändert.
? 1
