# The .deb: the binary, the .desktop file and the icon under /usr. dpkg-shlibdeps works out the
# library Depends; the web engine's helper process and Qt's X11 platform plugin are loaded at run
# time, so they are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimwick-aviary)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR fenwold)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tray gauges of how much is left of AI coding assistants' usage limits and API balances")
set(CPACK_PACKAGE_CONTACT "fenwold <support@fenwold.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_STRIP_FILES ON)
include(CPack)
