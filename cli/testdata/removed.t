Removed tasks: listing them and deleting them for good, with the question
answered, declined and skipped.
$ corvane removed
Nothing was removed.
$ corvane removed delete --all
Nothing to delete.
$ corvane add -d 2031-01-01 --literal Old task
2031-01-01
  1. [ ] Old task  (added {now})

$ corvane add -d 2031-01-01 --literal Done task
2031-01-01
  1. [ ] Old task  (added {now})
  2. [ ] Done task  (added {now})

$ corvane add -d 2031-01-02 --literal Later task
2031-01-02
  1. [ ] Later task  (added {now})

$ corvane done -d 2031-01-01 'Done task'
2031-01-01
  1. [ ] Old task  (added {now})
  2. [x] Done task  (added {now}, finished {now})

$ corvane remove -d 2031-01-01 'Old task'
Removed. To bring it back: corvane restore 1
$ corvane remove -d 2031-01-01 'Done task'
Removed. To bring it back: corvane restore 2
$ corvane removed
Not finished
    1. 2031-01-01  Old task  (removed {now})
Finished
    2. 2031-01-01  Done task  (removed {now})

$ corvane removed delete --all
< n
Delete 2 removed tasks (1 not finished, 1 finished) for good? These 2 tasks will be deleted for good. This cannot be undone. Earlier versions of their days are cleaned too, on your devices that have been updated. Backups made before now may still hold them until they are replaced. [y/N] Nothing was deleted.
$ corvane removed delete --all
Delete 2 removed tasks (1 not finished, 1 finished) for good? These 2 tasks will be deleted for good. This cannot be undone. Earlier versions of their days are cleaned too, on your devices that have been updated. Backups made before now may still hold them until they are replaced. [y/N] Nothing was deleted.
$ corvane removed delete 12x
! "12x" is not an id (see: corvane fallen).
? 1
$ corvane removed delete 99
< y
Delete task 99 for good? This task will be deleted for good. This cannot be undone. Earlier versions of its day are cleaned too, on your devices that have been updated. Backups made before now may still hold it until they are replaced. [y/N] 
\ no line feed at the end
! That task no longer exists.
? 1
$ corvane removed delete 1
< no
Delete "Old task" for good? This task will be deleted for good. This cannot be undone. Earlier versions of its day are cleaned too, on your devices that have been updated. Backups made before now may still hold it until they are replaced. [y/N] Nothing was deleted.
$ corvane removed delete 1 --yes
Deleted for good.
$ corvane removed --before 2031-01-02
! Use: corvane removed delete ID, or corvane removed delete --all [--before DATE] (--yes to skip the question)
? 1
$ corvane removed delete 2 --before 2031-01-02
! Use: corvane removed delete ID, or corvane removed delete --all [--before DATE] (--yes to skip the question)
? 1
$ corvane removed delete --all --before 2031-01-02
< yes
Delete 1 removed tasks removed before 2031-01-02 (0 not finished, 1 finished) for good? This task will be deleted for good. This cannot be undone. Earlier versions of its day are cleaned too, on your devices that have been updated. Backups made before now may still hold it until they are replaced. [y/N] Deleted 1 for good.
$ corvane removed delete --all --yes
Nothing to delete.
$ corvane removed
Nothing was removed.
$ corvane removed delete --all --yes
Nothing to delete.
$ corvane removed delete
! Use: corvane removed delete ID, or corvane removed delete --all [--before DATE] (--yes to skip the question)
? 1
$ corvane removed delete --all --before someday
! "someday" is not a date. Use YYYY-MM-DD.
? 1
