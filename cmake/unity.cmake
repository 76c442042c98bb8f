# Files that keep a compiler run of their own in a unity build: each
# defines a file-local helper or type whose name another file of its
# library defines too, or reads a name another file's using-declaration
# would change. Paths are from the checkout's root.
set(corvane_unity_apart_files
  core/connect/connect_jsonc.cpp
  # Its state type holds file-local types: inside a unity source, that
  # reads as a type of one file holding another file's.
  core/crdt/document.cpp
  core/store/done.cpp core/store/edit.cpp core/store/export_days.cpp core/store/focus.cpp core/store/remove.cpp core/sync/store_sync_status.cpp
  core/store/tracking.cpp
  core/sync/state/day_regs.cpp core/sync/state/day_view.cpp core/sync/carrier/folder_watch.cpp core/sync/join/import_stage.cpp core/sync/round/pack.cpp core/sync/state/list_merge.cpp
  core/sync/keys/sealed.cpp core/sync/state/triggers.cpp core/sync/state/valid.cpp core/sync/round/verify_own.cpp
  # The C interface's files are also libcorvane's own: as separate objects
  # of the core's archive, the library's link never takes them twice.
  core/ffi/ffi.cpp core/ffi/ffi_add.cpp core/ffi/ffi_day.cpp core/ffi/ffi_focus.cpp
  app/commands/calendar.cpp app/commands/day.cpp app/commands/export.cpp app/commands/table.cpp app/host/pages_requests.cpp
  app/json/rule_json.cpp app/sync/settings_jobs.cpp
  ext/widget_cli.cpp
  google/fake/oauth.cpp google/listing.cpp
  shim/secret.cpp)

# Applies the list to the given targets (the files are marked in each
# target's own folder, where their properties are read).
function(corvane_unity_apart root)
  list(TRANSFORM corvane_unity_apart_files PREPEND "${root}/" OUTPUT_VARIABLE files)
  set_source_files_properties(${files} TARGET_DIRECTORY ${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
