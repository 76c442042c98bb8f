# What `cmake --install` (and the Debian package) puts on a machine: the
# programs with their manual pages, the C library with its header, the
# page channel's web extension and the sounds where the programs look for
# them (relative to bin/), the icon, the owner check's polkit action, the
# desktop entry that starts the app and takes corvane:// links, and the
# package's copyright and changelog.
include(GNUInstallDirs)

set(corvane_programs corvane corvane-app corvane-widget corvane-intents corvane-share)
install(TARGETS ${corvane_programs} RUNTIME DESTINATION bin)
# The C library is private to the package: every program here that calls
# it carries its own copy of the core, and its functions promise no ABI
# beyond the package's own version, so it has no soname version and stays
# off the loader's path. A program of the desktop's that draws the widgets
# links it from here (rpath), against the header below. One folder below
# lib/<group>/: CPack's DEB generator writes ldconfig calls into the
# maintainer scripts for a shared object right under lib/<anything>/,
# which a library off the loader's path has no use for.
install(TARGETS libcorvane LIBRARY DESTINATION lib/${CORVANE_GROUP}/ffi)
# The command-line tool's library, private in the same way: `corvane`
# opens it from bin/../lib/<group>/cli/.
install(TARGETS corvane_cli_library LIBRARY DESTINATION lib/${CORVANE_GROUP}/cli)
install(FILES ${PROJECT_SOURCE_DIR}/core/ffi/ffi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane/core)
# Fixed as lib/ and share/ (not the multiarch library folder): the
# programs find these from their own folder, bin/../lib/<group>/….
install(TARGETS corvane-page-channel LIBRARY DESTINATION lib/${CORVANE_GROUP}/web-extensions)
install(FILES ${CORVANE_SOUND_FILES} DESTINATION share/${CORVANE_GROUP}/sounds)
# A sanitized build keeps the core, and the libraries above it, in shared
# libraries of its own: they go beside the extension, and the programs find
# them from their own folder.
get_property(core_libraries GLOBAL PROPERTY CORVANE_CORE_LIBRARIES)
get_property(shared_libraries GLOBAL PROPERTY CORVANE_SHARED_LIBRARIES)
get_target_property(core_type corvane_base TYPE)
if(core_type STREQUAL "SHARED_LIBRARY")
  install(TARGETS ${core_libraries} ${shared_libraries} LIBRARY DESTINATION lib/${CORVANE_GROUP})
  set_target_properties(${shared_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(corvane corvane-app corvane-widget corvane-intents corvane-share PROPERTIES
                        INSTALL_RPATH "$ORIGIN/../lib/${CORVANE_GROUP}")
  set_target_properties(libcorvane corvane_cli_library PROPERTIES INSTALL_RPATH "$ORIGIN/..")
endif()
# polkit reads its actions from /usr/share/polkit-1/actions only: the
# owner check works in a copy installed under /usr (the package).
install(FILES ${PROJECT_BINARY_DIR}/share/polkit-1/actions/${CORVANE_APP_ID}.policy DESTINATION share/polkit-1/actions)
# The icon at every size the theme looks for, and drawn for any other.
install(FILES ${PROJECT_SOURCE_DIR}/app/ui/icons/bamboo.png DESTINATION share/icons/hicolor/512x512/apps
        RENAME ${CORVANE_APP_ID}.png)
foreach(size IN LISTS CORVANE_ICON_SIZES)
  install(FILES ${PROJECT_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/${CORVANE_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/install/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${CORVANE_APP_ID}.svg)
configure_file(${PROJECT_SOURCE_DIR}/app/desktop/install/corvane.desktop.in
               ${PROJECT_BINARY_DIR}/share/applications/${CORVANE_APP_ID}.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/share/applications/${CORVANE_APP_ID}.desktop DESTINATION share/applications)

# Manual pages and the changelog, compressed as Debian keeps them (gzip -9,
# no name or time inside, so the same sources make the same bytes).
set(man_sources ${PROJECT_SOURCE_DIR}/cli/man/corvane.1 ${PROJECT_SOURCE_DIR}/app/desktop/install/corvane-app.1
                ${PROJECT_SOURCE_DIR}/ext/man/corvane-widget.1 ${PROJECT_SOURCE_DIR}/ext/man/corvane-intents.1
                ${PROJECT_SOURCE_DIR}/ext/man/corvane-share.1)
set(CORVANE_VERSION ${PROJECT_VERSION})
# The pages carry the date of the newest changelog entry, so the same
# sources make the same pages.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/package/changelog changelog_dates REGEX "^ -- ")
list(GET changelog_dates 0 changelog_date)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT changelog_date MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "cmake/package/changelog: no date in \"${changelog_date}\"")
endif()
math(EXPR man_day "${CMAKE_MATCH_1}")
set(man_year ${CMAKE_MATCH_3})
list(FIND months ${CMAKE_MATCH_2} man_month)
math(EXPR man_month "${man_month} + 1")
if(man_month LESS 10)
  set(man_month 0${man_month})
endif()
if(man_day LESS 10)
  set(man_day 0${man_day})
endif()
set(CORVANE_MAN_DATE ${man_year}-${man_month}-${man_day})
set(doc_files)
foreach(src IN LISTS man_sources)
  get_filename_component(name ${src} NAME)
  configure_file(${src} ${PROJECT_BINARY_DIR}/share/man/man1/${name} @ONLY)
  list(APPEND doc_files ${PROJECT_BINARY_DIR}/share/man/man1/${name}.gz)
endforeach()
# The changelog's newest entry names the version the project builds.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/package/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^corvane \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/package/changelog begins \"${changelog_top}\": its newest entry must be the project's version ${PROJECT_VERSION}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog ${PROJECT_BINARY_DIR}/share/doc/corvane/changelog COPYONLY)
list(APPEND doc_files ${PROJECT_BINARY_DIR}/share/doc/corvane/changelog.gz)
foreach(gz IN LISTS doc_files)
  string(REGEX REPLACE "\\.gz$" "" plain ${gz})
  add_custom_command(OUTPUT ${gz} COMMAND gzip -9nkf ${plain} DEPENDS ${plain} VERBATIM)
endforeach()
add_custom_target(corvane-docs ALL DEPENDS ${doc_files})
install(FILES ${PROJECT_BINARY_DIR}/share/man/man1/corvane.1.gz ${PROJECT_BINARY_DIR}/share/man/man1/corvane-app.1.gz
              ${PROJECT_BINARY_DIR}/share/man/man1/corvane-widget.1.gz
              ${PROJECT_BINARY_DIR}/share/man/man1/corvane-intents.1.gz
              ${PROJECT_BINARY_DIR}/share/man/man1/corvane-share.1.gz
        DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${PROJECT_BINARY_DIR}/share/doc/corvane/changelog.gz
        DESTINATION share/doc/corvane)

# Every program the package installs links the system's shared libraries
# (so Debian's security fixes reach it) and leaves libgit2 to be opened on
# its first use; the command-line tool does so in its library, and its
# program links the C library alone. (A sanitized build loads them through
# its shared core.)
if(NOT core_type STREQUAL "SHARED_LIBRARY")
  add_test(NAME programs_link_shared
           COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=$<TARGET_FILE:corvane_cli_library>|$<TARGET_FILE:corvane-app>|$<TARGET_FILE:corvane-widget>|$<TARGET_FILE:corvane-intents>|$<TARGET_FILE:corvane-share>"
                   "-DFRONTS=$<TARGET_FILE:corvane>" "-DICU_LATER=$<TARGET_FILE:corvane_cli_library>" -P ${PROJECT_SOURCE_DIR}/cmake/needed_check.cmake)
  corvane_also_optimised(programs_link_shared)
endif()

# The Debian package of the same files: `cpack -G DEB` in the build tree.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Corvane)
set(CORVANE_MAINTAINER "Corvane <maintainers@corvane.org>" CACHE STRING "The package's maintainer: name and mail address")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Personal day planner: one Markdown page a day, its checkboxes the tasks")
set(CPACK_PACKAGE_DESCRIPTION "Corvane keeps one Markdown page for every day; the page's checkbox lines
are the day's tasks. Around the page: routines, reminders, planned times,
focus sessions, time tracking, labels, places and links, an evening close
that carries tasks forward, reviews, habits, backups, export and optional
end-to-end encrypted sync through a folder or Google Drive.

The package holds the desktop app (GTK and WebKitGTK, with a tray panel
and the handler of corvane:// links), the command-line tool corvane,
which also serves MCP to AI apps, and the widgets, shortcuts and share
target as small programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the programs use without linking it: the page process's sandbox,
# the owner check, the theme's default sound, the opener of links, the
# line merge's library, opened on the first merge that needs it, ICU,
# opened on the first character outside ASCII that needs it, and
# sync's libcrypto and zstd, opened when the synced document is first used. The rest
# follows from the binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgit2-1.5, libssl3, libzstd1, ${CORVANE_ICU_PACKAGE}, bubblewrap, xdg-dbus-proxy, polkitd, sound-theme-freedesktop, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, policykit-1-gnome | polkit-kde-agent-1")
include(CPack)

# A stripped install (the package's) also drops what Debian's own packages
# drop: the compilers' and linker's names in .comment, and .note.
set(corvane_installed_binaries bin/corvane bin/corvane-app bin/corvane-widget bin/corvane-intents bin/corvane-share
    lib/${CORVANE_GROUP}/ffi/$<TARGET_FILE_NAME:libcorvane>
    lib/${CORVANE_GROUP}/cli/$<TARGET_FILE_NAME:corvane_cli_library>
    lib/${CORVANE_GROUP}/web-extensions/$<TARGET_FILE_NAME:corvane-page-channel>)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${corvane_installed_binaries})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"Could not strip \${file}\")
      endif()
    endforeach()
  endif()")
