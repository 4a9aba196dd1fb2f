# The .deb: the binary, the .desktop file and the icon under /usr, with the copyright file and the
# changelog in its doc folder. dpkg-shlibdeps works out the library Depends; the web engine's
# helper process and Qt's X11 platform plugin are loaded at run time, so they are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimwick-aviary)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR fenwold)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray gauges of AI coding assistants' usage limits and balances")
# The extended description, in lines short enough for Debian's tools.
set(CPACK_PACKAGE_DESCRIPTION
    "Brimwick Aviary sits in the tray of an X11 desktop and shows at a glance how
much is left of the usage limits and balances of the AI coding assistants and
API accounts a developer uses. Each source is read the way it allows: its
command-line program, a local language server, its files, or its HTTP API with
a key kept in the desktop keyring. Limit alerts go to the desktop and, when set
up, to an ntfy topic.")
set(CPACK_PACKAGE_CONTACT "fenwold <support@fenwold.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-qpa-plugins")
# Without a CJK font, Japanese, Chinese and Korean texts show as empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)

# Every version gets its entry in packaging/changelog, newest first: a version without one stops
# the configure step rather than ship a package whose changelog ends before it.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog aviary_changelog_top LIMIT_COUNT 1)
if(NOT aviary_changelog_top MATCHES "^brimwick-aviary \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for ${PROJECT_VERSION} at its top")
endif()
# Debian's form: gzip at its best, without the file's name and time.
set(aviary_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${aviary_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog
          ${aviary_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(aviary_changelog ALL DEPENDS ${aviary_changelog_gz})
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${aviary_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brimwick-aviary)
if(TARGET brimwick-aviary)
  add_dependencies(brimwick-aviary aviary_changelog)
endif()
include(CPack)
