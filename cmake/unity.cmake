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
  shim/secret.cpp
  # Test files whose file-local helpers, constants or fixtures share a name
  # with another test file's of their program.
  app/commands/focus_commands_test.cpp app/commands/progress_commands_test.cpp app/commands/routine_commands_test.cpp
  app/sync/settings_drive_test.cpp app/sync/settings_jobs_test.cpp app/sync/settings_quit_test.cpp app/sync/sign_in_test.cpp app/sync/sync_commands_test.cpp app/sync/thread_test.cpp
  google/drive_test.cpp google/fake_test.cpp google/refusal_test.cpp google/signin_test.cpp
  core/rules/place_test.cpp core/rules/routine_test.cpp
  cli/connect_app_test.cpp cli/front_test.cpp cli/io_test.cpp cli/mcp_test.cpp cli/mcp_transcript_test.cpp cli/restore_writers_test.cpp
  cli/kill_test.cpp cli/mcp_args_test.cpp cli/rules_test.cpp cli/transcript_test.cpp
  app/json/day_json_test.cpp app/json/rule_json_test.cpp app/json/views_json_test.cpp core/connect/connect_test.cpp
  core/crdt/document_fixture_test.cpp core/crdt/document_property_test.cpp core/crdt/document_test.cpp
  core/store/add_test.cpp core/store/done_test.cpp core/store/edit_test.cpp core/store/evening_test.cpp
  core/store/export_stream_test.cpp core/store/game_history_test.cpp core/store/label_facts_test.cpp
  core/store/label_list_test.cpp core/store/label_rewrite_test.cpp core/store/notice_memory_test.cpp
  core/store/notifications_test.cpp core/store/open_texts_test.cpp core/store/preview_test.cpp
  core/store/purge_test.cpp core/store/remove_test.cpp core/store/restore_test.cpp core/store/review_test.cpp
  core/store/revisions_test.cpp core/store/routines_test.cpp core/store/save_test.cpp
  core/store/search_grams_test.cpp core/store/search_notes_test.cpp core/store/search_test.cpp
  core/store/sync_hook_test.cpp core/store/unfinished_texts_test.cpp core/sync/carrier/folder_names_test.cpp
  core/sync/carrier/folder_test.cpp core/sync/carrier/folder_watch_test.cpp core/sync/join/import_one_test.cpp
  core/sync/join/import_stage_test.cpp core/sync/join/import_test.cpp core/sync/join/import_times_test.cpp
  core/sync/join/join_folder_test.cpp core/sync/join/join_test.cpp core/sync/keys/recovery_test.cpp
  core/sync/round/clock_ahead_test.cpp core/sync/round/list_settings_test.cpp core/sync/round/pack_test.cpp
  core/sync/round/receive_test.cpp core/sync/round/removed_rounds_test.cpp core/sync/round/rewrite_test.cpp
  core/sync/round/round_kill_test.cpp core/sync/round/round_lock_test.cpp core/sync/round/round_test.cpp
  core/sync/round/round_watch_test.cpp core/sync/round/turn_on_test.cpp core/sync/round/verify_own_test.cpp
  core/sync/state/capture_days_test.cpp core/sync/state/capture_fields_test.cpp core/sync/state/capture_more_test.cpp
  core/sync/state/capture_property_test.cpp core/sync/state/capture_test.cpp core/sync/state/day_lines_test.cpp
  core/sync/state/merge_records_test.cpp core/sync/state/merge_regs_test.cpp core/sync/state/reset_test.cpp
  core/sync/state/sync_doc_test.cpp core/sync/state/take_in_later_test.cpp)

# Applies the list to the given targets (the files are marked in each
# target's own folder, where their properties are read).
function(corvane_unity_apart root)
  list(TRANSFORM corvane_unity_apart_files PREPEND "${root}/" OUTPUT_VARIABLE files)
  set_source_files_properties(${files} TARGET_DIRECTORY ${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
