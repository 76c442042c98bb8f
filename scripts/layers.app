# The app's part of the layer table that scripts/layers reads: its folders,
# lowest first, one a line: the folder, then every other app folder its
# files may include and its library may link. A folder not named is not
# used; the core layers, cli/, shim/, google/ and the rest of the table
# lie below the whole app, and the app may use all of them.
#
# A test (a *_test.cpp file, and the *_testing.h and *_fixture.h helpers
# beside it) may also use app/testing and app/desktop/testing, the test
# helpers of every folder, and what they use.
#
# folder                 app folders it may use
app/json
app/pages
app/commands             app/json
app/sync                 app/commands app/json
app/sync/system          app/sync app/commands app/json
app/background           app/sync app/commands app/json
app/notify               app/commands app/json
app/host                 app/background app/sync/system app/sync app/commands app/json app/pages
app/testing              app/host app/background app/sync app/commands app/json app/pages
app/desktop/testing      app/pages
app/desktop              app/desktop/testing app/host app/notify app/background app/sync/system app/sync app/commands app/json app/pages
app/desktop/extension    app/desktop
