# What `cmake --install` (and the Debian package) puts on a machine: the
# programs, the C library with its header, the page channel's web
# extension and the sounds where the programs look for them (relative to
# bin/), the icon, the owner check's polkit action and the desktop entry
# that starts the app and takes corvane:// links.
include(GNUInstallDirs)

install(TARGETS corvane corvane-app corvane-widget corvane-intents corvane-share RUNTIME DESTINATION bin)
install(TARGETS libcorvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/core/ffi/ffi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/corvane/core)
# Fixed as lib/ and share/ (not the multiarch library folder): the
# programs find these from their own folder, bin/../lib/<group>/….
install(TARGETS corvane-page-channel LIBRARY DESTINATION lib/${CORVANE_GROUP}/web-extensions)
install(FILES ${CORVANE_SOUND_FILES} DESTINATION share/${CORVANE_GROUP}/sounds)
# A sanitized build keeps the core in shared libraries of its own: they go
# beside the extension, and the programs find them from their own folder.
get_property(core_libraries GLOBAL PROPERTY CORVANE_CORE_LIBRARIES)
get_target_property(core_type corvane_base TYPE)
if(core_type STREQUAL "SHARED_LIBRARY")
  install(TARGETS ${core_libraries} LIBRARY DESTINATION lib/${CORVANE_GROUP})
  set_target_properties(corvane corvane-app corvane-widget corvane-intents corvane-share PROPERTIES
                        INSTALL_RPATH "$ORIGIN/../lib/${CORVANE_GROUP}")
  file(RELATIVE_PATH core_from_libdir "/${CMAKE_INSTALL_LIBDIR}" "/lib/${CORVANE_GROUP}")
  set_target_properties(libcorvane PROPERTIES INSTALL_RPATH "$ORIGIN/${core_from_libdir}")
endif()
# polkit reads its actions from /usr/share/polkit-1/actions only: the
# owner check works in a copy installed under /usr (the package).
install(FILES ${PROJECT_BINARY_DIR}/share/polkit-1/actions/${CORVANE_GROUP}.policy DESTINATION share/polkit-1/actions)
install(FILES ${PROJECT_SOURCE_DIR}/app/ui/icons/bamboo.png DESTINATION share/icons/hicolor/512x512/apps
        RENAME ${CORVANE_APP_ID}.png)
configure_file(${PROJECT_SOURCE_DIR}/app/desktop/install/corvane.desktop.in
               ${PROJECT_BINARY_DIR}/share/applications/${CORVANE_APP_ID}.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/share/applications/${CORVANE_APP_ID}.desktop DESTINATION share/applications)

# The Debian package of the same files: `cpack -G DEB` in the build tree.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "Corvane <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Personal day planner: one Markdown page a day, its checkboxes the tasks")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the programs use without linking it: the page process's sandbox,
# the owner check, the theme's default sound, the tray, and the line
# merge's library, opened on the first merge that needs it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgit2-1.5, bubblewrap, xdg-dbus-proxy, polkitd, sound-theme-freedesktop")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, policykit-1-gnome | polkit-kde-agent-1")
include(CPack)
