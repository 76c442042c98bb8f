The state of sync on a database where it was never turned on.
$ corvane sync
Sync is off.

$ corvane sync extra
! Use: corvane sync. Sync is set up in the app's settings.
? 1
$ CORVANE_LANG=pl corvane sync now
! Use: corvane sync. Sync is set up in the app's settings.
? 1
